/**
 * Packets: the ordered rows of a project's next export with its export settings, and the output
 * page list every later step follows (labels, PDFs, manifest, page map). Every operation returns a
 * new packet and never changes the one given. Counting and expanding look records and sources up
 * through maps built once, so a production of thousands of rows stays linear in its pages.
 *
 * Whether a packet may pass the 400-page limit depends on where the page runs; callers say so in
 * `options.desktop`, this module never looks for the shell itself.
 */

import { DEFAULT_PRODUCTION_MAX_PART_BYTES, MAX_PACKET_OUTPUT_PAGES, parsePageKeep } from "@/engine";
import { assignBatesLabels, batesOffsetKey, normalizeBatesSettings, resolveBatesSettings, type BatesSettings } from "./bates";
// ---- Data ---------------------------------------------------------------------------------------

export interface RecordPacketItem {
  id: string;
  kind: "record";
  recordId: string;
}

export interface SourcePagesPacketItem {
  id: string;
  kind: "source-pages";
  sourceId: string;
  start: number;
  end: number;
}

export type PacketItem = RecordPacketItem | SourcePagesPacketItem;

export type PacketExportMode = "record" | "bates" | "both";
export type PacketWorkMode = "records" | "bates";
export type PacketIndexPlacement = "none" | "inside" | "companion";
export type PacketProductionOrder = "one-run" | "by-folder";
export type PacketSplitMode = "one-pdf" | "per-folder" | "by-size";

export interface Packet {
  items: PacketItem[];
  includeIndex?: boolean;
  workMode?: PacketWorkMode | string;
  exportMode?: PacketExportMode | string;
  includeStampCovers?: boolean;
  indexPlacement?: PacketIndexPlacement | string;
  numberGeneratedPages?: "skip" | "number" | string;
  productionOrder?: PacketProductionOrder | string;
  splitMode?: PacketSplitMode | string;
  maxPartBytes?: number;
  batesStartOver?: boolean;
  takenOut?: string[];
  bates?: BatesSettings;
}

/** What a packet reads of a stamped record. */
export interface PacketRecord {
  id: string;
  sourceId?: string;
  sourceName?: string;
  kind?: string;
  pageKeep?: { start: number; end: number; total: number } | null;
  mark?: unknown;
  sourcePayload?: { pdf?: { pageCount?: number } | null } | null;
  pdfBytes?: unknown;
  createdAtIso?: string;
  fingerprint?: { hex?: string } | null;
}

/** What a packet reads of a source. */
export interface PacketSource {
  id: string;
  fileName?: string;
  pageCount?: number;
  printable?: { kind?: string } | null;
  importedAtIso?: string;
  original?: { sha256?: string } | null;
}

export type LabeledPageKind = "index" | "oskavel" | "record-source" | "source-page";

export interface LabeledPage {
  outputIndex: number;
  itemId: string | null;
  kind: LabeledPageKind;
  label: string;
  recordId?: string;
  sourceId?: string;
  sourcePage?: number;
  derivativePage?: number;
  batesLabel?: string | null;
}

export interface PacketOptions {
  /** True when the page runs inside the desktop application. */
  desktop?: boolean;
  projectType?: string;
}

export const EMPTY_PACKET: Readonly<Packet> = Object.freeze({ items: [], includeIndex: true });

const INDEX_LINES_PER_PAGE = 12;
const MIN_PART_BYTES = 1024;
const MIDDLE_DOT = "\u00b7";

const RECORD_SELECTION_MESSAGE = "That record has an invalid page selection. Reopen the source and choose its pages again.";
const RECORD_COUNT_MESSAGE = "That record has an invalid page count. Reopen the source and choose its pages again.";
const NO_PRINTABLE_PAGES = "That file has no printable pages to add.";

export class PacketTooLargeError extends Error {
  constructor(message: string = `This packet has too many pages. Use ${MAX_PACKET_OUTPUT_PAGES.toLocaleString("en-US")} pages or fewer.`) {
    super(message);
    this.name = "PacketTooLargeError";
  }
}

function isWhole(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value);
}

export function newPacketRowId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return `pkt-${uuid}`;
  const random = Math.floor(Math.random() * 0xffffffff).toString(16);
  return `pkt-${Date.now()}-${random}`;
}

