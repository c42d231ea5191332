/**
 * Export records and their manifests. An export is recorded in its project from the moment its
 * numbers are reserved: the reviewed page list, the Bates range, and a manifest that says what
 * every output page is and where it came from, with content hashes. The input digests taken at
 * reservation say whether the packet's records and sources are still the ones that were
 * reviewed; the bundle checks say whether the files that were built match the reservation.
 *
 * Digests are taken of one form only: a block of bytes and a case file handle of the same file
 * give the same digest (its SHA-256 and size), so a record whose bytes were saved meanwhile, or
 * read back from the case, is still the same input. Pages are looked up by output index through a
 * map, never searched, so a check stays linear in the pages.
 */

import { isRecord, recordsOf, sha256Hex } from "@/engine";
import type { BatesSettings } from "./bates";
import type { BatesContinuation } from "./bates-ledger";
import {
  packetExportMode,
  packetIndexPlacement,
  packetMaxPartBytes,
  packetProductionOrder,
  packetSplitMode,
  type LabeledPage,
  type Packet,
  type PacketRecord,
  type PacketSource,
} from "./packets";
import type { ProductionPageMapRow, ProductionPart } from "./production-revisions";

export const MANIFEST_DISCLAIMER =
  "This manifest is this product's export history. It maps each output page to a source file and Bates label used in this app. It is not a certified chain of custody and does not prove authenticity or court acceptance.";
export const EXPORT_BUNDLE_FINALIZE_MESSAGE =
  "That export could not be finalized because the PDF, index, and reserved page list do not match. Review the packet and reserve a new export.";
export const EXPORT_BUNDLE_MISMATCH_MESSAGE =
  "That export's PDF, index, and manifest do not match. Nothing in this browser was changed.";
export const EXPORT_INPUTS_CHANGED_MESSAGE =
  "The files or records changed after this export was reserved. Review the packet and reserve a new export.";

export type ExportStatus = "reserved" | "finalized" | "failed" | "voided" | "canceled";

export interface ExportManifestPage {
  outputIndex: number;
  sourcePage?: number;
  batesLabel: string | null;
  kind: string;
  sourceId?: string;
  fileName?: string;
  originalSourcePage?: number;
  derivativePage?: number;
  recordId?: string;
  originalSha256?: string;
  printableSha256?: string;
  partNumber?: number;
  partFileName?: string;
}

export interface ExportManifest {
  disclaimer: string;
  exportId: string;
  version: number;
  createdAtIso: string;
  exportMode: string;
  batesSettings: BatesSettings | null;
  batesStart: number | null;
  batesEnd: number | null;
  pdfSha256?: string;
  companionIndexSha256?: string;
  warnings: string[];
  productionOrder?: string;
  splitMode?: string;
  maxPartBytes?: number;
  revisionFolder?: string;
  parts?: ProductionPart[];
  pages: ExportManifestPage[];
  inputDigests?: Record<string, string>;
  reprintOfRevision?: number;
}

export interface ExportRecord {
  id: string;
  version: number;
  revision?: number;
  revisionId?: string;
  revisionFolder?: string;
  reprintOfRevision?: number;
  status: ExportStatus | string;
  createdAtIso: string;
  updatedAtIso: string;
  finalizedAtIso?: string;
  packet?: Packet;
  pages: LabeledPage[];
  batesSettings: BatesSettings | null;
  seriesKey: string;
  rangeStart: number | null;
  rangeEnd: number | null;
  continuation?: BatesContinuation | string;
  manifest?: ExportManifest;
  warnings: string[];
  pdfBytes?: unknown;
  pdfSha256?: string;
  companionIndexBytes?: unknown;
  companionIndexSha256?: string;
  parts?: ProductionPart[];
  manifestBytes?: unknown;
  manifestSha256?: string;
  pageMap?: ProductionPageMapRow[];
  error?: string;
  /** Kept in place of `pages` once the pages live elsewhere (finalized and saved, or voided). */
  pageCount?: number;
  firstBatesLabel?: string | null;
  lastBatesLabel?: string | null;
}

