// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";
import { useLocalDate } from "./local-date";

let root: TestRoot;
afterEach(() => {
  unmountTestRoot(root);
  vi.useRealTimers();
});

describe("today's local date", () => {
  it("changes at local midnight and when the window regains focus", () => {
    vi.useFakeTimers();
    let now = new Date(2026, 11, 27, 23, 59, 0);
    const clock = () => now;
    const seen: string[] = [];
    function Probe() {
      seen.push(useLocalDate(clock));
      return null;
    }
    root = mountTestRoot();
    act(() => root.root.render(<Probe />));
    expect(seen.at(-1)).toBe("2026-12-27");
    now = new Date(2026, 11, 28, 0, 0, 1);
    act(() => void vi.advanceTimersByTime(61_000));
    expect(seen.at(-1)).toBe("2026-12-28");
    // A machine that slept through a midnight reads the date again when it is used.
    now = new Date(2026, 11, 30, 9, 0, 0);
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(seen.at(-1)).toBe("2026-12-30");
  });
});
