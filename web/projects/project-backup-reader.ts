/**
 * Reading a one-file project backup back. A backup is outside input: it is refused by size before
 * it is read, by structure (nesting, values, packet items, decoded sizes) before the JSON parser
 * builds it, then every member is checked and every byte block decoded, counted, hashed and read
 * the way intake reads a file, before anything is handed on. The first failed check gives the
 * refusal; nothing is stored by this file.
 *
 * Ids, revision numbers and output indexes must be unique: restored, they become rows of the
 * project tables, where two of one id would collide.
 */

import {
  cloneBatesLedger,
  countPacketOutputPages,
  ExhibitError,
  normalizeBatesSettings,
  PacketTooLargeError,
  predictedRecordPageCount,
  sourcePageSpan,
  type BatesLedger,
  type ExhibitAssignment,
  type Packet,
  type PacketItem,
  type PacketRecord,
  type PacketSource,
  assertExhibitAssignments,
  assertStoredBatesOffsets,
} from "@/builders";
import {
  inspectPdfPageCount,
  isRecord,
  MAX_BACKUP_ARTIFACT_BYTES,
  MAX_BACKUP_BYTES,
  MAX_BACKUP_DECODED_BYTES,
  MAX_BACKUP_EXHIBITS,
  MAX_BACKUP_EXPORT_RECORDS,
  MAX_BACKUP_LEDGER_SERIES,
  MAX_BACKUP_PAGE_MAP_ENTRIES,
  MAX_BACKUP_SOURCES,
  MAX_BACKUP_STAMPS,
  MAX_DOCUMENT_CHARS,
  MAX_FILE_BYTES,
  MAX_PACKET_OUTPUT_PAGES,
  MAX_PDF_PAGES,
  measureRasterHeader,
  parsePageKeep,
  parseRecordMark,
  prepareEmbeddedPayload,
  sha256Hex,
  verifyRasterForEmbed,
  type PageKeep,
  type RasterFormat,
} from "@/engine";
import { base64DecodedLength, decodeBase64 } from "./base64";
import { backupPdfPageCount } from "./project-backup-pdf-reading";
import { isFolderId, folderName, type StoredDocumentFolders } from "./folders";
import { assertProjectPrep, ProjectPrepError, type ProjectTask } from "./prep";
import {
  ACCEPTED_BACKUP_VERSIONS,
  BACKUP_ARTIFACT_TOO_LARGE_MESSAGE,
  BACKUP_CHECKSUM_MESSAGE,
  BACKUP_FILE_TOO_LARGE_MESSAGE,
  BACKUP_TOO_MANY_ITEMS_MESSAGE,
  EXHIBIT_BACKUP_INVALID_MESSAGE,
  EXHIBIT_BACKUP_LIMIT_MESSAGE,
  INVALID_BACKUP_MESSAGE,
  InvalidProjectBackupError,
  PACKET_BACKUP_MISMATCH_MESSAGE,
  PACKET_BACKUP_PAGE_COUNT_MESSAGE,
  PACKET_BACKUP_TOO_LARGE_MESSAGE,
  PREP_BACKUP_INVALID_MESSAGE,
  PREP_BACKUP_LIMIT_MESSAGE,
  PROJECT_BACKUP_FORMAT,
  refuseBackup,
  sanitizeRestoredFileName,
} from "./project-backup-format";
import { checkRestoredExportBundle } from "./restored-export-check";

type Raw = Record<string, unknown>;

const MAX_JSON_VALUES = 100_000;
const MAX_JSON_DEPTH = 64;
const MAX_REVISION_PARTS = 80;
const MAX_ERROR_CHARS = 2000;
const MAX_REVIEW_NOTES = 100;
const MAX_TAKEN_OUT = 10_000;
const MAX_TAKEN_OUT_CHARS = 200;
const MAX_INPUT_DIGESTS = 500;
const MAX_BACKUP_FOLDERS = 100;
const MAX_EXPORT_PAGES = MAX_PACKET_OUTPUT_PAGES;
const BYTE_MEMBERS = new Set(["bytes", "pdfBytes", "companionIndexBytes"]);

// ---- The checked backup ---------------------------------------------------------------------------

export interface CheckedPrintable {
  kind: "image" | "pdf";
  fileName: string;
  origin?: string;
  emailImportIncomplete?: boolean;
  image?: { bytes: Uint8Array; format: "jpg" | "png"; width: number; height: number };
  pdf?: { bytes: Uint8Array; pageCount: number };
}

export interface CheckedSource {
  id: string;
  fileName: string;
  origin?: string;
  importedAtIso: string;
  status: "ready" | "needs-review" | "failed";
  error?: string;
  reviewNotes?: string[];
  original: { bytes: Uint8Array; mimeType: string; byteSize: number; sha256: string } | null;
  printable?: CheckedPrintable;
  pageCount: number;
  emailImportIncomplete?: boolean;
  extractedText?: string;
  duplicateOf?: string;
}

export interface CheckedStamp {
  id: string;
  fields: Record<string, string>;
  sourceName: string;
  kind: "image" | "pdf";
  createdAtIso: string;
  pdfBytes: Uint8Array;
  fingerprint: { algorithm: "SHA-256"; hex: string; fileName: string; byteSize: number };
  pageKeep?: PageKeep;
  mark?: unknown;
  sourceId?: string;
  sourcePayload: CheckedPrintable;
}