function itemsOf(packet: Packet | null | undefined): PacketItem[] {
  return Array.isArray(packet?.items) ? packet.items : [];
}

// ---- Resolving settings -------------------------------------------------------------------------

export function packetExportMode(packet: Packet): PacketExportMode {
  return packet.exportMode === "bates" || packet.exportMode === "both" ? packet.exportMode : "record";
}

export function packetAppliesBates(packet: Packet): boolean {
  return packetExportMode(packet) !== "record";
}

export function packetWorkMode(packet: Packet): PacketWorkMode {
  return packet.workMode === "bates" ? "bates" : "records";
}

export function packetIncludesStampCovers(packet: Packet): boolean {
  return packetExportMode(packet) === "bates" ? packet.includeStampCovers === true : packet.includeStampCovers !== false;
}

export function packetIndexPlacement(packet: Packet): PacketIndexPlacement {
  const placement = packet.indexPlacement;
  if (placement === "none" || placement === "inside" || placement === "companion") return placement;
  if (packet.includeIndex === false) return "none";
  return packetExportMode(packet) === "bates" ? "companion" : "inside";
}

export function packetProductionOrder(packet: Packet): PacketProductionOrder {
  return packet.productionOrder === "by-folder" || packet.splitMode === "per-folder" ? "by-folder" : "one-run";
}

export function packetSplitMode(packet: Packet): PacketSplitMode {
  return packet.splitMode === "per-folder" || packet.splitMode === "by-size" ? packet.splitMode : "one-pdf";
}

export function packetMaxPartBytes(packet: Packet): number {
  const value = packet.maxPartBytes;
  if (typeof value === "number" && Number.isFinite(value) && value >= MIN_PART_BYTES) return Math.trunc(value);
  return DEFAULT_PRODUCTION_MAX_PART_BYTES;
}

// ---- Changing settings --------------------------------------------------------------------------

export function applyIndexIncluded(packet: Packet, included: boolean): Packet {
  if (!included) return { ...clonePacket(packet), includeIndex: false, indexPlacement: "none" };
  const companion =
    (packetExportMode(packet) === "bates" && packet.indexPlacement !== "inside") || packet.indexPlacement === "companion";
  return { ...clonePacket(packet), includeIndex: true, indexPlacement: companion ? "companion" : "inside" };
}

export function applyPacketExportMode(packet: Packet, mode: PacketExportMode): Packet {
  const next: Packet = { ...clonePacket(packet), exportMode: mode, bates: normalizeBatesSettings(packet.bates) };
  if (mode === "bates") {
    next.includeStampCovers = packet.includeStampCovers === true;
    if (packet.includeIndex === false) next.indexPlacement = "none";
    else if (packet.indexPlacement !== "inside") {
      next.indexPlacement = "companion";
      next.includeIndex = true;
    }
  } else if (packet.includeIndex && packet.indexPlacement !== "companion") {
    next.indexPlacement = "inside";
  }
  return next;
}

export function applyProjectWorkMode(packet: Packet, mode: PacketWorkMode | string): Packet {
  if (mode !== "bates") return { ...clonePacket(packet), workMode: "records" };
  const exportMode = packetExportMode(packet);
  const next = applyPacketExportMode(packet, exportMode === "record" ? "bates" : exportMode);
  return { ...next, workMode: "bates" };
}

// ---- Copying, filtering and counting ------------------------------------------------------------

export function clonePacket(packet: Packet): Packet {
  const next: Packet = { ...packet, items: itemsOf(packet).map((item) => ({ ...item })) };
  if (Array.isArray(packet.takenOut) && packet.takenOut.length > 0) next.takenOut = [...packet.takenOut];
  else delete next.takenOut;
  if (packet.bates) {
    next.bates = { ...packet.bates };
    if (packet.bates.offsets) {
      next.bates.offsets = Object.fromEntries(Object.entries(packet.bates.offsets).map(([k, v]) => [k, { ...v }]));
    }
  }
  return next;
}

export function packetAllowsUnlimitedPages(packet: Packet, options: PacketOptions = {}): boolean {
  if (options.desktop !== true) return false;
  return packetAppliesBates(packet) || packetWorkMode(packet) === "bates" || options.projectType === "discovery-production";
}

