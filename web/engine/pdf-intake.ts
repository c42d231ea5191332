/**
 * The check every PDF passes before it joins a case: the renderer opens it and draws page 1 within a
 * budget, the PDF library counts its pages and reads its structure in the worker, a file whose
 * structure reads inconsistently must show the same text in both programs, and no page's drawing may
 * restore past its own start. The first failure ends the check with one plain sentence.
 */

import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import {
  FILE_TOO_LARGE_TO_PROCESS_MESSAGE,
  MAX_PDF_PAGES,
  PDF_PAGE_TOO_LARGE_MESSAGE,
  PDF_RASTER_TIMEOUT_MS,
  assertPdfPageSize,
  formatLimit,
  previewScale,
  remainingBudget,
  withWallClockBudget,
} from "./limits";
import { PROCESSING_TIMEOUT_MESSAGE } from "./file-processing";
import { errorText } from "./guards";
import { PDF_UNPACKS_TOO_FAR_MESSAGE } from "./pdf-bound";
import { PDF_ESCAPES_PAGE_MESSAGE, PDF_NOT_SAFE_MESSAGE, PDF_PASSWORD_MESSAGE, inspectPdfPageCount, pdfLibReading } from "./pdf-reading";
import { RENDERER_RELEASE_MS, loadPdfRenderer, openRendererDocument, type RendererDocument } from "./pdf-renderer";

export { PDF_NOT_SAFE_MESSAGE };

export const PDF_PREVIEW_TIMEOUT_MESSAGE = "PDF preview took too long and was stopped. Try a simpler PDF.";
export const PDF_INCONSISTENT_PAGE_COUNT_MESSAGE = "That PDF has an inconsistent page count.";
export const PDF_READS_DIFFERENTLY_MESSAGE =
  "This PDF reads differently depending on the program that opens it, so it was not added: what Tessivane shows could differ from what it exports. Print it to PDF from another app, then import the printout.";
export const PDF_CHECK_TOO_LONG_MESSAGE =
  "This PDF took too long to check, so it was not added. Print it to PDF from another app, then import the printout.";

/** The check's time budgets, in milliseconds. */
export interface PdfCheckBudgets {
  /** Opening the file and drawing page 1, together. */
  previewMs: number;
  /** Opening the library's re-save and comparing the two readings. */
  compareMs: number;
  /** The drawing scan takes the larger of this and `scanPerPageMs` for each page. */
  scanMs: number;
  scanPerPageMs: number;
  /** How long releasing a renderer document waits for the renderer. */
  releaseMs: number;
}

export const PDF_CHECK_BUDGETS: Readonly<PdfCheckBudgets> = {
  previewMs: PDF_RASTER_TIMEOUT_MS,
  compareMs: 90_000,
  scanMs: 60_000,
  scanPerPageMs: 250,
  releaseMs: RENDERER_RELEASE_MS,
};

export function tooManyPagesMessage(pages: number): string {
  return `That PDF has ${formatLimit(pages)} pages. Use a PDF with ${formatLimit(MAX_PDF_PAGES)} pages or fewer.`;
}

export interface PdfIntakeResult {
  bytes: Uint8Array;
  pageCount: number;
  /** A PNG data address of page 1, or empty when no drawing context could be had. */
  preview: string;
}

/** A refusal whose sentence is already the one to show. */
class Refusal extends Error {}

function refuse(message: string): never {
  throw new Refusal(message);
}

const PASSING_MESSAGES = new Set([
  PDF_PREVIEW_TIMEOUT_MESSAGE,
  PDF_INCONSISTENT_PAGE_COUNT_MESSAGE,
  PDF_READS_DIFFERENTLY_MESSAGE,
  PDF_CHECK_TOO_LONG_MESSAGE,
  PDF_ESCAPES_PAGE_MESSAGE,
  PDF_PASSWORD_MESSAGE,
  PDF_PAGE_TOO_LARGE_MESSAGE,
  PROCESSING_TIMEOUT_MESSAGE,
  PDF_UNPACKS_TOO_FAR_MESSAGE,
]);

/** The sentence shown for a failure of the intake check. */
export function intakeFailureMessage(error: unknown): string {
  const message = errorText(error);
  if (error instanceof Refusal || PASSING_MESSAGES.has(message)) return message;
  if (message.includes("too much file data")) return FILE_TOO_LARGE_TO_PROCESS_MESSAGE;
  if (/password|encrypt/i.test(message)) return PDF_PASSWORD_MESSAGE;
  return PDF_NOT_SAFE_MESSAGE;
}

function makeCanvas(width: number, height: number): HTMLCanvasElement | null {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

async function drawFirstPage(doc: PDFDocumentProxy, deadline: number): Promise<string> {
  const page = await withWallClockBudget(doc.getPage(1), remainingBudget(deadline), () => {}, PDF_PREVIEW_TIMEOUT_MESSAGE);
  const size = page.getViewport({ scale: 1 });
  assertPdfPageSize(size.width, size.height);
  const viewport = page.getViewport({ scale: previewScale(size.width, size.height) });
  const canvas = makeCanvas(Math.max(1, Math.ceil(viewport.width)), Math.max(1, Math.ceil(viewport.height)));
  const context = canvas?.getContext("2d");
  if (!canvas || !context) return "";
  const task = page.render({ canvas, canvasContext: context, viewport });
  await withWallClockBudget(task.promise, remainingBudget(deadline), () => task.cancel(), PDF_PREVIEW_TIMEOUT_MESSAGE);
  return canvas.toDataURL("image/png");
}

type TextContent = Awaited<ReturnType<PDFPageProxy["getTextContent"]>>;

/** A page's text items joined with single spaces, runs of white space collapsed, trimmed. */
async function pageText(page: PDFPageProxy): Promise<string> {
  // Read through the stream's reader: the program's web view cannot iterate a stream with for-await,
  // which the renderer's own getTextContent does.
  const reader = (page.streamTextContent() as ReadableStream<TextContent>).getReader();
  const parts: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const item of value.items) parts.push("str" in item ? item.str : "");
  }
  return parts.join(" ").replace(/\s+/g, " ").trim();
}

