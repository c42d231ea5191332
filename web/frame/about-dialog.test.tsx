// @vitest-environment happy-dom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { mountTestRoot, unmountTestRoot } from "./react-root.test-support";
import { AboutDialog } from "./about-dialog";
import { componentSummary, type CreditsComponent, type CreditsDocument } from "./open-source-credits";

const component = (over: Partial<CreditsComponent>): CreditsComponent => ({
  id: "npm:x@1",
  name: "x",
  version: "1.0.0",
  group: "ui",
  presentedAs: ["MIT License"],
  licenseTextRefs: ["MIT"],
  copyright: [],
  author: null,
  url: null,
  ...over,
});

const credits: CreditsDocument = {
  requiredStatements: [
    { id: "always", text: "Shown always." },
    { id: "sometimes", text: "Shown only when a condition holds.", conditional: "when bundled" },
  ],
  groups: [
    { id: "ui", title: "Interface components", order: 2 },
    { id: "app-runtime", title: "App framework and runtime", order: 1 },
  ],
  licenseTexts: { MIT: { spdx: "MIT", name: "MIT License", text: "Permission is hereby granted" } },
  components: [
    component({ id: "a", name: "authored", author: "Ann Author", url: "https://example.org/a" }),
    component({ id: "b", name: "bare", group: "app-runtime", licenseTextRefs: ["missing"] }),
    component({ id: "c", name: "nowhere", group: "no-such-group" }),
  ],
};

let container: HTMLDivElement;
let root: Root;
const fetchMock = vi.fn();

beforeEach(() => {
  ({ container, root } = mountTestRoot());
  fetchMock.mockReset();
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => {
  unmountTestRoot({ container, root });
  vi.unstubAllGlobals();
  delete window.__TESSIVANE__;
});

const $ = (selector: string) => container.querySelector(selector) as HTMLElement | null;
const byText = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;
const click = (element: HTMLElement) => act(() => element.click());
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function openCredits() {
  act(() => root.render(<AboutDialog />));
  click($("[data-testid=about-open]")!);
  click($("[data-testid=about-credits]")!);
  await settle();
}

describe("componentSummary", () => {
  it.each([
    [component({ name: "pako", version: "1.0.11", presentedAs: ["MIT License", "zlib License"] }), "pako 1.0.11 · MIT License or zlib License"],
    [component({ name: "font", version: "" }), "font · MIT License"],
  ])("%#", (c, summary) => expect(componentSummary(c)).toBe(summary));
});

describe("AboutDialog", () => {
  it("in the browser build shows version, description, notice, credits and Done only", () => {
    act(() => root.render(<AboutDialog />));
    click($("[data-testid=about-open]")!);
    expect($("[data-testid=about-version]")!.textContent).toBe("Version 1.0.0");
    expect([...container.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "About Tessivane",
      "Open-source credits",
      "Done",
    ]);
  });

  it("inside the desktop shell adds the update check, agreement, privacy and welcome buttons", () => {
    window.__TESSIVANE__ = { invoke: vi.fn().mockResolvedValue(null), listen: () => 0, unlisten: () => undefined };
    act(() => root.render(<AboutDialog />));
    click($("[data-testid=about-open]")!);
    for (const id of ["about-check-updates", "about-license", "about-privacy", "about-welcome"]) {
      expect($(`[data-testid=${id}]`)).not.toBeNull();
    }
  });

  it("draws the credits: statements without a condition, groups by order, authors and missing texts", async () => {
    fetchMock.mockResolvedValue({ ok: true, json: async () => credits });
    await openCredits();
    expect(fetchMock).toHaveBeenCalledWith("/open-source-credits.json");
    expect([...container.querySelectorAll(".open-source-credits__statement")].map((p) => p.textContent)).toEqual([
      "Shown always.",
    ]);
    expect([...container.querySelectorAll("h3")].map((h) => [h.id, h.textContent])).toEqual([
      ["credits-app-runtime", "App framework and runtime"],
      ["credits-ui", "Interface components"],
    ]);
    expect([...container.querySelectorAll("summary")].map((s) => s.textContent)).toEqual([
      "bare 1.0.0 · MIT License",
      "authored 1.0.0 · MIT License",
    ]);
    const [bare, authored] = [...container.querySelectorAll("details")];
    expect([...bare!.children].map((e) => [e.tagName, e.textContent])).toEqual([
      ["SUMMARY", "bare 1.0.0 · MIT License"],
      ["PRE", ""],
    ]);
    expect([...authored!.children].map((e) => e.textContent)).toEqual([
      "authored 1.0.0 · MIT License",
      "Ann Author",
      "https://example.org/a",
      "Permission is hereby granted",
    ]);
  });

  it.each([
    ["an unsuccessful status", () => fetchMock.mockResolvedValue({ ok: false, json: async () => credits })],
    ["a body that is not JSON", () => fetchMock.mockResolvedValue({ ok: true, json: async () => Promise.reject(new SyntaxError("x")) })],
  ])("%s leaves the credits panel with a plain sentence", async (_, arrange) => {
    arrange();
    await openCredits();
    expect($("[role=alert]")!.textContent).toBe("The credits could not be opened.");
  });

  it("moves the focus into the credits and back, and opens at the main panel again without fetching", async () => {
    fetchMock.mockResolvedValue({ ok: true, json: async () => credits });
    await openCredits();
    expect(document.activeElement).toBe($(".about-credits"));
    click(byText("Back"));
    expect(document.activeElement).toBe($("[data-testid=about-credits]"));
    click(byText("Open-source credits"));
    await settle();
    click(byText("Done"));
    click($("[data-testid=about-open]")!);
    expect($(".about-panel")).not.toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});
