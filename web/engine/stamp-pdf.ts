/**
 * The stamped-record PDF: a cover page stating the record followed by the photo or the sanitised
 * kept pages, or the file itself with record marks drawn on the chosen pages. The fingerprint is
 * the SHA-256 of an embedded copy written with fixed dates, so the same file and pages always give
 * the same fingerprint. Fonts go in as subsets: a whole font would add megabytes to every record.
 */

import fontkit from "@pdf-lib/fontkit";
import { PDFDocument, PDFFont, PDFPage, StandardFonts, degrees, rgb, type RGB } from "pdf-lib";
import { DOCUMENT_IMAGE_EMBED_TIMEOUT_MS, MAX_PDF_PAGES, assertPdfPageSize } from "./limits";
import { needsProcessingWorker, processFileTask } from "./file-processing";
import { IMAGE_HEADER_MISMATCH_ERROR, verifyRasterForEmbed, type RasterFormat } from "./images";
import { embedDocumentImageWithBudget } from "./image-embed";
import { PDF_NOT_SAFE_MESSAGE, loadPdfForReading, wordPdfFailure, wordedPdfWork } from "./pdf-reading";
import { PDF_PAGE_SENTENCES, assertNoStrayPages, copySanitizedPages, flattenAnnotationsUnder, sanitizePdfPage, sealPageForMarks, type Rect } from "./pdf-pages";
import { pageRotationDegrees, visualPageSize } from "./page-geometry";
import {
  markColorPdfPaint,
  markScale,
  offsetForPage,
  placementForPage,
  recordMarkBox,
  recordMarkOnPage,
  recordMarkPosition,
  recordMarkWhenLines,
  visiblePageBox,
  EMPTY_VISIBLE_AREA_MESSAGE,
  MARKED_IMAGE_FRAME,
  type PageBox,
  type RecordMark,
} from "./record-marks";
import { fieldZone, formatFieldWhen, type StampFields } from "./records";
import type { StoredSource } from "./intake";
import { sha256Hex } from "./sha256";
import type { PageKeep } from "./page-keep";
import { toWinAnsi } from "./win-ansi";

// What preparing a copied page for its marks may fail with, besides the reading sentences.
const MARKED_PAGE_SENTENCES = [...PDF_PAGE_SENTENCES, EMPTY_VISIBLE_AREA_MESSAGE];

export const REGULAR_FONT_URL = "/fonts/WenQuanYiMicroHei.ttf";
export const BOLD_FONT_URL = "/fonts/NotoSans-Bold.ttf";
export const FONTS_NOT_LOADED_MESSAGE = "The local PDF fonts could not be loaded.";
export const TOO_MANY_PAGES_MESSAGE = "That PDF has too many pages. Use 2,000 pages or fewer.";
export const NOTHING_TO_EMBED_MESSAGE = "That file has nothing to embed.";
export const LABEL_TOO_LONG_MESSAGE = "That label is too long to fit on the stamp.";
export const NO_FILE_TO_DOWNLOAD_MESSAGE = "That record has no file to download.";
export const NO_PAGE_STAMPED_MESSAGE = "No page of this file is stamped. Apply a oskavel first.";
export const EMBEDDED_COPY_DATE = new Date("2000-01-01T00:00:00Z");
export const EMBEDDED_COPY_PRODUCER = "Calvenmark Oskavel";

export interface Fingerprint {
  algorithm: "SHA-256";
  hex: string;
  fileName: string;
  byteSize: number;
}

export type EmbeddedPayload =
  | { kind: "image"; bytes: Uint8Array; format: RasterFormat; fingerprint: Fingerprint }
  | { kind: "pdf"; bytes: Uint8Array; pageCount: number; fingerprint: Fingerprint };


/** The part of a prepared source that stamping reads. */
export interface StampSource {
  kind: "pdf" | "image";
  fileName: string;
  origin?: string;
  pdf?: { bytes: Uint8Array; pageCount: number };
  image?: { bytes: Uint8Array; format: RasterFormat };
}

export interface AlsoStamped {
  id: string;
  fields: StampFields;
  mark: RecordMark;
}

export interface StampRequest {
  id: string;
  fields: StampFields;
  source: StampSource;
  pageKeep?: PageKeep | null;
  mark?: RecordMark | null;
  alsoStamped?: AlsoStamped[];
  payload?: EmbeddedPayload;
  fontBytes?: FontBytes;
}