// ---- Digests -------------------------------------------------------------------------------------

type Tree = Record<string, unknown>;

/** A saved file named by the case (the project area's case file handle), told apart by its shape. */
function isStoredFile(value: unknown): value is { kind: "case-file"; sha256: string; size: number } {
  return isRecord(value) && value.kind === "case-file" && typeof value.path === "string" && typeof value.caseId === "string";
}

function isBytes(value: unknown): value is Uint8Array | ArrayBuffer {
  return value instanceof Uint8Array || value instanceof ArrayBuffer;
}

function bytesOf(value: Uint8Array | ArrayBuffer): Uint8Array {
  return value instanceof ArrayBuffer ? new Uint8Array(value) : value;
}

const digestOfBuffer = new WeakMap<object, Promise<string>>();

/** The SHA-256 of a block of bytes, taken once per block. */
export function bytesSha256(value: Uint8Array | ArrayBuffer): Promise<string> {
  const bytes = bytesOf(value);
  const known = digestOfBuffer.get(bytes);
  if (known) return known;
  const digest = sha256Hex(bytes);
  digestOfBuffer.set(bytes, digest);
  return digest;
}

/** The SHA-256 of held bytes: a handle's stored digest, else computed; null when there are none. */
export async function heldSha256(value: unknown): Promise<string | null> {
  if (isStoredFile(value)) return value.sha256 || null;
  if (isBytes(value)) return bytesSha256(value);
  return null;
}

/** The digest form of a value: bytes and handles alike become their SHA-256 and size. */
async function digestForm(value: unknown): Promise<unknown> {
  if (isBytes(value)) return { sha256: await bytesSha256(value), byteLength: bytesOf(value).byteLength };
  if (isStoredFile(value)) return { sha256: value.sha256, byteLength: value.size };
  if (Array.isArray(value)) return Promise.all(value.map((item) => digestForm(item)));
  if (!isRecord(value)) return value;
  const out: Tree = {};
  for (const key of Object.keys(value).sort()) {
    const item = value[key];
    if (item === undefined || item === null) continue;
    out[key] = await digestForm(item);
  }
  return out;
}

export type ExportInputs = Record<string, unknown>;

/**
 * The records and sources an export is made from, keyed "record:{id}" and "source:{id}". A row
 * whose record or source is gone means the packet is no longer what was reviewed.
 */
export function exportInputs(
  packet: Pick<Packet, "items">,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
): ExportInputs {
  const recordsById = new Map(records.map((record) => [record.id, record] as const));
  const sourcesById = new Map(sources.map((source) => [source.id, source] as const));
  const inputs: ExportInputs = {};
  const sourceIds = new Set<string>();
  for (const item of packet.items ?? []) {
    if (item.kind === "record") {
      const record = recordsById.get(item.recordId);
      if (!record) throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
      inputs[`record:${record.id}`] = record;
      if (record.sourceId && sourcesById.has(record.sourceId)) sourceIds.add(record.sourceId);
    } else {
      if (!sourcesById.has(item.sourceId)) throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
      sourceIds.add(item.sourceId);
    }
  }
  for (const id of sourceIds) inputs[`source:${id}`] = sourcesById.get(id);
  return inputs;
}

export async function exportInputDigests(inputs: ExportInputs): Promise<Record<string, string>> {
  const digests: Record<string, string> = {};
  const encoder = new TextEncoder();
  for (const key of Object.keys(inputs).sort()) {
    digests[key] = await sha256Hex(encoder.encode(JSON.stringify(await digestForm(inputs[key]))));
  }
  return digests;
}

