import { afterEach, describe, expect, it, vi } from "vitest";
import {
  assertImageDimensions,
  assertPdfPageSize,
  DEFAULT_PRODUCTION_MAX_PART_BYTES,
  MAX_BACKUP_BYTES,
  MAX_FILE_BYTES,
  MAX_STAMP_PDF_PAGES,
  previewScale,
  remainingBudget,
  withWallClockBudget,
} from "./limits";
import { cleanSingleLine, cutToLength, stripControlCharacters } from "./typed-text";

const IMAGE_MESSAGE =
  "That image is too large to process safely. Use an image under 12,000 px per side and 40 megapixels.";
const PAGE_MESSAGE = "That PDF has a page size too large to process safely.";

describe("limits table", () => {
  it("holds exact byte counts", () => {
    expect(MAX_FILE_BYTES).toBe(104_857_600);
    expect(MAX_BACKUP_BYTES).toBe(67_108_864);
    expect(DEFAULT_PRODUCTION_MAX_PART_BYTES).toBe(26_214_400);
    expect(MAX_STAMP_PDF_PAGES).toBe(2001);
  });

  it.each([
    [12_000, 3333, true],
    [12_000, 3334, false],
    [12_001, 1, false],
    [0, 10, false],
    [Number.NaN, 10, false],
    [1, Number.POSITIVE_INFINITY, false],
  ])("image %s x %s passes: %s", (width, height, passes) => {
    const check = () => assertImageDimensions(width, height);
    if (passes) expect(check).not.toThrow();
    else expect(check).toThrow(IMAGE_MESSAGE);
  });

  it.each([
    [14_400, 14_400, true],
    [14_400.5, 100, false],
    [0, 792, false],
    [612, -1, false],
    [Number.NaN, 792, false],
  ])("page %s x %s passes: %s", (width, height, passes) => {
    const check = () => assertPdfPageSize(width, height);
    if (passes) expect(check).not.toThrow();
    else expect(check).toThrow(PAGE_MESSAGE);
  });

  it("scales previews by edge and area", () => {
    expect(previewScale(612, 792)).toBe(1.25);
    expect(previewScale(14_400, 14_400)).toBeCloseTo(Math.sqrt(4_000_000 / 207_360_000), 12);
    expect(previewScale(14_400, 14_400)).toBeCloseTo(0.139, 3);
    expect(() => previewScale(0, 10)).toThrow(PAGE_MESSAGE);
  });
});

describe("wall-clock budgets", () => {
  afterEach(() => vi.useRealTimers());

  it("stops the work and fails with the message when the timer fires", async () => {
    vi.useFakeTimers();
    const stop = vi.fn();
    const never = new Promise<string>(() => {});
    const run = withWallClockBudget(never, 100, stop, "Too slow.");
    const outcome = expect(run).rejects.toThrow("Too slow.");
    await vi.advanceTimersByTimeAsync(101);
    await outcome;
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("fails work that finished but overran the budget by the clock", async () => {
    vi.useFakeTimers();
    const stop = vi.fn();
    const work = async () => {
      vi.setSystemTime(Date.now() + 500); // the clock jumps while the timer could not run
      return "done";
    };
    await expect(withWallClockBudget(work, 100, stop, "Too slow.")).rejects.toThrow("Too slow.");
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("returns in-time results and passes in-time failures through", async () => {
    const stop = vi.fn();
    await expect(withWallClockBudget(async () => 7, 1000, stop, "Too slow.")).resolves.toBe(7);
    await expect(
      withWallClockBudget(() => Promise.reject(new Error("Bad PDF.")), 1000, stop, "Too slow."),
    ).rejects.toThrow("Bad PDF.");
    expect(stop).not.toHaveBeenCalled();
  });

  it.each([0, -5, Number.NaN, Number.POSITIVE_INFINITY])("budget %s never starts the work", async (ms) => {
    const stop = vi.fn();
    const work = vi.fn(async () => 1);
    await expect(withWallClockBudget(work, ms, stop, "No time.")).rejects.toThrow("No time.");
    expect(work).not.toHaveBeenCalled();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("leaves no unhandled failure when work already under way is stopped before any budget", async () => {
    const unhandled: unknown[] = [];
    const listen = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", listen);
    try {
      let fail: (error: Error) => void = () => {};
      const running = new Promise<number>((_, reject) => {
        fail = reject;
      });
      const stop = () => fail(new Error("Worker terminated."));
      await expect(withWallClockBudget(running, 0, stop, "No time.")).rejects.toThrow("No time.");
      await new Promise((resolve) => setTimeout(resolve, 10));
    } finally {
      process.off("unhandledRejection", listen);
    }
    expect(unhandled).toEqual([]);
  });

  it("never gives a negative remainder", () => {
    expect(remainingBudget(Date.now() - 50)).toBe(0);
    expect(remainingBudget(Date.now() + 10_000)).toBeGreaterThan(9000);
  });
});

describe("typed text", () => {
  it("removes control and direction-override characters but keeps line breaks and tabs", () => {
    expect(stripControlCharacters("a\u0000b\u0007c\u202ed\u2066e\u009ff\tg\nh\ri\u200bj")).toBe(
      "abcdef\tg\nh\ri\u200bj",
    );
    expect(cleanSingleLine("  two \t\n words\u202e ", 80)).toBe("two words");
  });

  it("cuts an emoji whole, leaving text the shell's strict JSON reader accepts", () => {
    const cut = cutToLength(`${"a".repeat(79)}😀`, 80);
    expect(cut).toBe("a".repeat(79));
    const json = JSON.stringify({ name: cut });
    expect(json).not.toMatch(/\\ud[89ab][0-9a-f]{2}/i);
    expect(new TextDecoder().decode(new TextEncoder().encode(cut))).toBe(cut);
    expect(cutToLength("😀😀", 2)).toBe("😀");
  });
});
