import { randomUUID } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { numberedPdf } from "./desk-support";
import { freshEnvironment, Session, until, type AppEnvironment } from "./webdriver";

const AGREED = `localStorage.setItem("tessivane:welcome-seen", "1"); localStorage.setItem("tessivane:license-agreed", "1");`;

// The control a user finds by its words (text or accessible name): "missing", "disabled" or "enabled";
// with `press`, it is clicked when enabled.
const CONTROL = `
  const [words, press] = arguments;
  const named = [...document.querySelectorAll("button, a, input")].filter((e) =>
    e.textContent.trim() === words || e.getAttribute("aria-label") === words ||
    (e.labels && [...e.labels].some((l) => l.textContent.trim().startsWith(words))));
  if (named.length === 0) return "missing";
  if (named.some((e) => !e.disabled)) { if (press) named.find((e) => !e.disabled).click(); return "enabled"; }
  return "disabled";`;

// Types into the field whose label reads `label`, as a keystroke changes it.
const TYPE_BY_LABEL = `
  const [label, text] = arguments;
  const field = [...document.querySelectorAll("input")].find((e) =>
    e.getAttribute("aria-label") === label || (e.labels && [...e.labels].some((l) => l.textContent.trim() === label)));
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
  press(words: string): Promise<unknown> {
    return until(`"${words}" to press`, async () => (await this.run<string>(CONTROL, words, true)) === "enabled");
  }
  control(words: string): Promise<string> {
    return this.run<string>(CONTROL, words, false);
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
  desk<T>(expression: string): Promise<T> {
    return this.run<T>(`const d = window.__TESSIVANE_DESK__; return d ? (${expression}) : null;`);
  }
  async reload(): Promise<void> {
    await this.run("window.__beforeReload = true; location.reload();");
    await until("the reloaded frame", () =>
      this.run<boolean>("return window.__beforeReload !== true && document.querySelector('[data-testid=live-nav]') !== null;").catch(() => false),
    );
    await until("the desk's first load", () => this.desk<boolean>("d.state().visitReady"));
  }
  async goToProjects(): Promise<void> {
    await this.run(`document.querySelector('[data-testid=live-nav] a[aria-label="Tessivane projects"]').click();`);
    await until("the Projects page", () => this.run<boolean>("return !!document.querySelector('[data-testid=projects-list] [data-testid=project-folder]');"));
  }
  /** The names of the main list's folders, top to bottom. */
  mainOrder(): Promise<string[]> {
    return this.texts("[data-testid=projects-list] [data-testid=project-folder] h3");
  }
  /** Presses one key as the keyboard does, through WebDriver's key actions. */
  async key(value: string): Promise<void> {
    const { base, id } = this.session as unknown as { base: string; id: string };
    const answer = await fetch(`${base}/session/${id}/actions`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] }),
    });
    if (!answer.ok) throw new Error(`the key failed: ${await answer.text()}`);
  }
  /** Presses, moves and releases the real pointer through WebDriver, from one element's centre to another's. */
  async drag(fromSelector: string, toSelector: string, whileHeld?: () => Promise<unknown>): Promise<void> {
    const { base, id } = this.session as unknown as { base: string; id: string };
    const centre = (selector: string) =>
      this.run<{ x: number; y: number }>(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };",
        selector,
      );
    const from = await centre(fromSelector);
    const to = await centre(toSelector);
    const move = (at: { x: number; y: number }, duration: number) => ({ type: "pointerMove", origin: "viewport", ...at, duration });
    // The pointer stays pressed between the two requests, as a hand holding a folder would.
    const act = async (actions: unknown[]) => {
      const answer = await fetch(`${base}/session/${id}/actions`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] }),
      });
      if (!answer.ok) throw new Error(`the drag failed: ${await answer.text()}`);
    };
    await act([move(from, 0), { type: "pointerDown", button: 0 }, move({ x: from.x, y: from.y - 20 }, 100), move(to, 200)]);
    await whileHeld?.();
    await act([{ type: "pointerUp", button: 0 }]);
  }
}

describe("the Projects pages in the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let page: Page;
  let caseId: string;
  let caseDir: string;

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.start(env);
    page = new Page(session);
    await until("the frame", () => page.run<boolean>("return !!document.querySelector('[data-testid=live-nav]');"));
    await page.run(AGREED);
    const first = `proj-${randomUUID()}`;
    const created = await page.call<{ id: string; path: string }>("tvn_create_case", {
      name: "Lee v. Harmon", storageMode: "copy", parentDir: null, projectId: first,
      projectJson: JSON.stringify({ id: first, name: "Fourth", type: "general" }), rememberMode: true,
    });
    caseId = created.id;
    caseDir = created.path;
    await page.call("tvn_close_case", { caseId });
    await page.call("tvn_set_active_case", { caseId });
    await page.reload();
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("makes new projects with the dialog and stores a dragged order, seen again after reopening", async () => {
    await page.goToProjects();
    expect(await page.text("h1")).toBe("Projects in Lee v. Harmon");
    // Each new project comes first in the list.
    for (const [name, kind] of [["Third", "Record packet"], ["Second", "Hearing set"], ["First", "General"]] as const) {
      await page.press("New project…");
      await until("the dialog", () => page.run<boolean>("return document.querySelector('[data-testid=new-project-dialog]').open;"));
      await page.press(kind);
      await page.type("Project name", name);
      if (name === "Third") await session.screenshot("projects-new-project-dialog");
      await page.press("Create project");
      await until(`${name} on the desk`, async () => (await page.desk<string>("d.state().project.name")) === name);
    }
    await until("four folders", async () => (await page.mainOrder()).length === 4);
    expect(await page.mainOrder()).toEqual(["First", "Second", "Third", "Fourth"]);

    await page.drag('[aria-label="Drag to reorder Third, or use the arrow keys"]', "[data-main-folder] h3", async () => {
      await until("the lifted folder", () => page.run<boolean>("return !!document.querySelector('[data-testid=project-folder-lifted]');"));
      await session.screenshot("projects-mid-drag");
    });
    await until("the new order shown", async () => (await page.mainOrder()).join() === "Third,First,Second,Fourth");
    await until("the order saved", async () => (await page.desk<boolean>("d.state().savingProjectOrder")) === false);
    await until("the folders at rest", () => page.run<boolean>("return document.getAnimations().length === 0;"));
    await session.screenshot("projects-after-drag");

    await page.reload();
    await page.goToProjects();
    expect(await page.mainOrder()).toEqual(["Third", "First", "Second", "Fourth"]);

    // The handle moves its folder with the arrow keys and keeps the focus.
    const thirdHandle = '[aria-label="Drag to reorder Third, or use the arrow keys"]';
    await page.run("document.querySelector(arguments[0]).focus();", thirdHandle);
    await page.key("\uE015"); // arrow down
    await until("the moved order", async () => (await page.mainOrder()).join() === "First,Third,Second,Fourth");
    expect(await page.text("[data-testid=projects-announcement]")).toBe("Third moved to 2 of 4.");
    await until("the focus back on the handle", () => page.run<boolean>("return document.activeElement === document.querySelector(arguments[0]);", thirdHandle));
    await until("the folders at rest", () => page.run<boolean>("return document.getAnimations().length === 0;"));
    await session.screenshot("projects-keyboard-move");
  });

  it("shows no project for a blank id, and opens another project's workspace with one switch", async () => {
    await page.run("location.href = '/projects/open/?id=%20';");
    await until("the blank page", async () => (await page.run<string | null>("return document.querySelector('h1')?.textContent ?? null;")) === "No project was chosen");
    await session.screenshot("project-page-no-id");
    await until("the desk's first load", () => page.desk<boolean>("d.state().visitReady"));

    await page.press("All projects");
    await until("the Projects page", async () => (await page.mainOrder()).length === 4);
    await page.run(`
      window.__switches = 0;
      const original = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (String(input).endsWith("/tvn_set_active_project")) window.__switches += 1;
        return original(input, init);
      };`);
    const onDesk = await page.desk<string>("d.state().project.name");
    const onDeskId = await page.desk<string>("d.state().project.id");
    const other = onDesk === "Second" ? "First" : "Second";
    await page.press(other);
    const heading = () => page.run<string | null>("return document.querySelector('[data-testid=project-open-page] h1')?.textContent ?? null;");
    await until("the workspace", async () => (await heading()) === other);
    expect(await page.desk("d.state().project.name")).toBe(other);
    expect(await page.run("return window.__switches;")).toBe(1);
    expect(await page.text("[data-testid=project-open-page]")).toContain("No files in this project yet.");
    await session.screenshot("project-page-workspace-empty");

    // The desk's project tools on the page: switching there moves the page to that project's workspace.
    const switcher = await page.run<string[]>(
      "return [...document.querySelector('[data-testid=live-project-tools] select').options].map((o) => o.textContent);",
    );
    expect(switcher).toContain(onDesk);
    expect(await page.run("return document.querySelector('[data-testid=project-name]').value;")).toBe(other);
    await page.run(
      `const select = document.querySelector('[data-testid=live-project-tools] select');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[0]);
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      onDeskId,
    );
    await until("the other workspace", async () => (await heading()) === onDesk);
    expect(await page.run("return location.search;")).toBe(`?id=${encodeURIComponent(onDeskId)}`);
    expect(await page.run("return window.__switches;")).toBe(2);
  });

  it("shows a project's documents with page-1 pictures and previews the chosen one", async () => {
    const pdf = Buffer.from(await numberedPdf(2, "Lease page")).toString("base64");
    const brought = await page.session.executeAsync<boolean>(
      `const [base64, done] = arguments;
       const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
       window.__TESSIVANE_DESK__.actions.importFiles([new File([bytes], "signed lease.pdf", { type: "application/pdf" })]).then(() => done(true), () => done(false));`,
      pdf,
    );
    expect(brought).toBe(true);
    await until("the row", () => page.run<boolean>("return !!document.querySelector('[data-testid=project-document]');"));
    expect(await page.text("[data-testid=project-document]")).toContain("signed lease.pdf · 2 pages · ");
    await until("the row's page-1 picture", () =>
      page.run<boolean>("const i = document.querySelector('[data-testid=project-document] [data-testid=live-document-thumb] img'); return !!i && i.complete && i.naturalWidth > 0;"),
    );
    await page.run("document.querySelector('[data-testid=project-document]').click();");
    await until("the preview of page 1", () =>
      page.run<boolean>("const i = document.querySelector('[data-testid=project-preview] [data-testid=live-document-page] img'); return !!i && i.complete && i.naturalWidth > 0;"),
    );
    expect(await page.run("return document.querySelector('[data-testid=project-document]').getAttribute('aria-pressed');")).toBe("true");
    expect(await page.run("return document.querySelector('[data-testid=project-preview] img').alt;")).toBe("signed lease.pdf, page 1");
    await session.screenshot("project-page-workspace");
  });

  it("makes a new project from the desk's projects block with the same dialog", async () => {
    await page.run(`document.querySelector('[data-testid=live-nav] a[aria-label="Tessivane desk"]').click();`);
    await until("the desk", () => page.run<boolean>("return !!document.querySelector('[data-testid=case-projects]');"));
    const before = Number(await page.text("[data-testid=project-count]"));
    await page.run("[...document.querySelectorAll('[data-testid=case-projects] button')].find((b) => b.textContent.trim() === 'New project…').click();");
    await until("the dialog", () => page.run<boolean>("return document.querySelector('[data-testid=new-project-dialog]').open;"));
    await page.press("Record packet");
    await page.type("Project name", "School records");
    await session.screenshot("desk-new-project-dialog");
    await page.press("Create project");
    await until("School records on the desk", async () => (await page.desk<string>("d.state().project.name")) === "School records");
    await until("one more project", async () => Number(await page.text("[data-testid=project-count]")) === before + 1);
    expect(await page.text("[data-testid=case-projects] [aria-pressed=true]")).toContain("School records");
    await session.screenshot("desk-projects-block");
  });

  it("disables moving, archiving, bringing back and new projects in a read-only case", async () => {
    await page.goToProjects();
    await page.press("Archive…");
    await until("the question", () => page.run<boolean>("return document.querySelector('[data-testid=confirm-dialog]')?.open === true;"));
    await page.press("Archive project");
    await until("an archived project", () => page.run<boolean>("return !!document.querySelector('[data-testid=archived-projects-list]');"));

    await page.call("tvn_close_case", { caseId });
    const checkoutFile = join(caseDir, "Case data (managed by Tessivane)", "checkout.json");
    const checkout = JSON.parse(readFileSync(checkoutFile, "utf8"));
    delete checkout.releasedAtIso;
    delete checkout.databaseSha256;
    writeFileSync(checkoutFile, JSON.stringify({ ...checkout, computerId: "other-computer", computerName: "Other Mac" }, null, 2));
    await page.run(`sessionStorage.setItem("tessivane.view-only-cases", JSON.stringify([arguments[0]]));`, caseId);
    await page.reload();
    await page.goToProjects();
    await until("the read-only banner", () => page.run<boolean>("return !!document.querySelector('[data-testid=read-only-case-banner]');"));
    const names = await page.mainOrder();
    expect(await page.control("New project…")).toBe("disabled");
    expect(await page.control("Archive…")).toBe("disabled");
    expect(await page.control("Bring back")).toBe("disabled");
    expect(await page.control(`Move ${names[1]} earlier`)).toBe("disabled");
    expect(await page.control(`Drag to reorder ${names[1]}, or use the arrow keys`)).toBe("missing");
    expect(await page.control("Open at the desk")).toBe("enabled");
    await session.screenshot("projects-read-only");
  });
});
