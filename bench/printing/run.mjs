// Printing 400,000 characters of text and each corpus Word file to PDF: time and peak memory of
// each printout, run in its own process. Usage: node bench/printing/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 3));
const work = mkdtempSync(join(tmpdir(), "tvn-bench-print-"));

const printer = join(root, "build/bench/printing-print.mjs");
mkdirSync(dirname(printer), { recursive: true });
await build({
  input: join(root, "bench/printing/print.ts"),
  platform: "node",
  logLevel: "warn",
  output: { file: printer, format: "esm" },
});

const text = join(work, "400000-characters.txt");
const sentence = "The witness stated that the records were kept in the ordinary course of business. ";
writeFileSync(text, sentence.repeat(Math.ceil(400_000 / sentence.length)).slice(0, 400_000));
const corpus = join(root, "../shared/corpus/docx");
const cases = [
  ["400,000 characters of text", "text", text],
  ...readdirSync(corpus)
    .sort()
    .map((f) => [`corpus ${f}`, "docx", join(corpus, f)]),
];

function measure(args) {
  const timing = join(work, "time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, process.execPath, printer, ...args], { encoding: "utf8" });
  const [seconds, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  if (run.status !== 0) throw new Error(`printing ${args[1]} failed: ${run.stderr}`);
  return { seconds, mib: kib / 1024, result: JSON.parse(run.stdout.trim().split("\n").pop()) };
}

const pad = (s, n) => String(s).padEnd(n);
console.log(`Printing benchmark (best of ${repetitions} runs for time, highest peak memory)`);
console.log(`  ${pad("input", 36)}${pad("seconds", 10)}${pad("printing ms", 13)}${pad("peak MiB", 10)}result`);
for (const [label, kind, path] of cases) {
  let best = null;
  for (let i = 0; i < repetitions; i++) {
    const m = measure([kind, path]);
    if (!best || m.seconds < best.seconds) best = { ...m, mib: Math.max(m.mib, best?.mib ?? 0) };
    else best.mib = Math.max(best.mib, m.mib);
  }
  const r = best.result;
  console.log(
    `  ${pad(label, 36)}${pad(best.seconds.toFixed(2), 10)}${pad(r.ms ?? "-", 13)}${pad(best.mib.toFixed(0), 10)}` +
      `${r.pages ? `${r.pages} pages` : r.refused}`,
  );
}
rmSync(work, { recursive: true, force: true });
