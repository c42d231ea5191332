// Page pictures of the desk on a 2,000-page text PDF and a 2,000-page scanned PDF (about 80 MB),
// side by side with pdftoppm drawing the same pages at the same size in the same run; each run in
// a process of its own. Usage: node bench/page-pictures/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 3));
const work = join(root, "build/bench/page-pictures");
mkdirSync(work, { recursive: true });

const runner = join(work, "pictures.mjs");
const maker = join(work, "make.mjs");
for (const [input, file] of [
  ["bench/page-pictures/pictures.ts", runner],
  ["bench/page-pictures/make-pdfs.ts", maker],
]) {
  await build({
    input: join(root, input),
    platform: "node",
    logLevel: "warn",
    external: [/^@napi-rs\/canvas/, /^pdfjs-dist/, /^sharp/],
    resolve: { alias: { "@": join(root, "web") } },
    output: { file, format: "esm" },
  });
}

const textPdf = join(work, "text-2000.pdf");
const scanPdf = join(work, "scan-2000.pdf");
if (!existsSync(textPdf) || !existsSync(scanPdf)) {
  const made = spawnSync(process.execPath, [maker, textPdf, scanPdf], { encoding: "utf8", cwd: root });
  if (made.status !== 0) throw new Error(`the benchmark files could not be made: ${made.stderr}`);
}

function timed(command, args) {
  const at = performance.now();
  const run = spawnSync(command, args, { encoding: "utf8", cwd: root, maxBuffer: 1 << 26 });
  const ms = performance.now() - at;
  if (run.status !== 0) throw new Error(`${command} failed: ${run.stderr}`);
  return { ms, out: run.stdout };
}

const ours = (...args) => JSON.parse(timed(process.execPath, [runner, ...args]).out.trim().split("\n").pop());
const best = (measure) => {
  let out = null;
  for (let i = 0; i < repetitions; i++) {
    const m = measure();
    if (!out || m.ms < out.ms) out = m;
  }
  return out;
};

const pad = (s, n) => String(s).padEnd(n);
console.log(`Page pictures (best of ${repetitions}; pdftoppm draws the same pages at the same size)`);
console.log(`  ${pad("file", 24)}${pad("MB", 6)}${pad("measure", 40)}${pad("ours ms", 10)}${pad("pdftoppm ms", 13)}ratio`);
for (const [label, pdf] of [
  ["2,000-page text", textPdf],
  ["2,000-page scan", scanPdf],
]) {
  const mb = (statSync(pdf).size / 1e6).toFixed(0);
  const out = join(work, "ppm");
  const thumbs = join(work, `thumbs-${label.includes("scan") ? "scan" : "text"}`);
  rmSync(thumbs, { recursive: true, force: true });
  const ppm24 = best(() => {
    rmSync(out, { recursive: true, force: true });
    mkdirSync(out);
    return timed("pdftoppm", ["-f", "1", "-l", "24", "-scale-to", "140", "-jpeg", pdf, join(out, "p")]);
  });
  const cold = best(() => ours("cold", pdf));
  const fresh = best(() => ours("fresh", pdf));
  // Drawn once, stored, then read back.
  ours("cold", pdf, thumbs);
  const stored = best(() => ours("stored", pdf, thumbs));
  const pages = ["1500", "700", "1999", "3", "1250"];
  const turn = best(() => ours("turn", pdf, ...pages));
  const ppmTurn = best(() => {
    let worst = 0;
    for (const page of pages) {
      rmSync(out, { recursive: true, force: true });
      mkdirSync(out);
      worst = Math.max(worst, timed("pdftoppm", ["-f", page, "-l", page, "-scale-to", "900", "-png", pdf, join(out, "t")]).ms);
    }
    return { ms: worst };
  });
  const row = (name, a, b) =>
    console.log(`  ${pad(label, 24)}${pad(mb, 6)}${pad(name, 40)}${pad(Math.round(a), 10)}${pad(Math.round(b), 13)}${(a / b).toFixed(2)}x`);
  row("24 pictures, 140 px, cold", cold.ms, ppm24.ms);
  console.log(`  ${pad("", 30)}(the first of them after ${cold.first} ms: reading and opening the file)`);
  row("24 pictures, a file opened for each", fresh.ms, ppm24.ms);
  console.log(`  ${pad("", 30)}(one shared open document: ${(fresh.ms / cold.ms).toFixed(1)}x faster)`);
  row(`24 pictures from stored thumbnails (${stored.stored})`, stored.ms, ppm24.ms);
  row("page turn at 900 px, file open (worst)", turn.ms, ppmTurn.ms);
}
