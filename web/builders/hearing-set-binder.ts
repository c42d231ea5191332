/**
 * The binder of a hearing set (the exhibit list, then each exhibit's tab sheet and pages) in parts
 * under a size limit, and the exhibit files themselves, cut into slices when one is too large.
 * Exhibit files are read one at a time and dropped once copied, so a part never holds more than
 * itself and the file being copied; each file's pages go in with one copy call, so resources they
 * share are written once. Fonts go in as subsets.
 */

import type { PDFDocument, PDFPage } from "pdf-lib";
import {
  ExhibitError,
  assertNoStrayPages,
  copyPagesSanitised,
  createExhibitDocument,
  embedExhibitStickerFonts,
  exhibitLabelSizeOf,
  exhibitStickerTexts,
  loadPdfForReading,
  sha256Hex,
  stickCopiedPages,
  type ExhibitStickerFonts,
  type FontBytes,
} from "@/engine";
import type { ExhibitAssignment } from "./exhibits";
import {
  binderTitle,
  createHearingSetDocument,
  drawExhibitListPages,
  drawTabSheet,
  embedHearingSetFonts,
  listTexts,
  tabSheetTexts,
  type ExhibitListInput,
} from "./hearing-set-pdf";
import type { ExhibitListRow } from "./hearing-set-rows";
import type { ProductionPageMapRow, ProductionPart, ProductionRevision } from "./production-revisions";

export const DEFAULT_HEARING_PART_BYTES = 26_214_400;
const BINDER_SUBJECT = "Organizational hearing binder for this project.";

/** The part limit L: the set's limit when at least 1,024 bytes, else 25 MiB. */
export function hearingPartLimit(maxPartBytes: number | undefined): number {
  return typeof maxPartBytes === "number" && maxPartBytes >= 1024 ? Math.floor(maxPartBytes) : DEFAULT_HEARING_PART_BYTES;
}

/** The exhibit-file limit F: the part limit less room for the binder's own pages. */
export function exhibitFileLimit(partLimit: number): number {
  return partLimit - Math.min(524_288, Math.floor(0.25 * partLimit));
}

const shrunk = (n: number, bytes: number, limit: number) => Math.max(1, Math.min(n - 1, Math.floor((n * 0.85 * limit) / bytes)));

// ---- Binder parts ------------------------------------------------------------------------------------

export interface BinderExhibitItem {
  assignment: ExhibitAssignment;
  row: ExhibitListRow;
  /** True for an exhibit's first file. */
  tabSheet: boolean;
  byteSize: number;
  pageCount: number;
  /** The file's name in refusals. */
  fileName?: string;
  readExhibitPdfBytes(): Promise<Uint8Array>;
}

export interface BinderPart {
  partNumber: number;
  fileName: string;
  filePath: string;
  pageCount: number;
  byteSize: number;
  pdfSha256: string;
  includesExhibitList: boolean;
  exhibitDesignations: string[];
  pdfBytes: unknown;
}

export interface HearingBinderInput extends ExhibitListInput {
  versionFolder: string;
  exhibitItems: readonly BinderExhibitItem[];
  maxPartBytes?: number;
  /** Called with each part as it is made; its answer is kept as the part's bytes (staging). */
  onBinderPartBuilt?: (part: Omit<BinderPart, "pdfBytes">, bytes: Uint8Array) => unknown | Promise<unknown>;
}

function binderTexts(input: HearingBinderInput): string[] {
  const sheets = input.exhibitItems.flatMap((item) =>
    tabSheetTexts({ row: item.row, party: item.assignment.party, caseName: item.assignment.caseName, caseNumber: item.assignment.caseNumber }),
  );
  return [...listTexts(input), ...sheets];
}

async function buildBinderPart(
  input: HearingBinderInput,
  items: readonly BinderExhibitItem[],
  withList: boolean,
): Promise<{ bytes: Uint8Array; pageCount: number }> {
  const document = await createHearingSetDocument(binderTitle(input.setName), BINDER_SUBJECT);
  const fonts = await embedHearingSetFonts(document, binderTexts(input), input.fontBytes);
  if (withList) drawExhibitListPages(document, fonts, input);
  for (const item of items) {
    if (item.tabSheet) {
      const { assignment } = item;
      drawTabSheet(document, fonts, { row: item.row, party: assignment.party, caseName: assignment.caseName, caseNumber: assignment.caseNumber, sample: input.sample });
    }
    const fileName = item.fileName ?? `Exhibit ${item.assignment.designation}.pdf`;
    const source = await loadPdfForReading(await item.readExhibitPdfBytes());
    await copyPagesSanitised(document, source, source.getPageIndices(), fileName);
  }
  assertNoStrayPages(document);
  const pageCount = document.getPageCount();
  return { bytes: await document.save(), pageCount };
}

const uniqueDesignations = (items: readonly BinderExhibitItem[]) => [...new Set(items.map((item) => item.assignment.designation))];

