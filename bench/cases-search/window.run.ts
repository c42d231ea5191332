/**
 * The Cases page and its search in the real program's window, at 100 and 600 cases:
 * - from the last keystroke of quick typing to its results drawn, beside the 250 ms pause plus
 *   1.1 times the shell's own reply to the same search (`tvn_search_cases` asked from the page);
 * - the Cases page drawn (from the click on "All cases" to the frame after its last row), beside a
 *   bare React list of the same rows drawn in the same page, target at most 1.5 times.
 * Figures only, no assertions: npx vitest run --config bench/cases-search/vitest.config.ts
 */
import { randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { it, onTestFinished } from "vitest";

import { pageScript } from "../../e2e/page-modules";
import { REPORTS, Session, freshEnvironment, until } from "../../e2e/webdriver";

const AGREED = `localStorage.setItem("tessivane:welcome-seen", "1"); localStorage.setItem("tessivane:license-agreed", "1");`;
const PAUSE_MS = 250;
const RUNS = 5;

// Types the text a key every 40 ms (quicker than the pause), then answers the milliseconds from
// the last keystroke to the frame after the summary of its results is in the page.
const TYPE_AND_WAIT = `
  const [text, done] = arguments;
  const field = document.querySelector('input[aria-label="Search all cases"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  field.focus();
  set.call(field, ""); field.dispatchEvent(new Event("input", { bubbles: true }));
  let last = 0;
  const type = (i) => {
    set.call(field, text.slice(0, i)); field.dispatchEvent(new Event("input", { bubbles: true }));
    last = performance.now();
    if (i < text.length) setTimeout(() => type(i + 1), 40); else wait();
  };
  const wait = () => {
    const summary = document.querySelector("[data-testid=case-search-summary]");
    if (summary && summary.textContent.includes("\\u201c" + text + "\\u201d")) {
      requestAnimationFrame(() => done(performance.now() - last));
    } else {
      requestAnimationFrame(wait);
    }
  };
  setTimeout(() => type(1), 300);`;

// The shell's own reply to one search, asked from the page.
const SHELL_SEARCH = `
  const [query, done] = arguments;
  const at = performance.now();
  window.__TESSIVANE__.invoke("tvn_search_cases", { query }).then(() => done(performance.now() - at), (e) => done(-1));`;

// From the click on "All cases" to the frame after the page holds all its rows.
const OPEN_CASES = `
  const [count, done] = arguments;
  const at = performance.now();
  document.querySelector('[data-testid=live-nav] a[aria-label="All cases"]').click();
  const wait = () => {
    if (document.querySelectorAll("[data-testid=cases-list] [data-testid=case-row]").length === count) {
      requestAnimationFrame(() => done(performance.now() - at));
    } else {
      requestAnimationFrame(wait);
    }
  };
  wait();`;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

it("the Cases page and its search in the real window", async () => {
  const lines: string[] = [];
  const say = (line: string) => void lines.push(line);
  const env = freshEnvironment();
  const session = await Session.startShown(env);
  onTestFinished(() => session.stop());
  const run = <T,>(body: string, ...args: unknown[]) => session.execute<T>(body, ...args);
  const call = async <T,>(command: string, args: unknown = {}) => {
    const answer = await session.invoke<T>(command, args);
    if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
    return answer.value;
  };
  await until("the frame", () => run<boolean>("return !!document.querySelector('[data-testid=live-nav]');"));
  await run(AGREED);

  let made = 0;
  let first = "";
  const makeCases = async (upTo: number) => {
    for (; made < upTo; made++) {
      const project = `proj-${randomUUID()}`;
      const name = `${["Smith", "Lee", "Ames", "Cole"][made % 4]} v. Clinic ${made}`;
      const created = await call<{ id: string }>("tvn_create_case", {
        name,
        storageMode: "copy",
        parentDir: null,
        projectId: project,
        projectJson: JSON.stringify({ id: project, name: `Hearing ${made}`, type: "general" }),
        rememberMode: true,
      });
      await call("tvn_close_case", { caseId: created.id });
      first ||= created.id;
    }
    await call("tvn_set_active_case", { caseId: first });
    await run("window.__beforeReload = true; location.reload();");
    await until("the reloaded frame", () =>
      run<boolean>("return window.__beforeReload !== true && !!document.querySelector('[data-testid=live-nav]');").catch(() => false),
    );
    await until("the desk's first load", () => run<boolean>("return !!window.__TESSIVANE_DESK__?.state().visitReady;"), 120_000);
  };
  await session.execute(await pageScript("../bench/cases-search/bare-list-entry.tsx"));

  const pad = (s: unknown, n: number) => String(s).padEnd(n);
  say("The Cases page and its search in the real window");
  for (const count of [100, 600]) {
    await makeCases(count);
    await session.execute(await pageScript("../bench/cases-search/bare-list-entry.tsx"));

    // The Cases page, drawn from the desk; the first visit also loads the page's code.
    const draws: number[] = [];
    for (let i = 0; i <= RUNS; i++) {
      await run(`document.querySelector('a[aria-label="Calvenmark Tessivane home"]').click();`);
      await until("the desk", () => run<boolean>("return !document.querySelector('[data-testid=cases-page]');"));
      const ms = await session.executeAsync<number>(OPEN_CASES, count);
      if (i > 0) draws.push(ms);
    }
    const rows = await run<{ name: string; line: string }[]>(
      "return [...document.querySelectorAll('[data-testid=case-row]')].map((r) => ({ name: r.querySelector('h3').textContent, line: r.querySelector('p').textContent }));",
    );
    const bare: number[] = [];
    for (let i = 0; i <= RUNS; i++) {
      const ms = await session.executeAsync<number>("window.tvnBareList.draw(arguments[0]).then(arguments[1]);", rows);
      if (i > 0) bare.push(ms);
    }
    const page = median(draws);
    const list = median(bare);
    say(`  ${pad(`${count} cases`, 10)}Cases page drawn ${page.toFixed(0)} ms, bare React list of the same rows ${list.toFixed(0)} ms: ${(page / list).toFixed(2)}x (target at most 1.5x)`);

    // Typing a search: the first one reads every case into the shell's kept names.
    await session.executeAsync<number>(TYPE_AND_WAIT, "clinic 9");
    const typed: number[] = [];
    const shell: number[] = [];
    for (let i = 1; i <= RUNS; i++) {
      const query = `clinic ${i}`;
      typed.push(await session.executeAsync<number>(TYPE_AND_WAIT, query));
      for (let j = 0; j < 3; j++) shell.push(await session.executeAsync<number>(SHELL_SEARCH, query));
    }
    const keystroke = median(typed);
    const own = median(shell);
    const allowed = PAUSE_MS + 1.1 * own;
    say(
      `  ${pad("", 10)}last keystroke to results drawn ${keystroke.toFixed(0)} ms; the shell's reply ${own.toFixed(0)} ms; ` +
        `allowed ${PAUSE_MS} + 1.1 x ${own.toFixed(0)} = ${allowed.toFixed(0)} ms: ${(keystroke / allowed).toFixed(2)}x of it`,
    );
  }
  const report = lines.join("\n");
  mkdirSync(REPORTS, { recursive: true });
  writeFileSync(join(REPORTS, "cases-search-window.txt"), `${report}\n`);
  console.log(report);
});
