import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  acceptWelcome,
  countReplies,
  dialogAnswers,
  freshEnvironment,
  repliesTo,
  Session,
  sleep,
  until,
  uploadPendingSuffix,
  type AppEnvironment,
} from "./webdriver";

const CASE_DATA = "Case data (managed by Tessivane)";
// The shell's own limit on a held quit (lib/quit.h).
const QUIT_LIMIT_MS = 5000;

/** The page, driven as the user does: clicks, typing into fields and choosing options. */
class Page {
  constructor(readonly session: Session) {}
  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(body, ...args);
  }
  exists(selector: string): Promise<boolean> {
    return this.run<boolean>("return document.querySelector(arguments[0]) !== null;", selector);
  }
  text(selector: string, ms?: number): Promise<string> {
    return this.session.textOf(selector, ms);
  }
  click(selector: string): Promise<void> {
    return until(`${selector} to click`, () =>
      this.run<boolean>(
        "const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false; e.click(); return true;",
        selector,
      ),
    ).then(() => undefined);
  }
  /** Sets a field's value the way typing does, so the page's own handlers see it. */
  type(selector: string, value: string): Promise<void> {
    return until(`${selector} to type into`, () =>
      this.run<boolean>(
        `const e = document.querySelector(arguments[0]); if (!e) return false;
         const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
         Object.getOwnPropertyDescriptor(proto, "value").set.call(e, arguments[1]);
         e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
         return true;`,
        selector,
        value,
      ),
    ).then(() => undefined);
  }
  dialogOpen(testId: string): Promise<boolean> {
    return this.run<boolean>(`return document.querySelector('[data-testid="${testId}"]')?.open === true;`);
  }
  /** The gate released the store and shows nothing over the page. */
  async settled(): Promise<void> {
    await until("the frame", () => this.exists("[data-testid=live-nav]"));
    await until("the gate to settle", async () => !(await this.exists(".desktop-gate")));
  }
}

function query(folder: string, sql: string): string {
  return execFileSync("sqlite3", ["-readonly", join(folder, CASE_DATA, "case.sqlite"), sql], { encoding: "utf8" }).trim();
}

/** Ends a session and gives the program time to finish its own quit before the next start. */
async function restart(env: AppEnvironment, session: Session): Promise<Page> {
  await session.stop();
  const next = await Session.start(env);
  const page = new Page(next);
  await until("the frame", () => page.exists("[data-testid=live-nav]"));
  return page;
}