/** The binder in parts of at most the limit, each handed to `onBinderPartBuilt` as it is made. */
export async function buildHearingBinderParts(input: HearingBinderInput): Promise<BinderPart[]> {
  const limit = hearingPartLimit(input.maxPartBytes);
  const items = input.exhibitItems;
  const parts: BinderPart[] = [];
  const record = async (built: { bytes: Uint8Array; pageCount: number }, placed: readonly BinderExhibitItem[], withList: boolean, only: boolean) => {
    const partNumber = parts.length + 1;
    const fileName = only ? "Binder.pdf" : `Binder Part ${String(partNumber).padStart(2, "0")}.pdf`;
    const part = {
      partNumber,
      fileName,
      filePath: `${input.versionFolder}/${fileName}`,
      pageCount: built.pageCount,
      byteSize: built.bytes.length,
      pdfSha256: await sha256Hex(built.bytes),
      includesExhibitList: withList,
      exhibitDesignations: uniqueDesignations(placed),
    };
    const kept = input.onBinderPartBuilt ? await input.onBinderPartBuilt(part, built.bytes) : undefined;
    parts.push({ ...part, pdfBytes: kept ?? built.bytes });
  };

  if (items.length === 0) {
    await record(await buildBinderPart(input, [], true), [], true, true);
    return parts;
  }
  let next = 0;
  while (next < items.length) {
    const withList = parts.length === 0;
    let estimate = withList ? 18_000 + 180 * input.rows.length : 12_000;
    let n = 0;
    while (next + n < items.length && (n === 0 || estimate + items[next + n]!.byteSize + 3_500 <= 0.92 * limit)) {
      estimate += items[next + n]!.byteSize + 3_500;
      n++;
    }
    let built = await buildBinderPart(input, items.slice(next, next + n), withList);
    while (built.bytes.length > limit && n > 1) {
      n = shrunk(n, built.bytes.length, limit);
      built = await buildBinderPart(input, items.slice(next, next + n), withList);
    }
    if (withList && built.bytes.length > limit) {
      // One exhibit file is too much beside the list: the list becomes a part of its own.
      const listOnly = await buildBinderPart(input, [], true);
      if (listOnly.bytes.length <= limit) {
        await record(listOnly, [], true, false);
        continue;
      }
    }
    const placed = items.slice(next, next + n);
    next += n;
    await record(built, placed, withList, withList && next === items.length);
  }
  return parts;
}

// ---- Exhibit files -----------------------------------------------------------------------------------

export interface ExhibitFilePart {
  partNumber: number;
  bytes: Uint8Array;
  pageCount: number;
}

export type ExhibitFileHandler<T> = (part: ExhibitFilePart, whole: boolean) => T | Promise<T>;

/**
 * Pages in slices whose estimated size stays within 0.9 × the limit; a built slice over the limit
 * is cut and built again. `build` makes one slice's bytes from its page indices.
 */
async function sliced<T>(
  pageBytes: readonly number[],
  limit: number,
  build: (indices: number[], first: boolean) => Promise<{ bytes: Uint8Array; pageCount: number }>,
  onPart: ExhibitFileHandler<T>,
): Promise<T[]> {
  const out: T[] = [];
  let next = 0;
  while (next < pageBytes.length) {
    let estimate = 4_000;
    let n = 0;
    while (next + n < pageBytes.length && (n === 0 || estimate + pageBytes[next + n]! <= 0.9 * limit)) {
      estimate += pageBytes[next + n]!;
      n++;
    }
    const indices = (count: number) => Array.from({ length: count }, (_, i) => next + i);
    let built = await build(indices(n), next === 0);
    while (built.bytes.length > limit && n > 1) {
      n = shrunk(n, built.bytes.length, limit);
      built = await build(indices(n), next === 0);
    }
    const whole = next === 0 && n === pageBytes.length;
    next += n;
    out.push(await onPart({ partNumber: out.length + 1, ...built }, whole));
  }
  return out;
}

/** A document exhibit's file, or its slices when it is larger than the limit. */
export async function splitExhibitPdf<T>(bytes: Uint8Array, limit: number, onPart: ExhibitFileHandler<T>): Promise<T[]> {
  const source = await loadPdfForReading(bytes);
  const pageCount = source.getPageCount();
  if (bytes.length <= limit) return [await onPart({ partNumber: 1, bytes, pageCount }, true)];
  const title = source.getTitle() || "Exhibit";
  const perPage = bytes.length / Math.max(1, pageCount);
  return sliced(
    Array.from({ length: pageCount }, () => perPage),
    limit,
    async (indices) => {
      const slice = await createExhibitDocument(title);
      await copyPagesSanitised(slice, source, indices, title);
      assertNoStrayPages(slice);
      return { bytes: await slice.save(), pageCount: indices.length };
    },
    onPart,
  );
}

export interface ProductionExhibitBuild {
  assignment: ExhibitAssignment;
  revision: ProductionRevision;
  occurrences: readonly ProductionPageMapRow[];
  fontBytes?: FontBytes;
  readPartBytes(part: ProductionPart, partNumber: number, fileName: string): Promise<Uint8Array>;
  /** The caller's cache of opened part files; without one, one part is kept open at a time. */
  loadPartDoc?(key: string, load: () => Promise<PDFDocument>): Promise<PDFDocument>;
}