export interface FontBytes {
  regular: Uint8Array;
  bold: Uint8Array;
}

// ---- Fonts, sizes, page ranges ------------------------------------------------------------------

let fontLoad: Promise<FontBytes> | null = null;

export function loadBundledFontBytes(): Promise<FontBytes> {
  fontLoad ??= (async () => {
    const read = async (url: string) => {
      const response = await fetch(url);
      if (!response.ok) throw new Error(FONTS_NOT_LOADED_MESSAGE);
      return new Uint8Array(await response.arrayBuffer());
    };
    try {
      const [regular, bold] = await Promise.all([read(REGULAR_FONT_URL), read(BOLD_FONT_URL)]);
      return { regular, bold };
    } catch {
      throw new Error(FONTS_NOT_LOADED_MESSAGE);
    }
  })();
  fontLoad.catch(() => (fontLoad = null));
  return fontLoad;
}

export function formatByteSize(n: number): string {
  return `${n.toLocaleString("en-US")} bytes`;
}

export function shortHex(hex: string): string {
  return hex.length <= 16 ? hex : `${hex.slice(0, 8)}…${hex.slice(-8)}`;
}

export function allPages(n: number): PageKeep {
  return { start: 1, end: n, total: n };
}

export function pageIndices(keep: PageKeep): number[] {
  return Array.from({ length: Math.max(0, keep.end - keep.start + 1) }, (_, i) => keep.start - 1 + i);
}


export function parsePreviewPage(text: string, total: number, fallback: number): number {
  if (total < 1 || !/^\d+$/.test(text.trim())) return fallback;
  return Math.min(Math.max(Number(text.trim()), 1), total);
}

export function describePageKeep(keep: PageKeep): string {
  if (keep.start === 1 && keep.end === keep.total)
    return keep.total === 1 ? "All 1 visual page kept." : `All ${keep.total} visual pages kept.`;
  if (keep.start === keep.end) return `Page ${keep.start} of ${keep.total} kept.`;
  return `Pages ${keep.start}–${keep.end} of ${keep.total} kept.`;
}

const PRINTED_FROM: Record<string, string> = {
  markdown: "Printed from that Markdown file.",
  text: "Printed from that text file.",
  docx: "Printed from that Word file.",
  email: "Printed from that email.",
};

export function describeSourceFollow(origin: string | undefined, keepText = ""): string {
  const printed = origin ? PRINTED_FROM[origin] : undefined;
  if (printed) return `${keepText ? `${keepText} ` : ""}${printed} Those pages will follow.`;
  return keepText ? `${keepText} Those pages follow. Active content removed.` : "The original visual pages follow. Active content removed.";
}

// ---- The embedded copy --------------------------------------------------------------------------

async function makeEmbeddedPayload(source: StampSource, keep?: PageKeep | null): Promise<EmbeddedPayload> {
  if (source.kind === "image" && source.image) {
    const { bytes, format } = source.image;
    await verifyRasterForEmbed(bytes, format, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS);
    const fingerprint: Fingerprint = { algorithm: "SHA-256", hex: await sha256Hex(bytes), fileName: source.fileName, byteSize: bytes.length };
    return { kind: "image", bytes, format, fingerprint };
  }
  if (source.kind === "pdf" && source.pdf) {
    const pdf = source.pdf;
    const { bytes, pageCount } = await wordedPdfWork(
      PDF_NOT_SAFE_MESSAGE,
      async () => {
        const original = await loadPdfForReading(pdf.bytes);
        const count = original.getPageCount();
        const indices = keep ? pageIndices(keep) : original.getPageIndices();
        for (const index of indices) {
          if (index < 0 || index >= count) throw new Error(PDF_NOT_SAFE_MESSAGE);
          const page = original.getPage(index);
          for (const box of [page.getMediaBox(), page.getCropBox()]) assertPdfPageSize(box.width, box.height);
          sanitizePdfPage(original, page);
        }
        const copy = await PDFDocument.create({ updateMetadata: false });
        copy.setCreationDate(EMBEDDED_COPY_DATE);
        copy.setModificationDate(EMBEDDED_COPY_DATE);
        copy.setProducer(EMBEDDED_COPY_PRODUCER);
        copy.setCreator(EMBEDDED_COPY_PRODUCER);
        for (const page of await copy.copyPages(original, indices)) copy.addPage(page);
        assertNoStrayPages(copy);
        return { bytes: await copy.save(), pageCount: indices.length };
      },
      PDF_PAGE_SENTENCES,
    );
    const fingerprint: Fingerprint = { algorithm: "SHA-256", hex: await sha256Hex(bytes), fileName: source.fileName, byteSize: bytes.length };
    return { kind: "pdf", bytes, pageCount, fingerprint };
  }
  throw new Error(NOTHING_TO_EMBED_MESSAGE);
}

