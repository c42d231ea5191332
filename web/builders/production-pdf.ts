/**
 * Productions: the packet's labelled pages as one PDF, one file per document folder, or files under
 * a size limit. Every file comes from the one run builder of packet-pdf.ts, built and handed to the
 * caller (`onPartBuilt`) before the next starts, so a production of many parts is never held whole.
 * One build object serves all parts: a source that spans many parts is parsed once.
 *
 * Runs in the page, yielding between parts. A single PDF small enough for the worker (pages, data
 * and estimated output all within its limits) goes there instead.
 */

import { MAX_PACKET_OUTPUT_PAGES, sha256Hex, type FontBytes, type HeldSourceBytes } from "@/engine";
import { assignBatesLabels, resolveBatesSettings } from "./bates";
import {
  expandPacketPages,
  packetAppliesBates,
  packetIndexPlacement,
  packetMaxPartBytes,
  packetSplitMode,
  predictedRecordPageCount,
  type LabeledPage,
  type Packet,
  type PacketDocumentFolders,
} from "./packets";
import {
  PACKET_BUILD_FAILED_MESSAGE,
  PacketPdfBuild,
  buildPacketExportArtifacts,
  emptyPacketMessage,
  packetWorkerInputs,
  type BuildRecord,
  type BuildSource,
  type HeldBytesReader,
} from "./packet-pdf";
import { PACKET_PAGE_LIST_MESSAGE } from "./bates-marks";
import type { ProductionPart } from "./production-revisions";

const MIB = 1_048_576;
/** The worker's own limits on the data it is sent and the result it sends back. */
const WORKER_DATA_LIMIT_BYTES = 128 * MIB;
const MAX_SLICE_PAGES = 600;
const NAME_CHARS = 90;