export interface CheckedBackupProject {
  name: string;
  sequence: number;
  sources: CheckedSource[];
  stamps: CheckedStamp[];
  packet: Packet;
  exports: Raw[];
  productionRevisions: Raw[];
  batesLedger: BatesLedger;
  notes: string;
  tasks: ProjectTask[];
  exhibits: ExhibitAssignment[];
  documentOrder?: string[];
  documentFolders?: StoredDocumentFolders;
}

export interface CheckedProjectBackup {
  formatVersion: number;
  exportedAtIso?: string;
  project: CheckedBackupProject;
}

// ---- Small checks ---------------------------------------------------------------------------------

const fail: (message?: string) => never = refuseBackup;

function isInteger(value: unknown, min: number): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= min;
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

function isFilled(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

const HEX64 = /^[0-9a-fA-F]{64}$/;
const LOWER_HEX64 = /^[0-9a-f]{64}$/;
const RECORD_ID = /^REC-\d{4}-\d{2}-\d{2}-\d+$/;
const ORIGINS = ["image", "pdf", "markdown", "text", "docx", "email"];
const STATUSES = ["ready", "needs-review", "failed"] as const;
const EXPORT_STATUSES = ["reserved", "finalized", "failed", "canceled", "voided"];
const PAGE_KINDS = ["index", "oskavel", "record-source", "source-page"];
const CONTROL_AND_DIRECTION = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;

function cleanText(text: string): string {
  return text.replace(CONTROL_AND_DIRECTION, "");
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): value is T {
  return allowed.includes(value as T);
}

/** The array of a member that may be absent or null; `limit` refuses with the too-many-items message. */
function optionalList(value: unknown, limit: number): unknown[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) fail();
  if (value.length > limit) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
  return value;
}

/** Fails when `key` was seen before; ids that repeat would collide once restored. */
function unique(seen: Set<unknown>, key: unknown): void {
  if (seen.has(key)) fail();
  seen.add(key);
}

function decodedBytes(value: unknown, limit: number): Uint8Array {
  if (!isText(value) || value === "") fail();
  if (base64DecodedLength(value) > limit) fail(BACKUP_ARTIFACT_TOO_LARGE_MESSAGE);
  const bytes = decodeBase64(value);
  if (!bytes) fail();
  return bytes;
}

function passOnRasterFailure(error: unknown): never {
  const message = error instanceof Error ? error.message : "";
  if (/too large|forged|measured|match/.test(message)) fail(message);
  fail(BACKUP_CHECKSUM_MESSAGE);
}

// ---- Size and structure, before parsing -----------------------------------------------------------

export function assertBackupByteLength(length: number): void {
  if (!Number.isSafeInteger(length) || length < 1) fail();
  if (length > MAX_BACKUP_BYTES) fail(BACKUP_FILE_TOO_LARGE_MESSAGE);
}

/** The index of the quote that closes the string opened at `open`. */
function stringEnd(text: string, open: number): number {
  let at = open + 1;
  for (;;) {
    const quote = text.indexOf('"', at);
    if (quote < 0) return text.length;
    let slashes = 0;
    for (let i = quote - 1; i > open && text.charCodeAt(i) === 92; i -= 1) slashes += 1;
    if (slashes % 2 === 0) return quote;
    at = quote + 1;
  }
}

/**
 * Counts values outside the parser: every string (names included), every opening brace or bracket
 * and every comma, with the depth of nesting. Long strings are skipped by searching for their end.
 */
export function assertBackupJsonShape(text: string): void {
  let values = 0;
  let depth = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      values += 1;
      i = stringEnd(text, i);
    } else if (c === 123 || c === 91) {
      values += 1;
      depth += 1;
      if (depth > MAX_JSON_DEPTH) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
    } else if (c === 125 || c === 93) {
      depth -= 1;
    } else if (c === 44) {
      values += 1;
    } else {
      continue;
    }
    if (values > MAX_JSON_VALUES) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
  }
}

const PACKET_ITEMS = /"packet"\s*:\s*\{\s*(?:"includeIndex"\s*:\s*(?:true|false)\s*,\s*)?"items"\s*:\s*\[/;

/** The packet's item count read from the text, stopping at 401; null when the pattern is not there. */
export function peekBackupPacketItemCount(text: string): number | null {
  const match = PACKET_ITEMS.exec(text);
  if (!match) return null;
  let count = 0;
  let depth = 0;
  for (let i = match.index + match[0].length; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c === 34) i = stringEnd(text, i);
    else if (c === 123 || c === 91) {
      if (depth === 0 && c === 123) {
        count += 1;
        if (count > MAX_PACKET_OUTPUT_PAGES) return count;
      }
      depth += 1;
    } else if (c === 125 || c === 93) {
      if (depth === 0) break;
      depth -= 1;
    }
  }
  return count;
}

/** Walks every object and array of the project, counting them and the decoded size of its bytes. */
export function assertDecodedBackupBudget(project: unknown): void {
  let containers = 0;
  let decoded = 0;
  const stack: unknown[] = [project];
  while (stack.length > 0) {
    const value = stack.pop();
    if (typeof value !== "object" || value === null) continue;
    containers += 1;
    if (containers > MAX_JSON_VALUES) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
    if (Array.isArray(value)) {
      for (const item of value) if (typeof item === "object" && item !== null) stack.push(item);
      continue;
    }
    for (const [key, item] of Object.entries(value)) {
      if (typeof item === "string") {
        if (BYTE_MEMBERS.has(key)) decoded += base64DecodedLength(item);
      } else if (typeof item === "object" && item !== null) {
        stack.push(item);
      }
    }
    if (decoded > MAX_BACKUP_DECODED_BYTES) fail(BACKUP_ARTIFACT_TOO_LARGE_MESSAGE);
  }
}

/** The file's JSON object, parsed after the size and structure checks; its format and version checked. */
export function parseProjectBackup(bytes: Uint8Array): { formatVersion: number; exportedAtIso?: string; project: Raw } {
  assertBackupByteLength(bytes.byteLength);
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    fail();
  }
  assertBackupJsonShape(text);
  const items = peekBackupPacketItemCount(text);
  if (items !== null && items > MAX_PACKET_OUTPUT_PAGES) fail(PACKET_BACKUP_TOO_LARGE_MESSAGE);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    fail();
  }
  if (!isRecord(parsed) || parsed.format !== PROJECT_BACKUP_FORMAT) fail();
  if (!ACCEPTED_BACKUP_VERSIONS.includes(parsed.formatVersion as number) || !isRecord(parsed.project)) fail();
  return {
    formatVersion: parsed.formatVersion as number,
    ...(isText(parsed.exportedAtIso) ? { exportedAtIso: parsed.exportedAtIso } : {}),
    project: parsed.project,
  };
}

