/**
 * Page pictures in the real program's window, beside pdftoppm drawing the same pages at the same
 * size in the same run: 24 pictures of 140 px of a file not yet open, page turns at 900 px with
 * the file open, the longest gap between frames meanwhile, and how far the web process's peak
 * memory rises over 200 page turns. Needs node bench/page-pictures/run.mjs to have made the files.
 * Figures only, no assertions: npx vitest run --config bench/page-pictures/vitest.config.ts
 */
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { it, onTestFinished } from "vitest";

import { pageScript } from "../../e2e/page-modules";
import { PROGRAM, REPORTS, Session, dialogAnswers, freshEnvironment, until } from "../../e2e/webdriver";

const work = fileURLToPath(new URL("../../build/bench/page-pictures/", import.meta.url));
const files = { text: join(work, "text-2000.pdf"), scan: join(work, "scan-2000.pdf") };

function processes(): { pid: number; ppid: number; cmd: string }[] {
  const out: { pid: number; ppid: number; cmd: string }[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      out.push({ pid: Number(entry), ppid, cmd: readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0] ?? "" });
    } catch {
      // gone
    }
  }
  return out;
}

function webProcessOf(home: string): number {
  const all = processes();
  for (const p of all) {
    if (p.cmd !== PROGRAM) continue;
    try {
      if (!readFileSync(`/proc/${p.pid}/environ`, "utf8").includes(`HOME=${home}\0`)) continue;
    } catch {
      continue;
    }
    const web = all.find((c) => c.ppid === p.pid && c.cmd.includes("WebKitWebProcess"));
    if (web) return web.pid;
  }
  throw new Error("the program's web process was not found");
}

function statusKib(pid: number, key: string): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith(key));
  return line ? Number(line.slice(key.length).trim().split(/\s+/)[0]) : 0;
}

function pdftoppmMs(args: string[]): number {
  const out = join(work, "ppm-window");
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out);
  const at = performance.now();
  execFileSync("pdftoppm", [...args, join(out, "p")]);
  return performance.now() - at;
}

type Answer = { ms?: number; first?: number; worstFrameGapMs?: number; turns?: number[]; rows?: number; lastRowReached?: boolean; error?: string };

