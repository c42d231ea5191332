// Stamping records from the corpus PDFs: time per kept page and peak memory of a cover-page record
// and of a record marked on every page, side by side with plain pdf-lib copying of the same pages,
// each run in its own process. Usage: node bench/stamping/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 3));

const stamper = join(root, "build/bench/stamping-stamp.mjs");
mkdirSync(dirname(stamper), { recursive: true });
await build({
  input: join(root, "bench/stamping/stamp.ts"),
  platform: "node",
  logLevel: "warn",
  resolve: { alias: { "@": join(root, "web") } },
  output: { file: stamper, format: "esm" },
});

function measure(mode, path) {
  const timing = join(root, "build/bench/stamping-time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, process.execPath, stamper, mode, path], { encoding: "utf8" });
  const [, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  if (run.status !== 0) throw new Error(`stamping ${path} failed: ${run.stderr}`);
  return { mib: kib / 1024, result: JSON.parse(run.stdout.trim().split("\n").pop()) };
}

function best(mode, path) {
  let out = null;
  for (let i = 0; i < repetitions; i++) {
    const m = measure(mode, path);
    if (!out || (m.result.ms ?? Infinity) < (out.result.ms ?? Infinity)) out = { ...m, mib: Math.max(m.mib, out?.mib ?? 0) };
    else out.mib = Math.max(out.mib, m.mib);
  }
  return out;
}

const corpus = join(root, "../shared/corpus/pdf");
const pad = (s, n) => String(s).padEnd(n);
const perPage = (m) => (m.result.pages ? (m.result.ms / m.result.pages).toFixed(1) : "-");
console.log(`Stamping benchmark (best of ${repetitions} runs for time, highest peak memory; ms per kept page)`);
console.log(`  ${pad("corpus file", 40)}${pad("pages", 7)}${pad("cover ms/p", 12)}${pad("mark ms/p", 11)}${pad("copy ms/p", 11)}${pad("cover/copy", 12)}${pad("peak MiB c/m/copy", 20)}`);
const totals = { cover: 0, mark: 0, copy: 0, pages: 0 };
for (const name of readdirSync(corpus).filter((f) => f.endsWith(".pdf")).sort()) {
  const path = join(corpus, name);
  const copy = best("copy", path);
  const cover = best("cover", path);
  const mark = best("mark", path);
  if (!cover.result.pages || !copy.result.pages || !mark.result.pages) {
    console.log(`  ${pad(name, 40)}refused: ${cover.result.refused ?? mark.result.refused ?? copy.result.refused}`);
    continue;
  }
  totals.cover += cover.result.ms;
  totals.mark += mark.result.ms;
  totals.copy += copy.result.ms;
  totals.pages += copy.result.pages;
  console.log(
    `  ${pad(name, 40)}${pad(copy.result.pages, 7)}${pad(perPage(cover), 12)}${pad(perPage(mark), 11)}${pad(perPage(copy), 11)}` +
      `${pad((cover.result.ms / Math.max(1, copy.result.ms)).toFixed(1) + "x", 12)}` +
      `${[cover.mib, mark.mib, copy.mib].map((m) => m.toFixed(0)).join(" / ")}`,
  );
}
if (totals.pages) {
  const per = (ms) => (ms / totals.pages).toFixed(1);
  console.log(
    `  all stamped files: ${totals.pages} pages; cover ${per(totals.cover)} ms/page, mark ${per(totals.mark)} ms/page, ` +
      `copy ${per(totals.copy)} ms/page; cover/copy ${(totals.cover / Math.max(1, totals.copy)).toFixed(1)}x, mark/copy ${(totals.mark / Math.max(1, totals.copy)).toFixed(1)}x`,
  );
}