export function sourcePageSpan(start: number, end: number, uncapped = false): number {
  if (!isWhole(start) || !isWhole(end) || start < 1 || end < start) throw new PacketTooLargeError();
  const span = end - start + 1;
  if (span > MAX_PACKET_OUTPUT_PAGES && !uncapped) throw new PacketTooLargeError();
  return span;
}

interface RecordPages {
  /** Pages without a cover. */
  plain: number;
  /** Pages with a cover (a marked record has none). */
  covered: number;
  keptStart: number;
}

function recordPages(record: PacketRecord): RecordPages {
  if (record.kind === "image") return { plain: 1, covered: 1, keptStart: 1 };
  const pdfPages = record.sourcePayload?.pdf?.pageCount;
  let kept: number;
  let keptStart = 1;
  const keep = record.pageKeep;
  if (keep) {
    if (!isWhole(keep.total) || keep.total < keep.end || keep.total !== pdfPages) {
      throw new PacketTooLargeError(RECORD_SELECTION_MESSAGE);
    }
    kept = sourcePageSpan(keep.start, keep.end);
    keptStart = keep.start;
  } else {
    kept = pdfPages as number;
  }
  if (!isWhole(kept) || kept < 1) throw new PacketTooLargeError(RECORD_COUNT_MESSAGE);
  return { plain: kept, covered: record.mark ? kept : kept + 1, keptStart };
}

export function predictedRecordPageCount(record: PacketRecord): number {
  return recordPages(record).covered;
}

function byId<T extends { id: string }>(list: readonly T[] | null | undefined): Map<string, T> {
  const map = new Map<string, T>();
  for (const entry of list ?? []) if (!map.has(entry.id)) map.set(entry.id, entry);
  return map;
}

function indexPageCountFor(packet: Packet, rows: number): number {
  if (packetIndexPlacement(packet) !== "inside" || rows < 1) return 0;
  return Math.max(1, Math.ceil(rows / INDEX_LINES_PER_PAGE));
}

function countWith(packet: Packet, records: Map<string, PacketRecord>, limited: boolean): number {
  const items = itemsOf(packet);
  if (limited && items.length > MAX_PACKET_OUTPUT_PAGES) throw new PacketTooLargeError();
  let total = indexPageCountFor(packet, items.length);
  if (limited && total > MAX_PACKET_OUTPUT_PAGES) throw new PacketTooLargeError();
  const covers = packetIncludesStampCovers(packet);
  for (const item of items) {
    let pages = 0;
    if (item.kind === "record") {
      const record = records.get(item.recordId);
      if (record) {
        const counted = recordPages(record);
        pages = covers ? counted.covered : counted.plain;
      }
    } else {
      pages = sourcePageSpan(item.start, item.end, !limited);
    }
    if (limited && pages > MAX_PACKET_OUTPUT_PAGES - total) throw new PacketTooLargeError();
    total += pages;
  }
  return total;
}

export function countPacketOutputPages(
  packet: Packet,
  records: readonly PacketRecord[],
  _sources: readonly PacketSource[],
  options: PacketOptions = {},
): number {
  return countWith(packet, byId(records), !packetAllowsUnlimitedPages(packet, options));
}

export function packetOutputPageTotal(packet: Packet, records: readonly PacketRecord[]): number {
  return countWith(packet, byId(records), false);
}

export function packetSizeError(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  options: PacketOptions = {},
): string | undefined {
  try {
    countPacketOutputPages(packet, records, sources, options);
    return undefined;
  } catch (error) {
    if (error instanceof PacketTooLargeError) return error.message;
    throw error;
  }
}

function pageRangeRows(packet: Packet): SourcePagesPacketItem[] {
  return itemsOf(packet).filter((item): item is SourcePagesPacketItem => item.kind === "source-pages");
}

export function packetUnmarkedRowCountForSource(packet: Packet, sourceId: string): number {
  return pageRangeRows(packet).filter((item) => item.sourceId === sourceId).length;
}

export function packetUnmarkedSourceIds(packet: Packet): string[] {
  return pageRangeRows(packet).map((item) => item.sourceId);
}

export function packetTakenOut(packet: Packet): string[] {
  return Array.isArray(packet.takenOut) ? [...packet.takenOut] : [];
}

