import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type WelcomeModule = typeof import("./welcome-state");

function storage(initial: Record<string, string>, failing = false) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (k: string) => {
      if (failing) throw new Error("denied");
      return values.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (failing) throw new Error("denied");
      values.set(k, v);
    },
  };
}

async function load(initial: Record<string, string>, failing = false) {
  vi.resetModules();
  const local = storage(initial, failing);
  vi.stubGlobal("window", { localStorage: local });
  const welcome: WelcomeModule = await import("./welcome-state");
  return { welcome, local };
}

describe("when the welcome notice opens", () => {
  beforeEach(() => vi.unstubAllGlobals());
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [{}, true],
    [{ "tessivane:welcome-seen": "1" }, true],
    [{ "tessivane:license-agreed": "1" }, true],
    [{ "tessivane:welcome-seen": "1", "tessivane:license-agreed": "0" }, true],
    [{ "tessivane:welcome-seen": "1", "tessivane:license-agreed": "1" }, false],
  ])("with %j stored it opens: %s", async (stored, opens) => {
    const { welcome } = await load(stored);
    expect(welcome.welcomeShouldOpen()).toBe(opens);
  });

  it("closing writes both keys and keeps it closed; showing it again forces it open", async () => {
    const { welcome, local } = await load({});
    welcome.closeWelcome();
    expect(local.values.get("tessivane:welcome-seen")).toBe("1");
    expect(local.values.get("tessivane:license-agreed")).toBe(welcome.AGREEMENT_VERSION);
    expect(welcome.welcomeShouldOpen()).toBe(false);
    welcome.showWelcomeNotice();
    expect(welcome.welcomeShouldOpen()).toBe(true);
  });

  it("a storage failure is ignored: closed for this load, shown again next time", async () => {
    const { welcome } = await load({}, true);
    expect(welcome.welcomeShouldOpen()).toBe(true);
    expect(() => welcome.closeWelcome()).not.toThrow();
    expect(welcome.welcomeShouldOpen()).toBe(false);
  });
});