// ---- Sources and stamps ---------------------------------------------------------------------------

function checkedPrintable(raw: unknown): CheckedPrintable {
  if (!isRecord(raw) || !oneOf(raw.kind, ["image", "pdf"] as const) || !isFilled(raw.fileName)) fail();
  if (raw.origin !== undefined && !oneOf(raw.origin, ORIGINS)) fail();
  const printable: CheckedPrintable = { kind: raw.kind, fileName: sanitizeRestoredFileName(raw.fileName) };
  if (isText(raw.origin)) printable.origin = raw.origin;
  if (typeof raw.emailImportIncomplete === "boolean") printable.emailImportIncomplete = raw.emailImportIncomplete;
  if (raw.kind === "image") {
    if (!isRecord(raw.image)) fail();
    const bytes = decodedBytes(raw.image.bytes, MAX_FILE_BYTES);
    const format = raw.image.format === "jpg" ? "jpg" : "png";
    let size: { width: number; height: number };
    try {
      size = measureRasterHeader(bytes, format as RasterFormat);
    } catch (error) {
      fail(error instanceof Error && error.message ? error.message : INVALID_BACKUP_MESSAGE);
    }
    printable.image = { bytes, format, width: size.width, height: size.height };
  } else {
    if (!isRecord(raw.pdf) || !isInteger(raw.pdf.pageCount, 1)) fail();
    if (raw.pdf.pageCount > MAX_PDF_PAGES) fail(PACKET_BACKUP_PAGE_COUNT_MESSAGE);
    printable.pdf = { bytes: decodedBytes(raw.pdf.bytes, MAX_FILE_BYTES), pageCount: raw.pdf.pageCount };
  }
  return printable;
}

function checkedSource(raw: unknown): CheckedSource {
  if (!isRecord(raw) || !isText(raw.id) || !raw.id.startsWith("src-")) fail();
  if (!isFilled(raw.fileName) || !isFilled(raw.importedAtIso) || !oneOf(raw.status, STATUSES)) fail();
  if (raw.error !== undefined && (!isText(raw.error) || raw.error.length > MAX_ERROR_CHARS)) fail();
  if (raw.reviewNotes !== undefined) {
    const notes = raw.reviewNotes;
    if (!Array.isArray(notes) || notes.length > MAX_REVIEW_NOTES) fail();
    if (!notes.every((note) => isText(note) && note.length <= MAX_ERROR_CHARS)) fail();
  }
  if (!isInteger(raw.pageCount, 0) || raw.pageCount > MAX_PDF_PAGES) fail();
  if (raw.origin !== undefined && !oneOf(raw.origin, ORIGINS)) fail();
  if (raw.emailImportIncomplete !== undefined && typeof raw.emailImportIncomplete !== "boolean") fail();
  if (raw.extractedText !== undefined && (!isText(raw.extractedText) || raw.extractedText.length > MAX_DOCUMENT_CHARS)) fail();
  if (raw.duplicateOf !== undefined && !isText(raw.duplicateOf)) fail();

  let original: CheckedSource["original"] = null;
  if (raw.original !== null && raw.original !== undefined) {
    const o = raw.original;
    if (!isRecord(o) || !isText(o.mimeType) || !isInteger(o.byteSize, 1) || !isText(o.sha256) || !HEX64.test(o.sha256)) fail();
    const bytes = decodedBytes(o.bytes, MAX_FILE_BYTES);
    if (bytes.byteLength !== o.byteSize) fail();
    original = { bytes, mimeType: o.mimeType, byteSize: o.byteSize, sha256: o.sha256.toLowerCase() };
  }
  if (raw.printable === undefined && raw.status !== "failed") fail();
  const source: CheckedSource = {
    id: raw.id,
    fileName: sanitizeRestoredFileName(raw.fileName),
    importedAtIso: raw.importedAtIso,
    status: raw.status,
    original,
    pageCount: raw.pageCount,
  };
  if (isText(raw.origin)) source.origin = raw.origin;
  if (isText(raw.error)) source.error = cleanText(raw.error);
  if (Array.isArray(raw.reviewNotes)) source.reviewNotes = (raw.reviewNotes as string[]).map(cleanText);
  if (raw.printable !== undefined && raw.printable !== null) source.printable = checkedPrintable(raw.printable);
  if (typeof raw.emailImportIncomplete === "boolean") source.emailImportIncomplete = raw.emailImportIncomplete;
  if (isText(raw.extractedText)) source.extractedText = raw.extractedText;
  if (isText(raw.duplicateOf)) source.duplicateOf = raw.duplicateOf;
  return source;
}

