// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";

import { FailedFilesNotice, FileDrop } from "./file-drop";
import { EMPTY_DROP_MESSAGE } from "./helpers";

let mounted: TestRoot;
beforeEach(() => (mounted = mountTestRoot()));
afterEach(() => {
  unmountTestRoot(mounted);
  delete window.__TESSIVANE__;
});

function drop(target: Element, data: object) {
  const event = new Event("drop", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: data });
  target.dispatchEvent(event);
}

function renderDrop() {
  const seen = { files: [] as string[], empty: [] as string[] };
  mounted.root.render(<FileDrop onFiles={(files) => seen.files.push(...files.map((f) => f.name))} onEmptyDrop={(m) => seen.empty.push(m)} />);
  return seen;
}

it("in the shell leaves a drop to the shell's relay: no empty-drop message", async () => {
  window.__TESSIVANE__ = { invoke: async () => null, listen: () => 1, unlisten: () => undefined };
  let seen!: ReturnType<typeof renderDrop>;
  await act(async () => void (seen = renderDrop()));
  await act(async () => drop(mounted.container.querySelector("[data-testid=file-drop]")!, { files: [], types: ["Files"] }));
  expect(seen).toEqual({ files: [], empty: [] });
});

it("in a browser imports dropped files, or says that the drop had none", async () => {
  let seen!: ReturnType<typeof renderDrop>;
  await act(async () => void (seen = renderDrop()));
  const zone = mounted.container.querySelector("[data-testid=file-drop]")!;
  await act(async () => drop(zone, { files: [new File(["%PDF"], "scan.pdf")], types: ["Files"] }));
  await act(async () => drop(zone, { files: [], types: ["text/uri-list"] }));
  expect(seen).toEqual({ files: ["scan.pdf"], empty: [EMPTY_DROP_MESSAGE] });
});

it("Choose files on the desktop asks the shell's Open window and reads what was chosen", async () => {
  const asked: string[] = [];
  window.__TESSIVANE__ = {
    invoke: async (command: string, args?: unknown) => {
      asked.push(command);
      if (command === "tvn_pick_files") return [{ path: "/home/dana/Scans/intake.pdf", name: "intake.pdf", size: 4 }];
      if (command === "tvn_read_picked") return new TextEncoder().encode("%PDF").buffer;
      throw new Error(`unexpected ${command} ${JSON.stringify(args)}`);
    },
    listen: () => 1,
    unlisten: () => undefined,
  };
  let seen!: ReturnType<typeof renderDrop>;
  await act(async () => void (seen = renderDrop()));
  const choose = [...mounted.container.querySelectorAll("button")].find((b) => b.textContent === "Choose files")!;
  await act(async () => choose.click());
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  expect(asked).toEqual(["tvn_pick_files", "tvn_read_picked"]);
  expect(seen.files).toEqual(["intake.pdf"]);
});

it.each([
  [[{ status: "failed", original: {} }, { status: "ready" }], "1 file could not be read. Each original is kept in this case.", true],
  [[{ status: "failed" }, { status: "failed" }], "2 files could not be read.", false],
])("failed-files notice %#", async (sources, text, retry) => {
  await act(async () => mounted.root.render(<FailedFilesNotice sources={sources} busy={false} exporting={false} onRetry={() => undefined} />));
  expect(mounted.container.querySelector("p")?.textContent).toBe(text);
  expect(Boolean([...mounted.container.querySelectorAll("button")].find((b) => b.textContent === "Try again"))).toBe(retry);
});
