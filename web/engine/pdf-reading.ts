/**
 * The PDF library's own reading of a file: its page count with every page's boxes size-checked, and
 * a check that its structure reads the same way front to back as through its cross-reference data.
 * Both run in the file-processing worker; called in the page they forward themselves there.
 */

import { EncryptedPDFError, ParseSpeeds, PDFDocument } from "pdf-lib";
import { PDF_PAGE_TOO_LARGE_MESSAGE, assertPdfPageSize } from "./limits";
import { processFileTask, needsProcessingWorker } from "./file-processing";
import { PDF_UNPACKS_TOO_FAR_MESSAGE } from "./pdf-bound";
import { installPdfLibAdjustments } from "./pdf-lib-adjustments";
import { parseRecordOf, readsConsistently } from "./pdf-parse-record";
import { firstPageWithEscapingGlyphs } from "./pdf-drawing-scan";

export const PDF_PASSWORD_MESSAGE = "That PDF is password-protected. Remove the password and try again.";
export const PDF_ESCAPES_PAGE_MESSAGE =
  "This PDF has drawing instructions that reach outside their own page, which could hide Tessivane's marks, so it was not added. Print it to PDF from another app, then import the printout.";
export const PDF_NOT_SAFE_MESSAGE = "That PDF could not be opened safely.";

export { installPdfLibAdjustments };

/** The sentences reading a user's PDF can end with; anything else the library throws is worded. */
export const PDF_READING_SENTENCES: ReadonlySet<string> = new Set([
  PDF_PASSWORD_MESSAGE,
  PDF_UNPACKS_TOO_FAR_MESSAGE,
  PDF_PAGE_TOO_LARGE_MESSAGE,
  PDF_ESCAPES_PAGE_MESSAGE,
]);

/**
 * The failure to throw for an error met while working on a user's PDF: one whose text is one of
 * `passing` (or of the reading sentences) keeps it; anything else (the library running out of stack
 * on a page tree that refers to itself, or finding a value of the wrong kind) becomes `sentence`.
 */
export function wordPdfFailure(error: unknown, sentence: string, passing: Iterable<string> = []): Error {
  const message = (error as Error)?.message;
  if (error instanceof Error && (PDF_READING_SENTENCES.has(message) || new Set(passing).has(message))) return error;
  return new Error(sentence);
}

/** Runs work on a user's PDF, its failures worded by `wordPdfFailure`. */
export async function wordedPdfWork<T>(sentence: string, work: () => T | Promise<T>, passing: Iterable<string> = []): Promise<T> {
  try {
    return await work();
  } catch (error) {
    throw wordPdfFailure(error, sentence, passing);
  }
}

/**
 * Loads a PDF with the library, bounded and tracked, and reads its page tree once (the library keeps
 * it). Encrypted files are refused with the password sentence: loading them anyway would copy
 * streams that are still encrypted. A file whose structure or page tree cannot be read, or that
 * has no page, fails with `PDF_NOT_SAFE_MESSAGE`.
 */
export async function loadPdfForReading(bytes: Uint8Array): Promise<PDFDocument> {
  installPdfLibAdjustments();
  let document: PDFDocument;
  try {
    document = await PDFDocument.load(bytes, { updateMetadata: false, parseSpeed: ParseSpeeds.Fastest });
  } catch (error) {
    // The library's own error class does not survive its compilation to ES5, so its text is tested.
    if (error instanceof EncryptedPDFError || /\bis encrypted\b/.test(String((error as Error)?.message))) {
      throw new Error(PDF_PASSWORD_MESSAGE);
    }
    if ((error as Error)?.message === PDF_UNPACKS_TOO_FAR_MESSAGE) throw error;
    throw new Error(PDF_NOT_SAFE_MESSAGE);
  }
  // A tree whose kids cannot be read gives no pages rather than failing.
  const pages = await wordedPdfWork(PDF_NOT_SAFE_MESSAGE, () => document.getPageCount());
  if (pages < 1) throw new Error(PDF_NOT_SAFE_MESSAGE);
  return document;
}

function countPages(bytes: Uint8Array): Promise<number> {
  return wordedPdfWork(PDF_NOT_SAFE_MESSAGE, async () => {
    const pages = (await loadPdfForReading(bytes)).getPages();
    for (const page of pages) {
      for (const box of [page.getMediaBox(), page.getCropBox()]) assertPdfPageSize(box.width, box.height);
    }
    return pages.length;
  });
}

function readWithLibrary(bytes: Uint8Array): Promise<Uint8Array | null> {
  return wordedPdfWork(PDF_NOT_SAFE_MESSAGE, async () => {
    const document = await loadPdfForReading(bytes);
    if (firstPageWithEscapingGlyphs(document) !== null) throw new Error(PDF_ESCAPES_PAGE_MESSAGE);
    const record = parseRecordOf(document.context);
    if (record && readsConsistently(record)) return null;
    return document.save({ useObjectStreams: false, updateFieldAppearances: false });
  });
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
