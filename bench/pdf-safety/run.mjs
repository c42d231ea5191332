// The PDF safety check and page count of a 2,000-page text PDF and a 200-page scanned PDF, each
// run in its own process for its time and peak memory, side by side with qpdf --check and
// pdftotext on the same files. Usage: node bench/pdf-safety/run.mjs [repetitions]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { PDFDocument, PDFName, StandardFonts } from "pdf-lib";
import { build } from "rolldown";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repetitions = Math.max(1, Number(process.argv[2] ?? 1));
const work = mkdtempSync(join(tmpdir(), "tvn-bench-pdf-"));

// The engine side, bundled for Node with pdf.js left to its own package.
const checker = join(root, "build/bench/pdf-safety-check.mjs");
mkdirSync(dirname(checker), { recursive: true });
await build({
  input: join(root, "bench/pdf-safety/check.ts"),
  platform: "node",
  logLevel: "warn",
  external: [/^pdfjs-dist/],
  output: { file: checker, format: "esm" },
});

async function textPdf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    for (let line = 0; line < 45; line++) {
      page.drawText(`Page ${p + 1}, line ${line + 1}: the witness stated that the records were kept as usual.`, {
        x: 54,
        y: 740 - line * 15,
        size: 10,
        font,
      });
    }
  }
  return doc.save();
}

// A black-and-white page at 300 dpi: lines of word-like dark runs over light speckle.
function scannedPage(seed) {
  const width = 2550;
  const height = 3300;
  const row = width / 8;
  const bits = new Uint8Array(row * height).fill(0xff);
  let state = seed * 2654435761 || 1;
  const random = () => ((state = (state * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const black = (x, y) => (bits[y * row + (x >> 3)] &= ~(0x80 >> (x & 7)));
  for (let y = 300; y < height - 300; y += 50) {
    let x = 300;
    while (x < width - 300) {
      const word = 40 + Math.floor(random() * 200);
      for (let yy = y; yy < y + 28; yy++) for (let xx = x; xx < Math.min(x + word, width - 300); xx++) if (random() < 0.6) black(xx, yy);
      x += word + 25;
    }
  }
  for (let i = 0; i < 20000; i++) black(Math.floor(random() * width), Math.floor(random() * height));
  return { width, height, data: deflateSync(bits) };
}

async function scannedPdf(pages) {
  const doc = await PDFDocument.create();
  for (let p = 0; p < pages; p++) {
    const { width, height, data } = scannedPage(p + 1);
    const image = doc.context.stream(data, {
      Type: "XObject",
      Subtype: "Image",
      Width: width,
      Height: height,
      BitsPerComponent: 1,
      ColorSpace: "DeviceGray",
      Filter: "FlateDecode",
    });
    const page = doc.addPage([612, 792]);
    page.node.setXObject(PDFName.of("Scan"), doc.context.register(image));
    const content = doc.context.stream("q 612 0 0 792 0 0 cm /Scan Do Q");
    page.node.set(PDFName.of("Contents"), doc.context.register(content));
  }
  return doc.save();
}

const files = [
  ["2,000-page text PDF", join(work, "text-2000.pdf"), await textPdf(2000)],
  ["200-page scanned PDF", join(work, "scanned-200.pdf"), await scannedPdf(200)],
];
for (const [, path, bytes] of files) writeFileSync(path, bytes);

/** Runs a command under GNU time: wall seconds and peak resident memory in MiB. */
function measure(command, args) {
  const timing = join(work, "time.txt");
  const run = spawnSync("/usr/bin/time", ["-f", "%e %M", "-o", timing, command, ...args], {
    encoding: "utf8",
    maxBuffer: 256 * 1024 * 1024,
  });
  // GNU time puts a line about a failed exit first; the figures are on the last line.
  const [seconds, kib] = readFileSync(timing, "utf8").trim().split("\n").pop().split(/\s+/).map(Number);
  return { ok: run.status === 0 || command === "qpdf", seconds, mib: kib / 1024, stdout: run.stdout, stderr: run.stderr };
}

function best(command, args) {
  let top = null;
  for (let i = 0; i < repetitions; i++) {
    const m = measure(command, args);
    if (!m.ok) throw new Error(`${command} failed: ${m.stderr}`);
    if (!top || m.seconds < top.seconds) top = { ...m, mib: Math.max(m.mib, top?.mib ?? 0) };
    else top.mib = Math.max(top.mib, m.mib);
  }
  return top;
}

const pad = (s, n) => String(s).padEnd(n);
console.log(`PDF safety benchmark (best of ${repetitions} runs for time, highest peak memory)`);
for (const [label, path] of files) {
  const size = (statSync(path).size / 1_048_576).toFixed(1);
  console.log(`\n${label} (${size} MiB)`);
  const rows = [
    ["engine: safety check", best(process.execPath, [checker, "intake", path])],
    ["engine: page count", best(process.execPath, [checker, "count", path])],
    ["qpdf --check", best("qpdf", ["--check", path])],
    ["pdftotext", best("pdftotext", [path, "/dev/null"])],
  ];
  const reference = rows[2][1];
  console.log(`  ${pad("tool", 24)}${pad("seconds", 10)}${pad("peak MiB", 10)}${pad("time vs qpdf", 14)}memory vs qpdf`);
  for (const [name, m] of rows) {
    const pages = name.startsWith("engine") ? `  (${JSON.parse(m.stdout.trim().split("\n").pop()).pages} pages)` : "";
    console.log(
      `  ${pad(name, 24)}${pad(m.seconds.toFixed(2), 10)}${pad(m.mib.toFixed(0), 10)}` +
        `${pad((m.seconds / Math.max(reference.seconds, 0.01)).toFixed(1) + "x", 14)}` +
        `${(m.mib / reference.mib).toFixed(1)}x${pages}`,
    );
  }
}
rmSync(work, { recursive: true, force: true });