export function sameInputDigests(a: Readonly<Record<string, string>> | undefined, b: Readonly<Record<string, string>> | undefined): boolean {
  if (!a || !b) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.byteLength !== b.byteLength) return false;
  for (let i = 0; i < a.byteLength; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Deep equality of two inputs: handles by SHA-256 and size, byte blocks by content, objects by
 * their members that hold a value.
 */
export function sameExportInputs(a: unknown, b: unknown): boolean {
  if (isStoredFile(a) || isStoredFile(b)) {
    return isStoredFile(a) && isStoredFile(b) && a.sha256 === b.sha256 && a.size === b.size;
  }
  if (isBytes(a) || isBytes(b)) return isBytes(a) && isBytes(b) && sameBytes(bytesOf(a), bytesOf(b));
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => sameExportInputs(item, b[i]));
  }
  if (isRecord(a) && isRecord(b)) {
    const held = (tree: Tree) => Object.keys(tree).filter((key) => tree[key] !== undefined && tree[key] !== null);
    const keysA = held(a);
    const keysB = held(b);
    return keysA.length === keysB.length && keysA.every((key) => Object.hasOwn(b, key) && sameExportInputs(a[key], b[key]));
  }
  return a === b;
}

// ---- The manifest --------------------------------------------------------------------------------

export interface ExportManifestInput {
  exportId: string;
  version: number;
  createdAtIso: string;
  packet: Packet;
  pages: readonly LabeledPage[];
  stamps: readonly PacketRecord[];
  sources: readonly (PacketSource & { printable?: unknown })[];
  batesSettings: BatesSettings | null;
  batesStart: number | null;
  batesEnd: number | null;
  pdfSha256?: string | null;
  companionIndexSha256?: string | null;
  warnings?: readonly string[];
  revisionFolder?: string | null;
  parts?: readonly ProductionPart[] | null;
  reprintOfRevision?: number | null;
  /** SHA-256 of each source's printable copy, by source id. */
  printableDigests?: ReadonlyMap<string, string>;
}

/** A part as manifests and revisions keep it: no bytes, and no note of how its pages were counted. */
export function partWithoutBytes(part: ProductionPart): ProductionPart {
  const { pdfBytes: _bytes, verified: _verified, ...rest } = part;
  return rest;
}

function originOf(source: PacketSource & { printable?: unknown }): unknown {
  const printable: unknown = source.printable;
  return isRecord(printable) ? printable.origin : undefined;
}

function manifestPage(
  page: LabeledPage,
  sources: ReadonlyMap<string, PacketSource & { printable?: unknown }>,
  records: ReadonlyMap<string, PacketRecord>,
  printableDigests: ReadonlyMap<string, string> | undefined,
  partOf: (outputIndex: number) => ProductionPart | undefined,
): ExportManifestPage {
  const out: ExportManifestPage = { outputIndex: page.outputIndex, batesLabel: page.batesLabel ?? null, kind: page.kind };
  if (page.sourcePage !== undefined) out.sourcePage = page.sourcePage;
  if (page.kind !== "index") {
    const source = page.sourceId ? sources.get(page.sourceId) : undefined;
    const record = page.recordId ? records.get(page.recordId) : undefined;
    if (page.sourceId) out.sourceId = page.sourceId;
    const fileName = source?.fileName ?? record?.sourceName;
    if (fileName !== undefined) out.fileName = fileName;
    const origin = source ? originOf(source) : undefined;
    if (page.sourcePage !== undefined && (origin === undefined || origin === "pdf" || origin === "image")) {
      out.originalSourcePage = page.sourcePage;
    }
    if (page.derivativePage !== undefined) out.derivativePage = page.derivativePage;
    if (page.recordId) out.recordId = page.recordId;
    const original = source?.original?.sha256;
    if (typeof original === "string" && original) out.originalSha256 = original;
    const printable = page.sourceId ? printableDigests?.get(page.sourceId) : undefined;
    if (printable) out.printableSha256 = printable;
  } else if (page.derivativePage !== undefined) {
    out.derivativePage = page.derivativePage;
  }
  const part = partOf(page.outputIndex);
  if (part) {
    out.partNumber = part.partNumber;
    out.partFileName = part.fileName;
  }
  return out;
}