function checkedFields(raw: unknown): Record<string, string> {
  if (!isRecord(raw)) fail();
  for (const name of ["happenedOn", "savedOn", "who", "what"]) if (!isText(raw[name])) fail();
  const fields: Record<string, string> = {};
  for (const [name, value] of Object.entries(raw)) if (isText(value)) fields[name] = value;
  return fields;
}

function checkedPageKeep(raw: unknown): PageKeep | undefined {
  if (raw === undefined || raw === null) return undefined;
  if (!isRecord(raw) || !isInteger(raw.start, 1) || !isInteger(raw.end, raw.start) || !isInteger(raw.total, raw.end)) fail();
  const keep = parsePageKeep(raw.total, String(raw.start), String(raw.end));
  if (typeof keep === "string") fail();
  return keep;
}

function checkedStamp(raw: unknown, sources: ReadonlyMap<string, CheckedSource>): CheckedStamp {
  if (!isRecord(raw) || !isText(raw.id) || !RECORD_ID.test(raw.id)) fail();
  const fields = checkedFields(raw.fields);
  if (!isFilled(raw.sourceName) || !oneOf(raw.kind, ["image", "pdf"] as const) || !isFilled(raw.createdAtIso)) fail();
  const pdfBytes = decodedBytes(raw.pdfBytes, MAX_BACKUP_ARTIFACT_BYTES);
  const f = raw.fingerprint;
  if (!isRecord(f) || f.algorithm !== "SHA-256" || !isText(f.hex) || !HEX64.test(f.hex) || !isText(f.fileName) || !isInteger(f.byteSize, 1)) {
    fail();
  }
  const pageKeep = checkedPageKeep(raw.pageKeep);
  const mark = parseRecordMark(raw.mark);
  if (!mark.valid) fail();
  if (raw.sourceId !== undefined && raw.sourceId !== null && !isText(raw.sourceId)) fail();
  const sourceId = isText(raw.sourceId) && raw.sourceId ? raw.sourceId : undefined;
  let payload: CheckedPrintable;
  if (raw.sourcePayload !== undefined && raw.sourcePayload !== null) {
    payload = checkedPrintable(raw.sourcePayload);
  } else {
    const named = sourceId ? sources.get(sourceId)?.printable : undefined;
    if (!named) fail();
    payload = named;
  }
  const stamp: CheckedStamp = {
    id: raw.id,
    fields,
    sourceName: sanitizeRestoredFileName(raw.sourceName),
    kind: raw.kind,
    createdAtIso: raw.createdAtIso,
    pdfBytes,
    fingerprint: { algorithm: "SHA-256", hex: f.hex.toLowerCase(), fileName: sanitizeRestoredFileName(f.fileName), byteSize: f.byteSize },
    sourcePayload: payload,
  };
  if (pageKeep) stamp.pageKeep = pageKeep;
  if (mark.mark) stamp.mark = mark.mark;
  if (sourceId) stamp.sourceId = sourceId;
  return stamp;
}

// ---- The packet -----------------------------------------------------------------------------------

const SETTINGS: [keyof Packet, (value: unknown) => boolean][] = [
  ["workMode", (v) => oneOf(v, ["records", "bates"])],
  ["exportMode", (v) => oneOf(v, ["record", "bates", "both"])],
  ["includeStampCovers", (v) => typeof v === "boolean"],
  ["indexPlacement", (v) => oneOf(v, ["none", "inside", "companion"])],
  ["numberGeneratedPages", (v) => oneOf(v, ["number", "skip"])],
  ["productionOrder", (v) => oneOf(v, ["one-run", "by-folder"])],
  ["splitMode", (v) => oneOf(v, ["one-pdf", "per-folder", "by-size"])],
  ["maxPartBytes", (v) => isInteger(v, 1024)],
];

function checkedPacketItem(raw: unknown): PacketItem {
  if (!isRecord(raw) || !isText(raw.id) || !raw.id.startsWith("pkt-")) fail();
  if (raw.kind === "record") {
    if (!isText(raw.recordId) || !RECORD_ID.test(raw.recordId)) fail();
    return { id: raw.id, kind: "record", recordId: raw.recordId };
  }
  if (raw.kind !== "source-pages" || !isText(raw.sourceId) || !raw.sourceId.startsWith("src-")) fail();
  if (!isInteger(raw.start, 1) || !isInteger(raw.end, raw.start)) fail();
  try {
    sourcePageSpan(raw.start, raw.end);
  } catch {
    fail(PACKET_BACKUP_TOO_LARGE_MESSAGE);
  }
  return { id: raw.id, kind: "source-pages", sourceId: raw.sourceId, start: raw.start, end: raw.end };
}

export function checkedBackupPacket(raw: unknown): Packet {
  if (raw === undefined || raw === null) return { items: [], includeIndex: true };
  if (!isRecord(raw) || typeof raw.includeIndex !== "boolean" || !Array.isArray(raw.items)) fail();
  if (raw.items.length > MAX_PACKET_OUTPUT_PAGES) fail(PACKET_BACKUP_TOO_LARGE_MESSAGE);
  const packet: Packet = { includeIndex: raw.includeIndex, items: raw.items.map(checkedPacketItem) };
  const target = packet as unknown as Raw;
  for (const [name, valid] of SETTINGS) if (valid(raw[name])) target[name] = raw[name];
  if (raw.bates !== undefined) {
    if (!isRecord(raw.bates)) fail();
    try {
      if (raw.bates.offsets !== undefined) assertStoredBatesOffsets(raw.bates.offsets);
    } catch {
      fail();
    }
    packet.bates = normalizeBatesSettings(raw.bates);
  }
  if (raw.takenOut !== undefined) {
    const out = raw.takenOut;
    if (!Array.isArray(out) || out.length > MAX_TAKEN_OUT) fail();
    if (!out.every((id) => isText(id) && id.startsWith("src-") && id.length <= MAX_TAKEN_OUT_CHARS)) fail();
    const kept = [...new Set(out as string[])];
    if (kept.length > 0) packet.takenOut = kept;
  }
  return packet;
}

