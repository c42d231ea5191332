// A hearing set of 30 exhibits of about 1 MiB each (built from a corpus PDF) made into binder parts
// of at most 25 MiB, side by side with qpdf concatenating the same exhibit files after the list and
// tab sheets, each run in its own process. Prints the binder's bytes against qpdf's; the binder's
// peak memory against building its largest part alone (memory bounded by one part, not by the
// set); and the work's memory above an idle process against the part's bytes, beside plain
// pdf-lib concatenating that part's exhibit files.
// Usage: node bench/hearing-set/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 3));
const work = mkdtempSync(join(tmpdir(), "tvn-bench-hearing-"));
const script = join(root, "build/bench/hearing-set-binder.mjs");
mkdirSync(dirname(script), { recursive: true });
await build({
  input: join(root, "bench/hearing-set/binder.ts"),
  platform: "node",
  logLevel: "warn",
  resolve: { alias: { "@": join(root, "web") } },
  output: { file: script, format: "esm" },
});

function measure(command, args) {
  const timing = join(work, "time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, command, ...args], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${command} ${args.join(" ")} failed: ${run.stderr}`);
  const [seconds, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  const last = run.stdout.trim().split("\n").pop();
  return { seconds, mib: kib / 1024, result: last?.startsWith("{") ? JSON.parse(last) : null };
}
const step = (mode, extra = []) => measure(process.execPath, [script, mode, work, ...extra]);

try {
  const prepared = step("prepare", [join(root, "../shared/corpus/pdf/tracemonkey.pdf")]).result;
  const sheets = step("sheets").result;
  const exhibits = Array.from({ length: 30 }, (_, i) => join(work, `Exhibit ${i + 1}.pdf`));
  // Best time, highest peak (lowest for the idle process) over the repetitions.
  const best = (runs) => ({ ...runs.reduce((a, b) => (b.seconds < a.seconds ? b : a)), mib: Math.max(...runs.map((r) => r.mib)) });
  const repeat = (run) => Array.from({ length: repetitions }, run);
  const binder = best(repeat(() => step("binder")));
  const firstCount = binder.result.parts[0].exhibits;
  const onePart = best(repeat(() => step("one-part", [String(firstCount)])));
  const plain = best(repeat(() => step("pdf-lib", [String(firstCount)])));
  const baseline = repeat(() => step("baseline")).reduce((a, b) => (b.mib < a.mib ? b : a));
  const qpdf = best(repeat(() => measure("qpdf", ["--empty", "--pages", join(work, "sheets.pdf"), ...exhibits, "--", join(work, "qpdf.pdf")])));
  const mib = (n) => (n / 1_048_576).toFixed(2);
  const binderBytes = binder.result.parts.reduce((n, p) => n + p.bytes, 0);
  const qpdfBytes = statSync(join(work, "qpdf.pdf")).size;
  const largest = Math.max(...binder.result.parts.map((p) => p.bytes));
  const above = (m) => m.mib - baseline.mib;
  console.log(`Hearing-set binder (best of ${repetitions} runs for time, highest peak memory)`);
  console.log(`  exhibit files: 30, ${mib(prepared.bytes)} MiB in all; list and tab sheets alone: ${(sheets.bytes / 1024).toFixed(0)} KiB`);
  for (const p of binder.result.parts) console.log(`  ${p.name}: ${mib(p.bytes)} MiB, ${p.pages} pages, ${p.exhibits} exhibits`);
  console.log(`  binder bytes ${mib(binderBytes)} MiB against qpdf's concatenation with the sheets ${mib(qpdfBytes)} MiB: ${(binderBytes / qpdfBytes).toFixed(3)}x (at most 1.05x)`);
  console.log(`  time: binder ${binder.seconds.toFixed(2)} s, qpdf ${qpdf.seconds.toFixed(2)} s`);
  console.log(
    `  peak memory: binder ${binder.mib.toFixed(0)} MiB against its largest part built alone ${onePart.mib.toFixed(0)} MiB: ` +
      `${(binder.mib / onePart.mib).toFixed(2)}x (at most 2x); qpdf ${qpdf.mib.toFixed(0)} MiB`,
  );
  console.log(
    `  memory of the work above an idle process (${baseline.mib.toFixed(0)} MiB): binder ${above(binder).toFixed(0)} MiB, ` +
      `${(above(binder) / (largest / 1_048_576)).toFixed(1)}x its largest part; plain pdf-lib concatenating that part's ` +
      `${firstCount} exhibit files ${above(plain).toFixed(0)} MiB (${(above(plain) / (plain.result.bytes / 1_048_576)).toFixed(1)}x its output), ` +
      `time ${plain.seconds.toFixed(2)} s`,
  );
} finally {
  rmSync(work, { recursive: true, force: true });
}