export function prepareEmbeddedPayload(source: StampSource, keep?: PageKeep | null): Promise<EmbeddedPayload> {
  if (needsProcessingWorker()) return processFileTask<EmbeddedPayload>("prepareEmbeddedPayload", [source, keep ?? null]);
  return makeEmbeddedPayload(source, keep);
}

// ---- Drawing helpers ----------------------------------------------------------------------------

const colour = (c: readonly [number, number, number]): RGB => rgb(c[0] / 255, c[1] / 255, c[2] / 255);
const PAGE = colour([245, 246, 247]);
const NAVY = colour([11, 45, 74]);
const TEAL = colour([47, 107, 115]);
const WHITE = colour([255, 255, 255]);
const RULE = colour([196, 208, 214]);

interface Fonts {
  regular: PDFFont;
  bold: PDFFont;
  mono: PDFFont;
}

/** Removes characters from the end until the text with "…" fits ("…" alone when nothing does). */
function cutToWidth(text: string, width: number, font: PDFFont, size: number): string {
  if (font.widthOfTextAtSize(text, size) <= width) return text;
  const chars = [...text];
  while (chars.length && font.widthOfTextAtSize(chars.join("") + "…", size) > width) chars.pop();
  return chars.join("") + "…";
}

/** Lines broken at the last space that keeps a line within the width, else between characters. */
function wrapText(text: string, width: number, font: PDFFont, size: number): string[] {
  const lines: string[] = [];
  let rest = text;
  while (rest) {
    if (font.widthOfTextAtSize(rest, size) <= width) {
      lines.push(rest);
      break;
    }
    const chars = [...rest];
    let fit = 0;
    while (fit < chars.length && font.widthOfTextAtSize(chars.slice(0, fit + 1).join(""), size) <= width) fit++;
    fit = Math.max(1, fit);
    const head = chars.slice(0, fit + 1).join("");
    const space = head.lastIndexOf(" ");
    if (space > 0 && font.widthOfTextAtSize(head.slice(0, space), size) <= width) {
      lines.push(head.slice(0, space));
      rest = rest.slice(space + 1);
    } else {
      lines.push(chars.slice(0, fit).join(""));
      rest = chars.slice(fit).join("");
    }
  }
  return lines;
}

/** The first size from `start` down to 5 at which the text wraps into `maxLines`, or null. */
function fitText(text: string, width: number, maxLines: number, start: number, font: PDFFont): { size: number; lines: string[] } | null {
  const collapsed = text.replace(/\s+/g, " ").trim();
  for (let size = start; size >= 5; size -= 0.5) {
    const lines = wrapText(collapsed, width, font, size);
    if (lines.length <= maxLines) return { size, lines };
  }
  return null;
}

function whenOf(fields: StampFields, which: "happened" | "saved"): string {
  const date = which === "happened" ? fields.happenedOn : fields.savedOn;
  const time = which === "happened" ? fields.happenedTime : fields.savedTime;
  return formatFieldWhen(date, time ?? "", fieldZone(fields, which));
}

