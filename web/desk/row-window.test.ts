import { describe, expect, it } from "vitest";

import { measuredRowHeight, nextRowHeight, rowSegments, visibleRange } from "./row-window";

const list = { rowHeight: 50, listTop: 0, viewportHeight: 500 };

describe("visibleRange", () => {
  it.each([
    ["100 rows are all drawn", { count: 100, scrollTop: 4000 }, { start: 0, end: 100, windowed: false }],
    ["101 rows at the top", { count: 101, scrollTop: 0 }, { start: 0, end: 22, windowed: true }],
    ["scrolled into the middle", { count: 2000, scrollTop: 50_000 }, { start: 994, end: 1016 }],
    ["at the last rows", { count: 150, scrollTop: 7000 }, { start: 134, end: 150 }],
    ["scrolled past the end keeps the last rows", { count: 150, scrollTop: 40_000 }, { start: 128, end: 150 }],
    ["the list starts below the viewport top", { count: 500, scrollTop: 0, listTop: 300 }, { start: 0, end: 16 }],
  ])("%s", (_name, input, expected) => {
    const range = visibleRange({ ...list, ...input });
    expect(range).toMatchObject(expected);
    expect(range.start).toBeLessThanOrEqual(range.end);
    if (range.windowed) expect(range.end - range.start).toBeLessThanOrEqual(40);
  });

  it("keeps far rows as single rows, not the stretch between", () => {
    const range = visibleRange({ ...list, count: 2000, scrollTop: 50_000, keep: [3, 1000, 1999, -1, 2000, null] });
    expect(range).toMatchObject({ start: 994, end: 1016, kept: [3, 1999] });
    expect(rowSegments(range, 2000, 50)).toEqual([
      { kind: "space", height: 150, key: "space-0" },
      { kind: "rows", start: 3, end: 4 },
      { kind: "space", height: 990 * 50, key: "space-4" },
      { kind: "rows", start: 994, end: 1016 },
      { kind: "space", height: 983 * 50, key: "space-1016" },
      { kind: "rows", start: 1999, end: 2000 },
    ]);
  });
});

describe("measured row height", () => {
  it("measures the contiguous rows, not the gap to a kept row far away", () => {
    const rows = [
      { index: 3, top: 150, bottom: 200 },
      ...Array.from({ length: 10 }, (_, i) => ({ index: 994 + i, top: (994 + i) * 50, bottom: (995 + i) * 50 })),
    ];
    expect(measuredRowHeight(rows)).toBe(50);
    expect(measuredRowHeight([{ index: 0, top: 0, bottom: 40 }])).toBeNull();
  });

  it.each([
    [88, 72, 72],
    [88, 88.5, 88],
    [88, 6, 88],
    [88, null, 88],
  ])("from %d with %s measured gives %d", (current, measured, next) => {
    expect(nextRowHeight(current, measured)).toBe(next);
  });
});