export function describeSourceInPacketBlock(count: number): string {
  const tail =
    "Removing the file does not delete a REC, but it would change the packet without a review.";
  if (count === 1) {
    return `This file is used by unmarked pages in the packet. Remove that row from the packet first, or keep the file in this project. ${tail}`;
  }
  return `This file is used by ${count} unmarked page rows in the packet. Remove those rows from the packet first, or keep the file in this project. ${tail}`;
}

// ---- Output page list ---------------------------------------------------------------------------

/** Records and sources looked up by id, built once for a whole packet. */
export interface PacketLookups {
  records: Map<string, PacketRecord>;
  sources: Map<string, PacketSource>;
}

export function packetLookups(records: readonly PacketRecord[], sources: readonly PacketSource[]): PacketLookups {
  return { records: byId(records), sources: byId(sources) };
}

function sourceNameOf(source: PacketSource | undefined): string {
  return source?.fileName || "file";
}

function expandWith(packet: Packet, lookups: PacketLookups): LabeledPage[] {
  const pages: LabeledPage[] = [];
  const push = (page: Omit<LabeledPage, "outputIndex">) => pages.push({ outputIndex: pages.length + 1, ...page } as LabeledPage);
  const items = itemsOf(packet);
  const indexPages = indexPageCountFor(packet, items.length);
  for (let i = 1; i <= indexPages; i += 1) {
    push({ itemId: null, kind: "index", label: indexPages === 1 ? "Index" : `Index ${i} of ${indexPages}` });
  }
  const covers = packetIncludesStampCovers(packet);
  const bates = packetWorkMode(packet) === "bates";
  for (const item of items) {
    if (item.kind === "record") {
      const record = lookups.records.get(item.recordId);
      if (!record) continue;
      const marked = Boolean(record.mark);
      const withCover = covers && !marked;
      const base = { itemId: item.id, recordId: record.id, sourceId: record.sourceId };
      if (withCover) push({ ...base, kind: "oskavel", label: `${record.id} stamp`, derivativePage: 1 });
      const name = record.sourceName ?? "";
      if (record.kind === "image") {
        if (!withCover) {
          push({ ...base, kind: "record-source", label: `${record.id} ${MIDDLE_DOT} ${name}`, sourcePage: 1, derivativePage: 1 });
        }
        continue;
      }
      const counted = recordPages(record);
      for (let r = 0; r < counted.plain; r += 1) {
        const page = counted.keptStart + r;
        const derivativePage = withCover ? 2 + r : covers ? 1 + r : page;
        push({ ...base, kind: "record-source", label: `${record.id} ${MIDDLE_DOT} ${name} p.${page}`, sourcePage: page, derivativePage });
      }
      continue;
    }
    const source = lookups.sources.get(item.sourceId);
    const name = sourceNameOf(source);
    const unmarked = bates ? "" : " (unmarked)";
    const oneImagePage = source?.printable?.kind === "image" && item.start === item.end;
    for (let p = item.start; p <= item.end; p += 1) {
      const label = oneImagePage ? `${name}${unmarked}` : `${name} p.${p}${unmarked}`;
      push({ itemId: item.id, kind: "source-page", label, sourceId: item.sourceId, sourcePage: p, derivativePage: p });
    }
  }
  return pages;
}

export function expandPacketPages(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  options: PacketOptions = {},
): LabeledPage[] {
  const lookups = packetLookups(records, sources);
  countWith(packet, lookups.records, !packetAllowsUnlimitedPages(packet, options));
  return expandWith(packet, lookups);
}

export function labeledPacketPages(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  options: PacketOptions = {},
): LabeledPage[] {
  const pages = expandPacketPages(packet, records, sources, options);
  if (!packetAppliesBates(packet)) return pages;
  return assignBatesLabels(pages, resolveBatesSettings(packet), { numberGeneratedPages: packet.numberGeneratedPages }).pages;
}