/** The pages of a source a packet row may name: 1 for an image, the smaller count for a PDF. */
function usablePages(source: { pageCount?: unknown; printable?: unknown }): number {
  const printable = source.printable;
  if (!isRecord(printable)) return 0;
  if (printable.kind === "image") return 1;
  const pdfPages = isRecord(printable.pdf) ? printable.pdf.pageCount : undefined;
  const own = typeof source.pageCount === "number" ? source.pageCount : 0;
  return typeof pdfPages === "number" ? Math.min(own, pdfPages) : 0;
}

export function assertBackupPacketRefs(
  packet: Packet,
  stamps: readonly { id: string }[],
  sources: readonly { id: string; pageCount?: unknown; printable?: unknown }[],
): void {
  const stampIds = new Set(stamps.map((stamp) => stamp.id));
  const byId = new Map(sources.map((source) => [source.id, source] as const));
  const itemIds = new Set<string>();
  for (const item of packet.items) {
    if (itemIds.has(item.id)) fail(PACKET_BACKUP_MISMATCH_MESSAGE);
    itemIds.add(item.id);
    if (item.kind === "record") {
      if (!stampIds.has(item.recordId)) fail(PACKET_BACKUP_MISMATCH_MESSAGE);
      continue;
    }
    const source = byId.get(item.sourceId);
    if (!source || item.start < 1 || item.end > usablePages(source)) fail(PACKET_BACKUP_MISMATCH_MESSAGE);
  }
}

export function assertBackupPacketSize(
  packet: Packet,
  stamps: readonly PacketRecord[],
  sources: readonly PacketSource[],
): void {
  try {
    countPacketOutputPages(packet, stamps, sources);
  } catch (error) {
    if (error instanceof PacketTooLargeError) fail(PACKET_BACKUP_TOO_LARGE_MESSAGE);
    throw error;
  }
}

// ---- Exports and production revisions -----------------------------------------------------------

function checkedPages(raw: unknown, limit: number, manifest: boolean): Raw[] {
  if (!Array.isArray(raw)) fail();
  if (raw.length > limit) fail(PACKET_BACKUP_TOO_LARGE_MESSAGE);
  const indexes = new Set<unknown>();
  return raw.map((page) => {
    if (!isRecord(page) || !isInteger(page.outputIndex, 1) || !oneOf(page.kind, PAGE_KINDS)) fail();
    if (!manifest && !isText(page.label)) fail();
    for (const name of ["sourcePage", "derivativePage", "originalSourcePage"]) {
      if (page[name] !== undefined && page[name] !== null && !isInteger(page[name], 1)) fail();
    }
    unique(indexes, page.outputIndex);
    return { ...page };
  });
}

function checkedManifest(raw: unknown): Raw {
  if (!isRecord(raw) || !isFilled(raw.disclaimer) || !isText(raw.exportId) || !raw.exportId.startsWith("exp-")) fail();
  if (!isInteger(raw.version, 1) || !isText(raw.createdAtIso) || !oneOf(raw.exportMode, ["record", "bates", "both"])) fail();
  const pages = checkedPages(raw.pages, Number.MAX_SAFE_INTEGER, true);
  if (raw.inputDigests !== undefined) {
    const digests = raw.inputDigests;
    if (!isRecord(digests) || Object.keys(digests).length > MAX_INPUT_DIGESTS) fail();
    for (const [key, value] of Object.entries(digests)) {
      if (!(key.startsWith("source:") || key.startsWith("record:")) || !isText(value) || !LOWER_HEX64.test(value)) fail();
    }
  }
  for (const name of ["pdfSha256", "companionIndexSha256"]) {
    const hash = raw[name];
    if (hash !== undefined && hash !== null && (!isText(hash) || !HEX64.test(hash))) fail();
  }
  return { ...raw, pages };
}

const OPTIONAL_EXPORT_MEMBERS: [string, (value: unknown) => boolean][] = [
  ["finalizedAtIso", isText],
  ["batesSettings", (v) => v === null || isRecord(v)],
  ["rangeStart", (v) => v === null || isInteger(v, 1)],
  ["rangeEnd", (v) => v === null || isInteger(v, 1)],
  ["reprintOfRevision", (v) => isInteger(v, 1)],
  ["continuation", isText],
  ["pdfSha256", (v) => isText(v) && HEX64.test(v)],
  ["companionIndexSha256", (v) => isText(v) && HEX64.test(v)],
  ["error", isText],
  ["pageCount", (v) => isInteger(v, 0)],
  ["firstBatesLabel", (v) => v === null || isText(v)],
  ["lastBatesLabel", (v) => v === null || isText(v)],
];