async function pageTexts(doc: PDFDocumentProxy): Promise<string[]> {
  const texts: string[] = [];
  for (let n = 1; n <= doc.numPages; n++) texts.push(await pageText(await doc.getPage(n)));
  return texts;
}

/** Opens the library's re-save with the renderer and compares it with the first reading. */
async function compareReadings(first: PDFDocumentProxy, second: Promise<RendererDocument>, budgets: PdfCheckBudgets): Promise<void> {
  const compare = async () => {
    const resaved = await (await second).loading.promise;
    if (resaved.numPages !== first.numPages) refuse(PDF_READS_DIFFERENTLY_MESSAGE);
    const [a, b] = [await pageTexts(first), await pageTexts(resaved)];
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) refuse(PDF_READS_DIFFERENTLY_MESSAGE);
  };
  await withWallClockBudget(compare, budgets.compareMs, () => void release(second, budgets.releaseMs), PDF_CHECK_TOO_LONG_MESSAGE);
}

/** Fails when some page's drawing, annotations included, restores past its own start. */
async function scanOperatorLists(doc: PDFDocumentProxy, budgets: PdfCheckBudgets, stop: () => void): Promise<void> {
  const lib = await loadPdfRenderer();
  const { OPS, AnnotationMode } = lib;
  const up = new Set<number>([OPS.save, OPS.paintFormXObjectBegin, OPS.beginGroup, OPS.beginAnnotation]);
  const down = new Set<number>([OPS.restore, OPS.paintFormXObjectEnd, OPS.endGroup, OPS.endAnnotation]);
  const scan = async () => {
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const list = await page.getOperatorList({ annotationMode: AnnotationMode.ENABLE });
      let depth = 0;
      for (const fn of list.fnArray) {
        if (up.has(fn)) depth++;
        else if (down.has(fn) && --depth < 0) refuse(PDF_ESCAPES_PAGE_MESSAGE);
      }
      page.cleanup();
    }
  };
  const budget = Math.max(budgets.scanMs, budgets.scanPerPageMs * doc.numPages);
  await withWallClockBudget(scan, budget, stop, PDF_CHECK_TOO_LONG_MESSAGE);
}

function release(document: Promise<RendererDocument>, waitMs: number): Promise<void> {
  return document.then(
    (rendered) => rendered.release(waitMs),
    () => undefined,
  );
}

/**
 * The PDF intake check: the file's bytes, its page count and a preview of page 1, or a refusal.
 * Every renderer document it opens is released when it ends, each waiting a bounded time for the
 * renderer, so the check settles within its budgets whatever the renderer does.
 */
export async function readPdfForIntake(
  file: { arrayBuffer(): Promise<ArrayBuffer> },
  budgets: PdfCheckBudgets = PDF_CHECK_BUDGETS,
): Promise<PdfIntakeResult> {
  const opened: Promise<RendererDocument>[] = [];
  const open = (bytes: Uint8Array) => {
    const document = openRendererDocument(bytes);
    opened.push(document);
    return document;
  };
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const deadline = Date.now() + budgets.previewMs;
    const first = open(bytes);
    const stopFirst = () => void release(first, budgets.releaseMs);
    const doc = await withWallClockBudget(
      first.then((rendered) => rendered.loading.promise),
      remainingBudget(deadline),
      stopFirst,
      PDF_PREVIEW_TIMEOUT_MESSAGE,
    );
    if (doc.numPages > MAX_PDF_PAGES) refuse(tooManyPagesMessage(doc.numPages));
    let preview = "";
    try {
      preview = await drawFirstPage(doc, deadline);
    } catch (error) {
      if (error instanceof Error && error.message === PDF_PREVIEW_TIMEOUT_MESSAGE) stopFirst();
      throw error;
    }
    const libraryCount = await inspectPdfPageCount(bytes);
    if (libraryCount !== doc.numPages) refuse(PDF_INCONSISTENT_PAGE_COUNT_MESSAGE);
    const resaved = await pdfLibReading(bytes);
    // The re-save's document stays open until the scan is done: in a realm whose documents share the
    // renderer's worker (Node's), destroying it first left the first document's image decoders
    // waiting for an answer from the destroyed one, and the scan never answered.
    if (resaved) await compareReadings(doc, open(resaved), budgets);
    await scanOperatorLists(doc, budgets, stopFirst);
    return { bytes, pageCount: doc.numPages, preview };
  } catch (error) {
    throw new Error(intakeFailureMessage(error));
  } finally {
    await Promise.all(opened.map((document) => release(document, budgets.releaseMs)));
  }
}
