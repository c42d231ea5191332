import { describe, expect, it } from "vitest";
import { PDFDocument, StandardFonts, degrees } from "pdf-lib";
import { pageRotationDegrees, visualPageSize } from "./page-geometry";
import {
  clearestPlacement,
  fittedImageFrame,
  markForKeptPages,
  mergeRecordMarks,
  parseRecordMark,
  pdfPageVisualSize,
  recordMarkBox,
  recordMarkPosition,
  recordMarkWhenLines,
  removeRecordMarkPage,
  withMarkSize,
  type RecordMark,
} from "./record-marks";
import { emptyStampFields } from "./records";

describe("stored record marks", () => {
  it.each<[unknown, boolean]>([
    [undefined, true],
    [{ color: "teal", pages: { "1": "top-left", "2000": "bottom-right" } }, true],
    [{ color: "red", pages: {}, offsets: { "3": { x: 0, y: 1 } }, size: "large" }, true],
    [{ color: "blue", pages: {} }, false],
    [{ color: "teal", pages: { "0": "top-left" } }, false],
    [{ color: "teal", pages: { "01": "top-left" } }, false],
    [{ color: "teal", pages: { "2001": "top-left" } }, false],
    [{ color: "teal", pages: { "1": "middle" } }, false],
    [{ color: "teal", pages: { "1": "top-left" }, offsets: { "1": { x: 1.2, y: 0 } } }, false],
    [{ color: "teal", pages: [] }, false],
    [[], false],
  ])("%o is valid: %s", (value, valid) => expect(parseRecordMark(value).valid).toBe(valid));

  it("keeps only x and y of an offset and a known size", () => {
    const parsed = parseRecordMark({ color: "teal", pages: {}, offsets: { "1": { x: 0.5, y: 0.25, z: 9 } }, size: "huge" });
    expect(parsed).toEqual({ valid: true, mark: { color: "teal", pages: {}, offsets: { "1": { x: 0.5, y: 0.25 } } } });
  });

  it("covers kept pages, merges, and removes a page", () => {
    const mark = markForKeptPages("teal", { "4": "bottom-right" }, { start: 3, end: 5 }, 10);
    expect(mark.pages).toEqual({ "3": "top-left", "4": "bottom-right", "5": "top-left" });
    const merged = mergeRecordMarks({ color: "teal", pages: { "1": "top-left" } }, { color: "red", pages: { "2": "top-right" }, size: "large" });
    expect(merged).toEqual({ color: "red", pages: { "1": "top-left", "2": "top-right" }, size: "large" });
    const withOffset: RecordMark = { color: "red", pages: { "1": "top-left" }, offsets: { "1": { x: 0, y: 0 } }, size: "larger" };
    expect(removeRecordMarkPage(withOffset, 1)).toEqual({ color: "red", pages: {}, size: "larger" });
    expect(withMarkSize(withOffset, "standard")).not.toHaveProperty("size");
  });
});

describe("mark geometry", () => {
  const lines = (() => {
    const when = recordMarkWhenLines({ ...emptyStampFields("2026-04-08"), happenedTime: "20:15", happenedTimeZone: "America/Los_Angeles" });
    return ["REC-2026-04-08-001", `Happened ${when.happened}`, `Saved ${when.saved}`];
  })();

  it("reads the time and zone only when a time is given", () => {
    const when = recordMarkWhenLines({ ...emptyStampFields("2026-04-08"), savedTimeZone: "UTC" });
    expect(when).toEqual({ happened: "Apr 8, 2026", saved: "Apr 8, 2026" });
  });

  // The widest line, not the box, is held to 220 times the scale: the box adds its margins.
  it("holds each line to the widest allowed at each scale", async () => {
    const doc = await PDFDocument.create();
    const courier = await doc.embedFont(StandardFonts.CourierBold);
    const measure = (text: string, size: number) => courier.widthOfTextAtSize(text, size);
    const long = [...lines, "Saved " + "x".repeat(120)];
    const standard = recordMarkBox(612, long, measure, 1);
    expect(standard.fontSize).toBe(5);
    expect(Math.max(...standard.lines.map((l) => measure(l, standard.fontSize)))).toBeLessThanOrEqual(220);
    expect(standard.lines[3]).toMatch(/\.\.\.$/);
    const larger = recordMarkBox(612, lines, measure, 1.8);
    expect(larger.fontSize).toBeCloseTo(11.7);
    expect(Math.max(...larger.lines.map((l) => measure(l, larger.fontSize)))).toBeLessThanOrEqual(396);
    expect(larger.width).toBeCloseTo(Math.max(...larger.lines.map((l) => measure(l, 11.7))) + 12 * 1.8 + 2 * 3.2 * 1.8);
  });

  it("places boxes in corners and pulls an offset box back inside", () => {
    expect(recordMarkPosition(100, 40, 612, 792, "top-left")).toEqual({ x: 8, y: 744 });
    expect(recordMarkPosition(100, 40, 612, 792, "bottom-right")).toEqual({ x: 504, y: 8 });
    expect(recordMarkPosition(100, 40, 612, 792, "top-left", { x: 0.95, y: 0 }).x).toBeCloseTo(512);
  });

  it("picks the clearest corner, ties keeping the earlier", () => {
    expect(clearestPlacement([])).toBe("top-left");
    expect(clearestPlacement([{ x: 0, y: 0, width: 0.3, height: 0.1 }])).toBe("top-right");
    expect(clearestPlacement([{ x: 0, y: 0, width: 1, height: 0.2 }])).toBe("bottom-right");
  });

  it.each([
    [90, 90],
    [-90, 270],
    [450, 90],
    [45, 0],
    [180.2, 180],
  ])("rotation %s counts as %s", (angle, turn) => expect(pageRotationDegrees(angle)).toBe(turn));

  it("sizes pages and frames as they are seen", async () => {
    expect(visualPageSize(612, 792, 270)).toEqual({ width: 792, height: 612 });
    expect(fittedImageFrame(1080, 720)).toEqual({ width: 540, height: 360 });
    expect(fittedImageFrame(0, 5)).toEqual({ width: 540, height: 720 });
    const doc = await PDFDocument.create();
    doc.addPage([612, 792]).setRotation(degrees(90));
    const bytes = await doc.save();
    await expect(pdfPageVisualSize(bytes, 1)).resolves.toEqual({ width: 792, height: 612 });
    await expect(pdfPageVisualSize(bytes, 2)).rejects.toThrow("That page is not in the file.");
  });
});
