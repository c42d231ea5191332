/**
 * One measured step of the hearing-set benchmark in a process of its own, so that its peak memory
 * is its own. Modes:
 *   prepare <folder>  builds 30 exhibit PDFs of about 1 MiB from a corpus file (not measured);
 *   baseline <folder> loads the same code, fonts and exhibit list, and builds nothing;
 *   binder <folder>   builds the binder parts, reading one exhibit file at a time and writing
 *                     each part to disk as it is made;
 *   one-part <folder> builds the first part alone (the list and the exhibits it holds);
 *   pdf-lib <folder>  plain pdf-lib: the first part's exhibit files copied into one document,
 *                     saved once (the reference for the library's own memory);
 *   sheets <folder>   writes the exhibit list and the 30 tab sheets alone (the reference's share).
 * Prints one JSON line.
 */

import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument } from "pdf-lib";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import { buildExhibitPdf } from "../../web/engine/exhibit-pdf";
import {
  createHearingSetDocument,
  drawExhibitListPages,
  drawTabSheet,
  embedHearingSetFonts,
  listTexts,
  tabSheetTexts,
} from "../../web/builders/hearing-set-pdf";
import { buildHearingBinderParts } from "../../web/builders/hearing-set-binder";
import { exhibitListRows } from "../../web/builders/hearing-set-rows";
import { EMPTY_EXHIBIT_DRAFT, createExhibitAssignment } from "../../web/builders/exhibits";

const [mode, folder, extra] = process.argv.slice(2) as ["prepare" | "baseline" | "binder" | "one-part" | "pdf-lib" | "sheets", string, string?];
const COUNT = 30;
const files = pdfFontFiles();
const fontBytes = { regular: new Uint8Array(files.regular), bold: new Uint8Array(files.bold) };
const exhibits = Array.from({ length: COUNT }, (_, i) =>
  createExhibitAssignment({
    sourceId: "src-corpus",
    pageStart: 1,
    pageEnd: 14,
    draft: { ...EMPTY_EXHIBIT_DRAFT, designation: String(i + 1), party: "Plaintiff", caseName: "Whitfield v. Corran", caseNumber: "24-CV-0193", labelSize: "large" },
    now: "2026-04-08T12:00:00.000Z",
  }),
);
const rows = exhibitListRows(exhibits, [{ id: "src-corpus", fileName: "tracemonkey.pdf" }]);
const fileOf = (i: number) => join(folder, `Exhibit ${i + 1}.pdf`);
const list = { setName: "Benchmark hearing", version: 1, rows, caseName: "Whitfield v. Corran", caseNumber: "24-CV-0193", party: "Plaintiff", fontBytes };
const started = performance.now();

if (mode === "prepare") {
  const bytes = new Uint8Array(readFileSync(extra!));
  for (let i = 0; i < COUNT; i++) {
    const pdf = await buildExhibitPdf({
      source: { id: "src-corpus", fileName: "tracemonkey.pdf", pageCount: 14, printable: { kind: "pdf", fileName: "tracemonkey.pdf", origin: "pdf", pdf: { bytes, pageCount: 14 } } },
      assignment: exhibits[i]!,
    });
    writeFileSync(fileOf(i), pdf);
  }
  console.log(JSON.stringify({ files: COUNT, bytes: exhibits.reduce((n, _, i) => n + statSync(fileOf(i)).size, 0) }));
} else if (mode === "sheets") {
  const document = await createHearingSetDocument("Sheets", "Reference");
  const sheets = exhibits.map((e, i) => ({ row: rows[i]!, party: e.party, caseName: e.caseName, caseNumber: e.caseNumber }));
  const fonts = await embedHearingSetFonts(document, [...listTexts(list), ...sheets.flatMap(tabSheetTexts)], fontBytes);
  drawExhibitListPages(document, fonts, list);
  for (const sheet of sheets) drawTabSheet(document, fonts, sheet);
  const bytes = await document.save();
  writeFileSync(join(folder, "sheets.pdf"), bytes);
  console.log(JSON.stringify({ bytes: bytes.length }));
} else if (mode === "baseline") {
  console.log(JSON.stringify({ ms: Math.round(performance.now() - started), rows: rows.length }));
} else if (mode === "pdf-lib") {
  const count = Number(extra);
  const document = await PDFDocument.create();
  for (let i = 0; i < count; i++) {
    const source = await PDFDocument.load(readFileSync(fileOf(i)), { updateMetadata: false });
    for (const page of await document.copyPages(source, source.getPageIndices())) document.addPage(page);
  }
  const bytes = await document.save();
  console.log(JSON.stringify({ ms: Math.round(performance.now() - started), bytes: bytes.length }));
} else {
  // "one-part": the exhibits of the binder's first part, with room for all of them in one part.
  const count = mode === "one-part" ? Number(extra) : COUNT;
  const parts = await buildHearingBinderParts({
    ...list,
    versionFolder: "Exports/Hearing sets/Benchmark hearing/Version 1",
    maxPartBytes: mode === "one-part" ? 1024 * 1_048_576 : 25 * 1_048_576,
    exhibitItems: exhibits.slice(0, count).map((assignment, i) => ({
      assignment,
      row: rows[i]!,
      tabSheet: true,
      byteSize: statSync(fileOf(i)).size,
      pageCount: 14,
      readExhibitPdfBytes: async () => new Uint8Array(readFileSync(fileOf(i))),
    })),
    // Staged as it is made, as the export does, so no part's bytes stay in memory.
    onBinderPartBuilt: (part, bytes) => {
      const path = join(folder, part.fileName);
      writeFileSync(path, bytes);
      return path;
    },
  });
  console.log(
    JSON.stringify({
      ms: Math.round(performance.now() - started),
      parts: parts.map((p) => ({ name: p.fileName, bytes: p.byteSize, pages: p.pageCount, exhibits: p.exhibitDesignations.length })),
    }),
  );
}
