/**
 * The packet preview and the index pages: the packet as it will be exported, the labelled page
 * list with the start number the export will really use, what each preview page draws, and the
 * index page model that the preview and the PDF builders both draw. The start number is decided
 * by `exportNumberingStart`, the one rule the reserve step of an export follows too, so the
 * preview can never show numbers the export would not give.
 */

import { measureRasterHeader, type RasterFormat } from "@/engine";
import { assignBatesLabels, resolveBatesSettings, type BatesSettings } from "./bates";
import { caseSeriesNextNumber, seriesNextNumber, type BatesContinuation, type CaseBatesRange } from "./bates-ledger";
import {
  appendMissingPrintableSources,
  describePacketItemWith,
  EMPTY_PACKET,
  expandPacketPages,
  labeledPacketPages,
  packetAppliesBates,
  packetDocumentWalk,
  packetIncludesStampCovers,
  packetItemsInWalk,
  packetLookups,
  packetProductionOrder,
  packetSplitMode,
  type LabeledPage,
  type Packet,
  type PacketDocumentFolders,
  type PacketRecord,
  type PacketSource,
} from "./packets";
import { isProductionUnchangedFromRevision, type ProductionPart, type ProductionRevision } from "./production-revisions";

export const PACKET_PAGE_WIDTH = 612;
export const PACKET_PAGE_HEIGHT = 792;
export const PACKET_PAGE_MARGIN = 36;

const CONTENT_WIDTH = PACKET_PAGE_WIDTH - 2 * PACKET_PAGE_MARGIN;
const CONTENT_HEIGHT = PACKET_PAGE_HEIGHT - 2 * PACKET_PAGE_MARGIN;
const LINES_PER_PAGE = 12;
const ELLIPSIS = "\u2026";

// ---- The packet as exported ----------------------------------------------------------------------

export function packetAsPreviewed(
  packet: Packet,
  sources: readonly PacketSource[],
  documentFolders: PacketDocumentFolders | null | undefined,
  records: readonly PacketRecord[],
  projectType?: string,
): Packet {
  let next = packet;
  if (projectType === "discovery-production" && (packet.items?.length ?? 0) === 0) {
    next = appendMissingPrintableSources(packet, sources);
  }
  if (packetProductionOrder(next) === "by-folder") {
    const walk = packetDocumentWalk(
      sources.map((source) => source.id),
      documentFolders,
    );
    const items = packetItemsInWalk(next.items, walk, records);
    if (items !== next.items) next = { ...next, items };
  }
  return next;
}

// ---- Where an export's numbering starts ----------------------------------------------------------

export interface NumberingStartQuestion {
  settings: BatesSettings;
  packet: Pick<Packet, "batesStartOver">;
  /** Whether the export would reproduce the latest revision exactly. */
  unchanged: boolean;
  latestRevision?: Pick<ProductionRevision, "rangeStart" | "rangeEnd"> | null;
  reprintChoice?: string;
  continuation?: BatesContinuation;
  ledger?: unknown;
  caseBatesRanges?: readonly CaseBatesRange[];
  projectId?: string;
}

export type NumberingStart =
  | { kind: "reprint"; start: number }
  | { kind: "allocate"; start: number; continuation: BatesContinuation; minStart?: number };

/**
 * The first number a new export gets: the latest revision's start when it only reprints that
 * revision; else, when the packet asks to start over or the user chose another continuation, the
 * typed start; else the next free number of the project and of the case, whichever is higher
 * (the case's number is also the lowest start the allocation may use).
 */
export function exportNumberingStart(question: NumberingStartQuestion): NumberingStart {
  const { settings, latestRevision: revision } = question;
  const continuation = question.continuation ?? "continue";
  const startOver = question.packet.batesStartOver === true;
  const rangeStart = revision?.rangeStart;
  if (
    question.unchanged &&
    typeof rangeStart === "number" &&
    typeof revision?.rangeEnd === "number" &&
    question.reprintChoice !== "new-numbers" &&
    (continuation === "continue" || startOver)
  ) {
    return { kind: "reprint", start: rangeStart };
  }
  const effective: BatesContinuation = startOver ? "reviewed-start" : continuation;
  if (effective !== "continue") return { kind: "allocate", start: settings.start, continuation: effective };
  const own = seriesNextNumber(question.ledger, settings.prefix, settings.suffix, settings.start);
  const caseWide = caseSeriesNextNumber(question.caseBatesRanges ?? [], question.projectId ?? "", settings.prefix, settings.suffix)
    .nextNumber;
  return { kind: "allocate", start: Math.max(own, caseWide), continuation: "continue", minStart: caseWide };
}

// ---- Preview pages -------------------------------------------------------------------------------

