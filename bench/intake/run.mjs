// Intake of the whole shared corpus (total time, time per page, peak memory), and the SHA-256 of a
// 100 MiB original against sha256sum in the same run. Each measurement runs in a process of its
// own; the ratio compares whole processes (start, reading the file and hashing) on both sides,
// and the in-process hashing time is shown beside it. Usage: node bench/intake/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 3));
const work = mkdtempSync(join(tmpdir(), "tvn-bench-intake-"));

const runner = join(root, "build/bench/intake-run.mjs");
mkdirSync(dirname(runner), { recursive: true });
await build({
  input: join(root, "bench/intake/intake.ts"),
  platform: "node",
  logLevel: "warn",
  external: ["sharp", /^pdfjs-dist/],
  output: { file: runner, format: "esm" },
});

/** Seconds and peak memory of one process, and the last line it printed. */
function measure(command, args) {
  const timing = join(work, "time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, command, ...args], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${command} ${args.join(" ")} failed: ${run.stderr}`);
  const [seconds, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  return { seconds, mib: kib / 1024, out: run.stdout.trim().split("\n").pop() };
}

function best(command, args) {
  let found = null;
  for (let i = 0; i < repetitions; i++) {
    const m = measure(command, args);
    if (!found || m.seconds < found.seconds) found = { ...m, mib: Math.max(m.mib, found?.mib ?? 0) };
    else found.mib = Math.max(found.mib, m.mib);
  }
  return found;
}

console.log(`Intake benchmark (best of ${repetitions} runs for time, highest peak memory)`);
const corpus = best(process.execPath, [runner, "corpus", join(root, "../shared/corpus")]);
const c = JSON.parse(corpus.out);
console.log(
  `  whole corpus: ${c.files} files (${c.accepted} accepted, ${c.pages} pages) in ${(c.ms / 1000).toFixed(2)} s of intake, ` +
    `${(c.ms / c.pages).toFixed(0)} ms per page; process ${corpus.seconds.toFixed(2)} s, peak ${corpus.mib.toFixed(0)} MiB`,
);

const big = join(work, "100MiB.bin");
writeFileSync(big, randomBytes(100 * 1_048_576));
const ours = best(process.execPath, [runner, "sha256", big]);
const tool = best("sha256sum", [big]);
const o = JSON.parse(ours.out);
const toolDigest = tool.out.split(/\s+/)[0];
if (o.digest !== toolDigest) throw new Error(`digests differ: ${o.digest} and ${toolDigest}`);
console.log(
  `  SHA-256 of 100 MiB, whole process: intake ${ours.seconds.toFixed(2)} s (peak ${ours.mib.toFixed(0)} MiB, of which ${(o.ms / 1000).toFixed(3)} s hashing); ` +
    `sha256sum ${tool.seconds.toFixed(2)} s (peak ${tool.mib.toFixed(0)} MiB); ratio ${(ours.seconds / Math.max(tool.seconds, 0.01)).toFixed(2)}x, same digest`,
);
rmSync(work, { recursive: true, force: true });
