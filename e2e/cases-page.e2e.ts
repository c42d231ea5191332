import { randomUUID } from "node:crypto";
import { mkdirSync, readdirSync, renameSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { corpusBytes } from "../web/engine/corpus-test-support";
import { dialogAnswers, freshEnvironment, Session, until, type AppEnvironment } from "./webdriver";

const AGREED = `localStorage.setItem("tessivane:welcome-seen", "1"); localStorage.setItem("tessivane:license-agreed", "1");`;

// Finds a control by the words a user reads on it (its text or accessible name) and clicks it.
const CLICK_BY_NAME = `
  const [words, scope] = arguments;
  const root = scope ? document.querySelector(scope) : document;
  if (!root) return "missing";
  const named = [...root.querySelectorAll("button, a, input")].filter((e) =>
    e.textContent.trim() === words || e.getAttribute("aria-label") === words);
  if (named.length === 0) return "missing";
  if (named[0].disabled) return "disabled";
  named[0].click();
  return "clicked";`;

// Types into the field a user finds by its label, as a keystroke changes it.
const TYPE_BY_LABEL = `
  const [label, text] = arguments;
  const field = document.querySelector('input[aria-label="' + label + '"]');
  if (!field) return false;
  field.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return true;`;

class Page {
  constructor(readonly session: Session) {}
  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(body, ...args);
  }
  async call<T = unknown>(command: string, args: unknown = {}): Promise<T> {
    const answer = await this.session.invoke<T>(command, args);
    if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
    return answer.value;
  }
  press(words: string, scope?: string): Promise<unknown> {
    return until(`"${words}" to press`, async () => (await this.run<string>(CLICK_BY_NAME, words, scope ?? null)) === "clicked");
  }
  state(words: string, scope?: string): Promise<string> {
    return this.run<string>(CLICK_BY_NAME.replace("named[0].click();", ""), words, scope ?? null);
  }
  type(label: string, text: string): Promise<unknown> {
    return until(`the field "${label}"`, () => this.run<boolean>(TYPE_BY_LABEL, label, text));
  }
  text(selector: string): Promise<string> {
    return this.session.textOf(selector);
  }
  texts(selector: string): Promise<string[]> {
    return this.run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector);
  }
  async reload(): Promise<void> {
    await this.run("window.__beforeReload = true; location.reload();");
    await until("the reloaded frame", () =>
      this.run<boolean>("return window.__beforeReload !== true && document.querySelector('[data-testid=live-nav]') !== null;").catch(() => false),
    );
  }
  /** The desk controller's state, through its automation handle. */
  desk<T>(expression: string): Promise<T> {
    return this.run<T>(`const d = window.__TESSIVANE_DESK__; return d ? (${expression}) : null;`);
  }
  async goToCases(): Promise<void> {
    await this.run(`document.querySelector('[data-testid=live-nav] a[aria-label="All cases"]').click();`);
    await until("the Cases page", () => this.run<boolean>("return !!document.querySelector('[data-testid=cases-list] [data-testid=case-row]');"));
  }
}

async function makeCase(page: Page, name: string, projects: Record<string, unknown>[] = [{}]) {
  const first = `proj-${randomUUID()}`;
  const created = await page.call<{ id: string; path: string }>("tvn_create_case", {
    name, storageMode: "copy", parentDir: null, projectId: first,
    projectJson: JSON.stringify({ id: first, name: `${name} work`, type: "general", ...projects[0] }), rememberMode: true,
  });
  await page.call("tvn_close_case", { caseId: created.id });
  return { caseId: created.id, folder: created.path, projectId: first };
}