const invalid = (message: string) => new ExhibitError("invalid", message);
const headingOf = (assignment: ExhibitAssignment) => `EXHIBIT ${assignment.designation}`;

function partFor(revision: ProductionRevision, row: ProductionPageMapRow, heading: string): ProductionPart {
  const parts = revision.parts ?? [];
  const found =
    parts.find((part) => part.partNumber === row.partNumber) ??
    parts.find((part) => row.outputIndex >= part.startOutputIndex && row.outputIndex <= part.endOutputIndex) ??
    parts[0];
  if (!found) throw invalid(`Production part ${row.partNumber} is missing for ${heading}.`);
  return found;
}

/** Opens production part files for one exhibit, keeping one open at a time unless the caller caches. */
function partOpener(input: ProductionExhibitBuild): (part: ProductionPart) => Promise<PDFDocument> {
  let open: { key: string; doc: PDFDocument } | null = null;
  return async (part) => {
    const key = `${input.revision.id}\u0000${part.partNumber}\u0000${part.fileName}`;
    const load = async () => loadPdfForReading(await input.readPartBytes(part, part.partNumber, part.fileName));
    if (input.loadPartDoc) return input.loadPartDoc(key, load);
    if (open?.key !== key) {
      open = null; // the previous part is dropped before the next is read
      open = { key, doc: await load() };
    }
    return open.doc;
  };
}

async function buildProductionSlice(
  input: ProductionExhibitBuild,
  rows: readonly ProductionPageMapRow[],
  stickFirstPage: boolean,
  openPart: (part: ProductionPart) => Promise<PDFDocument>,
): Promise<{ bytes: Uint8Array; pageCount: number }> {
  const { assignment } = input;
  const heading = headingOf(assignment);
  const texts = exhibitStickerTexts(assignment);
  const document = await createExhibitDocument(heading);
  const everyPage = assignment.labelEveryPage === true;
  const fonts: ExhibitStickerFonts | null = everyPage || stickFirstPage ? await embedExhibitStickerFonts(document, texts, input.fontBytes) : null;
  const copied: { page: PDFPage; row: ProductionPageMapRow; fileName: string; pageNumber: number }[] = [];
  for (let start = 0; start < rows.length; ) {
    let end = start + 1;
    while (end < rows.length && rows[end]!.partNumber === rows[start]!.partNumber) end++;
    const group = rows.slice(start, end);
    const part = partFor(input.revision, group[0]!, heading);
    const doc = await openPart(part);
    const count = doc.getPageCount();
    const indices = group.map((row) => {
      const index = row.outputIndex - part.startOutputIndex;
      if (!(index >= 0 && index < count)) throw invalid(`Production page ${row.batesLabel} is outside ${part.fileName} (${count} pages).`);
      return index;
    });
    const pages = await copyPagesSanitised(document, doc, indices, part.fileName);
    pages.forEach((page, i) => copied.push({ page, row: group[i]!, fileName: part.fileName, pageNumber: indices[i]! + 1 }));
    start = end;
  }
  if (fonts) {
    copied.forEach(({ page, row, fileName, pageNumber }, i) => {
      if (!everyPage && !(stickFirstPage && i === 0)) return;
      // A dragged place belongs to a page of the exhibit's own document.
      const offset = row.sourceId === assignment.sourceId ? assignment.offsets?.[String(row.sourcePage)] : undefined;
      stickCopiedPages([page], fonts, {
        ...texts,
        placement: assignment.placement,
        color: assignment.color,
        offsets: offset ? { [String(pageNumber)]: offset } : undefined,
        pageStart: pageNumber,
        size: exhibitLabelSizeOf(assignment),
        fileName,
      });
    });
  }
  assertNoStrayPages(document);
  return { bytes: await document.save(), pageCount: copied.length };
}

function sortedOccurrences(input: ProductionExhibitBuild): ProductionPageMapRow[] {
  const rows = [...input.occurrences].sort((a, b) => a.outputIndex - b.outputIndex);
  if (rows.length === 0) throw invalid(`No production pages found for ${headingOf(input.assignment)}.`);
  return rows;
}

/** A production exhibit's files, sliced under the limit, the sticker on its first page (or every one). */
export async function buildProductionExhibitParts<T>(input: ProductionExhibitBuild, limit: number, onPart: ExhibitFileHandler<T>): Promise<T[]> {
  const rows = sortedOccurrences(input);
  const heading = headingOf(input.assignment);
  const perPage = rows.map((row) => {
    const part = partFor(input.revision, row, heading);
    return part.byteSize && part.pageCount ? part.byteSize / part.pageCount : 50_000;
  });
  const openPart = partOpener(input);
  return sliced(perPage, limit, (indices, first) => buildProductionSlice(input, indices.map((i) => rows[i]!), first, openPart), onPart);
}

/** The whole production exhibit as one PDF (the exhibit's own download). */
export async function buildProductionExhibitPdf(input: ProductionExhibitBuild): Promise<Uint8Array> {
  const rows = sortedOccurrences(input);
  return (await buildProductionSlice(input, rows, true, partOpener(input))).bytes;
}
