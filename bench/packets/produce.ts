/**
 * One measured production in a process of its own, so that its peak memory is its own. Modes:
 * "ours" (a Bates production split by size, each part written to disk as it is built, as the desk
 * stages it), "pdf-lib" (plain pdf-lib: each file loaded once, its pages copied, a label drawn on
 * each, one save) and "qpdf" (qpdf --empty --pages, which draws no labels).
 * Usage: node produce.mjs <mode> <plan.json> <output folder>; prints pages, files and milliseconds.
 */

import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { ParseSpeeds, PDFDocument, StandardFonts, rgb } from "pdf-lib";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import { DEFAULT_BATES_SETTINGS, buildProductionExportArtifacts, type BuildSource, type Packet, type PacketItem } from "@/builders";

interface Plan {
  rows: { path: string; pages: number }[];
}

const [mode, planPath, outDir] = process.argv.slice(2) as ["ours" | "pdf-lib" | "qpdf", string, string];
const plan = JSON.parse(readFileSync(planPath, "utf8")) as Plan;
const label = (n: number) => `SMITH ${String(n).padStart(6, "0")}`;
const started = performance.now();
let files = 1;
const pages = plan.rows.reduce((n, row) => n + row.pages, 0);

if (mode === "qpdf") {
  const args = ["--empty", "--pages", ...plan.rows.flatMap((row) => [row.path, `1-${row.pages}`]), "--", join(outDir, "qpdf.pdf")];
  execFileSync("qpdf", args);
} else if (mode === "pdf-lib") {
  const out = await PDFDocument.create();
  const font = await out.embedFont(StandardFonts.Courier);
  const loaded = new Map<string, PDFDocument>();
  let n = 0;
  for (const row of plan.rows) {
    let source = loaded.get(row.path);
    if (!source) {
      source = await PDFDocument.load(readFileSync(row.path), { updateMetadata: false, parseSpeed: ParseSpeeds.Fastest });
      loaded.set(row.path, source);
    }
    const copies = await out.copyPages(source, Array.from({ length: row.pages }, (_, i) => i));
    for (const page of copies) {
      out.addPage(page);
      const text = label(++n);
      const x = page.getWidth() - 12 - font.widthOfTextAtSize(text, 10);
      page.drawText(text, { x, y: 12, size: 10, font, color: rgb(47 / 255, 107 / 255, 115 / 255) });
    }
  }
  writeFileSync(join(outDir, "pdf-lib.pdf"), await out.save());
} else {
  const files_ = pdfFontFiles();
  const fontBytes = { regular: new Uint8Array(files_.regular), bold: new Uint8Array(files_.bold) };
  const sources = new Map<string, BuildSource>();
  const items: PacketItem[] = plan.rows.map((row, i) => {
    let source = sources.get(row.path);
    if (!source) {
      const bytes = new Uint8Array(readFileSync(row.path));
      source = { id: `src-${sources.size}`, fileName: basename(row.path), pageCount: row.pages, printable: { kind: "pdf", pdf: { bytes, pageCount: row.pages } } };
      sources.set(row.path, source);
    }
    return { id: `row-${i}`, kind: "source-pages", sourceId: source.id, start: 1, end: row.pages };
  });
  const packet: Packet = {
    items,
    exportMode: "bates",
    workMode: "bates",
    indexPlacement: "none",
    splitMode: "by-size",
    bates: { ...DEFAULT_BATES_SETTINGS, prefix: "SMITH ", padDigits: 6 },
  };
  const built = await buildProductionExportArtifacts({
    packet,
    stamps: [],
    sources: [...sources.values()],
    fontBytes,
    projectName: "Benchmark",
    onPartBuilt: (part, bytes) => {
      const path = join(outDir, part.fileName);
      writeFileSync(path, bytes);
      return { path };
    },
  });
  files = built.parts.length;
}
console.log(JSON.stringify({ pages, files, ms: Math.round(performance.now() - started) }));
