/**
 * The two downloads of every record of a project: one ZIP of the stamped PDFs, and one PDF made
 * of an index of the records followed by their stamped pages. Both run where the page hands file
 * work to the file-processing worker, and in the page otherwise; they take bytes and give bytes.
 */

import { Zip, ZipPassThrough } from "fflate";
import { PDFDocument, rgb, StandardFonts, type PDFFont, type PDFPage } from "pdf-lib";

import { MAX_PROCESSING_DATA_BYTES } from "./file-processing";
import { embedFontSubset, fontFor } from "./pdf-fonts";
import { assertNoStrayPages, copySanitizedPages } from "./pdf-pages";
import { fieldZone, formatFieldWhen, type StampFields } from "./records";
import { describePageKeep, formatByteSize, type Fingerprint, type FontBytes } from "./stamp-pdf";
import type { PageKeep } from "./page-keep";

export const VISIT_NO_STAMPS_MESSAGE = "This visit has no stamps to export.";
export const VISIT_ZIP_TOO_LARGE_MESSAGE = "That ZIP is too large to build safely.";
export const VISIT_ZIP_CHUNK = 65_536;
export const VISIT_OUTPUT_LIMIT = MAX_PROCESSING_DATA_BYTES;

export interface VisitZipEntry {
  id: string;
  pdfBytes: Uint8Array;
}

// The fixed local date of every entry, so the same records give the same bytes in every zone.
const ENTRY_DATE = new Date(2000, 0, 1);

/** One stored entry per record, named by its identifier, fed in 64 KiB chunks, refused past 128 MiB. */
export async function buildVisitZip(entries: readonly VisitZipEntry[]): Promise<Uint8Array> {
  if (entries.length === 0) throw new Error(VISIT_NO_STAMPS_MESSAGE);
  const chunks: Uint8Array[] = [];
  let total = 0;
  let failure: Error | null = null;
  const zip = new Zip((error, chunk) => {
    if (error) failure ??= error;
    if (!chunk || failure) return;
    total += chunk.byteLength;
    if (total > VISIT_OUTPUT_LIMIT) failure = new Error(VISIT_ZIP_TOO_LARGE_MESSAGE);
    else chunks.push(chunk);
  });
  for (const entry of entries) {
    const file = new ZipPassThrough(`${entry.id}.pdf`);
    file.mtime = ENTRY_DATE;
    zip.add(file);
    const bytes = entry.pdfBytes;
    if (bytes.byteLength === 0) file.push(new Uint8Array(0), true);
    for (let at = 0; at < bytes.byteLength && !failure; at += VISIT_ZIP_CHUNK) {
      const end = Math.min(bytes.byteLength, at + VISIT_ZIP_CHUNK);
      file.push(bytes.subarray(at, end), end === bytes.byteLength);
    }
    if (failure) break;
  }
  if (!failure) zip.end();
  if (failure) throw failure;
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.byteLength;
  }
  return out;
}

export interface VisitIndexRecord {
  id: string;
  fields: StampFields;
  fingerprint?: Fingerprint;
  pageKeep?: PageKeep | null;
  pdfBytes?: Uint8Array;
}

const PAGE = { width: 612, height: 792 } as const;
const PAPER = rgb(245 / 255, 246 / 255, 247 / 255);
const NAVY = rgb(11 / 255, 45 / 255, 74 / 255);
const TEAL = rgb(47 / 255, 107 / 255, 115 / 255);
const TOP = 756;
const LINE_WIDTH = 540;

/** The text cut from its end until it, followed by "…", fits `width`; "…" alone when nothing does. */
export function fitLine(text: string, font: Pick<PDFFont, "widthOfTextAtSize">, size: number, width: number): string {
  if (font.widthOfTextAtSize(text, size) <= width) return text;
  const chars = [...text];
  // The widest prefix that fits, found by halving: a 200-character line takes eight measures.
  let lo = 0;
  let hi = chars.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (font.widthOfTextAtSize(`${chars.slice(0, mid).join("")}…`, size) <= width) lo = mid;
    else hi = mid - 1;
  }
  return `${chars.slice(0, lo).join("")}…`;
}

/** The lines under a record's identifier: label, two spaces, value. */
export function visitRecordLines(record: VisitIndexRecord): string[] {
  const f = record.fields;
  const lines = [
    `Who  ${f.who}`,
    `What  ${f.what}`,
    `Happened  ${formatFieldWhen(f.happenedOn, f.happenedTime, fieldZone(f, "happened"))}`,
    `Saved  ${formatFieldWhen(f.savedOn, f.savedTime, fieldZone(f, "saved"))}`,
  ];
  const print = record.fingerprint;
  if (print) {
    lines.push(`File  ${print.fileName} · ${formatByteSize(print.byteSize)}`);
    lines.push(`${print.algorithm}  ${print.hex}`);
  }
  if (record.pageKeep) lines.push(describePageKeep(record.pageKeep));
  return lines;
}

function newPage(document: PDFDocument): PDFPage {
  const page = document.addPage([PAGE.width, PAGE.height]);
  page.drawRectangle({ x: 0, y: 0, width: PAGE.width, height: PAGE.height, color: PAPER });
  return page;
}

/** The index pages, then every record's stamped pages in the same order. */
export async function buildVisitIndexPdf(records: readonly VisitIndexRecord[], fonts: FontBytes): Promise<Uint8Array> {
  if (records.length === 0) throw new Error(VISIT_NO_STAMPS_MESSAGE);
  const document = await PDFDocument.create();
  const regular = await embedFontSubset(document, fonts.regular);
  const bold = await embedFontSubset(document, fonts.bold);
  const mono = await document.embedFont(StandardFonts.CourierBold);
  const write = (page: PDFPage, text: string, x: number, y: number, size: number, font: PDFFont, color = NAVY) =>
    page.drawText(text, { x, y, size, font, color });

  let page = newPage(document);
  const heading = "CALVENMARK  THIS VISIT";
  write(page, heading, 36, TOP, 14, fontFor(heading, bold, regular));
  write(page, "Stamped records from this browser, in order.", 36, TOP - 18, 9, regular, TEAL);
  let y = TOP - 18 - 28;
  for (const record of records) {
    if (y < 140) {
      page = newPage(document);
      y = TOP;
    }
    write(page, fitLine(record.id, mono, 11, LINE_WIDTH), 36, y, 11, mono);
    y -= 14;
    for (const line of visitRecordLines(record)) {
      const font = line.startsWith("SHA-256") ? mono : fontFor(line, regular);
      write(page, fitLine(line, font, 8, LINE_WIDTH), 36, y, 8, font);
      y -= 11;
    }
    y -= 10;
  }
  for (const record of records) {
    const message = `${record.id} could not be added to this visit PDF. The stamped PDF could not be read.`;
    if (!record.pdfBytes) throw new Error(message);
    await copySanitizedPages(document, record.pdfBytes, null, message);
  }
  document.setTitle("Oskavel visit");
  assertNoStrayPages(document);
  return document.save();
}
