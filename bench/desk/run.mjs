// The desk's reading steps side by side with the tools that do the same work:
//   the What suggestion's recognition of a 300-dpi letter page against Debian's tesseract
//   (same picture, same run; time and text), the corner reading of every page of a 2,000-page PDF
//   against pdftotext -bbox, and bringing in 25 distinct 14-page PDFs through the desk controller
//   against the engine's intake alone on the same files (with the first row's time and a
//   duplicate skipped by its hash). Each measurement runs in a process of its own.
// Usage: node bench/desk/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 3));
const work = mkdtempSync(join(tmpdir(), "tvn-bench-desk-"));

const runner = join(root, "build/bench/desk-run.mjs");
mkdirSync(dirname(runner), { recursive: true });
await build({
  input: join(root, "bench/desk/desk.ts"),
  platform: "node",
  resolve: { alias: { "@": join(root, "web") } },
  logLevel: "warn",
  external: ["sharp", /^pdfjs-dist/, "tesseract.js"],
  output: { file: runner, format: "esm" },
});

function measure(command, args) {
  const timing = join(work, "time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, command, ...args], { encoding: "utf8", maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`${command} ${args.join(" ")} failed: ${run.stderr}`);
  const [seconds, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  return { seconds, mib: kib / 1024, out: run.stdout };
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

const lastJson = (out) => JSON.parse(out.trim().split("\n").pop());
const words = (text) => text.replace(/\s+/g, " ").trim().split(" ").filter(Boolean);

// ---- Fixtures -------------------------------------------------------------------------------

const LETTER = [
  "Harbor Street Property Management",
  "1200 Harbor Street, Suite 4",
  "Portland, Oregon 97201",
  "",
  "March 14, 2026",
  "",
  "Dear Ms. Alvarez,",
  "",
  "This letter confirms that the rent for the apartment at 88 Willow Lane",
  "was received late for the months of January and February. A late fee",
  "of seventy five dollars was added to each month, as the lease allows.",
  "Please contact our office before the end of the month if you believe",
  "this notice is in error, or if you would like to arrange a payment plan.",
  "",
  "Sincerely,",
  "Jordan Pike, Office Manager",
];

async function letterPicture() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  LETTER.forEach((line, i) => page.drawText(line, { x: 72, y: 720 - i * 18, size: 12, font }));
  const pdf = join(work, "letter.pdf");
  writeFileSync(pdf, await doc.save());
  const stem = join(work, "letter");
  const run = spawnSync("pdftoppm", ["-r", "300", "-png", "-singlefile", "-gray", pdf, stem]);
  if (run.status !== 0) throw new Error("pdftoppm failed");
  return `${stem}.png`;
}

async function longPdf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage([612, 792]);
    for (let line = 0; line < 12; line++) page.drawText(`Page ${n} line ${line + 1} of the long deposition transcript`, { x: 72, y: 700 - line * 20, size: 11, font });
  }
  const path = join(work, `long-${pages}.pdf`);
  writeFileSync(path, await doc.save({ objectsPerTick: Infinity }));
  return path;
}

async function distinctCopies(count) {
  const folder = join(work, "intake");
  mkdirSync(folder, { recursive: true });
  const base = readFileSync(join(root, "../shared/corpus/pdf/tracemonkey.pdf"));
  for (let i = 1; i <= count; i++) {
    const doc = await PDFDocument.load(base);
    doc.setTitle(`Copy ${i}`);
    writeFileSync(join(folder, `copy-${String(i).padStart(2, "0")}.pdf`), await doc.save());
  }
  return folder;
}

// ---- Runs -----------------------------------------------------------------------------------

console.log(`Desk reading benchmark (best of ${repetitions} runs for time, highest peak memory)`);

const picture = await letterPicture();
const ours = best(process.execPath, [runner, "ocr", picture]);
const tool = best("tesseract", [picture, "stdout", "--oem", "1", "-l", "eng"]);
const ourWords = words(lastJson(ours.out).text);
const toolWords = words(tool.out);
const same = ourWords.join(" ") === toolWords.join(" ");
// Words of either text outside their longest common subsequence.
function unmatched(a, b) {
  const row = new Array(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    let diagonal = 0;
    for (let j = 1; j <= b.length; j++) {
      const above = row[j];
      row[j] = a[i - 1] === b[j - 1] ? diagonal + 1 : Math.max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return a.length + b.length - 2 * row[b.length];
}
const differing = unmatched(ourWords, toolWords);
console.log(
  `  What suggestion, 300-dpi letter page: ${ours.seconds.toFixed(2)} s (${lastJson(ours.out).ms} ms in process), peak ${ours.mib.toFixed(0)} MiB; ` +
    `tesseract ${tool.seconds.toFixed(2)} s, peak ${tool.mib.toFixed(0)} MiB; ratio ${(ours.seconds / tool.seconds).toFixed(2)}x; ` +
    `text ${same ? "the same" : `${differing} words outside the common text, of ${ourWords.length} and ${toolWords.length}`}`,
);
if (!same) {
  console.log(`    ours:      ${ourWords.join(" ")}`);
  console.log(`    tesseract: ${toolWords.join(" ")}`);
}

const long = await longPdf(2000);
const corners = best(process.execPath, [runner, "corners", long]);
const bbox = best("pdftotext", ["-bbox", long, join(work, "bbox.html")]);
const c = lastJson(corners.out);
// pdftotext reading one page at a time, as a page is viewed: one process (one opening) per page.
const sample = Array.from({ length: 40 }, (_, i) => 1 + Math.floor((i * 1999) / 39));
let perPageSeconds = Infinity;
for (let r = 0; r < repetitions; r++) {
  const started = process.hrtime.bigint();
  for (const page of sample) {
    const run = spawnSync("pdftotext", ["-bbox", "-f", String(page), "-l", String(page), long, "-"], { maxBuffer: 1 << 24 });
    if (run.status !== 0) throw new Error("pdftotext failed");
  }
  perPageSeconds = Math.min(perPageSeconds, Number(process.hrtime.bigint() - started) / 1e9 / sample.length);
}
console.log(`  pdftotext -bbox one page at a time: ${(perPageSeconds * 1000).toFixed(1)} ms a page (${sample.length} pages across the file)`);
console.log(
  `  corner reading, ${c.pages} pages: ${corners.seconds.toFixed(2)} s (${(c.ms / c.pages).toFixed(2)} ms a page in process), peak ${corners.mib.toFixed(0)} MiB; ` +
    `pdftotext -bbox ${bbox.seconds.toFixed(2)} s, peak ${bbox.mib.toFixed(0)} MiB; ratio ${(corners.seconds / bbox.seconds).toFixed(2)}x`,
);

const folder = await distinctCopies(25);
const desk = best(process.execPath, [runner, "intake", folder]);
const plain = best(process.execPath, [runner, "intake-plain", folder]);
const d = lastJson(desk.out);
const p = lastJson(plain.out);
console.log(
  `  25 distinct 14-page PDFs through the desk: ${(d.ms / 1000).toFixed(2)} s (${d.files} documents), first row after ${d.firstRowMs} ms, ` +
    `the same file again skipped by its hash in ${d.duplicateMs} ms (${d.skipped.join(", ")}), peak ${desk.mib.toFixed(0)} MiB; ` +
    `engine intake alone ${(p.ms / 1000).toFixed(2)} s, peak ${plain.mib.toFixed(0)} MiB; ${(((d.ms - p.ms) / p.ms) * 100).toFixed(1)} % over`,
);
