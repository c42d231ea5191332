import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  countReplies,
  dialogAnswers,
  freshEnvironment,
  recordDesktopHandlers,
  repliesTo,
  Session,
  until,
  type AppEnvironment,
} from "./webdriver";

// Calls a command through the page's own bridge; `raw` sends bytes with headers.
const INVOKE = `
  const [command, args, raw, headers, done] = arguments;
  const body = raw ? new Uint8Array(raw).buffer : args;
  window.__TESSIVANE__.invoke(command, body, headers ? { headers } : undefined).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error) }));`;

type Answer = { ok: boolean; value?: unknown; error?: string };

class Page {
  constructor(readonly session: Session) {}
  call(command: string, args: unknown = {}): Promise<Answer> {
    return this.session.executeAsync<Answer>(INVOKE, command, args, null, null);
  }
  raw(command: string, bytes: number[], headers: Record<string, string>): Promise<Answer> {
    return this.session.executeAsync<Answer>(INVOKE, command, null, bytes, headers);
  }
  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(body, ...args);
  }
  click(selector: string): Promise<void> {
    return until(`${selector} to click`, () =>
      this.run<boolean>("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;", selector),
    ).then(() => undefined);
  }
  exists(selector: string): Promise<boolean> {
    return this.run<boolean>("return document.querySelector(arguments[0]) !== null;", selector);
  }
  dialogOpen(testId: string): Promise<boolean> {
    return this.run<boolean>(`return document.querySelector('[data-testid="${testId}"]')?.open === true;`);
  }
  text(selector: string): Promise<string> {
    return this.session.textOf(selector);
  }
  /** Reloads and waits for the new page's frame: the mark left on the old page is gone with it. */
  async reload(): Promise<void> {
    await this.run("window.__beforeReload = true; location.reload();");
    await until("the reloaded frame", () =>
      this.run<boolean>(
        "return window.__beforeReload !== true && document.querySelector('[data-testid=live-nav]') !== null;",
      ).catch(() => false),
    );
  }
  async nav(): Promise<{ label: string; current: string | null }[]> {
    return this.run(
      "return [...document.querySelectorAll('[data-testid=live-nav] a')].map((a) => ({ label: a.textContent, current: a.getAttribute('aria-current') }));",
    );
  }
}

const AGREED = `localStorage.setItem("tessivane:welcome-seen", "1"); localStorage.setItem("tessivane:license-agreed", "1");`;