export interface PacketPreviewContext {
  projectId?: string;
  projectType?: string;
  ledger?: unknown;
  latestRevision?: ProductionRevision | null;
  reprintChoice?: string;
  continuation?: BatesContinuation;
  caseBatesRanges?: readonly CaseBatesRange[];
  documentFolders?: PacketDocumentFolders | null;
  /** True when the page runs inside the desktop application (lifts the page limit of productions). */
  desktop?: boolean;
}

export function packetPreviewPages(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  context: PacketPreviewContext = {},
): { pages: LabeledPage[]; unchanged: boolean } {
  const previewed = packetAsPreviewed(packet, sources, context.documentFolders, records, context.projectType);
  const pages = expandPacketPages(previewed, records, sources, { desktop: context.desktop, projectType: context.projectType });
  if (!packetAppliesBates(previewed)) return { pages, unchanged: false };
  const unchanged = isProductionUnchangedFromRevision({
    packet: previewed,
    pages,
    sources,
    stamps: records,
    latestRevision: context.latestRevision,
  });
  const settings = resolveBatesSettings(previewed);
  const { start } = exportNumberingStart({
    settings,
    packet: previewed,
    unchanged,
    latestRevision: context.latestRevision,
    reprintChoice: context.reprintChoice,
    continuation: context.continuation,
    ledger: context.ledger,
    caseBatesRanges: context.caseBatesRanges,
    projectId: context.projectId,
  });
  const labelled = assignBatesLabels(pages, { ...settings, start }, { numberGeneratedPages: previewed.numberGeneratedPages });
  return { pages: labelled.pages, unchanged };
}

// ---- What a preview page draws ----------------------------------------------------------------------

export interface PacketIndexPageModel {
  pageNumber: number;
  pageCount: number;
  heading: string;
  intro: string[];
  lines: string[];
}

export type PacketPreviewSource =
  | { kind: "index"; model: PacketIndexPageModel }
  | { kind: "pdf"; bytes: unknown; pageNumber: number; fileName: string }
  | { kind: "image"; bytes: unknown; format: RasterFormat; fileName: string; width: number; height: number }
  | { kind: "missing"; label: string };

/** What the preview reads of a record and a source beyond what the packet reads. */
export interface PreviewRecord extends PacketRecord {
  pdfBytes?: unknown;
}

export interface PreviewSource extends PacketSource {
  printable?: {
    kind?: string;
    fileName?: string;
    image?: { bytes?: unknown; format?: string; width?: number; height?: number } | null;
    pdf?: { bytes?: unknown } | null;
  } | null;
}

export function resolvePacketPreviewSource(
  page: LabeledPage,
  records: readonly PreviewRecord[],
  sources: readonly PreviewSource[],
  packet: Packet = EMPTY_PACKET,
  labeledPages?: readonly LabeledPage[],
): PacketPreviewSource {
  if (page.kind === "index") {
    return { kind: "index", model: packetIndexPageModel(packet, records, sources, page.outputIndex, labeledPages) };
  }
  const record = page.recordId ? records.find((r) => r.id === page.recordId) : undefined;
  if (page.kind === "oskavel") {
    if (!record) return { kind: "missing", label: page.label };
    return { kind: "pdf", bytes: record.pdfBytes, pageNumber: 1, fileName: record.sourceName ?? "" };
  }
  if (page.kind === "record-source" && packetIncludesStampCovers(packet)) {
    if (!record) return { kind: "missing", label: page.label };
    const keptStart = record.pageKeep?.start ?? 1;
    const first = record.mark ? 1 : 2;
    return {
      kind: "pdf",
      bytes: record.pdfBytes,
      pageNumber: first + ((page.sourcePage ?? keptStart) - keptStart),
      fileName: record.sourceName ?? "",
    };
  }
  const source = page.sourceId ? sources.find((s) => s.id === page.sourceId) : undefined;
  const printable = source?.printable;
  if (!source || !printable) return { kind: "missing", label: page.label };
  const fileName = printable.fileName ?? source.fileName ?? "";
  if (printable.kind === "image" && printable.image) {
    const image = printable.image;
    const format: RasterFormat = image.format === "jpg" ? "jpg" : "png";
    if (!(image.bytes instanceof Uint8Array)) {
      return { kind: "image", bytes: image.bytes, format, fileName, width: image.width ?? 0, height: image.height ?? 0 };
    }
    try {
      const measured = measureRasterHeader(image.bytes, format);
      return { kind: "image", bytes: image.bytes, format, fileName, width: measured.width, height: measured.height };
    } catch {
      return { kind: "missing", label: page.label };
    }
  }
  if (printable.kind === "pdf" && printable.pdf) {
    return { kind: "pdf", bytes: printable.pdf.bytes, pageNumber: page.sourcePage ?? 1, fileName };
  }
  return { kind: "missing", label: page.label };
}

// ---- Index pages ------------------------------------------------------------------------------------

type IndexPart = Pick<ProductionPart, "partNumber" | "fileName" | "pageCount" | "batesStartLabel" | "batesEndLabel">;

