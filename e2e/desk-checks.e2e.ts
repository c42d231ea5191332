import { spawnSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { answerNext, CASE_DATA, caseFolder, deskWithNewCase, DeskPage, numberedPdf, writeFile } from "./desk-support";
import { Session, until, type AppEnvironment } from "./webdriver";

const DRAG_SOURCE =
  process.env.TESSIVANE_DRAG_SOURCE ?? fileURLToPath(new URL("../build/tests/desktop/tvn_drag_source", import.meta.url));

const counterText = (page: DeskPage) =>
  page.run<string>("const c = document.querySelector('[data-testid=page-counter]'); const f = c.querySelector('input'); return (f ? f.value : '') + c.textContent;");

async function bringIn(env: AppEnvironment, page: DeskPage, files: { name: string; bytes: Uint8Array }[]): Promise<void> {
  const before = await page.state<number>("s.sources.length");
  answerNext(env, { open: files.map((f) => writeFile(env, f.name, f.bytes)) });
  await page.clickButton("Choose files");
  await until("the files", async () => (await page.state<number>("s.sources.length")) === before + Math.min(25, files.length), 180_000);
}

/** Every control of the page that has no accessible name: none is the answer wanted. */
const UNNAMED = `
  const named = (e) => {
    if ((e.getAttribute("aria-label") || "").trim()) return true;
    const by = e.getAttribute("aria-labelledby");
    if (by && by.split(" ").some((id) => (document.getElementById(id)?.textContent || "").trim())) return true;
    if (e.labels && [...e.labels].some((l) => l.textContent.trim())) return true;
    if ((e.getAttribute("title") || "").trim()) return true;
    const tag = e.tagName;
    if ((tag === "BUTTON" || tag === "SUMMARY" || e.getAttribute("role") === "button" || e.getAttribute("role") === "menuitem") && e.textContent.trim()) return true;
    return false;
  };
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
  return [...document.querySelectorAll("button, input:not([type=hidden]), select, textarea, summary, [role=button], [role=separator], [role=menuitem]")]
    .filter((e) => visible(e) && !named(e))
    .map((e) => e.outerHTML.slice(0, 160));`;

describe("the Desk from the keyboard", () => {
  let env: AppEnvironment;
  let page: DeskPage;

  beforeAll(async () => {
    ({ env, page } = await deskWithNewCase("Keyboard Case"));
    await bringIn(env, page, [
      { name: "a.pdf", bytes: await numberedPdf(1, "A") },
      { name: "b.pdf", bytes: await numberedPdf(1, "B") },
      { name: "c.pdf", bytes: await numberedPdf(1, "C") },
    ]);
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("moves a document down with Alt+Down, stores b, a, c and keeps the focus on it", async () => {
    expect(await page.state<string[]>("s.sources.map((d) => d.fileName)")).toEqual(["a.pdf", "b.pdf", "c.pdf"]);
    await page.press("[data-testid=live-document-row]", "alt+Down");
    await until("the new order", async () => (await page.state<string[]>("s.sources.map((d) => d.fileName)")).join() === "b.pdf,a.pdf,c.pdf");
    expect(await page.run<string>("return document.activeElement?.querySelector('.desk-document__title')?.textContent ?? '';")).toBe("A");
    // Stored: the next load of the project has the same order.
    await page.run("return window.__TESSIVANE_DESK__.actions.reload();");
    await until("the stored order", async () => (await page.state<string[]>("s.sources.map((d) => d.fileName)")).join() === "b.pdf,a.pdf,c.pdf");
  });

  it("moves a resize handle by 24 pixels an arrow key and stores the size", async () => {
    const before = await page.run<number>("return document.querySelector('.case-library-pane').getBoundingClientRect().width;");
    await page.press("[data-testid=resize-library]", "Right");
    await until("the wider pane", async () =>
      Math.round(await page.run<number>("return document.querySelector('.case-library-pane').getBoundingClientRect().width;")) === Math.round(before) + 24,
    );
    const stored = JSON.parse(await page.run<string>("return localStorage.getItem('calvenmark-oskavel-library-panes');"));
    expect(stored.library).toBe(Math.round(before) + 24);
    expect(await page.run<string>("return document.querySelector('[data-testid=resize-library]').getAttribute('aria-valuetext');")).toBe(`${Math.round(before) + 24} pixels`);
  });

  it("gives every control an accessible name, in each tool", async () => {
    await page.click("[data-testid=live-document-row]");
    await until("the file open", () => page.exists("[data-testid=current-file]"));
    for (const tool of ["record", "bates", "exhibit"]) {
      await page.click(`[data-testid=tool-tab-${tool}]`);
      expect(await page.run<string[]>(UNNAMED), tool).toEqual([]);
    }
  });
});

describe("the Desk on long documents and long lists", () => {
  let env: AppEnvironment;
  let page: DeskPage;

  beforeAll(async () => {
    ({ env, page } = await deskWithNewCase("Long Case"));
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("goes to page 1500 of a 2,000-page PDF typed in the page counter, and not to 2001", async () => {
    await bringIn(env, page, [{ name: "long.pdf", bytes: await numberedPdf(2000) }]);
    await page.click("[data-testid=live-document-row]");
    await until("the counter", async () => (await counterText(page)) === "1 / 2000", 60_000);
    await page.type("[data-testid=page-counter-field]", "1500", false);
    await page.press("[data-testid=page-counter-field]", "Return");
    await until("page 1500", async () => (await counterText(page)) === "1500 / 2000");
    await until("its picture", () => page.exists("[data-testid=live-document-page][data-page='1500'] img"), 30_000);
    await page.type("[data-testid=page-counter-field]", "2001", false);
    await page.press("[data-testid=page-counter-field]", "Return");
    await until("the field given back", async () => (await counterText(page)) === "1500 / 2000");
    expect(await page.state<number>("s.currentPage")).toBe(1500);
  });

});

describe("the Desk with 150 documents", () => {
  let env: AppEnvironment;
  let page: DeskPage;

  beforeAll(async () => {
    ({ env, page } = await deskWithNewCase("List Case"));
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("draws at most 40 of 150 rows, with the last one reachable and the list's height fixed", { timeout: 600_000 }, async () => {
    const files = [];
    for (let i = 1; i <= 150; i++) files.push({ name: `doc ${String(i).padStart(3, "0")}.pdf`, bytes: await numberedPdf(1, `Doc ${i}`) });
    for (let at = 0; at < files.length; at += 25) await bringIn(env, page, files.slice(at, at + 25));
    expect(await page.state<number>("s.sources.length")).toBe(150);
    const drawn = () => page.run<number>("return document.querySelectorAll('[data-testid=document-lane] [data-testid=live-document-row]').length;");
    const height = () => page.run<number>("return document.querySelector('[data-testid=desk-documents-scroll]').getBoundingClientRect().height;");
    await until("the windowed list", async () => (await drawn()) > 0);
    expect(await drawn()).toBeLessThanOrEqual(40);
    const before = await height();
    await page.run("const l = document.querySelector('[data-testid=desk-documents-scroll]'); l.scrollTop = l.scrollHeight;");
    await until("the last row", () =>
      page.run<boolean>("return [...document.querySelectorAll('.desk-document__title')].some((t) => t.textContent === 'Doc 150');"),
    );
    expect(await drawn()).toBeLessThanOrEqual(40);
    expect(await height()).toBe(before);
  });
});

describe("dropped files, removed files and a read-only case", () => {
  let env: AppEnvironment;
  let page: DeskPage;

  beforeAll(async () => {
    ({ env, page } = await deskWithNewCase("Drop Case"));
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  const windowCentre = () =>
    page.run<{ x: number; y: number }>(`
      const chrome = window.outerHeight - window.innerHeight;
      return { x: Math.round(window.screenX + window.innerWidth / 2), y: Math.round(window.screenY + chrome + window.innerHeight / 2) };`);
  const drop = async (paths: string[]) => {
    const at = await windowCentre();
    const run = spawnSync(DRAG_SOURCE, ["drop", String(at.x), String(at.y), ...paths], { encoding: "utf8", timeout: 90_000 });
    expect(run.status, run.stderr).toBe(0);
  };

  it("imports a dropped PDF once, without an alert", async () => {
    await drop([writeFile(env, "dropped.pdf", await numberedPdf(2, "Dropped"))]);
    await until("the dropped file", async () => (await page.state<number>("s.sources.length")) === 1, 30_000);
    expect(await page.state<string | null>("s.sourceError")).toBeNull();
    await until("the import to finish", async () => !(await page.state<boolean>("s.isPreparing")));
    expect(await page.state<number>("s.sources.length")).toBe(1);
  });

  it("takes 25 of 27 dropped files and names the others", async () => {
    const paths = [];
    for (let i = 1; i <= 27; i++) paths.push(writeFile(env, `batch ${String(i).padStart(2, "0")}.pdf`, await numberedPdf(1, `Batch ${i}`)));
    await drop(paths);
    await until("the batch", async () => (await page.state<number>("s.sources.length")) === 26, 90_000);
    await until("the overflow sentence", async () =>
      (await page.state<string | null>("s.sourceError")) ===
      "Import up to 25 files at a time. Skipped: batch 26.pdf, batch 27.pdf. Import the skipped files in a later batch.",
    );
  });

  it("counts a removed file in Removed files, and Delete for good… empties it", async () => {
    await page.run("[...document.querySelectorAll('[data-testid=live-document-row]')].find((r) => r.querySelector('.desk-document__title').textContent === 'Dropped').click();");
    await until("the file open", async () => (await page.run<string>("return document.querySelector('[data-testid=current-file]')?.textContent ?? '';")).includes("dropped.pdf"));
    await page.clickButton("Remove from project…", "[data-testid=current-file]");
    await page.click("[data-testid=confirm-dialog-confirm]");
    await until("the button", async () => (await page.run<string | null>("return document.querySelector('[data-testid=removed-files-button]')?.textContent ?? null;")) === "Removed files (1)", 30_000);
    await page.click("[data-testid=removed-files-button]");
    await page.clickButton("Delete for good…");
    await until("the question", async () => (await page.text("[data-testid=confirm-dialog] h2")) === "Delete dropped.pdf for good?");
    await page.click("[data-testid=confirm-dialog-confirm]");
    await until("the empty list", async () => (await page.text("[data-testid=removed-files-dialog]")).includes("Nothing is in Removed files now."));
    await page.shot("desk-removed-files");
    await page.clickButton("Done");
    await until("no button", async () => !(await page.exists("[data-testid=removed-files-button]")));
  });

  it("disables every editing control of a case open elsewhere; paging, zoom and projects still work", async () => {
    await bringIn(env, page, [{ name: "paging.pdf", bytes: await numberedPdf(3, "Paging") }]);
    await page.run("return window.__TESSIVANE_DESK__.actions.handleCreateCaseProject('general', 'Second project');");
    await until("the second project open", async () => (await page.text("[data-testid=desk-project-name]")) === "Second project");
    await page.run("[...document.querySelectorAll('[data-testid=project-button]')].find((b) => b.textContent.includes('Drop Case')).click();");
    await until("the first project again", async () => (await page.text("[data-testid=desk-project-name]")) === "Drop Case");
    await until("two projects", async () => (await page.run<number>("return document.querySelectorAll('[data-testid=project-button]').length;")) === 2);
    await page.session.stop();
    const checkoutFile = join(caseFolder(env, "Drop Case"), CASE_DATA, "checkout.json");
    const checkout = JSON.parse(readFileSync(checkoutFile, "utf8"));
    delete checkout.releasedAtIso;
    delete checkout.databaseSha256;
    writeFileSync(checkoutFile, JSON.stringify({ ...checkout, computerId: "other-computer", computerName: "Other Mac" }, null, 2));
    page = new DeskPage(await Session.start(env));
    await page.click("[data-testid=desktop-open-read-only]");
    await page.desk();
    await until("the banner", () => page.exists("[data-testid=read-only-case-banner]"));
    await until("the rows", async () => (await page.run<number>("return document.querySelectorAll('[data-testid=live-document-row]').length;")) > 0);
    await page.run("[...document.querySelectorAll('[data-testid=live-document-row]')].find((r) => r.querySelector('.desk-document__title').textContent === 'Paging').click();");
    await until("the counter", async () => (await counterText(page)) === "1 / 3", 30_000);
    await page.clickButton("Next page");
    await until("page 2", async () => (await counterText(page)) === "2 / 3");
    for (const words of ["Choose files", "Apply Oskavel", "New folder", "Remove from project…"]) {
      expect(await page.buttonDisabled(words), words).toBe(true);
    }
    for (const field of ["field-who", "field-what", "project-name", "case-name-field"]) {
      expect(await page.run<boolean>(`const e = document.querySelector('[data-testid=${field}]'); return e.disabled || e.closest('fieldset:disabled') !== null;`), field).toBe(true);
    }
    await page.shot("desk-read-only");
    await page.clickButton("Zoom in");
    await until("the zoom", async () => (await page.text("[data-testid=zoom-value]")) === "110%");
    // A file dropped on the window brings nothing in: the shell's drop arrives, and the list stays.
    const count = await page.state<number>("s.sources.length");
    await page.run("window.__drops = []; window.__TESSIVANE__.listen('tessivane://drag-drop', (p) => p.type === 'drop' && window.__drops.push(p));");
    await drop([writeFile(env, "late.pdf", await numberedPdf(1, "Late"))]);
    await until("the shell's drop", async () => (await page.run<number>("return window.__drops.length;")) === 1);
    // Whatever the drop started has ended once the desk's work is done.
    await page.session.executeAsync("const done = arguments[0]; window.__TESSIVANE_DESK__.actions.finishAllWork().then(() => done(true));");
    expect(await page.state<number>("s.sources.length")).toBe(count);
    expect(await page.state<string | null>("s.sourceError")).toBeNull();
    await page.run("[...document.querySelectorAll('[data-testid=project-button]')].find((b) => b.textContent.includes('Second project')).click();");
    await until("the other project", async () => (await page.text("[data-testid=desk-project-name]")) === "Second project");
    rmSync(checkoutFile);
  });
});
