/**
 * One measured stamping in a process of its own, so that its peak memory is its own. Modes:
 * "cover" (a cover-page record of every page), "mark" (a mark on every page), and "copy" (plain
 * pdf-lib copying of the same pages, the reference). Prints the page count and milliseconds.
 */

import { readFileSync } from "node:fs";
import { PDFDocument } from "pdf-lib";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import { buildStampPdfResult } from "../../web/engine/stamp-pdf";
import { markForKeptPages } from "../../web/engine/record-marks";
import { emptyStampFields } from "../../web/engine/records";

const [mode, path] = process.argv.slice(2) as ["cover" | "mark" | "copy", string];
const bytes = new Uint8Array(readFileSync(path));
const files = pdfFontFiles();
const fontBytes = { regular: new Uint8Array(files.regular), bold: new Uint8Array(files.bold) };
const started = performance.now();
try {
  let pages: number;
  if (mode === "copy") {
    const source = await PDFDocument.load(bytes, { updateMetadata: false });
    const target = await PDFDocument.create();
    for (const page of await target.copyPages(source, source.getPageIndices())) target.addPage(page);
    await target.save();
    pages = source.getPageCount();
  } else {
    const pageCount = (await PDFDocument.load(bytes, { updateMetadata: false })).getPageCount();
    const fields = { ...emptyStampFields("2026-04-08"), who: "Dana Whitfield", what: "Benchmark record" };
    const mark = mode === "mark" ? markForKeptPages("teal", {}, null, pageCount) : undefined;
    await buildStampPdfResult({
      id: "REC-2026-04-08-001",
      fields,
      source: { kind: "pdf", fileName: path.split("/").pop()!, pdf: { bytes, pageCount } },
      mark,
      fontBytes,
    });
    pages = pageCount;
  }
  console.log(JSON.stringify({ pages, ms: Math.round(performance.now() - started) }));
} catch (error) {
  console.log(JSON.stringify({ refused: (error as Error).message, ms: Math.round(performance.now() - started) }));
}