it("page pictures in the real window", async () => {
  const lines: string[] = [];
  const say = (line: string) => void lines.push(line);
  if (!existsSync(files.text) || !existsSync(files.scan)) throw new Error("Run node bench/page-pictures/run.mjs first: it makes the files.");
  const env = freshEnvironment();
  dialogAnswers(env, [{ open: [files.text, files.scan] }]);
  const session = await Session.startShown(env);
  onTestFinished(() => session.stop());
  await session.execute(await pageScript("../bench/page-pictures/window-entry.ts"));
  const picked = await session.executeAsync<string[]>("window.tvnPictures.pick().then(arguments[0], (e) => arguments[0]([String(e)]))");
  if (picked.length !== 2) throw new Error(`the Open window gave ${JSON.stringify(picked)}`);
  let runs = 0;
  const run = async (mode: "warm" | "cold" | "turns", path = "", pages: number[] = []) => {
    const id = `run-${(runs += 1)}`;
    if (mode === "warm") await session.execute("window.tvnPictures.warm(arguments[0])", id);
    else await session.execute("window.tvnPictures.start(...arguments)", id, mode, path, pages);
    const answer = await until(id, () => session.execute<Answer | null>("return window.tvnPictures.answers[arguments[0]] ?? null", id), 600_000);
    if (answer.error) throw new Error(answer.error);
    return answer;
  };
  const web = webProcessOf(env.home);
  const pad = (s: unknown, n: number) => String(s).padEnd(n);
  say("Page pictures in the real window (pdftoppm draws the same pages at the same size)");
  say(`  ${pad("file", 18)}${pad("measure", 44)}${pad("ours ms", 10)}${pad("pdftoppm ms", 13)}${pad("ratio", 8)}worst frame gap ms`);
  const warmed = await run("warm");
  say(`  the renderer's code loaded first, as the desk has it by the time it shows a page: ${warmed.ms} ms, worst frame gap ${warmed.worstFrameGapMs} ms`);
  // TVN_BENCH_LIST_ONLY=1 measures the list alone, three times, to tell growth from warming up.
  const listOnly = process.env.TVN_BENCH_LIST_ONLY === "1";
  for (const [label, path] of listOnly ? [] : [
    ["2,000-page text", files.text],
    ["2,000-page scan", files.scan],
  ] as const) {
    const first24 = Array.from({ length: 24 }, (_, i) => i + 1);
    const cold = await run("cold", path, first24);
    const ppm24 = pdftoppmMs(["-f", "1", "-l", "24", "-scale-to", "140", "-jpeg", path]);
    say(`  ${pad(label, 18)}${pad("24 pictures, 140 px, cold", 44)}${pad(cold.ms, 10)}${pad(Math.round(ppm24), 13)}${pad(((cold.ms ?? 0) / ppm24).toFixed(2) + "x", 8)}${cold.worstFrameGapMs}`);
    say(`  ${pad("", 18)}(the first after ${cold.first} ms: reading the file through the shell and opening it)`);
    const pages = [1500, 700, 1999, 3, 1250];
    const turns = await run("turns", path, pages);
    const ppmTurn = Math.max(...pages.map((p) => pdftoppmMs(["-f", String(p), "-l", String(p), "-scale-to", "900", "-png", path])));
    const worst = Math.max(...(turns.turns ?? [0]));
    say(`  ${pad(label, 18)}${pad("page turn at 900 px, file open (worst of 5)", 44)}${pad(worst, 10)}${pad(Math.round(ppmTurn), 13)}${pad((worst / ppmTurn).toFixed(2) + "x", 8)}${turns.worstFrameGapMs}`);
  }
  // Peak memory of the web process, from its size before each: scrolling 2,000 rows with
  // pictures (and, for reference, with one small picture for every row), then 200 page turns.
  const peakOver = async <T,>(work: () => Promise<T>): Promise<{ value: T; mib: number }> => {
    writeFileSync(`/proc/${web}/clear_refs`, "5");
    const before = statusKib(web, "VmRSS:");
    const value = await work();
    return { value, mib: (statusKib(web, "VmHWM:") - before) / 1024 };
  };
  const scroll = async (drawn: boolean) => {
    const id = `run-${(runs += 1)}`;
    await session.execute("window.tvnPictures.scrollList(...arguments)", id, files.text, 2000, drawn);
    const answer = await until(id, () => session.execute<Answer | null>("return window.tvnPictures.answers[arguments[0]] ?? null", id), 900_000);
    if (answer.error) throw new Error(answer.error);
    return answer;
  };
  if (listOnly) {
    for (let i = 1; i <= 3; i++) {
      const again = await peakOver(() => scroll(false));
      say(`  list alone, run ${i}: peak +${again.mib.toFixed(0)} MiB, then ${(statusKib(web, "VmRSS:") / 1024).toFixed(0)} MiB in use`);
    }
  }
  const plain = await peakOver(() => scroll(false));
  say(`  2,000 rows, one small picture for all, scrolled top to bottom: ${plain.value.ms} ms, at most ${plain.value.rows} rows in the page, worst frame gap ${plain.value.worstFrameGapMs} ms, peak memory +${plain.mib.toFixed(0)} MiB`);
  const scrolled = await peakOver(() => scroll(true));
  say(`  2,000 rows with page pictures scrolled top to bottom: ${scrolled.value.ms} ms, at most ${scrolled.value.rows} rows in the page, last row reached: ${scrolled.value.lastRowReached}, worst frame gap ${scrolled.value.worstFrameGapMs} ms, peak memory +${scrolled.mib.toFixed(0)} MiB`);
  const many = Array.from({ length: 200 }, (_, i) => ((i * 37) % 2000) + 1);
  const turned = await peakOver(() => run("turns", files.scan, many));
  say(`  200 page turns of the scan at 900 px: ${turned.value.ms} ms in all, worst frame gap ${turned.value.worstFrameGapMs} ms, peak memory +${turned.mib.toFixed(0)} MiB`);
  const blocked = await session.execute<{ open: number; png: number }>("return window.tvnPictures.blocked");
  say(`  longest hold of the main thread: opening a file ${Math.round(blocked.open)} ms, encoding a picture ${Math.round(blocked.png)} ms`);
  const gaps = await session.execute<string[]>("return window.tvnPictures.gaps");
  if (gaps.length) say(`  frame gaps over 60 ms: ${gaps.length}; the first 12: ${gaps.slice(0, 12).join("; ")}`);
  const report = lines.join("\n");
  mkdirSync(REPORTS, { recursive: true });
  writeFileSync(join(REPORTS, "page-pictures-window.txt"), `${report}\n`);
  console.log(report);
});