describe("the page frame in the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let page: Page;
  let handlers: { opened: () => string[] };
  let caseDir: string;
  const caseId = "case-frame";

  beforeAll(async () => {
    env = freshEnvironment();
    handlers = recordDesktopHandlers(env);
    dialogAnswers(env, []);
    session = await Session.start(env);
    page = new Page(session);
    await until("the frame", () => page.exists("[data-testid=live-nav]"));
    await page.run(AGREED);
    const created = await page.call("tvn_create_case", {
      name: "Frame Case",
      storageMode: "copy",
      parentDir: null,
      projectId: caseId,
      projectJson: JSON.stringify({ id: caseId, name: "Frame Case", type: "general" }),
      rememberMode: true,
    });
    expect(created.ok, created.error).toBe(true);
    caseDir = (created.value as { path: string }).path;
    expect((await page.call("tvn_set_active_case", { caseId })).ok).toBe(true);
    await page.reload();
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("moves between the three pages and marks the current one", async () => {
    const marked = async () => (await page.nav()).find((e) => e.current === "page")?.label;
    await until("Cases in the navigation", async () => (await page.nav()).length === 3);
    expect((await page.nav()).map((e) => e.label)).toEqual(["Desk", "Projects", "Cases"]);
    expect(await marked()).toBe("Desk");
    for (const [label, ariaLabel, testId] of [
      ["Projects", "Tessivane projects", "projects-page"],
      ["Cases", "All cases", "cases-page"],
      ["Desk", "Tessivane desk", "integrated-desk"],
    ] as const) {
      await page.click(`[data-testid=live-nav] a[aria-label="${ariaLabel}"]`);
      await until(`the ${label} page`, () => page.exists(`[data-testid=${testId}]`));
      await until(`${label} marked`, async () => (await marked()) === label);
    }
    // The page did not reload on the way: the gate still holds the open case.
    expect(await page.exists("[data-testid=read-only-case-banner]")).toBe(false);
  });

  it("saves a download into the open case's export folder and names the folder", async () => {
    const target = join(caseDir, "Exports", "Packets", "Packet 1.pdf");
    dialogAnswers(env, [{ save: target }]);
    await page.run("window.__TESSIVANE_FRAME__.downloadBytes(new Uint8Array([37, 80, 68, 70]), 'Packet 1.pdf', 'Packets');");
    await until("the saved-file notice", () => page.dialogOpen("saved-file-notice"));
    expect(await page.text("[data-testid=saved-file-name]")).toBe("Packet 1.pdf");
    expect(await page.text("[data-testid=saved-file-folder]")).toMatch(/Calvenmark Tessivane › Frame Case › Exports › Packets$/);
    expect(readFileSync(target, "latin1")).toBe("%PDF");

    // "Show in Finder" shows the saved file in its folder; the file itself is never opened.
    await page.click("[data-testid=saved-file-show]");
    await until("the folder shown", async () => handlers.opened().some((u) => u.endsWith("/Exports/Packets")));
    expect(handlers.opened().some((u) => u.endsWith(".pdf"))).toBe(false);
    expect(await page.dialogOpen("saved-file-notice")).toBe(false);
  });

  it("tells a refused save and offers another place", async () => {
    dialogAnswers(env, [{ save: join(caseDir, "Exports", "Packets", "Packet 1.pdf") }, { save: "/sys/Packet 2.pdf" }, { cancel: true }]);
    await countReplies(session);
    await page.run("window.__TESSIVANE_FRAME__.downloadBytes(new Uint8Array([1]), 'Packet 2.pdf', null);");
    await until("the refused notice", () => page.dialogOpen("saved-file-refused"));
    expect(await page.text("[data-testid=saved-file-refused] p")).toBe(
      "Tessivane was not given access to sys, so nothing was saved there. Choose another place for Packet 2.pdf.",
    );
    await page.click("[data-testid=saved-file-choose]");
    await until("the second window's answer", async () => (await repliesTo(session, "tvn_save_download")) >= 2);
    // The second window was cancelled: no notice.
    for (const notice of ["saved-file-refused", "saved-file-notice", "saved-file-failed"]) {
      expect(await page.exists(`[data-testid=${notice}]`), notice).toBe(false);
    }
  });

  it("answers the frame's shell commands with their results and sentences", async () => {
    const before = handlers.opened().length;
    expect(await page.call("tvn_reveal", { caseId })).toEqual({ ok: true, value: null });
    expect(await page.call("tvn_reveal", {})).toEqual({ ok: false, error: "Tessivane only shows its own folders in Finder." });
    expect(await page.call("tvn_reveal", { path: `${caseDir}/../x` })).toEqual({
      ok: false,
      error: "Tessivane only shows its own folders in Finder.",
    });
    expect(await page.call("tvn_open_page", { page: "license" })).toEqual({ ok: true, value: null });
    expect(await page.call("tvn_open_page", { page: "License" })).toEqual({ ok: false, error: "Tessivane cannot open that page." });
    await until("both handled", async () => handlers.opened().length >= before + 2);
    const opened = handlers.opened().slice(before);
    // The handler is given local paths, not file addresses.
    expect(opened).toContain(caseDir);
    expect(opened).toContain("https://calvenmark.example/tessivane/license");

    expect(await page.call("tvn_log", { message: "" })).toEqual({ ok: true, value: null });

    const bytes = [...Buffer.from('{"format":"recovery"}')];
    const headers = { "x-folder": encodeURIComponent("Before the move (Dec 20, 2026)"), "x-name": encodeURIComponent("Ames (p1).json") };
    const first = await page.raw("tvn_write_recovery_copy", bytes, headers);
    // A retry of the move sends the same bytes again and is given the copy already kept.
    const again = await page.raw("tvn_write_recovery_copy", bytes, headers);
    const other = await page.raw("tvn_write_recovery_copy", [...Buffer.from('{"format":"other"}')], headers);
    const backups = join(env.home, "Documents", "Calvenmark Tessivane", "Backups", "Before the move (Dec 20, 2026)");
    expect(first).toEqual({ ok: true, value: join(backups, "Ames (p1).json") });
    expect(again).toEqual(first);
    expect(other).toEqual({ ok: true, value: join(backups, "Ames (p1) (2).json") });
    expect(readFileSync(join(backups, "Ames (p1) (2).json"), "utf8")).toBe('{"format":"other"}');

    const file = join(env.dataHome, "com.dravenholt.calvenmark.tessivane", "firm-profile.json");
    expect(await page.call("tvn_firm_profile")).toEqual({ ok: true, value: { firmName: "", attorneyName: "", batesPrefix: "" } });
    expect(existsSync(file)).toBe(false);
    const saved = await page.call("tvn_set_firm_profile", { profile: { firmName: "  Ames LLP  ", attorneyName: "Jo Ames", batesPrefix: "  EXL-" } });
    expect(saved).toEqual({ ok: true, value: { firmName: "Ames LLP", attorneyName: "Jo Ames", batesPrefix: "EXL-" } });
    expect(readFileSync(file, "utf8")).toBe('{\n  "firmName": "Ames LLP",\n  "attorneyName": "Jo Ames",\n  "batesPrefix": "EXL-"\n}');
    expect(existsSync(file + ".saving")).toBe(false);
    expect(await page.call("tvn_set_firm_profile", { profile: { batesPrefix: "EX/" } })).toEqual({
      ok: false,
      error: "Bates letters can use letters, numbers, spaces, periods, hyphens, and underscores, up to 32 characters.",
    });
    expect((await page.call("tvn_firm_profile")).value).toEqual({ firmName: "Ames LLP", attorneyName: "Jo Ames", batesPrefix: "EXL-" });
  });

  it("shows the read-only banner with its sentence when another computer has the case", async () => {
    expect((await page.call("tvn_close_case", { caseId })).ok).toBe(true);
    const checkoutFile = join(caseDir, "Case data (managed by Tessivane)", "checkout.json");
    const checkout = JSON.parse(readFileSync(checkoutFile, "utf8"));
    delete checkout.releasedAtIso;
    delete checkout.databaseSha256;
    writeFileSync(checkoutFile, JSON.stringify({ ...checkout, computerId: "other-computer", computerName: "Other Mac" }, null, 2));
    await page.run(`sessionStorage.setItem("tessivane.view-only-cases", JSON.stringify([arguments[0]]));`, caseId);
    await page.reload();
    const banner = await page.text("[data-testid=read-only-case-banner] p");
    expect(banner).toBe(
      "Read-only view. Frame Case is open on Other Mac. You can look through it here, but nothing can be changed until it is closed there.",
    );
    expect(await page.exists("[data-testid=read-only-check-again]")).toBe(true);
  });
});

describe("the welcome notice", () => {
  let env: AppEnvironment;
  let session: Session | undefined;
  let handlers: { opened: () => string[] };

  beforeAll(() => {
    env = freshEnvironment();
    handlers = recordDesktopHandlers(env);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("opens at the first start before the first case's form, needs the agreement, and stays closed after a restart", async () => {
    session = await Session.start(env);
    const page = new Page(session);
    await until("the welcome notice", () => page.dialogOpen("welcome-notice"));
    // The gate has come to the first case's form and holds it while the notice is open.
    await until("the form held", () => page.exists("[data-testid=desktop-gate-held][data-held=first-case]"));
    expect(await page.exists("[data-testid=desktop-first-case]")).toBe(false);
    await session.screenshot("first-start-welcome");
    expect(await page.run("return document.querySelector('[data-testid=welcome-continue]').disabled;")).toBe(true);

    await page.click("[data-testid=welcome-license]");
    await until("the agreement page handed over", async () =>
      handlers.opened().includes("https://calvenmark.example/tessivane/license"),
    );

    await page.click("[data-testid=welcome-agree]");
    await until("Continue enabled", () => page.run<boolean>("return !document.querySelector('[data-testid=welcome-continue]').disabled;"));
    await page.click("[data-testid=welcome-continue]");
    await until("the notice closed", async () => !(await page.dialogOpen("welcome-notice")));
    expect(await page.run("return [localStorage.getItem('tessivane:welcome-seen'), localStorage.getItem('tessivane:license-agreed')];")).toEqual([
      "1",
      "1",
    ]);
    // Then the form, alone, with the case name ready for typing.
    expect(await page.text("[data-testid=desktop-first-case] h2")).toBe("Create your first case");
    await until("the name field focused", () =>
      page.run<boolean>("return document.activeElement?.getAttribute('data-testid') === 'case-setup-name';"),
    );
    expect(await page.exists("[data-testid=desktop-gate-held]")).toBe(false);
    await session.screenshot("first-start-form");
    await session.stop();

    session = await Session.start(env);
    const again = new Page(session);
    // Still no case: the form stands once the page has started, and the notice is not open.
    await again.text("[data-testid=desktop-first-case] h2");
    expect(await again.dialogOpen("welcome-notice")).toBe(false);
  });
});