export function formatSizeCeilingLabel(bytes: number): string {
  const mb = bytes / MIB;
  if (mb >= 1) {
    const rounded = Math.round(mb * 10) / 10;
    return `${Number.isInteger(rounded) ? rounded : rounded.toFixed(1)} MB`;
  }
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export class ProductionFileTooLargeError extends Error {
  readonly byteSize: number;
  readonly maxBytes: number;
  constructor(byteSize: number, maxBytes: number) {
    super(
      `This export is about ${formatSizeCeilingLabel(byteSize)}, which exceeds the ${formatSizeCeilingLabel(maxBytes)} limit for a single PDF. Choose Split by size to export it in parts.`,
    );
    this.name = "ProductionFileTooLargeError";
    this.byteSize = byteSize;
    this.maxBytes = maxBytes;
  }
}

// ---- Sizes ---------------------------------------------------------------------------------------------

/** The size of held bytes: their length, or the size a case file handle records. */
function heldSize(held: HeldSourceBytes | null | undefined): number | undefined {
  if (held instanceof Uint8Array) return held.byteLength;
  const size = (held as { size?: unknown } | null | undefined)?.size;
  return typeof size === "number" && Number.isFinite(size) && size >= 0 ? size : undefined;
}

function sourceSize(source: BuildSource | undefined): number | undefined {
  const printable = source?.printable;
  return (
    heldSize(printable?.pdf?.bytes) ??
    heldSize(printable?.image?.bytes) ??
    heldSize(source?.original?.bytes) ??
    (typeof source?.original?.byteSize === "number" ? source.original.byteSize : undefined)
  );
}

function recordPdfPages(record: BuildRecord | undefined): number {
  if (!record) return 1;
  try {
    return predictedRecordPageCount(record);
  } catch {
    return 1;
  }
}

/** The expected size of one PDF of these pages. */
export function estimateSliceTotalBytes(
  pages: readonly LabeledPage[],
  sources: ReadonlyMap<string, BuildSource>,
  records: ReadonlyMap<string, BuildRecord>,
): number {
  let total = 1800;
  const seen = new Set<string>();
  for (const page of pages) {
    if (page.kind === "index") {
      total += 1200;
    } else if (page.sourceId) {
      const source = sources.get(page.sourceId);
      const n = sourceSize(source) ?? 1024;
      const per = Math.ceil(n / Math.max(1, source?.pageCount ?? 1));
      total += per;
      if (!seen.has(page.sourceId)) {
        seen.add(page.sourceId);
        total += Math.min(Math.max(0, n - per), 16384);
      }
    } else if (page.recordId) {
      const record = records.get(page.recordId);
      total += Math.ceil((heldSize(record?.pdfBytes) ?? 1024) / Math.max(1, recordPdfPages(record)));
    }
  }
  return total;
}

function byId<T extends { id: string }>(list: readonly T[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const entry of list) if (!map.has(entry.id)) map.set(entry.id, entry);
  return map;
}

export function estimateProductionBytes(
  pages: readonly LabeledPage[],
  sources: readonly BuildSource[],
  records: readonly BuildRecord[],
): number {
  return estimateSliceTotalBytes(pages, byId(sources), byId(records));
}

/** How many pages from `from` the next slice takes: as many as the budget's estimate allows. */
function plannedSliceLength(
  pages: readonly LabeledPage[],
  from: number,
  limit: number,
  sources: ReadonlyMap<string, BuildSource>,
  records: ReadonlyMap<string, BuildRecord>,
): number {
  const budget = Math.max(1024, Math.floor(0.88 * limit));
  let estimate = 1800;
  const seen = new Set<string>();
  let n = 0;
  while (from + n < pages.length && n < MAX_SLICE_PAGES) {
    const page = pages[from + n]!;
    let add = 900;
    if (page.kind === "index") add = 2200;
    else if (page.sourceId) {
      const source = sources.get(page.sourceId);
      const size = sourceSize(source) ?? 4096;
      const per = Math.ceil(size / Math.max(1, source?.pageCount ?? 1));
      add = per + (seen.has(page.sourceId) ? 500 : Math.min(Math.max(0, size - per), 32768) + 600);
    } else if (page.recordId) {
      const record = records.get(page.recordId);
      add = Math.ceil((heldSize(record?.pdfBytes) ?? 4096) / Math.max(1, recordPdfPages(record))) + 600;
    }
    if (n > 0 && estimate + add > budget) break;
    estimate += add;
    if (page.sourceId) seen.add(page.sourceId);
    n++;
  }
  return Math.max(1, n);
}

/** What a worker build would be sent: the used records' and sources' bytes, and the fonts. */
export function packetWorkerDataBytes(
  packet: Packet,
  records: readonly BuildRecord[],
  sources: readonly BuildSource[],
  fontBytes?: FontBytes,
): number {
  const inputs = packetWorkerInputs(packet, records, sources);
  let total = (fontBytes?.regular.byteLength ?? 0) + (fontBytes?.bold.byteLength ?? 0);
  for (const record of inputs.records) {
    total += heldSize(record.pdfBytes) ?? 0;
    total += heldSize(record.sourcePayload?.pdf?.bytes) ?? 0;
    total += heldSize(record.sourcePayload?.image?.bytes) ?? 0;
  }
  for (const source of inputs.sources) total += sourceSize(source) ?? 0;
  return total;
}

/**
 * Whether a single-PDF production goes to the worker: only when its pages, the data it would be
 * sent and the file it would send back all fit the worker's limits. Anything larger is built in
 * the page, where those limits do not apply.
 */
export function singlePdfBuildsInWorker(pageCount: number, dataBytes: number, estimateBytes: number): boolean {
  return pageCount <= MAX_PACKET_OUTPUT_PAGES && dataBytes <= WORKER_DATA_LIMIT_BYTES && estimateBytes <= WORKER_DATA_LIMIT_BYTES;
}

// ---- Names ---------------------------------------------------------------------------------------------

/** A name fit for a file: no path or wildcard characters, one-spaced, at most 90 characters. */
export function cleanProductionName(text: string, fallback: string): string {
  const cleaned = text
    .replace(/[/\\:*?"<>|]/g, "-")
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^[. ]+|[. ]+$/g, "");
  const cut = Array.from(cleaned).slice(0, NAME_CHARS).join("").trim();
  return cut || fallback;
}

function localDate(iso: string | undefined): string {
  const parsed = iso ? new Date(iso) : new Date();
  const date = Number.isNaN(parsed.getTime()) ? new Date() : parsed;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

// ---- Groups of a per-folder production -----------------------------------------------------------------

interface FileGroup {
  folderId: string | null;
  label: string;
  fileName: string;
  pages: LabeledPage[];
}

function folderGroups(pages: readonly LabeledPage[], folders: PacketDocumentFolders | null | undefined, stem: string): FileGroup[] {
  if (!folders || folders.folders.length === 0) return [{ folderId: null, label: stem, fileName: `${stem}.pdf`, pages: [...pages] }];
  const names = new Map<string, string>();
  for (const folder of folders.folders) if (!names.has(folder.id)) names.set(folder.id, folder.name ?? "");
  const groups: Omit<FileGroup, "fileName">[] = [];
  let held: LabeledPage[] = [];
  for (const page of pages) {
    if (page.kind === "index") {
      held.push(page);
      continue;
    }
    const mapped = page.sourceId && Object.hasOwn(folders.folderOf, page.sourceId) ? folders.folderOf[page.sourceId] : undefined;
    const folderId = mapped !== undefined && names.has(mapped) ? mapped : null;
    const last = groups[groups.length - 1];
    if (last && last.folderId === folderId) {
      last.pages.push(page);
      continue;
    }
    const label = folderId === null ? "Not in a folder" : names.get(folderId) || "Folder";
    groups.push({ folderId, label, pages: [...held, page] });
    held = [];
  }
  if (held.length > 0) groups.push({ folderId: null, label: "Index", pages: held });
  return groups.map((group, i) => ({
    ...group,
    fileName: `${twoDigits(i + 1)} ${cleanProductionName(group.label, `Folder ${i + 1}`)}.pdf`,
  }));
}

// ---- The production --------------------------------------------------------------------------------------

export interface ProductionRequest {
  packet: Packet;
  stamps: readonly BuildRecord[];
  sources: readonly BuildSource[];
  fontBytes?: FontBytes;
  labeledPages?: readonly LabeledPage[] | null;
  folders?: PacketDocumentFolders | null;
  projectName?: string;
  revision?: number;
  dateIso?: string;
  batesStart?: number | null;
  /** Receives each part as it is built; what it returns is kept as the part's bytes. */
  onPartBuilt?: (part: ProductionPart, bytes: Uint8Array) => unknown | Promise<unknown>;
  /** Reads bytes held as a case file handle, one source at a time. */
  readHeldBytes?: HeldBytesReader;
}

export interface ProductionArtifacts {
  /** The first part's bytes as kept (what `onPartBuilt` returned for them). */
  pdfBytes: unknown;
  companionIndexBytes?: Uint8Array;
  pages: LabeledPage[];
  parts: ProductionPart[];
  warnings: string[];
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function buildProductionExportArtifacts(request: ProductionRequest): Promise<ProductionArtifacts> {
  const { packet, stamps, sources } = request;
  if ((packet.items ?? []).length === 0) throw new Error(emptyPacketMessage(packet));
  const settings = packetAppliesBates(packet) ? resolveBatesSettings(packet) : null;
  const firstNumber = request.batesStart ?? settings?.start ?? 1;
  let pages: LabeledPage[];
  if (request.labeledPages) pages = [...request.labeledPages];
  else {
    pages = expandPacketPages(packet, stamps, sources, { desktop: true });
    if (settings) {
      pages = assignBatesLabels(pages, { ...settings, start: firstNumber }, { numberGeneratedPages: packet.numberGeneratedPages }).pages;
    }
  }

  const base = cleanProductionName(request.projectName ?? "", "Production");
  const stem = cleanProductionName(`${base} Revision ${request.revision ?? 1} ${localDate(request.dateIso)}`, "Production");
  const limit = packetMaxPartBytes(packet);
  const sourcesById = byId(sources);
  const recordsById = byId(stamps);
  const build = new PacketPdfBuild(packet, stamps, sources, pages, request.fontBytes, "part", {
    readHeldBytes: request.readHeldBytes,
  });

  const parts: ProductionPart[] = [];
  const warnings: string[] = [];
  let firstKept: unknown;
  let nextNumber = firstNumber;
  const recordPart = async (
    label: string,
    fileName: string,
    folderId: string | null,
    partPages: readonly LabeledPage[],
    bytes: Uint8Array,
    pageCount: number,
  ) => {
    // The builder counted the pages as it wrote them; the part is not read back to count again.
    if (pageCount !== partPages.length) throw new Error(PACKET_PAGE_LIST_MESSAGE);
    const only = partPages[0]!;
    if (settings && partPages.length === 1 && bytes.byteLength > limit) {
      const labelText = only.batesLabel ? ` (${only.batesLabel})` : "";
      warnings.push(
        `Output page ${only.outputIndex}${labelText} is ${formatSizeCeilingLabel(bytes.byteLength)}, which exceeds the ${formatSizeCeilingLabel(limit)} limit and occupies its own file (${fileName}).`,
      );
    }
    const labelled = partPages.filter((page) => page.batesLabel);
    const part: ProductionPart = {
      partNumber: parts.length + 1,
      label,
      fileName,
      folderId,
      startOutputIndex: only.outputIndex,
      endOutputIndex: partPages[partPages.length - 1]!.outputIndex,
      pageCount: partPages.length,
      batesStartLabel: labelled[0]?.batesLabel ?? null,
      batesEndLabel: labelled[labelled.length - 1]?.batesLabel ?? null,
      batesStart: labelled.length > 0 ? nextNumber : null,
      batesEnd: labelled.length > 0 ? nextNumber + labelled.length - 1 : null,
      pdfSha256: await sha256Hex(bytes),
      byteSize: bytes.byteLength,
      verified: true,
    };
    nextNumber += labelled.length;
    const kept = request.onPartBuilt ? await request.onPartBuilt({ ...part }, bytes) : bytes;
    part.pdfBytes = kept;
    if (parts.length === 0) firstKept = kept;
    parts.push(part);
  };

  /** Cuts `group` into slices under the limit and records each; `name` names slice i of n. */
  const buildSlices = async (
    group: readonly LabeledPage[],
    folderId: string | null,
    whole: { label: string; fileName: string },
    slice: (i: number) => { label: string; fileName: string },
  ) => {
    let from = 0;
    let count = 0;
    while (from < group.length) {
      let n = plannedSliceLength(group, from, limit, sourcesById, recordsById);
      let built = await build.buildFile(group.slice(from, from + n));
      while (built.bytes.byteLength > limit && n > 1) {
        n = Math.max(1, Math.min(n - 1, Math.floor((n * 0.85 * limit) / built.bytes.byteLength)));
        built = await build.buildFile(group.slice(from, from + n));
      }
      count += 1;
      const alone = from === 0 && n === group.length;
      const names = alone ? whole : slice(count);
      const accepted = group.slice(from, from + n);
      build.releaseThrough(accepted[accepted.length - 1]!.outputIndex);
      await recordPart(names.label, names.fileName, folderId, accepted, built.bytes, built.pageCount);
      from += n;
      await yieldToPage();
    }
  };

  let companionIndexBytes: Uint8Array | undefined;
  const split = packetSplitMode(packet);
  if (split === "one-pdf") {
    const ceiling = settings ? limit : Number.POSITIVE_INFINITY;
    const estimate = estimateSliceTotalBytes(pages, sourcesById, recordsById);
    if (pages.length > 1 && estimate > ceiling) throw new ProductionFileTooLargeError(estimate, limit);
    let bytes: Uint8Array;
    let pageCount: number;
    const dataBytes = packetWorkerDataBytes(packet, stamps, sources, request.fontBytes);
    if (singlePdfBuildsInWorker(pages.length, dataBytes, estimate)) {
      const artifacts = await buildPacketExportArtifacts(packet, stamps, sources, request.fontBytes, pages, {
        readHeldBytes: request.readHeldBytes,
      });
      bytes = artifacts.pdfBytes;
      pageCount = artifacts.pageCount;
      companionIndexBytes = artifacts.companionIndexBytes;
    } else {
      ({ bytes, pageCount } = await build.buildFile(pages, { final: true }));
    }
    if (pages.length > 1 && bytes.byteLength > ceiling) throw new ProductionFileTooLargeError(bytes.byteLength, limit);
    await recordPart(base, `${stem}.pdf`, null, pages, bytes, pageCount);
  } else if (split === "by-size") {
    await buildSlices(pages, null, { label: base, fileName: `${stem}.pdf` }, (t) => ({
      label: `Part ${t}`,
      fileName: `${stem} Part ${twoDigits(t)}.pdf`,
    }));
  } else {
    for (const group of folderGroups(pages, request.folders, stem)) {
      const groupStem = group.fileName.replace(/\.pdf$/, "");
      await buildSlices(group.pages, group.folderId, { label: group.label, fileName: group.fileName }, (i) => ({
        label: `${group.label} Part ${i}`,
        fileName: `${groupStem} Part ${twoDigits(i)}.pdf`,
      }));
    }
  }
  if (parts.length === 0) throw new Error(PACKET_BUILD_FAILED_MESSAGE);
  if (packetIndexPlacement(packet) === "companion" && !companionIndexBytes) {
    companionIndexBytes = await build.buildCompanionIndex(parts.map(({ pdfBytes: _bytes, ...part }) => part));
  }
  const result: ProductionArtifacts = { pdfBytes: firstKept, pages, parts, warnings };
  if (companionIndexBytes) result.companionIndexBytes = companionIndexBytes;
  return result;
}
