/**
 * What the Desk's end-to-end runs share: the page driven by the words on its buttons and labels,
 * PDFs made for the run, and a new case behind the first-case window.
 */
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";

import { acceptWelcome, dialogAnswers, freshEnvironment, Session, until, type AppEnvironment, type DialogAnswer } from "./webdriver";

export const CASE_DATA = "Case data (managed by Tessivane)";

/** The page, driven as the user does: by the words on buttons and labels. */
export class DeskPage {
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

  /** Clicks the enabled button whose accessible words (text or label) are `words`, inside `within`. */
  clickButton(words: string, within = "body"): Promise<void> {
    return until(`the button "${words}"`, () =>
      this.run<boolean>(
        `const [words, within] = arguments;
         const root = document.querySelector(within);
         const buttons = [...(root ? root.querySelectorAll("button, summary, [role=menuitem]") : [])];
         const b = buttons.find((e) => (e.getAttribute("aria-label") || e.textContent || "").trim() === words && !e.disabled);
         if (!b) return false;
         b.scrollIntoView({ block: "center" });
         b.click();
         return true;`,
        words,
        within,
      ),
    ).then(() => undefined);
  }

  /** Whether a button with these words exists and is disabled. */
  buttonDisabled(words: string, within = "body"): Promise<boolean | null> {
    return this.run<boolean | null>(
      `const [words, within] = arguments;
       const root = document.querySelector(within);
       const b = [...(root ? root.querySelectorAll("button") : [])].find((e) => (e.getAttribute("aria-label") || e.textContent || "").trim() === words);
       return b ? b.disabled || b.closest("fieldset:disabled") !== null : null;`,
      words,
      within,
    );
  }

  click(selector: string): Promise<void> {
    return until(`${selector} to click`, () =>
      this.run<boolean>(
        "const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false; e.scrollIntoView({ block: 'center' }); e.click(); return true;",
        selector,
      ),
    ).then(() => undefined);
  }

  /** Types into a field as the keyboard does, then leaves it (the field's own change and blur run). */
  type(selector: string, value: string, leave = true): Promise<void> {
    return until(`${selector} to type into`, () =>
      this.run<boolean>(
        `const [selector, value, leave] = arguments;
         const e = document.querySelector(selector); if (!e || e.disabled) return false;
         e.focus();
         const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
         Object.getOwnPropertyDescriptor(proto, "value").set.call(e, value);
         e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
         if (leave) e.blur();
         return true;`,
        selector,
        value,
        leave,
      ),
    ).then(() => undefined);
  }

  /** Focuses the element, then presses a key combination at the X server (xdotool). */
  async press(selector: string, combination: string): Promise<void> {
    await until(`${selector} to focus`, () =>
      this.run<boolean>("const e = document.querySelector(arguments[0]); if (!e) return false; e.focus(); return document.activeElement === e;", selector),
    );
    await this.session.pressKeys(combination);
  }

  /** A screenshot of the page scrolled to its top (the preparation pane keeps its own scroll). */
  async shot(name: string, selectorInView?: string): Promise<string> {
    await this.run(
      `window.scrollTo(0, 0);
       const e = arguments[0] && document.querySelector(arguments[0]);
       const pane = e && e.closest(".preparation-pane");
       if (pane) pane.scrollTop = e.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop - 8;`,
      selectorInView ?? null,
    );
    return this.session.screenshot(name);
  }

  state<T>(expression: string): Promise<T> {
    return this.run<T>(`const s = window.__TESSIVANE_DESK__.state(); return (${expression});`);
  }

  async desk(): Promise<void> {
    await until("the desk", () => this.exists("[data-testid=integrated-desk]"), 30_000);
    await until("the first load", () => this.run<boolean>("return window.__TESSIVANE_DESK__?.state().visitReady === true;"), 30_000);
  }
}

/** A PDF of `pages` letter pages, each saying its number. */
export async function numberedPdf(pages: number, words = "Page"): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`${words} ${n}`, { x: 72, y: 700, size: 24, font });
  }
  return doc.save();
}

export function writeFile(env: AppEnvironment, name: string, bytes: Uint8Array): string {
  const folder = join(env.home, "Scans");
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return path;
}

/** The text pdftotext reads from each page. */
export function pdfPageTexts(path: string): string[] {
  return execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" }).split("\f").slice(0, -1);
}

const answered = new WeakMap<AppEnvironment, DialogAnswer[]>();

/** Adds an answer for the next native window; the program takes the list's answers in order. */
export function answerNext(env: AppEnvironment, answer: DialogAnswer): void {
  const list = [...(answered.get(env) ?? []), answer];
  answered.set(env, list);
  dialogAnswers(env, list);
}

/** A new program with a new case named `name`, open on the Desk. */
export async function deskWithNewCase(name: string, answers: DialogAnswer[] = []): Promise<{ env: AppEnvironment; page: DeskPage }> {
  const env = freshEnvironment();
  answered.set(env, answers);
  dialogAnswers(env, answers);
  const session = await Session.start(env);
  const page = new DeskPage(session);
  await acceptWelcome(session);
  await page.type("[data-testid=case-setup-name]", name, false);
  await page.click("[data-testid=case-setup-submit]");
  await page.click("[data-testid=case-ready-start]");
  await until("the gate to settle", async () => !(await page.exists(".desktop-gate")));
  await page.desk();
  return { env, page };
}

export function caseFolder(env: AppEnvironment, name: string): string {
  return join(env.home, "Documents", "Calvenmark Tessivane", name);
}