describe("the boot gate in the real program", () => {
  let env: AppEnvironment;
  let page: Page;
  let caseDir: string;

  beforeAll(async () => {
    env = freshEnvironment();
    dialogAnswers(env, []);
    page = new Page(await Session.start(env));
    await acceptWelcome(page.session);
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("asks for the first case and makes its folder, then lets the case open", async () => {
    expect(await page.text("[data-testid=desktop-first-case] h2")).toBe("Create your first case");
    await page.click("[data-testid=case-setup-submit]");
    expect(await page.text("[data-testid=case-setup-error]")).toBe("Enter a case name.");

    await page.type("[data-testid=case-setup-name]", "  Smith v. Jones ");
    await page.click("[data-testid=case-setup-submit]");
    expect(await page.text("[data-testid=desktop-case-ready] h2")).toBe("Smith v. Jones is ready");
    caseDir = join(env.home, "Documents", "Calvenmark Tessivane", "Smith v. Jones");
    expect(await page.text("[data-testid=case-ready-place]")).toBe(
      join(env.home, "Documents", "Calvenmark Tessivane").split("/").filter(Boolean).join(" › "),
    );
    for (const part of ["Originals", "Exports", "READ ME FIRST.txt", join(CASE_DATA, "case.sqlite")]) {
      expect(existsSync(join(caseDir, part)), part).toBe(true);
    }
    expect(query(caseDir, "SELECT value FROM case_meta WHERE key = 'name'")).toBe("Smith v. Jones");

    await page.click("[data-testid=case-ready-start]");
    await page.settled();
    // Released, the store's first call opened the new case here: this computer has it checked out.
    const checkoutFile = join(caseDir, CASE_DATA, "checkout.json");
    await until("the checkout", async () => existsSync(checkoutFile) && !("releasedAtIso" in JSON.parse(readFileSync(checkoutFile, "utf8"))));
  });

  it("saves the firm profile and the case side from the Cases page", async () => {
    await page.click('[data-testid=live-nav] a[aria-label="All cases"]');
    await page.click("[data-testid=firm-profile-open]");
    await until("the dialog", () => page.dialogOpen("firm-profile-dialog"));
    await until("the fields", () => page.run<boolean>("return !document.querySelector('#firm-name').disabled;"));
    await page.type("#firm-name", "  Ames LLP ");
    await page.type("#firm-attorney", "Jo Ames");
    await page.type("#firm-bates", "EX/");
    await page.click("[data-testid=firm-profile-save]");
    expect(await page.text("[data-testid=firm-profile-problem]")).toBe(
      "Bates letters can use letters, numbers, spaces, periods, hyphens, and underscores, up to 32 characters.",
    );
    await page.type("#firm-bates", "EXL-");
    await page.click("[data-testid=firm-profile-save]");
    await until("the dialog closed", async () => !(await page.dialogOpen("firm-profile-dialog")));
    const file = join(env.dataHome, "com.dravenholt.calvenmark.tessivane", "firm-profile.json");
    expect(JSON.parse(readFileSync(file, "utf8"))).toEqual({ firmName: "Ames LLP", attorneyName: "Jo Ames", batesPrefix: "EXL-" });

    expect(await page.text("[data-testid=case-side-note]")).toBe("Choose a side, and new exhibits are numbered and labeled for it.");
    await page.type("[data-testid=case-side-select]", "respondent");
    await until("the side's sentence", async () =>
      (await page.text("[data-testid=case-side-note]")) ===
      "New exhibits read Respondent's Exhibit A, B, C. Exhibits already made keep their labels.",
    );
    await until("the side stored", async () => query(caseDir, "SELECT value FROM case_meta WHERE key = 'side'") === "respondent");
  });

  it("offers a read-only view of a case another computer has checked out", async () => {
    const session = page.session;
    await session.stop();
    const checkoutFile = join(caseDir, CASE_DATA, "checkout.json");
    const checkout = JSON.parse(readFileSync(checkoutFile, "utf8"));
    delete checkout.releasedAtIso;
    delete checkout.databaseSha256;
    writeFileSync(checkoutFile, JSON.stringify({ ...checkout, computerId: "other-computer", computerName: "Other Mac" }, null, 2));

    page = new Page(await Session.start(env));
    expect(await page.text("[data-testid=desktop-case-elsewhere-message]")).toBe(
      "This case is open on Other Mac. Open a read-only view, or wait until it is closed there.",
    );
    await page.click("[data-testid=desktop-open-read-only]");
    expect(await page.text("[data-testid=read-only-case-banner] p")).toBe(
      "Read-only view. Smith v. Jones is open on Other Mac. You can look through it here, but nothing can be changed until it is closed there.",
    );
    expect(JSON.parse(readFileSync(checkoutFile, "utf8")).computerName).toBe("Other Mac");
    // The other computer is done with it.
    rmSync(checkoutFile);
  });

  it("tells once that the settings file was set aside", async () => {
    const settings = join(env.dataHome, "com.dravenholt.calvenmark.tessivane", "tessivane.json");
    await page.session.stop();
    writeFileSync(settings, "{ not json");
    page = new Page(await Session.start(env));
    expect(await page.text("[data-testid=desktop-settings-reset-notice] p")).toMatch(
      /^Tessivane's settings file could not be read, so it was set aside and Tessivane started with a fresh list\. It found 1 case in .* and added it back\. Your cases were not changed\./,
    );
    await page.click("[data-testid=desktop-settings-reset-close]");
    await until("the notice closed", async () => !(await page.exists("[data-testid=desktop-settings-reset-notice]")));
    await until("acknowledged", async () => JSON.parse(readFileSync(settings, "utf8")).settingsReset?.acknowledged === true);

    const checkoutFile = join(caseDir, CASE_DATA, "checkout.json");
    const before = existsSync(checkoutFile) ? JSON.parse(readFileSync(checkoutFile, "utf8")).openedAtIso : null;
    page = await restart(env, page.session);
    // The gate has released the store (the case is open here again), so it has made up its mind
    // about the notice.
    await until("the case opened again", async () => {
      if (!existsSync(checkoutFile)) return false;
      const checkout = JSON.parse(readFileSync(checkoutFile, "utf8"));
      return checkout.openedAtIso !== before && !("releasedAtIso" in checkout);
    });
    expect(await page.exists("[data-testid=desktop-settings-reset-notice]")).toBe(false);
  });
});

describe("quitting through the gate", () => {
  let env: AppEnvironment;
  let page: Page;
  let caseDir: string;

  beforeAll(async () => {
    env = freshEnvironment();
    const dropbox = join(env.home, "Dropbox", "Cases");
    mkdirSync(dropbox, { recursive: true });
    dialogAnswers(env, [{ folder: dropbox }]);
    uploadPendingSuffix(env, ".uploading");
    page = new Page(await Session.start(env));
    await acceptWelcome(page.session);
    // The first case goes into a synced folder, chosen in the form's folder window.
    await page.type("[data-testid=case-setup-name]", "Synced Case");
    await page.click("[data-testid=case-setup-change]");
    await until("the chosen place", async () => (await page.text("[data-testid=case-setup-place]")).endsWith("Dropbox › Cases"));
    expect(await page.text("[data-testid=case-setup-sync]")).toMatch(/^This place is kept in step by Dropbox\./);
    await page.click("[data-testid=case-setup-submit]");
    await page.click("[data-testid=case-ready-start]");
    await page.settled();
    caseDir = join(dropbox, "Synced Case");
    await until("the checkout", () => Promise.resolve(existsSync(join(caseDir, CASE_DATA, "checkout.json"))));
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("waits for the uploads with the sheet, keeps running on Cancel and quits by itself once they finish", async () => {
    const pending = join(caseDir, "Originals", "scan.pdf.uploading");
    writeFileSync(pending, "not yet uploaded");
    await countReplies(page.session);
    await page.session.pressKeys("ctrl+q");
    expect(await page.text("[data-testid=desktop-release-wait] h2")).toBe("Waiting for Dropbox to finish saving");
    // The shell held the quit before the page drew the sheet.
    const sheetShown = Date.now();
    expect(await page.text("[data-testid=desktop-release-status]")).toBe(
      "1 file is from Synced Case still uploading. Tessivane hands the case back when Dropbox is done, so the next computer that opens it gets every change.",
    );
    expect(await page.text("[data-testid=desktop-release-quit-note]")).toBe(
      "Tessivane quits by itself as soon as the upload is done. Cancel keeps Tessivane open.",
    );
    expect(await page.text("[data-testid=desktop-release-stop]")).toBe("Quit without waiting");

    await page.click("[data-testid=desktop-release-cancel]");
    await until("the sheet gone", async () => !(await page.exists("[data-testid=desktop-release-wait]")));
    await until("the shell's answer to the cancel", async () => (await repliesTo(page.session, "tvn_quit_cancel")) >= 1);
    // Past the shell's own limit the program still runs, and the case is still checked out here. The
    // limit tells nothing when it lapses, so the sign is the window answering a question asked after
    // it would have fired, with a second to spare.
    const checkoutFile = join(caseDir, CASE_DATA, "checkout.json");
    for (;;) {
      const asked = Date.now();
      expect(await page.session.alive()).toBe(true);
      expect("releasedAtIso" in JSON.parse(readFileSync(checkoutFile, "utf8"))).toBe(false);
      if (asked - sheetShown >= QUIT_LIMIT_MS + 1000) break;
      await sleep(200);
    }

    await page.session.pressKeys("ctrl+q");
    await page.text("[data-testid=desktop-release-wait]");
    renameSync(pending, join(caseDir, "Originals", "scan.pdf"));
    await until("the program to end", async () => !(await page.session.alive()), 30_000);
    expect(JSON.parse(readFileSync(checkoutFile, "utf8")).releasedAtIso).toEqual(expect.any(String));
  });
});

// A real drag from another program's window, driven through XTest (tests/desktop/drag_source.cpp).
const DRAG_SOURCE =
  process.env.TESSIVANE_DRAG_SOURCE ?? fileURLToPath(new URL("../build/tests/desktop/tvn_drag_source", import.meta.url));

describe("files dropped on the window", () => {
  let env: AppEnvironment;
  let page: Page;

  beforeAll(async () => {
    env = freshEnvironment();
    page = new Page(await Session.start(env));
    await acceptWelcome(page.session);
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("reach the page's listeners as files, with a file over the size limit named among the unreadable", async () => {
    const folder = join(env.home, "Scans");
    mkdirSync(folder, { recursive: true });
    const small = join(folder, "letter.txt");
    const huge = join(folder, "huge scan.pdf");
    writeFileSync(small, "Dear Ms. Smith");
    writeFileSync(huge, "");
    // Sparse: 3 GiB that nobody writes, which the page must never be handed.
    execFileSync("truncate", ["-s", "3G", huge]);
    const over = await page.run<{ x: number; y: number }>(`
      window.__drops = [];
      window.__TESSIVANE_FRAME__.onDesktopDrop((m) => {
        if (m.type !== "drop") return window.__drops.push({ type: m.type });
        Promise.all(m.files.map(async (f) => [f.name, f.type, await f.text()])).then((files) =>
          window.__drops.push({ type: "drop", files, unreadable: m.unreadable }));
      });
      // The page takes file drops as the desk does.
      for (const type of ["dragenter", "dragover", "drop"]) document.addEventListener(type, (e) => e.preventDefault());
      const chrome = window.outerHeight - window.innerHeight;
      return { x: Math.round(window.screenX + window.innerWidth / 2),
               y: Math.round(window.screenY + chrome + window.innerHeight / 2) };`);
    const run = spawnSync(DRAG_SOURCE, ["drop", String(over.x), String(over.y), small, huge], { encoding: "utf8", timeout: 60_000 });
    expect(run.status, run.stderr).toBe(0);
    const drops = await until("the drop", async () => {
      const seen = await page.run<{ type: string }[]>("return window.__drops;");
      return seen.some((m) => m.type === "drop") ? seen : null;
    });
    expect(drops.at(-1)).toEqual({
      type: "drop",
      files: [["letter.txt", "text/plain", "Dear Ms. Smith"]],
      unreadable: ["huge scan.pdf"],
    });
    expect(drops.map((m) => m.type)).toContain("leave");
  });
});
