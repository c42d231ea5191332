// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";

import type { RecordMarkOffset } from "@/engine";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";

import { DraggablePageMark, MarksOnPage, PageBatesMark, removableMarks } from "./page-marks-view";

let mounted: TestRoot;
beforeEach(() => (mounted = mountTestRoot()));
afterEach(() => unmountTestRoot(mounted));

const box = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

function pointer(type: string, x: number, y: number) {
  const event = new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, pointerId: 1 });
  return event;
}

async function renderMark(onOffset?: (o: RecordMarkOffset) => void) {
  await act(async () =>
    mounted.root.render(
      <div data-testid="frame">
        <DraggablePageMark placement="top-right" page={2} color="teal" ariaLabel="Oskavel. Drag or use arrow keys to move it on this page." onOffset={onOffset} testId="mark">
          REC-1
        </DraggablePageMark>
      </div>,
    ),
  );
  const frame = mounted.container.querySelector<HTMLElement>("[data-testid=frame]")!;
  const mark = mounted.container.querySelector<HTMLElement>("[data-testid=mark]")!;
  frame.getBoundingClientRect = () => box(0, 0, 400, 500);
  mark.getBoundingClientRect = () => box(200, 100, 100, 50);
  return mark;
}

it("a mark dragged past the right edge stops with its right side on the edge", async () => {
  const moves: RecordMarkOffset[] = [];
  const mark = await renderMark((o) => moves.push(o));
  expect(mark.getAttribute("role")).toBe("button");
  await act(async () => {
    mark.dispatchEvent(pointer("pointerdown", 210, 110));
    mark.dispatchEvent(pointer("pointermove", 900, 210));
  });
  expect(mark.dataset.position).toBe("0.750,0.400");
  await act(async () => mark.dispatchEvent(pointer("pointerup", 900, 210)));
  expect(moves).toEqual([{ x: 0.75, y: 0.4 }]);
});

it("arrow keys move it by 0.02 of the frame, 0.08 with Shift; a fixed mark is a status", async () => {
  const moves: RecordMarkOffset[] = [];
  const mark = await renderMark((o) => moves.push(o));
  await act(async () => {
    mark.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    mark.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", shiftKey: true, bubbles: true }));
  });
  expect(moves.map((o) => [o.x.toFixed(3), o.y.toFixed(3)])).toEqual([
    ["0.480", "0.200"],
    ["0.500", "0.280"],
  ]);
  await act(async () => mounted.root.render(<></>));
  const fixed = await renderMark();
  expect(fixed.getAttribute("role")).toBe("status");
  expect(fixed.tabIndex).toBe(-1);
});

it("labels a Bates number and lists the marks a page can lose", async () => {
  const cleared: string[] = [];
  const marks = removableMarks({
    recordShown: true,
    openRecordId: "REC-2026-04-08-001",
    batesShown: true,
    batesLabel: "AB-0007",
    sourceId: "doc-1",
    page: 3,
    savedExhibitHeading: "EXHIBIT 4",
    clearRecordMarkFromPage: (p) => cleared.push(`record ${p}`),
    clearBatesFromPage: (s, p) => cleared.push(`bates ${s} ${p}`),
    clearExhibitFromPage: (p) => cleared.push(`exhibit ${p}`),
  });
  await act(async () =>
    mounted.root.render(
      <>
        <PageBatesMark label="AB-0007" onOffset={() => undefined} />
        <MarksOnPage marks={marks} presentation="strip" selectedTool="bates" />
      </>,
    ),
  );
  expect(mounted.container.querySelector("[data-testid=page-bates-mark]")?.getAttribute("aria-label")).toBe(
    "Bates number AB-0007. Drag or use arrow keys to move it on this page.",
  );
  const buttons = [...mounted.container.querySelectorAll("button[aria-label]")];
  expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["Remove oskavel from this page", "Remove EXHIBIT 4 from this page"]);
  await act(async () => buttons.forEach((b) => (b as HTMLButtonElement).click()));
  expect(cleared).toEqual(["record 3", "exhibit 3"]);
});
