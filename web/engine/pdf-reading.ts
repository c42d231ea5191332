/**
 * The PDF library's own reading of a file: its page count with every page's boxes size-checked, and
 * a check that its structure reads the same way front to back as through its cross-reference data.
 * Both run in the file-processing worker; called in the page they forward themselves there.
 */

import { EncryptedPDFError, ParseSpeeds, PDFDocument } from "pdf-lib";
import { assertPdfPageSize } from "./limits";
import { processFileTask, needsProcessingWorker } from "./file-processing";
import { installPdfLibAdjustments } from "./pdf-lib-adjustments";
import { parseRecordOf, readsConsistently } from "./pdf-parse-record";
import { firstPageWithEscapingGlyphs } from "./pdf-drawing-scan";

export const PDF_PASSWORD_MESSAGE = "That PDF is password-protected. Remove the password and try again.";
export const PDF_ESCAPES_PAGE_MESSAGE =
  "This PDF has drawing instructions that reach outside their own page, which could hide Tessivane's marks, so it was not added. Print it to PDF from another app, then import the printout.";

export { installPdfLibAdjustments };

/**
 * Loads a PDF with the library, bounded and tracked. Encrypted files are refused with the password
 * sentence: loading them anyway would copy streams that are still encrypted.
 */
export async function loadPdfForReading(bytes: Uint8Array): Promise<PDFDocument> {
  installPdfLibAdjustments();
  try {
    return await PDFDocument.load(bytes, { updateMetadata: false, parseSpeed: ParseSpeeds.Fastest });
  } catch (error) {
    // The library's own error class does not survive its compilation to ES5, so its text is tested.
    if (error instanceof EncryptedPDFError || /\bis encrypted\b/.test(String((error as Error)?.message))) {
      throw new Error(PDF_PASSWORD_MESSAGE);
    }
    throw error;
  }
}

async function countPages(bytes: Uint8Array): Promise<number> {
  const document = await loadPdfForReading(bytes);
  const pages = document.getPages();
  for (const page of pages) {
    for (const box of [page.getMediaBox(), page.getCropBox()]) assertPdfPageSize(box.width, box.height);
  }
  return pages.length;
}

async function readWithLibrary(bytes: Uint8Array): Promise<Uint8Array | null> {
  const document = await loadPdfForReading(bytes);
  if (firstPageWithEscapingGlyphs(document) !== null) throw new Error(PDF_ESCAPES_PAGE_MESSAGE);
  const record = parseRecordOf(document.context);
  if (record && readsConsistently(record)) return null;
  return document.save({ useObjectStreams: false, updateFieldAppearances: false });
}

/** The page count as the PDF library reads it; every page's media and crop box is size-checked. */
export function inspectPdfPageCount(bytes: Uint8Array): Promise<number> {
  if (needsProcessingWorker()) return processFileTask<number>("inspectPdfPageCount", [bytes]);
  return countPages(bytes);
}

/** The library's own re-save of the file when its structure reads inconsistently, else null. */
export function pdfLibReading(bytes: Uint8Array): Promise<Uint8Array | null> {
  if (needsProcessingWorker()) return processFileTask<Uint8Array | null>("pdfLibReading", [bytes]);
  return readWithLibrary(bytes);
}
