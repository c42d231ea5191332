/**
 * The check every PDF passes before it joins a case: the renderer opens it and draws page 1 within a
 * budget, the PDF library counts its pages and reads its structure in the worker, a file whose
 * structure reads inconsistently must show the same text in both programs, and no page's drawing may
 * restore past its own start. The first failure ends the check with one plain sentence.
 */

import type { PDFDocumentLoadingTask, PDFDocumentProxy } from "pdfjs-dist";
import {
  FILE_TOO_LARGE_TO_PROCESS_MESSAGE,
  MAX_PDF_PAGES,
  PDF_RASTER_TIMEOUT_MS,
  assertPdfPageSize,
  formatLimit,
  previewScale,
  remainingBudget,
  withWallClockBudget,
} from "./limits";
import { PROCESSING_TIMEOUT_MESSAGE } from "./file-processing";
import { PDF_UNPACKS_TOO_FAR_MESSAGE } from "./pdf-bound";
import { PDF_ESCAPES_PAGE_MESSAGE, PDF_NOT_SAFE_MESSAGE, PDF_PASSWORD_MESSAGE, inspectPdfPageCount, pdfLibReading } from "./pdf-reading";

export { PDF_NOT_SAFE_MESSAGE };
import { loadPdfRenderer, openWithRenderer } from "./pdf-renderer";

export const PDF_PREVIEW_TIMEOUT_MESSAGE = "PDF preview took too long and was stopped. Try a simpler PDF.";
export const PDF_INCONSISTENT_PAGE_COUNT_MESSAGE = "That PDF has an inconsistent page count.";
export const PDF_READS_DIFFERENTLY_MESSAGE =
  "This PDF reads differently depending on the program that opens it, so it was not added: what Tessivane shows could differ from what it exports. Print it to PDF from another app, then import the printout.";
export const PDF_CHECK_TOO_LONG_MESSAGE =
  "This PDF took too long to check, so it was not added. Print it to PDF from another app, then import the printout.";
const PAGE_SIZE_MESSAGE = "That PDF has a page size too large to process safely.";

const COMPARE_BUDGET_MS = 90_000;
const SCAN_BUDGET_MS = 60_000;
const SCAN_BUDGET_PER_PAGE_MS = 250;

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
  PAGE_SIZE_MESSAGE,
  PROCESSING_TIMEOUT_MESSAGE,
  PDF_UNPACKS_TOO_FAR_MESSAGE,
]);

/** The sentence shown for a failure of the intake check. */
export function intakeFailureMessage(error: unknown): string {
  const message = typeof (error as Error)?.message === "string" ? (error as Error).message : String(error);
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

async function pageTexts(doc: PDFDocumentProxy): Promise<string[]> {
  const texts: string[] = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const content = await (await doc.getPage(n)).getTextContent();
    const joined = content.items.map((item) => ("str" in item ? item.str : "")).join(" ");
    texts.push(joined.replace(/\s+/g, " ").trim());
  }
  return texts;
}

/** Opens the library's re-save with the renderer and compares it with the first reading. */
async function compareReadings(first: PDFDocumentProxy, resaved: Uint8Array): Promise<void> {
  let task: PDFDocumentLoadingTask | null = null;
  const compare = async () => {
    task = await openWithRenderer(resaved);
    const second = await task.promise;
    if (second.numPages !== first.numPages) refuse(PDF_READS_DIFFERENTLY_MESSAGE);
    const [a, b] = [await pageTexts(first), await pageTexts(second)];
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) refuse(PDF_READS_DIFFERENTLY_MESSAGE);
  };
  try {
    await withWallClockBudget(compare, COMPARE_BUDGET_MS, () => void (task as PDFDocumentLoadingTask | null)?.destroy(), PDF_CHECK_TOO_LONG_MESSAGE);
  } finally {
    await (task as PDFDocumentLoadingTask | null)?.destroy();
  }
}

/** Fails when some page's drawing, annotations included, restores past its own start. */
async function scanOperatorLists(doc: PDFDocumentProxy, stop: () => void): Promise<void> {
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
  const budget = Math.max(SCAN_BUDGET_MS, SCAN_BUDGET_PER_PAGE_MS * doc.numPages);
  await withWallClockBudget(scan, budget, stop, PDF_CHECK_TOO_LONG_MESSAGE);
}

/** The PDF intake check: the file's bytes, its page count and a preview of page 1, or a refusal. */
export async function readPdfForIntake(file: { arrayBuffer(): Promise<ArrayBuffer> }): Promise<PdfIntakeResult> {
  let task: PDFDocumentLoadingTask | null = null;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const deadline = Date.now() + PDF_RASTER_TIMEOUT_MS;
    const opening = openWithRenderer(bytes).then((t) => {
      task = t;
      return t.promise;
    });
    const doc = await withWallClockBudget(
      opening,
      remainingBudget(deadline),
      () => void (task as PDFDocumentLoadingTask | null)?.destroy(),
      PDF_PREVIEW_TIMEOUT_MESSAGE,
    );
    if (doc.numPages > MAX_PDF_PAGES) refuse(tooManyPagesMessage(doc.numPages));
    let preview = "";
    try {
      preview = await drawFirstPage(doc, deadline);
    } catch (error) {
      if (error instanceof Error && error.message === PDF_PREVIEW_TIMEOUT_MESSAGE) void (task as PDFDocumentLoadingTask | null)?.destroy();
      throw error;
    }
    const libraryCount = await inspectPdfPageCount(bytes);
    if (libraryCount !== doc.numPages) refuse(PDF_INCONSISTENT_PAGE_COUNT_MESSAGE);
    const resaved = await pdfLibReading(bytes);
    if (resaved) await compareReadings(doc, resaved);
    await scanOperatorLists(doc, () => void (task as PDFDocumentLoadingTask | null)?.destroy());
    return { bytes, pageCount: doc.numPages, preview };
  } catch (error) {
    throw new Error(intakeFailureMessage(error));
  } finally {
    await (task as PDFDocumentLoadingTask | null)?.destroy();
  }
}
