import { PDFDocument, degrees } from "pdf-lib";
import { describe, expect, it } from "vitest";

import { caseFileHandle, type CaseFileHandle, type HeldBytes } from "@/case-store";

import { arrowKeyOffset, createPageSizes, draggedOffset, offsetText } from "./page-marks";

describe("moving a mark", () => {
  const grab = { dx: 10, dy: 5, frame: { left: 100, top: 50, width: 400, height: 500 }, widthShare: 0.25, heightShare: 0.1 };

  it.each([
    ["inside the frame", 310, 305, { x: 0.5, y: 0.5 }],
    ["past the right edge stops with its right side on the edge", 2000, 305, { x: 0.75, y: 0.5 }],
    ["past the top left corner", 0, 0, { x: 0, y: 0 }],
    ["past the bottom", 310, 5000, { x: 0.5, y: 0.9 }],
  ])("%s", (_name, x, y, offset) => {
    const at = draggedOffset(grab, x, y);
    expect(at.x).toBeCloseTo(offset.x, 9);
    expect(at.y).toBeCloseTo(offset.y, 9);
  });

  it.each([
    ["ArrowRight", false, { x: 0.52, y: 0.5 }],
    ["ArrowUp", true, { x: 0.5, y: 0.42 }],
    ["ArrowDown", true, { x: 0.5, y: 0.58 }],
    ["ArrowLeft", false, { x: 0.48, y: 0.5 }],
  ])("%s (shift %s)", (key, shift, offset) => {
    const at = arrowKeyOffset(key, shift, { x: 0.5, y: 0.5 }, 0.25, 0.1)!;
    expect(at.x).toBeCloseTo(offset.x, 9);
    expect(at.y).toBeCloseTo(offset.y, 9);
  });

  it("stops arrow moves at the edge and ignores other keys", () => {
    expect(arrowKeyOffset("ArrowRight", true, { x: 0.74, y: 0 }, 0.25, 0.1)).toEqual({ x: 0.75, y: 0 });
    expect(arrowKeyOffset("Enter", false, { x: 0.5, y: 0.5 }, 0.25, 0.1)).toBeNull();
    expect(offsetText({ x: 0.12345, y: 1 })).toBe("0.123,1.000");
  });
});

describe("page sizes", () => {
  it("reads a file once for every page and page turn, turned pages included", async () => {
    const doc = await PDFDocument.create();
    doc.addPage([612, 792]);
    doc.addPage([612, 792]).setRotation(degrees(90));
    const cropped = doc.addPage([600, 800]);
    cropped.setCropBox(50, 50, 300, 400);
    const bytes = await doc.save();
    const sizes = createPageSizes(async (held: HeldBytes) => (held instanceof Uint8Array ? held : bytes).slice());
    const handle = () => caseFileHandle({ caseId: "c", path: "Originals/a.pdf", sha256: "cd".repeat(32) }) as CaseFileHandle;
    expect(await sizes.pageSize(handle(), 1)).toEqual({ width: 612, height: 792 });
    expect(await sizes.pageSize(handle(), 2)).toEqual({ width: 792, height: 612 });
    expect(await sizes.pageSize(handle(), 3)).toEqual({ width: 300, height: 400 });
    await expect(sizes.pageSize(handle(), 4)).rejects.toThrow("That page is not in the file.");
    expect(sizes.readCount()).toBe(1);
  });
});