function checkedExport(raw: unknown): Raw {
  if (!isRecord(raw) || !isText(raw.id) || !raw.id.startsWith("exp-") || !isInteger(raw.version, 1)) fail();
  if (raw.revision !== undefined && !isInteger(raw.revision, 1)) fail();
  if (raw.revisionId !== undefined && !isFilled(raw.revisionId)) fail();
  if (!oneOf(raw.status, EXPORT_STATUSES) || !isText(raw.createdAtIso) || !isText(raw.updatedAtIso) || !isText(raw.seriesKey)) fail();
  if (!Array.isArray(raw.warnings)) fail();
  const record: Raw = {
    id: raw.id,
    version: raw.version,
    ...(raw.revision !== undefined ? { revision: raw.revision } : {}),
    ...(raw.revisionId !== undefined ? { revisionId: raw.revisionId } : {}),
    status: raw.status,
    createdAtIso: raw.createdAtIso,
    updatedAtIso: raw.updatedAtIso,
    packet: checkedBackupPacket(raw.packet),
    pages: checkedPages(raw.pages, MAX_EXPORT_PAGES, false),
    seriesKey: raw.seriesKey,
    manifest: checkedManifest(raw.manifest),
    warnings: raw.warnings.filter(isText),
  };
  for (const [name, valid] of OPTIONAL_EXPORT_MEMBERS) if (raw[name] !== undefined && valid(raw[name])) record[name] = raw[name];
  if (raw.pdfBytes !== undefined && raw.pdfBytes !== null) record.pdfBytes = decodedBytes(raw.pdfBytes, MAX_BACKUP_ARTIFACT_BYTES);
  if (raw.companionIndexBytes !== undefined && raw.companionIndexBytes !== null) {
    record.companionIndexBytes = decodedBytes(raw.companionIndexBytes, MAX_BACKUP_ARTIFACT_BYTES);
  }
  return record;
}

function checkedPart(raw: unknown): Raw {
  if (!isRecord(raw) || !isInteger(raw.partNumber, 1) || !isInteger(raw.startOutputIndex, 1)) fail();
  if (!isInteger(raw.endOutputIndex, raw.startOutputIndex) || !isInteger(raw.pageCount, 1) || !isInteger(raw.byteSize, 1)) fail();
  if (!isText(raw.label) || !isFilled(raw.fileName) || !isText(raw.pdfSha256) || !HEX64.test(raw.pdfSha256)) fail();
  const { pdfBytes: _bytes, ...part } = raw;
  return part;
}

function checkedPageMapRow(raw: unknown): Raw {
  if (!isRecord(raw) || !isInteger(raw.outputIndex, 1) || !isText(raw.sourceId) || !raw.sourceId.startsWith("src-")) fail();
  if (!isInteger(raw.sourcePage, 1) || !isFilled(raw.batesLabel) || !isInteger(raw.partNumber, 1) || !isText(raw.partFileName)) fail();
  const row: Raw = {
    outputIndex: raw.outputIndex,
    sourceId: raw.sourceId,
    sourcePage: raw.sourcePage,
    batesLabel: raw.batesLabel,
    partNumber: raw.partNumber,
    partFileName: raw.partFileName,
  };
  if (isText(raw.folderId) || raw.folderId === null) row.folderId = raw.folderId;
  return row;
}

function checkedRevision(raw: unknown): Raw {
  if (!isRecord(raw) || !isFilled(raw.id) || !isFilled(raw.projectId) || !isText(raw.exportId) || !raw.exportId.startsWith("exp-")) fail();
  if (!isFilled(raw.createdAtIso) || !isFilled(raw.finalizedAtIso) || !isText(raw.seriesKey) || !isInteger(raw.revision, 1)) fail();
  for (const [name, valid] of SETTINGS.filter(([name]) => name === "productionOrder" || name === "splitMode")) {
    if (raw[name] !== undefined && !valid(raw[name])) fail();
  }
  if (raw.maxPartBytes !== undefined && !isInteger(raw.maxPartBytes, 1024)) fail();
  for (const name of ["rangeStart", "rangeEnd"]) if (raw[name] !== null && raw[name] !== undefined && !isInteger(raw[name], 1)) fail();
  if (isInteger(raw.rangeStart, 1) && isInteger(raw.rangeEnd, 1) && raw.rangeEnd < raw.rangeStart) fail();
  if (!Array.isArray(raw.parts) || !Array.isArray(raw.pageMap)) fail();
  if (raw.parts.length > MAX_REVISION_PARTS || raw.pageMap.length > MAX_BACKUP_PAGE_MAP_ENTRIES) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
  const indexes = new Set<unknown>();
  const pageMap = raw.pageMap.map((row) => {
    const checked = checkedPageMapRow(row);
    unique(indexes, checked.outputIndex);
    return checked;
  });
  return { ...raw, parts: raw.parts.map(checkedPart), pageMap };
}

function checkedLedger(raw: unknown): BatesLedger {
  if (raw === undefined || raw === null) return cloneBatesLedger(undefined);
  if (!isRecord(raw) || !Array.isArray(raw.series)) fail();
  if (raw.series.length > MAX_BACKUP_LEDGER_SERIES) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
  for (const entry of raw.series) {
    if (!isRecord(entry) || !isText(entry.prefix) || !isText(entry.suffix) || !isInteger(entry.nextNumber, 1)) fail();
  }
  return cloneBatesLedger(raw);
}

// ---- Notes, tasks, exhibits, folders --------------------------------------------------------------

export function backupPrep(notes: unknown, tasks: unknown): { notes: string; tasks: ProjectTask[] } {
  try {
    return assertProjectPrep(notes ?? "", tasks ?? []);
  } catch (error) {
    fail(error instanceof ProjectPrepError && error.kind === "limit" ? PREP_BACKUP_LIMIT_MESSAGE : PREP_BACKUP_INVALID_MESSAGE);
  }
}