function drawCover(page: PDFPage, request: StampRequest, payload: EmbeddedPayload, keep: PageKeep | null, fonts: Fonts): void {
  const { regular, bold, mono } = fonts;
  page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: PAGE });
  page.drawRectangle({ x: 36, y: 726, width: 540, height: 30, color: NAVY });
  page.drawText("CALVENMARK  OSKAVEL", { x: 46, y: 736, size: 10, font: bold, color: WHITE });
  const id = toWinAnsi(request.id);
  page.drawText(id, { x: 566 - mono.widthOfTextAtSize(id, 10), y: 736, size: 10, font: mono, color: WHITE });
  page.drawRectangle({ x: 36, y: 506, width: 540, height: 220, color: WHITE });
  page.drawRectangle({ x: 36, y: 724, width: 540, height: 2, color: TEAL });
  page.drawRectangle({ x: 36, y: 506, width: 540, height: 1, color: RULE });
  const label = (text: string, x: number, y: number) => page.drawText(text, { x, y, size: 7, font: bold, color: TEAL });
  label("HAPPENED", 46, 698);
  page.drawText(cutToWidth(whenOf(request.fields, "happened"), 254, regular, 11), { x: 46, y: 682, size: 11, font: regular, color: NAVY });
  label("SAVED", 316, 698);
  page.drawText(cutToWidth(whenOf(request.fields, "saved"), 254, regular, 11), { x: 316, y: 682, size: 11, font: regular, color: NAVY });
  for (const [name, text, labelY, maxLines, start] of [
    ["WHO", request.fields.who, 653, 2, 9],
    ["WHAT", request.fields.what, 592, 3, 8],
  ] as const) {
    label(name, 46, labelY);
    const fitted = fitText(text, 520, maxLines, start, regular);
    if (!fitted) throw new Error(LABEL_TOO_LONG_MESSAGE);
    fitted.lines.forEach((line, n) =>
      page.drawText(line, { x: 46, y: labelY - (15 + n * (fitted.size + 3)), size: fitted.size, font: regular, color: NAVY }),
    );
  }
  label("FILE", 46, 544);
  const fp = payload.fingerprint;
  page.drawText(cutToWidth(`${fp.fileName} · ${formatByteSize(fp.byteSize)}`, 520, regular, 8), { x: 46, y: 532, size: 8, font: regular, color: NAVY });
  page.drawText(cutToWidth(`SHA-256 ${fp.hex}`, 520, mono, 6), { x: 46, y: 518, size: 6, font: mono, color: NAVY });
  const kept = keep ? describePageKeep(keep) : "Photo kept in full framing.";
  page.drawText(cutToWidth(kept, 520, regular, 7), { x: 46, y: 508, size: 7, font: regular, color: TEAL });
}

async function embedChecked(document: PDFDocument, payload: Extract<EmbeddedPayload, { kind: "image" }>) {
  const format = payload.format === "png" ? "png" : "jpg";
  const checked = await verifyRasterForEmbed(payload.bytes, payload.format, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS);
  const { image, width, height } = await embedDocumentImageWithBudget(document, payload.bytes, format, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS);
  if (checked.width !== width || checked.height !== height) {
    // A turned JPEG reports its header size turned; either way round agrees.
    if (!(checked.width === height && checked.height === width)) throw new Error(IMAGE_HEADER_MISMATCH_ERROR);
  }
  return { image, width, height };
}

function fitInto(width: number, height: number, box: Rect): Rect {
  const scale = Math.min(box.width / width, box.height / height);
  const w = width * scale;
  const h = height * scale;
  return { x: box.x + (box.width - w) / 2, y: box.y + (box.height - h) / 2, width: w, height: h };
}

interface MarkTarget {
  box: Rect;
  rotation: 0 | 90 | 180 | 270;
}