/** A lookup of the part holding an output index, walking the parts once in order. */
function partLocator(parts: readonly ProductionPart[]): (outputIndex: number) => ProductionPart | undefined {
  const sorted = [...parts].sort((a, b) => a.startOutputIndex - b.startOutputIndex);
  let at = 0;
  let last = Number.NEGATIVE_INFINITY;
  return (outputIndex) => {
    if (outputIndex < last) at = 0;
    last = outputIndex;
    while (at < sorted.length && (sorted[at] as ProductionPart).endOutputIndex < outputIndex) at += 1;
    const part = sorted[at];
    return part && part.startOutputIndex <= outputIndex ? part : undefined;
  };
}

export function assembleExportManifest(input: ExportManifestInput): ExportManifest {
  const { packet } = input;
  const parts = input.parts ?? [];
  const production = packet.productionOrder !== undefined || packetSplitMode(packet) !== "one-pdf" || parts.length > 0;
  const sources = new Map(input.sources.map((source) => [source.id, source] as const));
  const records = new Map(input.stamps.map((record) => [record.id, record] as const));
  const partOf = parts.length > 0 ? partLocator(parts) : () => undefined;
  const manifest: ExportManifest = {
    disclaimer: MANIFEST_DISCLAIMER,
    exportId: input.exportId,
    version: input.version,
    createdAtIso: input.createdAtIso,
    exportMode: packetExportMode(packet),
    batesSettings: input.batesSettings,
    batesStart: input.batesStart,
    batesEnd: input.batesEnd,
  } as ExportManifest;
  const firstPartSha = parts[0]?.pdfSha256;
  const pdfSha256 = input.pdfSha256 ?? firstPartSha;
  if (pdfSha256) manifest.pdfSha256 = pdfSha256;
  if (input.companionIndexSha256) manifest.companionIndexSha256 = input.companionIndexSha256;
  manifest.warnings = [...(input.warnings ?? [])];
  if (production) {
    manifest.productionOrder = packetProductionOrder(packet);
    manifest.splitMode = packetSplitMode(packet);
    if (manifest.splitMode === "by-size") manifest.maxPartBytes = packetMaxPartBytes(packet);
  }
  if (input.revisionFolder) manifest.revisionFolder = input.revisionFolder;
  if (parts.length > 0) manifest.parts = parts.map(partWithoutBytes);
  manifest.pages = input.pages.map((page) => manifestPage(page, sources, records, input.printableDigests, partOf));
  if (typeof input.reprintOfRevision === "number") manifest.reprintOfRevision = input.reprintOfRevision;
  return manifest;
}

export interface BuildExportManifestInput extends ExportManifestInput {
  pdfBytes?: unknown;
  companionIndexBytes?: unknown;
  /** The input digests when the caller took them already (from the stored records). */
  inputDigests?: Record<string, string>;
}

/** The printable copy's bytes of a source, wherever its kind keeps them. */
function printableBytesOf(source: { printable?: unknown }): unknown {
  const printable = source.printable;
  if (!isRecord(printable)) return undefined;
  if (isRecord(printable.pdf) && printable.pdf.bytes) return printable.pdf.bytes;
  if (isRecord(printable.image) && printable.image.bytes) return printable.image.bytes;
  return undefined;
}

export async function printableDigestsOf(
  sources: readonly (PacketSource & { printable?: unknown })[],
  pages: readonly LabeledPage[],
): Promise<Map<string, string>> {
  const used = new Set(pages.flatMap((page) => (page.sourceId ? [page.sourceId] : [])));
  const digests = new Map<string, string>();
  for (const source of sources) {
    if (!used.has(source.id) || digests.has(source.id)) continue;
    const digest = await heldSha256(printableBytesOf(source));
    if (digest) digests.set(source.id, digest);
  }
  return digests;
}