/** The one-line description of a row, with records and sources already looked up. */
export function describePacketItemWith(item: PacketItem, lookups: PacketLookups, packet: Packet = EMPTY_PACKET): string {
  const unmarked = packetWorkMode(packet) === "bates" ? "" : " (unmarked)";
  if (item.kind === "record") {
    const record = lookups.records.get(item.recordId);
    if (!record) return `${item.recordId} (missing)`;
    const counted = recordPages(record);
    const n = packetIncludesStampCovers(packet) ? counted.covered : counted.plain;
    return `${record.id} ${MIDDLE_DOT} ${record.sourceName ?? ""} ${MIDDLE_DOT} ${n} ${n === 1 ? "page" : "pages"}`;
  }
  const name = sourceNameOf(lookups.sources.get(item.sourceId));
  const range = item.start === item.end ? `${name} p.${item.start}` : `${name} pp. ${item.start}\u2013${item.end}`;
  return `${range}${unmarked}`;
}

export function describePacketItem(
  item: PacketItem,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  packet: Packet = EMPTY_PACKET,
): string {
  return describePacketItemWith(item, packetLookups(records, sources), packet);
}

// ---- Editing rows -------------------------------------------------------------------------------

function forgetTakenOut(packet: Packet, sourceId: string): Packet {
  const next = clonePacket(packet);
  const takenOut = packetTakenOut(packet).filter((id) => id !== sourceId);
  if (takenOut.length > 0) next.takenOut = takenOut;
  else delete next.takenOut;
  return next;
}

function remember(packet: Packet, sourceId: string): void {
  const takenOut = packetTakenOut(packet);
  if (!takenOut.includes(sourceId)) packet.takenOut = [...takenOut, sourceId];
}

function isPrintable(source: PacketSource): boolean {
  return Boolean(source.printable) && isWhole(source.pageCount) && source.pageCount >= 1;
}

export function addRecordToPacket(packet: Packet, recordId: string): Packet {
  const next = clonePacket(packet);
  next.items.push({ id: newPacketRowId(), kind: "record", recordId });
  return next;
}

type RowResult = { packet: Packet; error?: undefined } | { packet: Packet; error: string };

function checkedRange(
  packet: Packet,
  source: PacketSource,
  start: string,
  end: string,
  options: PacketOptions,
): { start: number; end: number } | string {
  if (!isPrintable(source)) return NO_PRINTABLE_PAGES;
  const keep = parsePageKeep(source.pageCount as number, start, end);
  if (typeof keep === "string") return keep;
  // Decided without the project type: a row alone never makes a packet a production.
  if (!packetAllowsUnlimitedPages(packet, { desktop: options.desktop }) && keep.end - keep.start + 1 > MAX_PACKET_OUTPUT_PAGES) {
    return new PacketTooLargeError().message;
  }
  return { start: keep.start, end: keep.end };
}

export function addSourcePagesToPacket(
  packet: Packet,
  source: PacketSource,
  start: string,
  end: string,
  options: PacketOptions = {},
): RowResult {
  const range = checkedRange(packet, source, start, end, options);
  if (typeof range === "string") return { packet, error: range };
  const next = forgetTakenOut(packet, source.id);
  next.items.push({ id: newPacketRowId(), kind: "source-pages", sourceId: source.id, ...range });
  return { packet: next };
}

export function setSourcePagesInPacket(
  packet: Packet,
  source: PacketSource,
  start: string,
  end: string,
  options: PacketOptions = {},
): RowResult {
  const range = checkedRange(packet, source, start, end, options);
  if (typeof range === "string") return { packet, error: range };
  const next = forgetTakenOut(packet, source.id);
  const row: PacketItem = { id: newPacketRowId(), kind: "source-pages", sourceId: source.id, ...range };
  const first = next.items.findIndex((item) => item.kind === "source-pages" && item.sourceId === source.id);
  const kept = next.items.filter((item) => !(item.kind === "source-pages" && item.sourceId === source.id));
  if (first < 0) kept.push(row);
  else kept.splice(first, 0, row);
  next.items = kept;
  return { packet: next };
}

export function removePacketItem(packet: Packet, itemId: string): Packet {
  const removed = itemsOf(packet).find((item) => item.id === itemId);
  if (!removed) return clonePacket(packet);
  const next = clonePacket(packet);
  next.items = next.items.filter((item) => item.id !== itemId);
  if (removed.kind === "source-pages" && !next.items.some((item) => item.kind === "source-pages" && item.sourceId === removed.sourceId)) {
    remember(next, removed.sourceId);
  }
  return next;
}