/** Draws one record's mark on a page box seen turned by `rotation`. */
function drawRecordMark(page: PDFPage, target: MarkTarget, record: { id: string; fields: StampFields; mark: RecordMark }, pageNumber: number, mono: PDFFont): void {
  const { box, rotation } = target;
  const visual = visualPageSize(box.width, box.height, rotation);
  const when = recordMarkWhenLines(record.fields);
  const lines = [record.id, `Happened ${when.happened}`, `Saved ${when.saved}`].map((line) => toWinAnsi(line).replace(/\n/g, " "));
  const scale = markScale(record.mark);
  const measure = (text: string, size: number) => mono.widthOfTextAtSize(text, size);
  const mb = recordMarkBox(visual.width, lines, measure, scale);
  const at = recordMarkPosition(mb.width, mb.height, visual.width, visual.height, placementForPage(record.mark, pageNumber), offsetForPage(record.mark, pageNumber));
  const toPage = (x: number, y: number) => {
    if (rotation === 90) return { x: box.x + box.width - y, y: box.y + x };
    if (rotation === 180) return { x: box.x + box.width - x, y: box.y + box.height - y };
    if (rotation === 270) return { x: box.x + y, y: box.y + box.height - x };
    return { x: box.x + x, y: box.y + y };
  };
  const corners = [toPage(at.x, at.y), toPage(at.x + mb.width, at.y + mb.height)];
  try {
    flattenAnnotationsUnder(page, [
      {
        x: Math.min(corners[0]!.x, corners[1]!.x),
        y: Math.min(corners[0]!.y, corners[1]!.y),
        width: Math.abs(corners[0]!.x - corners[1]!.x),
        height: Math.abs(corners[0]!.y - corners[1]!.y),
      },
    ]);
  } catch (error) {
    throw wordPdfFailure(error, PDF_NOT_SAFE_MESSAGE, MARKED_PAGE_SENTENCES);
  }
  const paint = markColorPdfPaint(record.mark.color);
  const ink = colour(paint.ink);
  const rotate = degrees(rotation);
  const outer = toPage(at.x, at.y);
  page.drawRectangle({ ...outer, width: mb.width, height: mb.height, rotate, color: colour(paint.fill), borderColor: ink, borderWidth: 1.15 });
  const inset = 2.2 * scale;
  const inner = toPage(at.x + inset, at.y + inset);
  page.drawRectangle({ ...inner, width: mb.width - 2 * inset, height: mb.height - 2 * inset, rotate, borderColor: ink, borderWidth: 0.55 });
  const top = at.y + mb.height;
  mb.lines.forEach((line, n) => {
    const x = at.x + (mb.width - mono.widthOfTextAtSize(line, mb.fontSize)) / 2;
    const y = top - mb.gap - mb.padding - mb.fontSize - n * (mb.fontSize + mb.lead);
    page.drawText(line, { ...toPage(x, y), size: mb.fontSize, font: mono, color: ink, rotate });
  });
}

// ---- Building ------------------------------------------------------------------------------------

async function buildResult(request: StampRequest): Promise<{ pdfBytes: Uint8Array; fingerprint: Fingerprint }> {
  const { source } = request;
  if (source.kind === "pdf" && source.pdf && source.pdf.pageCount > MAX_PDF_PAGES) throw new Error(TOO_MANY_PAGES_MESSAGE);
  const keep = source.kind === "pdf" ? (request.pageKeep ?? allPages(source.pdf?.pageCount ?? 0)) : null;
  const payload = request.payload ?? (await makeEmbeddedPayload(source, keep));
  const document = await PDFDocument.create();
  document.registerFontkit(fontkit);
  const mono = await document.embedFont(StandardFonts.CourierBold);
  // Marks are drawn in Courier-Bold alone, so only a cover page reads and cuts the font files.
  const coverFonts = async (): Promise<Fonts> => {
    const fontBytes = request.fontBytes ?? (await loadBundledFontBytes());
    return {
      regular: await document.embedFont(fontBytes.regular, { subset: true }),
      bold: await document.embedFont(fontBytes.bold, { subset: true }),
      mono,
    };
  };
  const records = request.mark ? [{ id: request.id, fields: request.fields, mark: request.mark }, ...(request.alsoStamped ?? [])] : [];

  if (request.mark) {
    if (payload.kind === "image") {
      const page = document.addPage([612, 792]);
      page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: WHITE });
      const { image, width, height } = await embedChecked(document, payload);
      const frame = fitInto(width, height, { x: 36, y: 36, ...MARKED_IMAGE_FRAME });
      page.drawImage(image, frame);
      for (const record of records) if (recordMarkOnPage(record, 1)) drawRecordMark(page, { box: frame, rotation: 0 }, record, 1, mono);
    } else {
      const pages = await copySanitizedPages(document, payload.bytes, null, PDF_NOT_SAFE_MESSAGE);
      const first = keep?.start ?? 1;
      pages.forEach((page, i) => {
        const pageNumber = first + i;
        const marked = records.filter((record) => recordMarkOnPage(record, pageNumber));
        if (!marked.length) return;
        let box: PageBox;
        let rotation: ReturnType<typeof pageRotationDegrees>;
        try {
          box = visiblePageBox(page);
          rotation = pageRotationDegrees(page.getRotation().angle);
          sealPageForMarks(page);
        } catch (error) {
          throw wordPdfFailure(error, PDF_NOT_SAFE_MESSAGE, MARKED_PAGE_SENTENCES);
        }
        for (const record of marked) drawRecordMark(page, { box, rotation }, record, pageNumber, mono);
      });
    }
  } else {
    const fonts = await coverFonts();
    const cover = document.addPage([612, 792]);
    drawCover(cover, request, payload, keep, fonts);
    if (payload.kind === "image") {
      const { image, width, height } = await embedChecked(document, payload);
      cover.drawImage(image, fitInto(width, height, { x: 36, y: 36, width: 540, height: 456 }));
    } else {
      cover.drawText("SOURCE PAGES", { x: 36, y: 470, size: 7, font: fonts.bold, color: TEAL });
      const follow = describeSourceFollow(source.origin, keep ? describePageKeep(keep) : "").replace("will follow", "follow");
      let fitted = fitText(follow, 540, 3, 11, fonts.regular);
      if (!fitted) {
        const lines = wrapText(follow.replace(/\s+/g, " ").trim(), 540, fonts.regular, 5).slice(0, 3);
        lines[2] = cutToWidth(`${lines[2]}…`, 540, fonts.regular, 5);
        fitted = { size: 5, lines };
      }
      fitted.lines.forEach((line, n) =>
        cover.drawText(line, { x: 36, y: 470 - (18 + 14 * n), size: fitted.size, font: fonts.regular, color: NAVY }),
      );
      await copySanitizedPages(document, payload.bytes, null, PDF_NOT_SAFE_MESSAGE);
    }
  }
  document.setTitle(request.id);
  assertNoStrayPages(document);
  // The copied pages are the user's objects: writing them out can meet what reading them did not.
  const pdfBytes = await wordedPdfWork(PDF_NOT_SAFE_MESSAGE, () => document.save());
  return { pdfBytes, fingerprint: payload.fingerprint };
}