describe("the Cases page and its search in the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let page: Page;
  let beta: Awaited<ReturnType<typeof makeCase>>;
  let gone: Awaited<ReturnType<typeof makeCase>>;
  let bryce: Awaited<ReturnType<typeof makeCase>>;

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.start(env);
    page = new Page(session);
    await until("the frame", () => page.run<boolean>("return !!document.querySelector('[data-testid=live-nav]');"));
    await page.run(AGREED);
    beta = await makeCase(page, "beta");
    await makeCase(page, "Alpha");
    await makeCase(page, "alpha 2");
    await makeCase(page, "Hearing notes");
    await makeCase(page, "Heard v. Ames");
    bryce = await makeCase(page, "Bryce v. Cole");
    gone = await makeCase(page, "Moved away");
    // Out of the cases folder, where the shell would find it again.
    mkdirSync(join(env.home, "Elsewhere"));
    renameSync(gone.folder, join(env.home, "Elsewhere", "Moved away"));
    await page.call("tvn_set_active_case", { caseId: beta.caseId });
    await page.reload();
    await until("the desk's first load", () => page.desk<boolean>("d.state().visitReady"));
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("lists the open case first, then by name, and says when a case's folder is gone", async () => {
    await page.goToCases();
    await until("the folders", async () => (await page.texts("[data-testid=case-folder]")).length === 7);
    expect(await page.texts("[data-testid=case-row] h3")).toEqual(["beta", "Alpha", "alpha 2", "Bryce v. Cole", "Heard v. Ames", "Hearing notes", "Moved away"]);
    const rows = await page.texts("[data-testid=case-row]");
    expect(rows[0]).toContain("Currently open");
    expect(rows[0]).toContain("1 project · 0 files · 0 records");
    expect(rows[6]).toMatch(/Folder not found: .*Moved away$/);
    await session.screenshot("cases-page-list");

    await page.press("Open Moved away");
    await until("the shell's sentence", () => page.desk<string | null>("d.state().persistenceError"));
    const sentence = `The case folder for Moved away is no longer at ${gone.folder}. Move it back there, then try again.`;
    expect(await page.desk("d.state().persistenceError")).toBe(sentence);
    expect(await page.text("[data-testid=cases-page] [data-testid=live-status-alerts]")).toContain(sentence);
    await session.screenshot("cases-page-missing-folder");
    expect(await page.desk("d.state().project.caseId")).toBe(beta.caseId);
  });

  it("sends only the last of quick typing and never shows a slow reply for an older text", async () => {
    await page.goToCases();
    // The page's own calls are watched at the fetch the bridge makes; the reply for "hear" is held.
    await page.run(`
      window.__searches = []; window.__summaries = []; window.__searchesWatched = true;
      const original = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const address = String(input);
        if (!address.endsWith("/tvn_search_cases")) return original(input, init);
        const query = JSON.parse(init.body).query;
        window.__searches.push(query);
        const response = await original(input, init);
        if (query === "hear") await new Promise((release) => { window.__releaseHear = release; });
        return response;
      };
      new MutationObserver(() => {
        const s = document.querySelector("[data-testid=case-search-summary]");
        if (s && window.__summaries.at(-1) !== s.textContent) window.__summaries.push(s.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    // One character, one character outside the Basic Multilingual Plane, and 121 characters are
    // never sent; each waits out the pause before the next text.
    for (const text of ["a", "😀", "x".repeat(121)]) {
      await page.type("Search all cases", text);
      // The user pauses longer than the search waits.
      await page.session.executeAsync("const done = arguments[0]; setTimeout(() => done(true), 300);");
      expect(await page.run("return document.querySelector('[data-testid=case-search-summary]');")).toBeNull();
    }
    for (const text of ["hea", "hear", "heari"]) await page.type("Search all cases", text);
    await until("the results", () => page.run<boolean>("return !!document.querySelector('[data-testid=case-search-summary]');"));
    expect(await page.run("return window.__searches;")).toEqual(["heari"]);
    expect(await page.text("[data-testid=case-search-summary]")).toBe("2 results for “heari”. Click one to open it.");

    await page.type("Search all cases", "hear");
    await until("the search for hear", async () => (await page.run<string[]>("return window.__searches;")).length === 2);
    await page.type("Search all cases", "hearin");
    await page.run("window.__releaseHear();");
    await until("the results for hearin", async () => (await page.text("[data-testid=case-search-summary]")).includes("hearin"));
    expect(await page.run("return window.__searches;")).toEqual(["heari", "hear", "hearin"]);
    expect(await page.run("return window.__summaries;")).toEqual([
      "2 results for “heari”. Click one to open it.",
      "2 results for “hearin”. Click one to open it.",
    ]);
    await session.screenshot("cases-page-search");
  });

  it("opens a record hit of another case in place, and comes back to the same search", async () => {
    // A record in Bryce v. Cole, brought in and stamped through the desk as the user does.
    await page.run("window.__TESSIVANE_DESK__.actions.openCase(arguments[0]);", bryce.caseId);
    await until("Bryce v. Cole open", () => page.desk<boolean>(`d.state().project.caseId === "${bryce.caseId}" && d.state().visitReady`));
    const pdf = Buffer.from(corpusBytes("pdf/tracemonkey.pdf")).toString("base64");
    await session.executeAsync(`
      const [data, done] = arguments;
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      window.__TESSIVANE_DESK__.actions.importFiles([new File([bytes], "MRI report.pdf", { type: "application/pdf" })]).then(() => done(true), (e) => done(String(e)));`, pdf);
    await until("the file on the stage", () => page.desk<boolean>("!!d.state().source && d.state().sources.length === 1"));
    const sourceId = await page.desk<string>("d.state().sources[0].id");
    await page.run(`const a = window.__TESSIVANE_DESK__.actions; a.updateFields({ who: "Dr. Lee", what: "MRI report" }); a.setPageRange("1", "2");`);
    const recordId = await session.executeAsync<string | null>(
      "const done = arguments[0]; window.__TESSIVANE_DESK__.actions.stampRecord('mint').then(done, (e) => done(String(e)));",
    );
    expect(recordId, String(await page.desk("d.state().sourceError"))).toMatch(/^REC-/);
    await page.run("window.__TESSIVANE_DESK__.actions.openCase(arguments[0]);", beta.caseId);
    await until("beta open again", () => page.desk<boolean>(`d.state().project.caseId === "${beta.caseId}" && !d.state().source`));

    await page.goToCases();
    await page.run("window.__samePage = true;");
    await page.type("Search all cases", "Dr. Lee");
    await until("the record hit", async () => (await page.texts("[data-testid=case-search-hit]")).some((t) => t.includes(recordId!)));
    await session.screenshot("cases-page-record-hit");
    await page.run(
      "[...document.querySelectorAll('[data-testid=case-search-hit]')].find((b) => b.textContent.includes(arguments[0])).click();",
      recordId,
    );
    await until("the hit's case on the Desk", () =>
      page.desk<boolean>(`d.state().project.caseId === "${bryce.caseId}" && location.pathname === "/"`),
    );
    expect(await page.run("return window.__samePage === true && location.pathname;")).toBe("/");
    expect((await page.call<{ activeCaseId: string }>("tvn_app_state")).activeCaseId).toBe(bryce.caseId);
    expect(await page.text("[data-testid=search-return]")).toContain("Opened from your search for “Dr. Lee”.");
    // The desk scrolls its open file into view; the bar sits at the top of the page.
    await page.run("window.scrollTo(0, 0);");
    await session.screenshot("cases-page-return-bar");
    const opened = await until("the hit's document on the stage", () =>
      page.desk<{ sourceId: string | null; page: number; error: string | null } | false>(
        "(d.state().currentSourceId || d.state().sourceError) && { sourceId: d.state().currentSourceId, page: d.derived().currentPageClamped, error: d.state().sourceError }",
      ),
    );
    expect(opened).toEqual({ sourceId, page: 1, error: null });

    await page.run(`
      window.__searches = [];
      if (!window.__searchesWatched) {
        window.__searchesWatched = true;
        const original = window.fetch.bind(window);
        window.fetch = (input, init) => {
          if (String(input).endsWith("/tvn_search_cases")) window.__searches.push(JSON.parse(init.body).query);
          return original(input, init);
        };
      }`);
    await page.press("Back to search results");
    await until("the same results", async () => (await page.texts("[data-testid=case-search-hit]")).some((t) => t.includes(recordId!)));
    expect(await page.run("return document.querySelector('input[aria-label=\"Search all cases\"]').value;")).toBe("Dr. Lee");
    expect(await page.run("return window.__searches;")).toEqual(["Dr. Lee"]);
    expect(await page.run("return window.__samePage === true;")).toBe(true);
  });
});

describe("backing up and restoring from the Cases page in the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let page: Page;
  let smith: Awaited<ReturnType<typeof makeCase>>;
  const confirmTitle = () => page.run<string | null>("const d = document.querySelector('[data-testid=confirm-dialog]'); return d && d.open ? d.querySelector('h2').textContent : null;");

  beforeAll(async () => {
    env = freshEnvironment();
    dialogAnswers(env, []);
    session = await Session.start(env);
    page = new Page(session);
    await until("the frame", () => page.run<boolean>("return !!document.querySelector('[data-testid=live-nav]');"));
    await page.run(AGREED);
    smith = await makeCase(page, "Smith v. Jones");
    await page.call("tvn_set_active_case", { caseId: smith.caseId });
    await page.reload();
    await until("the desk's first load", () => page.desk<boolean>("d.state().visitReady"));
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("asks for a folder outside the case, saves the backup, and brings the case back from it", async () => {
    const outside = join(env.home, "External drive");
    mkdirSync(outside);
    dialogAnswers(env, [{ folder: join(smith.folder, "Exports") }, { folder: outside }]);
    await page.goToCases();
    await page.press("Back up the open case…");
    await until("the question", async () => (await confirmTitle()) === "Choose a folder outside the case");
    expect(await page.text("[data-testid=confirm-dialog]")).toContain("That folder is part of Smith v. Jones.");
    await page.press("Choose another folder");
    await until("the backup saved", async () => (await confirmTitle()) === "Backup saved");
    const [made] = readdirSync(outside);
    expect(made).toMatch(/^Smith v\. Jones /);
    expect(await page.text("[data-testid=confirm-dialog]")).toContain(`The backup of Smith v. Jones is the folder ${made}, in `);
    await session.screenshot("cases-page-backup-saved");
    await page.press("Done");

    await page.press("Restore a case backup…");
    await until("the backup choice", () => page.run<boolean>("return document.querySelector('[data-testid=restore-backup-dialog]')?.open === true;"));
    expect(await page.text("[data-testid=restore-backup-dialog]")).toMatch(/Replace Smith v\. Jones with the backup from today, /);
    await session.screenshot("cases-page-restore-choice");
    await page.press("Restore");
    await until("the case is back", async () => (await confirmTitle().catch(() => null)) === "Smith v. Jones is back", 60_000);
    const beside = readdirSync(dirname(smith.folder)).filter((n) => n.startsWith(`${basename(smith.folder)} (replaced `));
    expect(beside).toHaveLength(1);
    await session.screenshot("cases-page-case-back");
  });
});
