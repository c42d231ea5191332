/**
 * The PDF of one document exhibit: its pages copied from the document's printable copy (or from a
 * stamped copy carrying a record's marks), optionally with a production's Bates labels, and the
 * sticker on the first page or on every page. The pages are copied straight into the exhibit file
 * in one call and marked there, so the file is written once; fixed dates, producer and creator
 * make the same exhibit give the same bytes. In the page this forwards itself to the worker.
 */

import { type PDFDocument, type PDFFont, type PDFPage } from "pdf-lib";
import { needsProcessingWorker, processFileTask } from "./file-processing";
import { verifyRasterForEmbed } from "./images";
import type { StoredSource } from "./intake";
import { DOCUMENT_IMAGE_EMBED_TIMEOUT_MS, MAX_PDF_PAGES } from "./limits";
import { onPage, copyPagesSanitised } from "./page-refusals";
import { parsePageKeep } from "./page-keep";
import { PDF_UNPACKS_TOO_FAR_MESSAGE } from "./pdf-bound";
import { PDF_NOT_SAFE_MESSAGE } from "./pdf-intake";
import { assertNoStrayPages } from "./pdf-pages";
import { PDF_PASSWORD_MESSAGE, loadPdfForReading } from "./pdf-reading";
import type { RecordMarkColor, RecordMarkOffset, RecordMarkPlacement } from "./record-marks";
import { loadBundledFontBytes, type FontBytes } from "./stamp-pdf";
import {
  ExhibitError,
  createExhibitDocument,
  embedExhibitStickerFonts,
  exhibitLabelSizeOf,
  exhibitStickerTexts,
  stickCopiedPages,
  stickerNeedsWideFonts,
} from "./exhibit-sticker";

/** What of an exhibit assignment its PDF reads. */
export interface ExhibitPdfAssignment {
  designation: string;
  party: string;
  caseName: string;
  caseNumber: string;
  placement: RecordMarkPlacement;
  color: RecordMarkColor;
  pageStart: number;
  pageEnd: number;
  offsets?: Record<string, RecordMarkOffset>;
  labelEveryPage?: boolean;
  labelSize?: string;
}

export interface CarriedBatesPage {
  sourcePage: number;
  batesLabel: string;
}

export interface ExhibitPdfRequest {
  source: { id?: string; fileName: string; pageCount: number; printable?: StoredSource | null; original?: unknown };
  assignment: ExhibitPdfAssignment;
  carried?: {
    stampedPdf?: Uint8Array | object | null;
    bates?: { settings: unknown; pages: readonly CarriedBatesPage[] } | null;
  } | null;
  fontBytes?: FontBytes;
}

/** Draws one carried Bates label on a copied page (the Bates marks of productions). */
export type CopiedPageBatesMarker = (
  page: PDFPage,
  sourcePage: PDFPage,
  entry: { batesLabel: string; sourceId: string; sourcePage: number },
  outputPageNumber: number,
  settings: unknown,
  font: PDFFont,
) => void;

export const BATES_NOT_DRAWN_MESSAGE = "The production's Bates labels could not be drawn on this exhibit copy.";
export const NO_PRINTABLE_COPY_MESSAGE = "That file has no printable copy to label.";

const invalid = (message: string) => new ExhibitError("invalid", message);

async function loadCopy(bytes: Uint8Array): Promise<PDFDocument> {
  try {
    return await loadPdfForReading(bytes);
  } catch (error) {
    const message = (error as Error)?.message;
    throw new Error(message === PDF_PASSWORD_MESSAGE || message === PDF_UNPACKS_TOO_FAR_MESSAGE ? message : PDF_NOT_SAFE_MESSAGE);
  }
}

const rangeIndices = (start: number, end: number) => Array.from({ length: end - start + 1 }, (_, i) => start - 1 + i);

interface CopiedPages {
  pages: PDFPage[];
  /** The page each copy was made from (the copy itself for a drawn page). */
  from: PDFPage[];
}