export async function buildExportManifest(input: BuildExportManifestInput): Promise<ExportManifest> {
  const printableDigests = input.printableDigests ?? (await printableDigestsOf(input.sources, input.pages));
  const pdfSha256 = input.pdfSha256 ?? (await heldSha256(input.pdfBytes)) ?? input.parts?.[0]?.pdfSha256 ?? null;
  const companionIndexSha256 = input.companionIndexSha256 ?? (await heldSha256(input.companionIndexBytes));
  const manifest = assembleExportManifest({ ...input, printableDigests, pdfSha256, companionIndexSha256 });
  const inputDigests = input.inputDigests ?? (await exportInputDigests(exportInputs(input.packet, input.stamps, input.sources)));
  const { reprintOfRevision, ...rest } = manifest;
  return { ...rest, inputDigests, ...(reprintOfRevision !== undefined ? { reprintOfRevision } : {}) };
}

export interface FinalManifestFields {
  packet: Packet;
  pdfSha256?: string | null;
  companionIndexSha256?: string | null;
  warnings: readonly string[];
  reprintOfRevision?: number | null;
  /** Productions only: the revision folder and the parts, whose numbers mark every page. */
  revisionFolder?: string | null;
  parts?: readonly ProductionPart[] | null;
}

/** The manifest of a finished export: the built one with the files' digests and, for a production, its parts. */
export function finalExportManifest(built: ExportManifest, fields: FinalManifestFields): ExportManifest {
  const parts = fields.parts ?? [];
  const partOf = parts.length > 0 ? partLocator(parts) : () => undefined;
  const pages = built.pages.map((page) => {
    const { partNumber: _n, partFileName: _f, ...rest } = page;
    const part = partOf(page.outputIndex);
    return part ? { ...rest, partNumber: part.partNumber, partFileName: part.fileName } : rest;
  });
  const out = {
    disclaimer: built.disclaimer,
    exportId: built.exportId,
    version: built.version,
    createdAtIso: built.createdAtIso,
    exportMode: built.exportMode,
    batesSettings: built.batesSettings,
    batesStart: built.batesStart,
    batesEnd: built.batesEnd,
  } as ExportManifest;
  const pdfSha256 = fields.pdfSha256 ?? built.pdfSha256 ?? parts[0]?.pdfSha256;
  if (pdfSha256) out.pdfSha256 = pdfSha256;
  const indexSha256 = fields.companionIndexSha256 ?? built.companionIndexSha256;
  if (indexSha256) out.companionIndexSha256 = indexSha256;
  out.warnings = [...fields.warnings];
  if (parts.length > 0 || built.productionOrder !== undefined) {
    out.productionOrder = packetProductionOrder(fields.packet);
    out.splitMode = packetSplitMode(fields.packet);
    if (out.splitMode === "by-size") out.maxPartBytes = packetMaxPartBytes(fields.packet);
  }
  const folder = fields.revisionFolder ?? built.revisionFolder;
  if (folder) out.revisionFolder = folder;
  if (parts.length > 0) out.parts = parts.map(partWithoutBytes);
  out.pages = pages;
  if (built.inputDigests) out.inputDigests = built.inputDigests;
  const reprint = fields.reprintOfRevision ?? built.reprintOfRevision;
  if (typeof reprint === "number") out.reprintOfRevision = reprint;
  return out;
}

/** A production's manifest.json: two-space indentation and a final line feed. */
export function manifestJsonBytes(manifest: ExportManifest): Uint8Array {
  return new TextEncoder().encode(`${JSON.stringify(manifest, null, 2)}\n`);
}

// ---- Bundle checks -------------------------------------------------------------------------------

function labelOf(page: { batesLabel?: string | null } | undefined): string | null {
  return typeof page?.batesLabel === "string" ? page.batesLabel : null;
}

