/**
 * Production revisions: the page map of a finalized production (which source page got which
 * label, in which part file), the plan signature that says whether anything printed would change,
 * and the test that decides whether a new export only reprints the latest revision's numbers.
 * Each walk is one pass over the pages: parts are found with a moving pointer, never searched.
 */

import { normalizeBatesSettings, resolveBatesSettings, type BatesSettings } from "./bates";
import { packetAppliesBates, type LabeledPage, type Packet, type PacketRecord, type PacketSource } from "./packets";

export interface ProductionPart {
  partNumber: number;
  label: string;
  fileName: string;
  folderId?: string | null;
  startOutputIndex: number;
  endOutputIndex: number;
  pageCount: number;
  batesStartLabel: string | null;
  batesEndLabel: string | null;
  batesStart: number | null;
  batesEnd: number | null;
  pdfSha256?: string;
  byteSize?: number;
  pdfBytes?: unknown;
  filePath?: string;
  /** Set by the builder, which counted the part's pages as it wrote them: nobody need reload it. */
  verified?: boolean;
}

export interface ProductionPageMapRow {
  outputIndex: number;
  sourceId: string;
  sourcePage: number;
  batesLabel: string;
  partNumber: number;
  partFileName: string;
  folderId?: string;
}

export interface ProductionRevision {
  id: string;
  projectId: string;
  revision: number;
  exportId?: string;
  createdAtIso?: string;
  finalizedAtIso?: string;
  productionOrder?: string;
  splitMode?: string;
  maxPartBytes?: number;
  batesSettings?: BatesSettings;
  seriesKey?: string;
  rangeStart?: number | null;
  rangeEnd?: number | null;
  reprintOfRevision?: number;
  pageCount?: number;
  batesStartLabel?: string | null;
  batesEndLabel?: string | null;
  planSignature?: string;
  folderPath?: string;
  parts?: ProductionPart[];
  pageMap?: ProductionPageMapRow[];
}

type PagePart = Pick<ProductionPart, "partNumber" | "fileName" | "startOutputIndex" | "endOutputIndex"> & {
  folderId?: string | null;
};

function partsAscending(parts: readonly PagePart[]): boolean {
  for (let i = 1; i < parts.length; i += 1) {
    if ((parts[i] as PagePart).startOutputIndex <= (parts[i - 1] as PagePart).endOutputIndex) return false;
  }
  return true;
}

export function buildProductionPageMap(
  pages: readonly LabeledPage[],
  parts: readonly PagePart[],
  folders?: Readonly<Record<string, string>> | null,
): ProductionPageMapRow[] {
  const rows: ProductionPageMapRow[] = [];
  const first = parts[0];
  // Parts come in output order; when they do not, fall back to looking each page's part up.
  const ascending = partsAscending(parts);
  let at = 0;
  const contains = (part: PagePart, index: number) => part.startOutputIndex <= index && index <= part.endOutputIndex;
  let lastIndex = Number.NEGATIVE_INFINITY;
  for (const page of pages) {
    if (typeof page.batesLabel !== "string" || !page.sourceId || typeof page.sourcePage !== "number") continue;
    if (page.kind === "index" || page.kind === "oskavel") continue;
    let part: PagePart | undefined;
    if (ascending && page.outputIndex >= lastIndex) {
      while (at < parts.length && (parts[at] as PagePart).endOutputIndex < page.outputIndex) at += 1;
      const candidate = parts[at];
      part = candidate && contains(candidate, page.outputIndex) ? candidate : first;
      lastIndex = page.outputIndex;
    } else {
      part = parts.find((p) => contains(p, page.outputIndex)) ?? first;
    }
    let folderId: string | null | undefined;
    if (part && Object.hasOwn(part, "folderId")) folderId = part.folderId;
    else if (folders && Object.hasOwn(folders, page.sourceId)) folderId = folders[page.sourceId];
    const row: ProductionPageMapRow = {
      outputIndex: page.outputIndex,
      sourceId: page.sourceId,
      sourcePage: page.sourcePage,
      batesLabel: page.batesLabel,
      partNumber: part ? part.partNumber : 1,
      partFileName: part ? part.fileName : "",
    };
    if (typeof folderId === "string" && folderId) row.folderId = folderId;
    rows.push(row);
  }
  return rows;
}

// ---- Plan signature ------------------------------------------------------------------------------

