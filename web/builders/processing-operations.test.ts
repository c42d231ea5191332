import { PDFDocument, StandardFonts } from "pdf-lib";
import { describe, expect, it } from "vitest";
import type { ExhibitPdfRequest } from "@/engine";
import { DEFAULT_BATES_SETTINGS } from "./bates";
import { textPages, wordOn } from "./pdf-tools.test-support";
import { builderProcessingOperations } from "./processing-operations";

async function threePages(): Promise<Uint8Array> {
  const document = await PDFDocument.create();
  const font = await document.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= 3; n++) document.addPage([612, 792]).drawText(`Page ${n}`, { x: 60, y: 400, size: 14, font });
  return document.save();
}

describe("the builders' exhibit operation", () => {
  // The engine's own operation cannot draw production labels; the worker's table must use this one.
  it("draws the production's labels on an exhibit's copied pages", async () => {
    const bytes = await threePages();
    const request: ExhibitPdfRequest = {
      source: { id: "src-a", fileName: "lease.pdf", pageCount: 3, printable: { kind: "pdf", fileName: "lease.pdf", origin: "pdf", pdf: { bytes, pageCount: 3 } } },
      assignment: {
        designation: "12",
        party: "Plaintiff",
        caseName: "Whitfield v. Corran",
        caseNumber: "No. 24-CV-0193",
        placement: "top-right",
        color: "teal",
        pageStart: 2,
        pageEnd: 3,
      },
      carried: {
        bates: {
          settings: { ...DEFAULT_BATES_SETTINGS, prefix: "ABC " },
          pages: [
            { sourcePage: 2, batesLabel: "ABC 0002" },
            { sourcePage: 3, batesLabel: "ABC 0003" },
          ],
        },
      },
    };
    const pages = textPages(await builderProcessingOperations.buildExhibitPdf(request));
    expect(pages.map((page) => page.words.filter((w) => w.text === "Page").length)).toEqual([1, 1]);
    expect(pages.map((page) => page.words.filter((w) => /^000\d$/.test(w.text)).map((w) => w.text))).toEqual([["0002"], ["0003"]]);
    // The label sits in the band at the bottom.
    for (const page of pages) expect(wordOn(page, "ABC").yMin).toBeGreaterThan(page.height - 40);
  });
});