export function backupExhibits(exhibits: unknown, sources: readonly { id: string; pageCount?: number }[]): ExhibitAssignment[] {
  try {
    return assertExhibitAssignments(exhibits, sources, MAX_BACKUP_EXHIBITS);
  } catch (error) {
    fail(error instanceof ExhibitError && error.kind === "limit" ? EXHIBIT_BACKUP_LIMIT_MESSAGE : EXHIBIT_BACKUP_INVALID_MESSAGE);
  }
}

function checkedDocumentOrder(raw: unknown, sourceIds: ReadonlySet<string>): string[] | undefined {
  if (raw === undefined || raw === null) return undefined;
  if (!Array.isArray(raw)) fail();
  if (raw.length === 0) return undefined;
  const seen = new Set<string>();
  for (const id of raw) {
    if (!isText(id) || !sourceIds.has(id)) fail();
    unique(seen, id);
  }
  return [...(raw as string[])];
}

function checkedDocumentFolders(raw: unknown, sourceIds: ReadonlySet<string>): StoredDocumentFolders | undefined {
  if (raw === undefined || raw === null) return undefined;
  if (!isRecord(raw) || !Array.isArray(raw.folders) || raw.folders.length > MAX_BACKUP_FOLDERS || !isRecord(raw.folderOf)) fail();
  const ids = new Set<string>();
  const folders = raw.folders.map((folder) => {
    if (!isRecord(folder) || !isFolderId(folder.id) || !isText(folder.name) || folder.name.length > 80) fail();
    const name = folderName(folder.name);
    if (!name) fail();
    if (folder.open !== undefined && typeof folder.open !== "boolean") fail();
    unique(ids, folder.id);
    return folder.open === false ? { id: folder.id, name, open: false as const } : { id: folder.id, name };
  });
  const folderOf: Record<string, string> = {};
  for (const [source, folder] of Object.entries(raw.folderOf)) {
    if (!sourceIds.has(source) || !isText(folder) || !ids.has(folder)) fail();
    folderOf[source] = folder;
  }
  return folders.length > 0 ? { folders, folderOf } : undefined;
}

// ---- Page counts and checksums --------------------------------------------------------------------

/** A PDF read as intake's library checks read one; null when it is refused. */
const safeReadPageCount = backupPdfPageCount;

export async function assertBackupPdfPageCounts(
  packet: Packet,
  stamps: readonly CheckedStamp[],
  sources: readonly CheckedSource[],
): Promise<void> {
  for (const source of sources) {
    const pdf = source.printable?.pdf;
    if (!pdf) continue;
    const pages = await safeReadPageCount(pdf.bytes);
    if (pages === null || pages !== pdf.pageCount || pages !== source.pageCount) fail(PACKET_BACKUP_PAGE_COUNT_MESSAGE);
  }
  const byId = new Map(stamps.map((stamp) => [stamp.id, stamp] as const));
  const used = new Set(packet.items.flatMap((item) => (item.kind === "record" ? [item.recordId] : [])));
  for (const id of used) {
    const stamp = byId.get(id);
    if (!stamp) continue;
    let predicted: number;
    try {
      predicted = predictedRecordPageCount(stamp as unknown as PacketRecord);
    } catch {
      fail(PACKET_BACKUP_PAGE_COUNT_MESSAGE);
    }
    const counted = await inspectPdfPageCount(stamp.pdfBytes).catch(() => null);
    if (counted !== predicted) fail(PACKET_BACKUP_PAGE_COUNT_MESSAGE);
  }
}

async function assertPayload(stamp: CheckedStamp, seenPdfs: Set<Uint8Array>): Promise<void> {
  const payload = stamp.sourcePayload;
  if (payload.pdf) {
    // A payload that is a source's own printable copy was read in full with the sources.
    const pages = seenPdfs.has(payload.pdf.bytes)
      ? payload.pdf.pageCount
      : await safeReadPageCount(payload.pdf.bytes);
    if (pages === null || pages !== payload.pdf.pageCount || pages > MAX_PDF_PAGES) fail(PACKET_BACKUP_PAGE_COUNT_MESSAGE);
  }
  if (payload.image) await verifyRasterForEmbed(payload.image.bytes, payload.image.format).catch(passOnRasterFailure);
  let copy: { fingerprint: { hex: string; byteSize: number } };
  try {
    copy = await prepareEmbeddedPayload(
      {
        kind: payload.kind,
        fileName: payload.fileName,
        ...(payload.origin ? { origin: payload.origin } : {}),
        ...(payload.pdf ? { pdf: payload.pdf } : {}),
        ...(payload.image ? { image: payload.image } : {}),
      },
      stamp.pageKeep ?? null,
    );
  } catch {
    fail(BACKUP_CHECKSUM_MESSAGE);
  }
  if (copy.fingerprint.hex !== stamp.fingerprint.hex || copy.fingerprint.byteSize !== stamp.fingerprint.byteSize) {
    fail(BACKUP_CHECKSUM_MESSAGE);
  }
}

async function assertHash(bytes: unknown, hash: unknown): Promise<void> {
  if (!(bytes instanceof Uint8Array) || !isText(hash)) return;
  if ((await sha256Hex(bytes)) !== hash.toLowerCase()) fail(BACKUP_CHECKSUM_MESSAGE);
}