function settingsLine(settings: BatesSettings, numberGeneratedPages: unknown): string {
  return JSON.stringify({
    prefix: settings.prefix,
    suffix: settings.suffix,
    padDigits: settings.padDigits,
    placement: settings.placement,
    fontSize: settings.fontSize,
    marginPt: settings.marginPt,
    contentFit: settings.contentFit,
    color: settings.color,
    offsets: settings.offsets ?? null,
    numberGeneratedPages: numberGeneratedPages === "number" || numberGeneratedPages === "skip" ? numberGeneratedPages : "skip",
  });
}

function sourceKey(source: PacketSource): string {
  const sha = source.original?.sha256;
  if (typeof sha === "string" && sha) return sha.slice(0, 16);
  return `${source.fileName ?? ""}:${source.pageCount ?? ""}:${source.printable?.kind ?? ""}`.slice(0, 16);
}

function recordKey(record: PacketRecord): string {
  const hex = (record.fingerprint?.hex ?? "").replace(/[^0-9a-fA-F]/g, "").slice(0, 16);
  const keep = record.pageKeep ? `${record.pageKeep.start}-${record.pageKeep.end}` : "1-1";
  return `${hex}:${keep}`;
}

export function computeProductionPlanSignature(
  packet: Packet,
  pages: readonly LabeledPage[],
  sources: readonly PacketSource[],
  records: readonly PacketRecord[],
): string {
  const sourceKeys = new Map<string, string>();
  for (const source of sources) if (!sourceKeys.has(source.id)) sourceKeys.set(source.id, sourceKey(source));
  const recordKeys = new Map<string, string>();
  for (const record of records) if (!recordKeys.has(record.id)) recordKeys.set(record.id, recordKey(record));
  const runs: string[] = [];
  let key: string | null = null;
  let from = 0;
  let to = 0;
  const close = () => {
    if (key !== null) runs.push(`${key}|${from}-${to}`);
  };
  for (const page of pages) {
    const sourceId = page.sourceId ?? "";
    const recordId = page.recordId ?? "";
    const pageKey = `${page.kind}|${sourceId}|${recordId}|${sourceKeys.get(sourceId) ?? ""}|${recordKeys.get(recordId) ?? ""}`;
    const position = page.sourcePage ?? page.derivativePage ?? page.outputIndex;
    if (pageKey === key && position === to + 1) {
      to = position;
      continue;
    }
    close();
    key = pageKey;
    from = position;
    to = position;
  }
  close();
  return `${settingsLine(resolveBatesSettings(packet), packet.numberGeneratedPages)}\n${runs.join("\n")}`;
}

// ---- Unchanged from the latest revision ----------------------------------------------------------

export interface UnchangedQuestion {
  packet: Packet;
  pages: readonly LabeledPage[];
  sources: readonly PacketSource[];
  stamps: readonly PacketRecord[];
  latestRevision?: ProductionRevision | null;
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value);
}

function printedLook(settings: BatesSettings): string {
  return JSON.stringify([
    settings.prefix,
    settings.suffix,
    settings.padDigits,
    settings.placement,
    settings.fontSize,
    settings.marginPt,
    settings.contentFit,
    settings.color,
    settings.offsets ?? null,
  ]);
}

export function isProductionUnchangedFromRevision(question: UnchangedQuestion): boolean {
  const { packet, pages, latestRevision: revision } = question;
  if (!revision || !packetAppliesBates(packet)) return false;
  if (!isNumber(revision.rangeStart) || !isNumber(revision.rangeEnd)) return false;
  if (packet.batesStartOver && resolveBatesSettings(packet).start !== revision.rangeStart) return false;
  if (!revision.batesSettings) return false;
  if (printedLook(resolveBatesSettings(packet)) !== printedLook(normalizeBatesSettings(revision.batesSettings))) return false;

  // The range counts every numbered page, generated ones included when they were numbered; the
  // page map leaves index and cover pages out, so only the range can stand for the count.
  const expected = revision.rangeEnd - revision.rangeStart + 1;
  const numberGenerated = packet.numberGeneratedPages === "number";
  const numbered = pages.filter((page) => numberGenerated || (page.kind !== "index" && page.kind !== "oskavel")).length;
  if (pages.length === 0 || numbered !== expected) return false;

  if (typeof revision.planSignature === "string") {
    return computeProductionPlanSignature(packet, pages, question.sources, question.stamps) === revision.planSignature;
  }
  const rows = Array.isArray(revision.pageMap) ? revision.pageMap : [];
  if (rows.length === 0) return false;
  const mapped = pages.filter((page) => page.sourceId && typeof page.sourcePage === "number");
  return (
    mapped.length === rows.length &&
    mapped.every((page, i) => page.sourceId === rows[i]?.sourceId && page.sourcePage === rows[i]?.sourcePage)
  );
}