async function copyExhibitPages(document: PDFDocument, request: ExhibitPdfRequest): Promise<CopiedPages> {
  const { source, assignment, carried } = request;
  const { pageStart, pageEnd } = assignment;
  const validRange = Number.isInteger(pageStart) && Number.isInteger(pageEnd) && pageStart >= 1 && pageEnd >= pageStart;
  const fileName = source.fileName;
  const pageOf = (index: number) => index + 1;

  if (carried?.stampedPdf) {
    if (!validRange) throw invalid("Enter a valid page range for the exhibit copy.");
    const stamped = await loadCopy(carried.stampedPdf as Uint8Array);
    if (pageEnd > stamped.getPageCount()) throw invalid("The stamped file does not have the exhibit's pages.");
    const indices = rangeIndices(pageStart, pageEnd);
    const pages = await copyPagesSanitised(document, stamped, indices, fileName, pageOf);
    return { pages, from: indices.map((i) => stamped.getPage(i)) };
  }

  const printable = source.printable;
  if (!printable || !(printable.pdf || printable.image)) throw invalid(NO_PRINTABLE_COPY_MESSAGE);
  if (!validRange) throw invalid("Enter a valid page range for the exhibit copy.");
  if (source.pageCount > MAX_PDF_PAGES) throw invalid("That file has too many pages to copy.");

  if (printable.kind === "pdf") {
    if (!printable.pdf) throw invalid(NO_PRINTABLE_COPY_MESSAGE);
    const keep = parsePageKeep(source.pageCount, String(pageStart), String(pageEnd));
    if (typeof keep === "string") throw invalid(keep);
    const copy = await loadCopy(printable.pdf.bytes as Uint8Array);
    const indices = rangeIndices(keep.start, keep.end);
    if (keep.end > copy.getPageCount()) throw new Error(PDF_NOT_SAFE_MESSAGE);
    const pages = await copyPagesSanitised(document, copy, indices, fileName, pageOf);
    return { pages, from: indices.map((i) => copy.getPage(i)) };
  }

  if (!printable.image) throw invalid(NO_PRINTABLE_COPY_MESSAGE);
  if (pageStart !== 1 || pageEnd !== 1) throw invalid("That image is one page.");
  const bytes = printable.image.bytes as Uint8Array;
  await verifyRasterForEmbed(bytes, printable.image.format, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS);
  const image = printable.image.format === "png" ? await document.embedPng(bytes) : await document.embedJpg(bytes);
  const page = document.addPage([612, 792]);
  // Never enlarged: a small picture stays at its own size in the middle of the page.
  const scale = Math.min(1, 540 / image.width, 720 / image.height);
  const width = image.width * scale;
  const height = image.height * scale;
  page.drawImage(image, { x: (612 - width) / 2, y: (792 - height) / 2, width, height });
  return { pages: [page], from: [page] };
}

function drawCarriedBates(
  copied: CopiedPages,
  request: ExhibitPdfRequest,
  courier: PDFFont,
  marker: CopiedPageBatesMarker | null,
): void {
  const bates = request.carried?.bates;
  if (!bates) return;
  const labels = new Map(bates.pages.map((page) => [page.sourcePage, page.batesLabel] as const));
  const { pageStart } = request.assignment;
  if (!copied.pages.some((_, i) => labels.get(pageStart + i))) return;
  if (!marker) throw new Error(BATES_NOT_DRAWN_MESSAGE);
  copied.pages.forEach((page, i) => {
    const sourcePage = pageStart + i;
    const batesLabel = labels.get(sourcePage);
    if (!batesLabel) return;
    onPage(request.source.fileName, sourcePage, () =>
      marker(page, copied.from[i] as PDFPage, { batesLabel, sourceId: request.source.id ?? "", sourcePage }, i + 1, bates.settings, courier),
    );
  });
}

/**
 * The exhibit's PDF, built here. The Bates marker draws carried production labels; it comes from
 * the builders, which sit above this layer.
 */
export async function makeExhibitPdf(
  request: ExhibitPdfRequest,
  marker: CopiedPageBatesMarker | null = null,
): Promise<Uint8Array> {
  const { assignment } = request;
  const texts = exhibitStickerTexts(assignment);
  const document = await createExhibitDocument(texts.heading);
  const fonts = await embedExhibitStickerFonts(document, texts, request.fontBytes);
  const copied = await copyExhibitPages(document, request);
  drawCarriedBates(copied, request, fonts.detail, marker);
  stickCopiedPages(copied.pages, fonts, {
    ...texts,
    placement: assignment.placement,
    color: assignment.color,
    offsets: assignment.offsets,
    pageStart: assignment.pageStart,
    everyPage: assignment.labelEveryPage === true,
    size: exhibitLabelSizeOf(assignment),
    fileName: request.source.fileName,
  });
  assertNoStrayPages(document);
  return document.save();
}

/** The exhibit's PDF bytes; in the page the work goes to the file-processing worker. */
export async function buildExhibitPdf(
  request: ExhibitPdfRequest,
  marker: CopiedPageBatesMarker | null = null,
): Promise<Uint8Array> {
  if (!needsProcessingWorker()) return makeExhibitPdf(request, marker);
  // The worker gets only what it reads: no original, no printable copy beside a stamped one, and
  // the served fonts only when the sticker's text needs them.
  const wide = stickerNeedsWideFonts(exhibitStickerTexts(request.assignment));
  const source = { ...request.source, original: null, ...(request.carried?.stampedPdf ? { printable: null } : {}) };
  const fontBytes = wide ? (request.fontBytes ?? (await loadBundledFontBytes())) : undefined;
  return processFileTask<Uint8Array>("buildExhibitPdf", [{ ...request, source, fontBytes }]);
}
