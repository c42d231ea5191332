import { describe, expect, it, vi } from "vitest";

import { BOOT_SCRIPT } from "./boot-script";

function run(pathname: string, inShell = true) {
  const attributes = new Map<string, string>();
  const root = {
    setAttribute: (k: string, v: string) => attributes.set(k, v),
    hasAttribute: (k: string) => attributes.has(k),
    removeAttribute: (k: string) => attributes.delete(k),
  };
  vi.useFakeTimers();
  new Function("window", "location", "document", BOOT_SCRIPT)(
    inShell ? { __TESSIVANE__: {} } : {},
    { pathname },
    { documentElement: root },
  );
  return { attributes, later: (ms: number) => vi.advanceTimersByTime(ms) };
}

describe("the inline boot overlay", () => {
  it.each([
    ["/index.html", true],
    ["/", true],
    ["/projects/", true],
    ["/projects/open/index.html", true],
    ["/working.html", true],
    ["/cases/", false],
    ["/404.html", false],
  ])("on %s covers the page: %s", (path, covers) => {
    expect(run(path).attributes.get("data-desktop-boot")).toBe(covers ? "Opening your cases…" : undefined);
    vi.useRealTimers();
  });

  it("does nothing in a browser, says it is slow after 15 s and uncovers after 30 s", () => {
    expect(run("/", false).attributes.size).toBe(0);
    const { attributes, later } = run("/");
    later(15_000);
    expect(attributes.get("data-desktop-boot")).toMatch(/^Tessivane is taking longer than usual/);
    later(15_000);
    expect(attributes.has("data-desktop-boot")).toBe(false);
    vi.useRealTimers();
  });
});
