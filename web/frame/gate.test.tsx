// @vitest-environment happy-dom
import { act, useContext } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { mountTestRoot, unmountTestRoot } from "./react-root.test-support";
import type { CaseSetupFormInputs, GateOverlay, GateStore, OverlayHandlers } from "./desktop-case";
import { migratedLine, migrationText, settingsResetText } from "./startup-notices";
import { releaseWaitStatus } from "./release-wait-sheet";

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.resetModules();
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
  delete window.__TESSIVANE__;
  window.sessionStorage.clear();
  window.localStorage.clear();
});

const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;
const click = async (selector: string) => {
  const element = container.querySelector(selector) as HTMLElement | null;
  if (!element) throw new Error(`no ${selector}`);
  await act(async () => element.click());
};
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("notice and sheet texts", () => {
  it.each([
    [0, "Tessivane's settings file could not be read, so it was set aside and Tessivane started with a fresh list. Your cases"],
    [1, "fresh list. It found 1 case in Cases and added it back. Your cases were not changed."],
    [3, "fresh list. It found 3 cases in Cases and added them back. Your cases"],
  ])("a reset that found %i cases", (found, part) => {
    expect(settingsResetText(found, "/Users/jo/Cases")).toContain(part);
  });

  it("speaks of one project in the singular, of several in the plural", () => {
    expect(migrationText(1)).toMatch(/^Tessivane moved your project into its own case folder on this Mac\. Nothing was renumbered/);
    expect(migrationText(2)).toMatch(/^Tessivane moved your 2 projects into their own case folders on this Mac\./);
    const project = { legacyId: "p", caseId: "p", name: "A", exportCount: 0 };
    expect(migratedLine({ ...project, stampCount: 1, sourceCount: 1 })).toBe(" · 1 record, 1 file");
    expect(migratedLine({ ...project, stampCount: 0, sourceCount: 4 })).toBe(" · 0 records, 4 files");
  });

  it("counts the files still uploading", () => {
    expect(releaseWaitStatus({ caseName: "Smith", syncService: "iCloud Drive", pending: 1 })).toMatch(/^1 file is from Smith still uploading\./);
    expect(releaseWaitStatus({ caseName: "Smith", syncService: "iCloud Drive", pending: 3 })).toMatch(/^3 files are from Smith/);
  });
});

const noHandlers: OverlayHandlers = {
  onFirstCase: async () => undefined,
  onRetry: vi.fn(),
  onContinue: vi.fn(),
  onOpenAnyway: vi.fn(),
  onOpenReadOnly: vi.fn(),
  onOpenOther: vi.fn(),
  onNewCaseDone: vi.fn(),
  onReadyDone: vi.fn(),
};

const caseInfo = (id: string, name: string, syncService: string | null = null) => ({
  id,
  name,
  path: `/Users/jo/Cases/${name}`,
  storageMode: "copy" as const,
  syncService,
});

