import { describe, expect, it } from "vitest";

import { menuPosition, nextEnabledItem } from "./desk-menu";
import {
  clampPanes,
  dragWidth,
  handleLimits,
  keyStep,
  LIBRARY_PANES_KEY,
  parseStoredPanes,
  readStoredPanes,
  storePanes,
} from "./panes";

describe("pane sizes", () => {
  it.each([
    // total, library, preparation → library, preparation
    [1100, 600, 600, 556, 224],
    [1400, 300, 300, 300, 300],
    [1400, 100, 100, 224, 224],
    [600, 400, 400, 224, 224], // too narrow for both: each keeps its floor
    [1400, 300.4, 299.6, 300, 300],
  ])("on a desk %i wide, %d and %d become %i and %i", (total, library, preparation, wantLibrary, wantPreparation) => {
    expect(clampPanes(total, library, preparation)).toEqual({ library: wantLibrary, preparation: wantPreparation });
  });

  it("lets a handle go as far as leaves the other pane and the document column their room", () => {
    expect(handleLimits(1400, 300)).toEqual({ min: 224, max: 780 });
    expect(handleLimits(1400, 100)).toEqual({ min: 224, max: 856 });
    expect(handleLimits(500, 300)).toEqual({ min: 224, max: 224 });
  });

  it.each([
    ['{"library":300,"preparation":280}', { library: 300, preparation: 280 }],
    ['{"library":300}', null],
    ['{"library":"300","preparation":280}', null],
    ["[300,280]", null],
    ["not json", null],
    ["null", null],
    ['{"library":1e999,"preparation":280}', null],
  ])("reads the stored text %s as %j", (text, want) => {
    expect(parseStoredPanes(text)).toEqual(want);
  });

  it("stores whole pixels and ignores storage that refuses", () => {
    const kept = new Map<string, string>();
    const storage = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    storePanes(storage, { library: 300.6, preparation: 250.2 });
    expect(kept.get(LIBRARY_PANES_KEY)).toBe('{"library":301,"preparation":250}');
    expect(readStoredPanes(storage)).toEqual({ library: 301, preparation: 250 });
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(readStoredPanes(broken)).toBeNull();
    expect(() => storePanes(broken, { library: 1, preparation: 1 })).not.toThrow();
  });

  it.each([
    ["ArrowRight", false, "right", 24],
    ["ArrowLeft", false, "right", -24],
    ["ArrowRight", true, "right", 80],
    ["ArrowLeft", false, "left", 24],
    ["ArrowRight", true, "left", -80],
    ["ArrowUp", false, "right", null],
    ["ArrowUp", false, "up", 24],
    ["ArrowLeft", false, "down", null],
    ["Enter", false, "right", null],
  ] as const)("%s (shift %s) on a handle growing %s changes the pane by %s", (key, shift, grows, want) => {
    expect(keyStep(key, shift, grows)).toBe(want);
  });

  it("drags a left-growing pane wider as the pointer moves left, within its limits", () => {
    expect(dragWidth(300, -50, "left", { min: 224, max: 600 })).toBe(350);
    expect(dragWidth(300, 50, "right", { min: 224, max: 600 })).toBe(350);
    expect(dragWidth(300, 500, "right", { min: 224, max: 600 })).toBe(600);
    expect(dragWidth(300, 500, "left", { min: 224, max: 600 })).toBe(224);
  });
});

describe("desk menus", () => {
  it.each([
    [{ x: 100, y: 100 }, 2, { x: 100, y: 100 }],
    [{ x: 1000, y: 100 }, 2, { x: 784, y: 100 }],
    [{ x: 100, y: 700 }, 2, { x: 100, y: 658 }],
    [{ x: -20, y: 2 }, 2, { x: 8, y: 8 }],
  ])("a menu asked at %j with %i items opens at %j in a 1024×768 window", (at, items, want) => {
    expect(menuPosition(at, items, { width: 1024, height: 768 })).toEqual(want);
  });

  it("moves through enabled items only, going round", () => {
    expect(nextEnabledItem([false, true], -1, 1)).toBe(1);
    expect(nextEnabledItem([true, false, true], 2, 1)).toBe(0);
    expect(nextEnabledItem([true, false, true], 0, -1)).toBe(2);
    expect(nextEnabledItem([false, false], -1, 1)).toBe(-1);
  });
});