export async function assertBackupChecksums(
  stamps: readonly CheckedStamp[],
  sources: readonly CheckedSource[],
  exports: readonly Raw[],
): Promise<void> {
  for (const source of sources) {
    if (source.original) {
      const { bytes, byteSize, sha256 } = source.original;
      if (bytes.byteLength !== byteSize || (await sha256Hex(bytes)) !== sha256) fail(BACKUP_CHECKSUM_MESSAGE);
    }
    const image = source.printable?.image;
    if (image) await verifyRasterForEmbed(image.bytes, image.format).catch(passOnRasterFailure);
  }
  const sourcePdfs = new Set(sources.flatMap((source) => (source.printable?.pdf ? [source.printable.pdf.bytes] : [])));
  for (const stamp of stamps) await assertPayload(stamp, sourcePdfs);
  for (const record of exports) {
    await assertHash(record.pdfBytes, record.pdfSha256);
    await assertHash(record.companionIndexBytes, record.companionIndexSha256);
    if (record.status === "finalized") {
      if (!(record.pdfBytes instanceof Uint8Array) || !isText(record.pdfSha256)) fail(BACKUP_CHECKSUM_MESSAGE);
      const packet = record.packet as Packet;
      if (packet.indexPlacement === "companion" && (!(record.companionIndexBytes instanceof Uint8Array) || !isText(record.companionIndexSha256))) {
        fail(BACKUP_CHECKSUM_MESSAGE);
      }
    }
    checkRestoredExportBundle(record);
  }
}

// ---- The whole backup -----------------------------------------------------------------------------

async function bytesOf(input: Uint8Array | Blob): Promise<Uint8Array> {
  if (input instanceof Uint8Array) return input;
  assertBackupByteLength(input.size);
  return new Uint8Array(await input.arrayBuffer());
}

/** The member checks, page counts and checksums of a parsed backup. */
export async function checkBackupProject(project: Raw): Promise<CheckedBackupProject> {
  assertDecodedBackupBudget(project);
  if (!isFilled(project.name) || !isInteger(project.sequence, 1) || !Array.isArray(project.stamps)) fail();
  if (project.stamps.length > MAX_BACKUP_STAMPS) fail(BACKUP_TOO_MANY_ITEMS_MESSAGE);
  const rawSources = optionalList(project.sources, MAX_BACKUP_SOURCES);
  const rawExports = optionalList(project.exports, MAX_BACKUP_EXPORT_RECORDS);
  const rawRevisions = optionalList(project.productionRevisions, MAX_BACKUP_EXPORT_RECORDS);

  // Each raw entry is let go as soon as its checked form exists.
  const sources: CheckedSource[] = [];
  const sourceIds = new Set<string>();
  for (let i = 0; i < rawSources.length; i += 1) {
    const source = checkedSource(rawSources[i]);
    unique(sourceIds, source.id);
    sources.push(source);
    rawSources[i] = null;
  }
  const bySource = new Map(sources.map((source) => [source.id, source] as const));
  const stamps: CheckedStamp[] = [];
  const stampIds = new Set<string>();
  const rawStamps = project.stamps as unknown[];
  for (let i = 0; i < rawStamps.length; i += 1) {
    const stamp = checkedStamp(rawStamps[i], bySource);
    unique(stampIds, stamp.id);
    stamps.push(stamp);
    rawStamps[i] = null;
  }

  const packet = checkedBackupPacket(project.packet);
  assertBackupPacketRefs(packet, stamps, sources);
  assertBackupPacketSize(packet, stamps as unknown as PacketRecord[], sources);

  const exportIds = new Set<string>();
  const exports = rawExports.map((raw) => {
    const record = checkedExport(raw);
    unique(exportIds, record.id);
    return record;
  });

  const prep = project.notes !== undefined || project.tasks !== undefined ? backupPrep(project.notes, project.tasks) : { notes: "", tasks: [] };
  const exhibits = project.exhibits === undefined ? [] : backupExhibits(project.exhibits, sources);
  const documentOrder = checkedDocumentOrder(project.documentOrder, sourceIds);
  const documentFolders = checkedDocumentFolders(project.documentFolders, sourceIds);

  const revisionNumbers = new Set<unknown>();
  const productionRevisions = rawRevisions.map((raw) => {
    const revision = checkedRevision(raw);
    unique(revisionNumbers, revision.revision);
    return revision;
  });
  const batesLedger = checkedLedger(project.batesLedger);

  await assertBackupPdfPageCounts(packet, stamps, sources);
  await assertBackupChecksums(stamps, sources, exports);

  return {
    name: (project.name as string).trim(),
    sequence: project.sequence as number,
    sources,
    stamps,
    packet,
    exports,
    productionRevisions,
    batesLedger,
    notes: prep.notes,
    tasks: prep.tasks,
    exhibits,
    ...(documentOrder ? { documentOrder } : {}),
    ...(documentFolders ? { documentFolders } : {}),
  };
}

async function checkBackupBytes(input: Uint8Array | Blob): Promise<CheckedProjectBackup> {
  const parsed = parseProjectBackup(await bytesOf(input));
  return { formatVersion: parsed.formatVersion, ...(parsed.exportedAtIso ? { exportedAtIso: parsed.exportedAtIso } : {}), project: await checkBackupProject(parsed.project) };
}

/** The working path of the worker operation: any failure is a refusal with its sentence. */
export async function validateProjectBackupHere(input: Uint8Array | Blob): Promise<CheckedProjectBackup> {
  try {
    return await checkBackupBytes(input);
  } catch (error) {
    if (error instanceof InvalidProjectBackupError) throw error;
    throw new InvalidProjectBackupError();
  }
}