describe("the elsewhere overlay", () => {
  async function show(overlay: GateOverlay) {
    const { DesktopGateOverlay } = await import("./desktop-case");
    act(() => root.render(<DesktopGateOverlay overlay={overlay} handlers={noHandlers} />));
  }
  const error = { caseId: "c1", computerName: "Front Mac", openedAtIso: "2026-03-05T09:00:00.000Z", arriving: false };

  it("offers no chooser without other cases, one button for one, a list for more", async () => {
    await show({ kind: "elsewhere", error, info: caseInfo("c1", "Smith"), others: [] });
    expect(container.querySelector(".other-case-picker")).toBeNull();
    expect([...container.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "Check again",
      "Open it here",
      "Open a read-only view",
    ]);
    expect(text("[data-testid=desktop-case-elsewhere] h2")).toBe("This case is open on Front Mac");

    await show({ kind: "elsewhere", error, info: caseInfo("c1", "Smith"), others: [caseInfo("c2", "Ames")] });
    expect(container.querySelector("button")?.textContent).toBe("Open Ames");

    await show({ kind: "elsewhere", error, info: caseInfo("c1", "Smith"), others: [caseInfo("c2", "Ames"), caseInfo("c3", "Baker")] });
    const options = [...container.querySelectorAll("#other-case-picker option")].map((o) => o.textContent);
    expect(options).toEqual(["Open another case…", "Ames", "Baker"]);
    expect((container.querySelector(".other-case-picker button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("names the sync service bringing an arriving case over, or the sync service when there is none", async () => {
    await show({ kind: "elsewhere", error: { ...error, arriving: true }, info: caseInfo("c1", "Smith"), others: [] });
    expect(text("[data-testid=desktop-case-arriving] h2")).toBe("Front Mac just closed this case");
    expect(text("[data-testid=desktop-case-arriving] p")).toBe(
      "Smith was closed on Front Mac, but its last changes have not reached this computer yet. The sync service is still bringing them over. Wait a minute, then check again.",
    );
    await show({ kind: "elsewhere", error: { ...error, arriving: true }, info: caseInfo("c1", "Smith", "Dropbox"), others: [] });
    expect(text("[data-testid=desktop-case-arriving] p")).toContain(" Dropbox is still bringing them over.");
  });
});

const agreed = () => {
  window.localStorage.setItem("tessivane:welcome-seen", "1");
  window.localStorage.setItem("tessivane:license-agreed", "1");
};

/**
 * A fake host bridge and store: each command answers from the table and is recorded. The welcome
 * notice counts as closed before.
 */
function fakeDesktop(answers: Record<string, (args: unknown) => unknown>) {
  agreed();
  const sent: [string, unknown][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  window.__TESSIVANE__ = {
    invoke: async (command: string, args?: unknown) => {
      sent.push([command, args]);
      const answer = answers[command];
      if (!answer) return null;
      return answer(args);
    },
    listen: (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler);
      return listeners.size;
    },
    unlisten: () => undefined,
  };
  const store = {
    ready: 0,
    listeners: {} as Parameters<GateStore["setListeners"]>[0],
    setListeners(next: Parameters<GateStore["setListeners"]>[0]) {
      this.listeners = next;
    },
    setViewOnlyCases: vi.fn(),
    setCaseSetupHandler: vi.fn(),
    markReady() {
      this.ready += 1;
    },
    openAnyway: vi.fn(async (_caseId: string): Promise<unknown> => undefined),
    cancelQuit: vi.fn(),
    stopWaitingForRelease: vi.fn(),
    busy: () => false,
    whenIdle: async () => undefined,
    closeForQuit: vi.fn(async () => true),
  };
  return { sent, listeners, store, commands: () => sent.map(([c]) => c) };
}

function FakeForm({ heading, onSubmit }: CaseSetupFormInputs) {
  return (
    <div data-testid="case-setup-form">
      <h2>{heading}</h2>
      <button data-testid="fake-submit" onClick={() => void onSubmit({ name: "Smith v. Jones", storageMode: "copy", parentDir: null })} />
    </div>
  );
}

async function bootGate(fake: ReturnType<typeof fakeDesktop>) {
  const gate = await import("./desktop-case");
  gate.provideGateServices({
    controls: () => fake.store as unknown as GateStore,
    migrate: async () => ({ status: "nothing-to-move" }),
    newProject: () => ({ id: "proj-new", json: '{"id":"proj-new"}' }),
    CaseSetupForm: FakeForm,
  });
  function Probe() {
    const value = useContext(gate.DesktopCaseContext);
    return <span data-testid="probe">{value ? `desktop ${value.computerName}` : "browser"}</span>;
  }
  await act(async () =>
    root.render(
      <gate.DesktopCaseGate>
        <Probe />
      </gate.DesktopCaseGate>,
    ),
  );
  await settle();
  await settle();
  return gate;
}

const oneCase = { computerName: "Desk Mac", casesRoot: "/Users/jo/Cases", cases: [caseInfo("c1", "Smith")] };
const elsewhere = { caseId: "c1", computerName: "Front Mac", openedAtIso: "2026-03-05T09:00:00.000Z", arriving: false };

function stubReload() {
  const reload = vi.fn();
  Object.defineProperty(window, "location", { value: { ...window.location, reload }, configurable: true });
  return reload;
}

describe("the gate", () => {
  it("in a browser draws only its children and has no context", async () => {
    const gate = await import("./desktop-case");
    act(() =>
      root.render(
        <gate.DesktopCaseGate>
          <p data-testid="child">page</p>
        </gate.DesktopCaseGate>,
      ),
    );
    await settle();
    expect(container.innerHTML).toBe('<p data-testid="child">page</p>');
  });

  it("releases the store when cases exist, and shows the migration notice before the settings-reset notice", async () => {
    const fake = fakeDesktop({
      tvn_app_state: () => ({
        ...oneCase,
        migration: { projects: [{ legacyId: "p", caseId: "p", name: "Ames", stampCount: 2, sourceCount: 1, exportCount: 0 }], acknowledged: false, recoveryPath: "/Users/jo/Cases/Backups/Before the move (Dec 20, 2026)" },
        settingsReset: { foundCases: 1, acknowledged: false },
      }),
    });
    await bootGate(fake);
    expect(text("[data-testid=probe]")).toBe("desktop Desk Mac");
    expect(fake.store.ready).toBe(1);
    expect(container.querySelector("[data-testid=desktop-settings-reset-notice]")).toBeNull();
    expect(text("[data-testid=desktop-migration-notice] li")).toBe("Ames · 2 records, 1 file");
    expect(text("[data-testid=desktop-migration-notice]")).toContain(
      "A recovery copy of everything as it was is in Cases › Backups › Before the move (Dec 20, 2026).",
    );
    await click("[data-testid=desktop-migration-notice] .desktop-gate__actions button:last-child");
    expect(text("[data-testid=desktop-settings-reset-notice] h2")).toBe("Tessivane started with a fresh list");
    await click("[data-testid=desktop-settings-reset-close]");
    expect(container.querySelector(".desktop-gate")).toBeNull();
    expect(fake.commands().filter((c) => c.startsWith("tvn_acknowledge"))).toEqual([
      "tvn_acknowledge_migration",
      "tvn_acknowledge_settings_reset",
    ]);
  });

  it("asks for the first case, creates it, makes it active and then releases the store", async () => {
    const fake = fakeDesktop({
      tvn_app_state: () => ({ ...oneCase, cases: [], migration: { projects: [], acknowledged: false } }),
      tvn_create_case: () => caseInfo("proj-new", "Smith v. Jones"),
    });
    await bootGate(fake);
    expect(text("[data-testid=desktop-first-case] h2")).toBe("Create your first case");
    expect(fake.store.ready).toBe(0);
    await click("[data-testid=fake-submit]");
    await settle();
    expect(fake.sent.find(([c]) => c === "tvn_create_case")?.[1]).toEqual({
      name: "Smith v. Jones",
      storageMode: "copy",
      parentDir: null,
      projectId: "proj-new",
      projectJson: '{"id":"proj-new"}',
      rememberMode: true,
    });
    expect(fake.sent.find(([c]) => c === "tvn_set_active_case")?.[1]).toEqual({ caseId: "proj-new" });
    expect(text("[data-testid=desktop-case-ready] h2")).toBe("Smith v. Jones is ready");
    expect(text("[data-testid=case-ready-place]")).toBe("Cases");
    expect(fake.store.ready).toBe(1);
    await click("[data-testid=case-ready-start]");
    expect(container.querySelector(".desktop-gate")).toBeNull();
  });

  it("shows a failed start and keeps the store held", async () => {
    const fake = fakeDesktop({
      tvn_app_state: () => {
        throw new Error("The settings could not be read.");
      },
    });
    await bootGate(fake);
    expect(text("[data-testid=desktop-migration-failed] .desktop-gate__problem")).toBe("The settings could not be read.");
    expect(fake.store.ready).toBe(0);
  });

  it("answers a checkout elsewhere with the other cases, and a read-only choice is remembered for the session", async () => {
    const fake = fakeDesktop({
      tvn_app_state: () => ({ ...oneCase, cases: [caseInfo("c1", "Smith"), caseInfo("c2", "Ames")], migration: { projects: [], acknowledged: true } }),
    });
    const gate = await bootGate(fake);
    const reload = vi.fn();
    Object.defineProperty(window, "location", { value: { ...window.location, reload }, configurable: true });
    await act(async () =>
      fake.store.listeners.onElsewhere?.(
        { caseId: "c1", computerName: "Front Mac", openedAtIso: "2026-03-05T09:00:00.000Z", arriving: false },
        caseInfo("c1", "Smith"),
      ),
    );
    await settle();
    expect(text("[data-testid=desktop-case-elsewhere-message]")).toBe(
      "This case is open on Front Mac. Open a read-only view, or wait until it is closed there.",
    );
    expect(container.querySelector("[data-testid=desktop-case-elsewhere] button")?.textContent).toBe("Open Ames");
    await click("[data-testid=desktop-open-read-only]");
    await settle();
    expect(gate.readViewOnlyCases()).toEqual(["c1"]);
    expect(fake.sent.at(-1)).toEqual(["tvn_set_active_case", { caseId: "c1" }]);
    expect(reload).toHaveBeenCalledTimes(1);
    gate.checkCaseAgain("c1");
    expect(gate.readViewOnlyCases()).toEqual([]);
  });
});

describe("failures on the way to a case open elsewhere", () => {
  it("shows the checkout with the failure's sentence when the application state cannot be read", async () => {
    let calls = 0;
    const fake = fakeDesktop({
      tvn_app_state: () => {
        calls += 1;
        if (calls > 1) throw new Error("Tessivane could not reach its case storage.");
        return { ...oneCase, migration: { projects: [], acknowledged: true } };
      },
    });
    await bootGate(fake);
    await act(async () => fake.store.listeners.onElsewhere?.(elsewhere, caseInfo("c1", "Smith")));
    await settle();
    expect(text("[data-testid=desktop-case-elsewhere-message]")).toBe(
      "This case is open on Front Mac. Open a read-only view, or wait until it is closed there.",
    );
    expect(text("[data-testid=desktop-case-elsewhere-problem]")).toBe("Tessivane could not reach its case storage.");
    expect(container.querySelector(".other-case-picker")).toBeNull();
  });

  const moved = "The case folder for Smith is no longer at /Users/jo/Cases/Smith. Move it back there, then try again.";
  it.each([
    ["the store's sentence", new Error(moved), moved],
    ["a failure without text", null, "Tessivane could not open its cases."],
  ])("a failed take-over keeps the sheet, tells %s and does not reload", async (_what, failure, sentence) => {
    const fake = fakeDesktop({ tvn_app_state: () => ({ ...oneCase, migration: { projects: [], acknowledged: true } }) });
    fake.store.openAnyway.mockRejectedValueOnce(failure);
    await bootGate(fake);
    const reload = stubReload();
    await act(async () => fake.store.listeners.onElsewhere?.({ ...elsewhere, arriving: true }, caseInfo("c1", "Smith")));
    await settle();
    const openHere = [...container.querySelectorAll("button")].find((b) => b.textContent === "Open it here anyway")!;
    await act(async () => openHere.click());
    await settle();
    expect(fake.store.openAnyway).toHaveBeenCalledWith("c1");
    expect(text("[data-testid=desktop-case-arriving] h2")).toBe("Front Mac just closed this case");
    expect(text("[data-testid=desktop-case-elsewhere-problem]")).toBe(sentence);
    expect(reload).not.toHaveBeenCalled();
  });

  it("the read-only banner tells a failed take-over and keeps the view", async () => {
    const fake = fakeDesktop({ tvn_app_state: () => ({ ...oneCase, migration: { projects: [], acknowledged: true } }) });
    const newer = "This case was saved by a newer version of Tessivane. Update Tessivane to open it.";
    fake.store.openAnyway.mockRejectedValueOnce(new Error(newer));
    const gate = await bootGate(fake);
    const { ReadOnlyCaseBanner } = await import("./read-only");
    const reload = stubReload();
    const value = {
      info: caseInfo("c1", "Smith"),
      problems: [],
      exportNotices: [],
      computerName: "Desk Mac",
      backupsRoot: "",
      access: { readOnly: true, heldBy: { computerName: "Front Mac" } },
    };
    act(() =>
      root.render(
        <gate.DesktopCaseContext.Provider value={value}>
          <ReadOnlyCaseBanner />
        </gate.DesktopCaseContext.Provider>,
      ),
    );
    const openConfirm = [...container.querySelectorAll("button")].find((b) => b.textContent === "Open it here…")!;
    await act(async () => openConfirm.click());
    await click("[data-testid=read-only-open-here]");
    await settle();
    expect(text("[data-testid=read-only-open-here-problem]")).toBe(newer);
    expect(container.querySelector("[data-testid=read-only-open-here-problem]")?.getAttribute("role")).toBe("alert");
    expect(reload).not.toHaveBeenCalled();
  });
});

describe("the gate and the welcome notice", () => {
  const migrated = {
    projects: [{ legacyId: "p", caseId: "p", name: "Ames", stampCount: 0, sourceCount: 0, exportCount: 0 }],
    acknowledged: false,
  };
  const noCase = { ...oneCase, cases: [], migration: { projects: [], acknowledged: true } };
  it.each([
    ["the first case's form", noCase, "first-case", "desktop-first-case"],
    ["the migration notice", { ...oneCase, migration: migrated }, null, "desktop-migration-notice"],
  ])("holds %s until the welcome notice is closed", async (_what, state, held, shown) => {
    const fake = fakeDesktop({ tvn_app_state: () => state });
    window.localStorage.clear();
    await bootGate(fake);
    const welcome = await import("./welcome-state");
    expect(container.querySelector(`[data-testid=${shown}]`)).toBeNull();
    expect(container.querySelector("[data-testid=desktop-gate-held]")?.getAttribute("data-held") ?? null).toBe(held);
    act(() => welcome.closeWelcome());
    expect(container.querySelector(`[data-testid=${shown}]`)).not.toBeNull();
    expect(container.querySelector("[data-testid=desktop-gate-held]")).toBeNull();
  });
});