/** Whether parts cover `pages` in order, end to end, with the labels their pages carry. */
export function partsMatchPages(parts: readonly ProductionPart[], pages: readonly LabeledPage[]): boolean {
  if (pages.length === 0 || parts.length === 0) return false;
  let expectedStart = 1;
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i] as ProductionPart;
    const { startOutputIndex: start, endOutputIndex: end } = part;
    if (part.partNumber !== i + 1 || start !== expectedStart || !Number.isSafeInteger(end) || end < start) return false;
    if (part.pageCount !== end - start + 1 || !part.pdfSha256) return false;
    if (end > pages.length) return false;
    let first: string | null = null;
    let last: string | null = null;
    for (let index = start; index <= end; index += 1) {
      const label = labelOf(pages[index - 1]);
      if (label === null) continue;
      if (first === null) first = label;
      last = label;
    }
    if ((part.batesStartLabel ?? null) !== first || (part.batesEndLabel ?? null) !== last) return false;
    expectedStart = end + 1;
  }
  return expectedStart - 1 === pages.length;
}

interface CheckedPage {
  outputIndex: number;
  kind: string;
  batesLabel?: string | null;
  recordId?: string;
  sourceId?: string;
  derivativePage?: number;
  sourcePage?: number;
}

function samePages(
  recordPages: readonly CheckedPage[],
  manifestPages: readonly CheckedPage[],
  withSourcePage: boolean,
  label: (page: CheckedPage) => unknown = labelOf,
): boolean {
  if (recordPages.length !== manifestPages.length) return false;
  return recordPages.every((page, i) => {
    const other = manifestPages[i] as CheckedPage;
    return (
      page.outputIndex === other.outputIndex &&
      page.kind === other.kind &&
      label(page) === label(other) &&
      page.recordId === other.recordId &&
      page.sourceId === other.sourceId &&
      page.derivativePage === other.derivativePage &&
      (!withSourcePage || page.sourcePage === other.sourcePage)
    );
  });
}

function sameRange(record: Pick<ExportRecord, "rangeStart" | "rangeEnd">, manifest: Pick<ExportManifest, "batesStart" | "batesEnd">): boolean {
  if (typeof record.rangeStart === "number" && manifest.batesStart !== record.rangeStart) return false;
  if (typeof record.rangeEnd === "number" && manifest.batesEnd !== record.rangeEnd) return false;
  return true;
}

export interface BuiltExportBundle {
  pdfPageCount: number;
  companionIndexBytes?: unknown;
  manifest: ExportManifest;
  parts?: readonly ProductionPart[] | null;
}

function bundleFails(): never {
  throw new Error(EXPORT_BUNDLE_FINALIZE_MESSAGE);
}

/**
 * The finalize check: the built files and manifest are the reserved export. A production in
 * parts is counted by its parts, every part with its own page count.
 */
export function assertReservedExportBundle(record: ExportRecord, built: BuiltExportBundle): void {
  const { manifest } = built;
  const pages = record.pages ?? [];
  const parts = built.parts ?? [];
  if (manifest.exportId !== record.id || manifest.version !== record.version) bundleFails();
  if (!sameRange(record, manifest)) bundleFails();
  const printed = parts.length > 0 ? parts.reduce((sum, part) => sum + part.pageCount, 0) : built.pdfPageCount;
  if (printed !== pages.length) bundleFails();
  if (parts.length > 0 && !partsMatchPages(parts, pages)) bundleFails();
  if (record.packet && packetIndexPlacement(record.packet) === "companion" && !built.companionIndexBytes) bundleFails();
  const reserved = record.manifest;
  if (!samePages(pages, manifest.pages, Boolean(reserved?.inputDigests))) bundleFails();
  const builtByIndex = new Map(manifest.pages.map((page) => [page.outputIndex, page] as const));
  for (const page of reserved?.pages ?? []) {
    const builtPage = builtByIndex.get(page.outputIndex);
    if (!builtPage) bundleFails();
    if (page.originalSha256 !== undefined && builtPage.originalSha256 !== page.originalSha256) bundleFails();
    if (page.printableSha256 !== undefined && builtPage.printableSha256 !== page.printableSha256) bundleFails();
  }
}