export function putBackInPacket(packet: Packet, source: PacketSource, sources: readonly PacketSource[]): Packet {
  const next = forgetTakenOut(packet, source.id);
  if (!isPrintable(source) || next.items.some((item) => item.kind === "source-pages" && item.sourceId === source.id)) return next;
  const place = new Map(sources.map((s, i) => [s.id, i] as const));
  const mine = place.get(source.id) ?? Number.POSITIVE_INFINITY;
  const row: PacketItem = { id: newPacketRowId(), kind: "source-pages", sourceId: source.id, start: 1, end: source.pageCount as number };
  const at = next.items.findIndex(
    (item) => item.kind === "source-pages" && (place.get(item.sourceId) ?? Number.POSITIVE_INFINITY) > mine,
  );
  if (at < 0) next.items.push(row);
  else next.items.splice(at, 0, row);
  return next;
}

export function appendMissingPrintableSources(packet: Packet, sources: readonly PacketSource[]): Packet {
  const next = clonePacket(packet);
  const present = new Set(packetUnmarkedSourceIds(packet));
  const takenOut = new Set(packetTakenOut(packet));
  for (const source of sources) {
    if (!isPrintable(source) || present.has(source.id) || takenOut.has(source.id)) continue;
    present.add(source.id);
    next.items.push({ id: newPacketRowId(), kind: "source-pages", sourceId: source.id, start: 1, end: source.pageCount as number });
  }
  return next;
}

/** The folders a project keeps its documents in, as the project record stores them. */
export interface PacketDocumentFolders {
  /** The name names a per-folder production's files. */
  folders: readonly { id: string; name?: string }[];
  folderOf: Readonly<Record<string, string>>;
}

/**
 * The document walk: each folder's documents in folder order, then the loose ones, each list in
 * the given source order. The same walk the project's folder tree gives; kept here because the
 * builders sit below the projects area.
 */
export function packetDocumentWalk(sourceIds: readonly string[], folders: PacketDocumentFolders | null | undefined): string[] {
  const lists = new Map<string, string[]>();
  for (const folder of folders?.folders ?? []) if (!lists.has(folder.id)) lists.set(folder.id, []);
  const loose: string[] = [];
  const seen = new Set<string>();
  const folderOf = folders?.folderOf ?? {};
  for (const id of sourceIds) {
    if (seen.has(id)) continue;
    seen.add(id);
    const list = Object.hasOwn(folderOf, id) ? lists.get(folderOf[id] as string) : undefined;
    (list ?? loose).push(id);
  }
  return [...[...lists.values()].flat(), ...loose];
}

export function packetItemsInWalk(items: readonly PacketItem[], walk: readonly string[], records: readonly PacketRecord[]): PacketItem[] {
  const place = new Map<string, number>();
  walk.forEach((id, i) => {
    if (!place.has(id)) place.set(id, i);
  });
  const recordSource = new Map(records.map((record) => [record.id, record.sourceId] as const));
  const rank = (item: PacketItem) => {
    const sourceId = item.kind === "record" ? recordSource.get(item.recordId) : item.sourceId;
    return sourceId === undefined ? Number.POSITIVE_INFINITY : (place.get(sourceId) ?? Number.POSITIVE_INFINITY);
  };
  const ranked = items.map((item, i) => ({ item, i, r: rank(item) }));
  ranked.sort((a, b) => (a.r === b.r ? a.i - b.i : a.r < b.r ? -1 : 1));
  if (ranked.every((entry, i) => entry.i === i)) return items as PacketItem[];
  return ranked.map((entry) => entry.item);
}

export function arrangeProductionPacket(
  packet: Packet,
  sources: readonly PacketSource[],
  folders: PacketDocumentFolders | null | undefined,
  records: readonly PacketRecord[] = [],
): Packet {
  const ids = sources.map((source) => source.id);
  const walk = packetProductionOrder(packet) === "by-folder" ? packetDocumentWalk(ids, folders) : ids;
  const bySource = byId(sources);
  const inWalk = walk.flatMap((id) => {
    const source = bySource.get(id);
    return source ? [source] : [];
  });
  const next = appendMissingPrintableSources(packet, inWalk);
  next.items = packetItemsInWalk(next.items, walk, records);
  return next;
}