export function buildStampPdfResult(request: StampRequest): Promise<{ pdfBytes: Uint8Array; fingerprint: Fingerprint }> {
  if (needsProcessingWorker()) return processFileTask("buildStampPdfResult", [request]);
  return buildResult(request);
}

export async function buildStampPdf(request: StampRequest): Promise<Uint8Array> {
  return (await buildStampPdfResult(request)).pdfBytes;
}

/** A stamped record as a project keeps it; byte fields are read back before stamping code sees them. */
export interface StampRecord {
  id: string;
  fields: StampFields;
  sourceName?: string;
  kind?: "pdf" | "image";
  createdAtIso?: string;
  pdfBytes?: Uint8Array;
  fingerprint?: Fingerprint;
  pageKeep?: PageKeep | null;
  mark?: RecordMark | null;
  sourcePayload?: Partial<StoredSource>;
  sourceId?: string;
}

export async function stampDownloadBytes(record: StampRecord, fontBytes?: FontBytes, records: readonly StampRecord[] = []): Promise<Uint8Array> {
  if (!record.mark) {
    if (!record.pdfBytes) throw new Error(NO_FILE_TO_DOWNLOAD_MESSAGE);
    return record.pdfBytes;
  }
  // Held bytes that are case file handles are read back by the worker's argument resolver.
  const payload = record.sourcePayload;
  const fileName = payload?.fileName ?? record.sourceName ?? "";
  const source: StampSource | null = payload?.pdf
    ? { kind: "pdf", fileName, origin: payload.origin, pdf: { bytes: payload.pdf.bytes as Uint8Array, pageCount: payload.pdf.pageCount } }
    : payload?.image
      ? { kind: "image", fileName, image: { bytes: payload.image.bytes as Uint8Array, format: payload.image.format } }
      : null;
  if (!source) throw new Error(NO_FILE_TO_DOWNLOAD_MESSAGE);
  const alsoStamped = records
    .filter((other) => other.id !== record.id && other.mark)
    .map((other) => ({ id: other.id, fields: other.fields, mark: other.mark! }));
  return buildStampPdf({ id: record.id, fields: record.fields, source, pageKeep: record.pageKeep, mark: record.mark, alsoStamped, fontBytes });
}

export async function stampedFileBytes(record: StampRecord, records: readonly StampRecord[], fontBytes?: FontBytes): Promise<Uint8Array> {
  const others = records.filter((other) => other.id !== record.id && record.sourceId !== undefined && other.sourceId === record.sourceId);
  const counts = (r: StampRecord) => !r.mark || Object.keys(r.mark.pages ?? {}).length > 0;
  if (!counts(record) && !others.some(counts)) throw new Error(NO_PAGE_STAMPED_MESSAGE);
  return stampDownloadBytes(record, fontBytes, others);
}
