// A Bates production of 1,000 and 5,000 pages cycled from the shared corpus's PDFs, split by size,
// side by side with plain pdf-lib (copy, draw the label, one save) and qpdf --empty --pages (no
// labels), each run in its own process for its own peak memory. Files that any of the three
// refuses are left out of the cycle. Usage: node bench/packets/run.mjs [repetitions] [pages...]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 1));
const sizes = process.argv.slice(3).map(Number).filter((n) => n > 0);
if (sizes.length === 0) sizes.push(1000, 5000);

const producer = join(root, "build/bench/packets-produce.mjs");
mkdirSync(dirname(producer), { recursive: true });
await build({
  input: join(root, "bench/packets/produce.ts"),
  platform: "node",
  logLevel: "warn",
  resolve: { alias: { "@": join(root, "web") } },
  output: { file: producer, format: "esm" },
});

const work = mkdtempSync(join(tmpdir(), "tvn-packet-bench-"));
function measure(mode, rows) {
  const plan = join(work, "plan.json");
  writeFileSync(plan, JSON.stringify({ rows }));
  const out = mkdtempSync(join(work, `${mode}-`));
  const timing = join(work, "time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, process.execPath, producer, mode, plan, out], { encoding: "utf8" });
  const [seconds, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  rmSync(out, { recursive: true, force: true });
  if (run.status !== 0) return { failed: (run.stderr || run.stdout).trim().split("\n").slice(-3).join(" ") };
  return { ms: seconds * 1000, mib: kib / 1024, result: JSON.parse(run.stdout.trim().split("\n").pop()) };
}

function best(mode, rows) {
  let out = null;
  for (let i = 0; i < repetitions; i++) {
    const m = measure(mode, rows);
    if (m.failed) return m;
    out = !out ? m : { ...(m.ms < out.ms ? m : out), mib: Math.max(m.mib, out.mib) };
  }
  return out;
}

// The corpus's PDFs that every tool takes, each with its page count.
const corpus = join(root, "../shared/corpus/pdf");
const usable = [];
const left = [];
for (const name of readdirSync(corpus).filter((f) => f.endsWith(".pdf")).sort()) {
  const path = join(corpus, name);
  const info = spawnSync("qpdf", ["--show-npages", path], { encoding: "utf8" });
  const pages = Number(info.stdout.trim());
  if (!(pages > 0)) {
    left.push(name);
    continue;
  }
  const rows = [{ path, pages }];
  if (["ours", "pdf-lib", "qpdf"].some((mode) => measure(mode, rows).failed)) left.push(name);
  else usable.push({ path, pages, name });
}
console.log(`Packet production benchmark (best of ${repetitions} for time, highest peak memory)`);
console.log(`  cycled files: ${usable.map((u) => `${u.name} (${u.pages})`).join(", ")}`);
console.log(`  left out (refused by one of the three): ${left.join(", ") || "none"}`);

function cycle(total) {
  const rows = [];
  let n = 0;
  for (let i = 0; n < total; i++) {
    const file = usable[i % usable.length];
    const pages = Math.min(file.pages, total - n);
    rows.push({ path: file.path, pages });
    n += pages;
  }
  return rows;
}

const pad = (s, n) => String(s).padEnd(n);
console.log(`  ${pad("pages", 7)}${pad("tool", 10)}${pad("files", 7)}${pad("seconds", 9)}${pad("peak MiB", 10)}`);
for (const total of sizes) {
  const rows = cycle(total);
  const results = {};
  for (const mode of ["pdf-lib", "ours", "qpdf"]) {
    const m = best(mode, rows);
    results[mode] = m;
    if (m.failed) console.log(`  ${pad(total, 7)}${pad(mode, 10)}failed: ${m.failed}`);
    else console.log(`  ${pad(total, 7)}${pad(mode, 10)}${pad(m.result.files, 7)}${pad((m.ms / 1000).toFixed(2), 9)}${pad(m.mib.toFixed(0), 10)}`);
  }
  const { ours, qpdf } = results;
  const plain = results["pdf-lib"];
  if (ours.ms && plain.ms && qpdf.ms) {
    console.log(
      `  ${total} pages: ours/pdf-lib time ${(ours.ms / plain.ms).toFixed(2)}x, peak memory ${(ours.mib / plain.mib).toFixed(2)}x ` +
        `(target at most 1.5x); ours/qpdf time ${(ours.ms / qpdf.ms).toFixed(2)}x (target below 1x)`,
    );
  }
}
rmSync(work, { recursive: true, force: true });