export function removeBatesPageFromPacket(packet: Packet, records: readonly PacketRecord[], sourceId: string, page: number): Packet {
  if (!isWhole(page) || page < 1) return clonePacket(packet);
  const recordsById = byId(records);
  const hadRangeRow = packetUnmarkedRowCountForSource(packet, sourceId) > 0;
  const next = clonePacket(packet);
  const rows: PacketItem[] = [];
  const range = (start: number, end: number, id = newPacketRowId()): PacketItem => ({ id, kind: "source-pages", sourceId, start, end });
  for (const item of next.items) {
    if (item.kind === "source-pages") {
      if (item.sourceId !== sourceId || page < item.start || page > item.end) rows.push(item);
      else if (item.start === item.end) continue;
      else if (page === item.start) rows.push({ ...item, start: page + 1 });
      else if (page === item.end) rows.push({ ...item, end: page - 1 });
      else rows.push({ ...item, end: page - 1 }, range(page + 1, item.end));
      continue;
    }
    const record = recordsById.get(item.recordId);
    if (!record || record.sourceId !== sourceId) {
      rows.push(item);
      continue;
    }
    const first = record.kind === "image" ? 1 : recordPages(record).keptStart;
    const last = record.kind === "image" ? 1 : first + recordPages(record).plain - 1;
    if (page < first || page > last) {
      rows.push(item);
      continue;
    }
    if (first <= page - 1) rows.push(range(first, page - 1));
    if (page + 1 <= last) rows.push(range(page + 1, last));
  }
  next.items = rows;
  const settings = next.bates ?? normalizeBatesSettings(undefined);
  if (settings.offsets && Object.hasOwn(settings.offsets, batesOffsetKey(sourceId, page))) {
    const offsets = { ...settings.offsets };
    delete offsets[batesOffsetKey(sourceId, page)];
    const bates: BatesSettings = { ...settings, offsets };
    if (Object.keys(offsets).length === 0) delete bates.offsets;
    next.bates = bates;
  }
  if (hadRangeRow && packetUnmarkedRowCountForSource(next, sourceId) === 0) remember(next, sourceId);
  return next;
}

export function movePacketItemIndex(packet: Packet, from: number, to: number): Packet {
  const next = clonePacket(packet);
  const items = next.items;
  if (!isWhole(from) || !isWhole(to) || from < 0 || to < 0 || from >= items.length || to >= items.length) return next;
  const [moved] = items.splice(from, 1);
  items.splice(to, 0, moved as PacketItem);
  return next;
}

export function movePacketItem(packet: Packet, itemId: string, delta: number): Packet {
  const from = itemsOf(packet).findIndex((item) => item.id === itemId);
  if (from < 0) return clonePacket(packet);
  return movePacketItemIndex(packet, from, from + delta);
}

export function packetDropApplies(from: number, to: number): boolean {
  return to >= 0 && to !== from;
}

const FILE_NAME_ORDER = new Intl.Collator("en-US", { sensitivity: "base" });

export function sortPacketItems(
  items: readonly PacketItem[],
  mode: string,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
): PacketItem[] {
  const lookups = packetLookups(records, sources);
  const nameOf = (item: PacketItem) => {
    if (item.kind === "record") return lookups.records.get(item.recordId)?.sourceName || item.recordId;
    return lookups.sources.get(item.sourceId)?.fileName || item.sourceId;
  };
  const timeOf = (item: PacketItem) => {
    if (item.kind === "record") return lookups.records.get(item.recordId)?.createdAtIso ?? "";
    return lookups.sources.get(item.sourceId)?.importedAtIso ?? "";
  };
  const startOf = (item: PacketItem) => (item.kind === "record" ? 0 : item.start);
  const ranked = items.map((item, i) => ({ item, i }));
  ranked.sort((a, b) => {
    let order: number;
    if (mode === "filename") order = FILE_NAME_ORDER.compare(nameOf(a.item), nameOf(b.item));
    else {
      const ta = timeOf(a.item);
      const tb = timeOf(b.item);
      order = ta === tb ? 0 : ta < tb ? -1 : 1;
    }
    return order || startOf(a.item) - startOf(b.item) || a.i - b.i;
  });
  return ranked.map((entry) => entry.item);
}