function partLine(part: IndexPart): string {
  const first = part.batesStartLabel;
  const last = part.batesEndLabel;
  let range: string;
  if (first && first === last) range = first;
  else if (first && last) range = `${first}\u2013${last}`;
  else range = `${part.pageCount} ${part.pageCount === 1 ? "page" : "pages"}`;
  return `File ${part.partNumber}  ${part.fileName} \u00b7 ${range}`;
}

/** Every line of the index: part lines first (when given), then one per packet row. */
export function packetIndexLines(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  labeledPages: readonly LabeledPage[],
  parts?: readonly IndexPart[],
): string[] {
  const lines: string[] = [];
  if (parts && (parts.length > 1 || packetSplitMode(packet) !== "one-pdf")) {
    for (const part of parts) lines.push(clipPacketIndexLine(partLine(part)));
  }
  // Each row's first output page, found in one pass over the pages.
  const firstPage = new Map<string, LabeledPage>();
  for (const page of labeledPages) if (page.itemId && !firstPage.has(page.itemId)) firstPage.set(page.itemId, page);
  const lookups = packetLookups(records, sources);
  for (const item of packet.items ?? []) {
    const page = firstPage.get(item.id);
    const number = page?.batesLabel ?? (page ? String(page.outputIndex) : "");
    lines.push(clipPacketIndexLine(`${number.padStart(3, " ")}  ${describePacketItemWith(item, lookups, packet)}`));
  }
  return lines;
}

export function packetIndexPageModel(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  pageNumber: number,
  labeledPages?: readonly LabeledPage[],
  parts?: readonly IndexPart[],
): PacketIndexPageModel {
  const pages = labeledPages ?? labeledPacketPages(packet, records, sources);
  const lines = packetIndexLines(packet, records, sources, pages, parts);
  return packetIndexPageModelOfLines(lines, pageNumber, packet.includeIndex !== false);
}

/** Index pages needed for these lines: none without lines, else one per twelve. */
export function packetIndexPageCountOfLines(lines: readonly string[]): number {
  return lines.length === 0 ? 0 : Math.max(1, Math.ceil(lines.length / LINES_PER_PAGE));
}

/**
 * Index page `pageNumber` of lines computed once: a builder drawing many index pages works out
 * the lines a single time and hands them to each page.
 */
export function packetIndexPageModelOfLines(lines: readonly string[], pageNumber: number, includeIndex = true): PacketIndexPageModel {
  const pageCount = includeIndex ? packetIndexPageCountOfLines(lines) : 0;
  if (!(pageNumber > 1)) {
    return {
      pageNumber,
      pageCount,
      heading: "PACKET INDEX",
      intro: ["The documents in this packet, in the order you arranged them."],
      lines: lines.slice(0, LINES_PER_PAGE),
    };
  }
  return {
    pageNumber,
    pageCount,
    heading: `Packet index ${pageNumber} of ${pageCount}`,
    intro: [],
    lines: lines.slice(LINES_PER_PAGE * (pageNumber - 1), LINES_PER_PAGE * pageNumber),
  };
}

/** The line as it fits in `width` points of a fixed-pitch font at `size`. */
export function clipPacketIndexLine(text: string, width = 540, size = 9): string {
  const chars = Array.from(text);
  const perChar = 0.6 * size;
  if (chars.length * perChar <= width) return text;
  let keep = chars.length;
  while (keep > 0 && (keep + 1) * perChar > width) keep -= 1;
  if (keep <= 1) return ELLIPSIS;
  return `${chars.slice(0, keep).join("")}${ELLIPSIS}`;
}

// ---- Image pages ------------------------------------------------------------------------------------

export function letterboxImageOnPacketPage(width: number, height: number): { x: number; y: number; width: number; height: number } {
  if (!(width > 0) || !(height > 0)) {
    return { x: PACKET_PAGE_MARGIN, y: PACKET_PAGE_MARGIN, width: CONTENT_WIDTH, height: CONTENT_HEIGHT };
  }
  const scale = Math.min(CONTENT_WIDTH / width, CONTENT_HEIGHT / height);
  const w = width * scale;
  const h = height * scale;
  return { x: PACKET_PAGE_MARGIN + (CONTENT_WIDTH - w) / 2, y: PACKET_PAGE_MARGIN + (CONTENT_HEIGHT - h) / 2, width: w, height: h };
}

export function letterboxImageCssPercent(width: number, height: number): { left: number; top: number; width: number; height: number } {
  const box = letterboxImageOnPacketPage(width, height);
  return {
    left: (box.x / PACKET_PAGE_WIDTH) * 100,
    top: ((PACKET_PAGE_HEIGHT - box.y - box.height) / PACKET_PAGE_HEIGHT) * 100,
    width: (box.width / PACKET_PAGE_WIDTH) * 100,
    height: (box.height / PACKET_PAGE_HEIGHT) * 100,
  };
}