function mismatch(): never {
  throw new Error(EXPORT_BUNDLE_MISMATCH_MESSAGE);
}

type RawRecord = Record<string, unknown>;

const rawLabelOf = (page: { batesLabel?: unknown }): unknown => page.batesLabel ?? null;

function bothSet(a: unknown, b: unknown): boolean {
  return a !== undefined && a !== null && b !== undefined && b !== null;
}

/** Parts numbered 1, 2, 3 … that cover the pages in order, each with its labels and hash. */
function assertRestoredParts(parts: RawRecord[], pages: RawRecord[]): void {
  let next = 1;
  parts.forEach((part, index) => {
    const start = part.startOutputIndex as number;
    const end = part.endOutputIndex as number;
    if (part.partNumber !== index + 1 || start !== next || end < start || part.pageCount !== end - start + 1) mismatch();
    if (typeof part.pdfSha256 !== "string") mismatch();
    const labels = pages.slice(start - 1, end).map(rawLabelOf).filter((label) => label !== null);
    if ((part.batesStartLabel ?? null) !== (labels[0] ?? null) || (part.batesEndLabel ?? null) !== (labels[labels.length - 1] ?? null)) {
      mismatch();
    }
    next = end + 1;
  });
  if (parts.length > 0 && next - 1 !== pages.length) mismatch();
}

/**
 * The check of an export record read from a one-file project backup, as read (before its fields
 * are trusted): its pages, its own manifest and its file hashes must agree.
 */
export function assertRestoredExportBundle(exportRecord: object): void {
  const record = exportRecord as RawRecord;
  const manifest = isRecord(record.manifest) ? record.manifest : {};
  if (manifest.exportId !== record.id || manifest.version !== record.version) mismatch();
  if (typeof record.rangeStart === "number" && manifest.batesStart !== record.rangeStart) mismatch();
  if (typeof record.rangeEnd === "number" && manifest.batesEnd !== record.rangeEnd) mismatch();

  const pages = recordsOf(record.pages);
  const listed = recordsOf<CheckedPage>(manifest.pages);
  if (!samePages(pages as unknown as CheckedPage[], listed, manifest.inputDigests !== undefined, rawLabelOf)) mismatch();
  const parts = recordsOf(record.parts);
  if (parts.length > 0) assertRestoredParts(parts, pages);

  if (record.status !== "finalized") return;
  for (const name of ["pdfSha256", "companionIndexSha256"]) {
    const own = record[name];
    const stated = manifest[name];
    if (bothSet(own, stated) && String(own).toLowerCase() !== String(stated).toLowerCase()) mismatch();
  }
  const placement = isRecord(record.packet) ? record.packet.indexPlacement : undefined;
  if (placement === "companion" && !(record.companionIndexBytes instanceof Uint8Array)) mismatch();
}

// ---- What a closed export keeps ------------------------------------------------------------------

/**
 * A voided export keeps what the ledger and the lists need (its counts, labels, range, series and
 * settings) and drops its page list, the manifest's pages and the input digests, which nothing
 * reads once it is closed and which would otherwise be saved again with every save.
 */
export function compactVoidedExport(record: ExportRecord): ExportRecord {
  const pages = record.pages ?? [];
  const labels = pages.filter((page) => typeof page.batesLabel === "string");
  const { pageMap: _map, pdfBytes: _pdf, companionIndexBytes: _index, ...rest } = record;
  const out: ExportRecord = {
    ...rest,
    pages: [],
    pageCount: record.pageCount ?? pages.length,
    firstBatesLabel: record.firstBatesLabel ?? labelOf(labels[0]),
    lastBatesLabel: record.lastBatesLabel ?? labelOf(labels[labels.length - 1]),
  };
  if (out.packet) out.packet = { ...out.packet, items: [] };
  if (out.manifest) {
    const { inputDigests: _digests, ...manifest } = out.manifest;
    out.manifest = { ...manifest, pages: [] };
  }
  return out;
}
