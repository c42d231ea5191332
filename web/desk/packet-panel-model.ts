/**
 * What the packet panel computes from the packet before it draws: how a settings change lands in
 * the packet, the typed start judged once the field is left, the part size typed in MB, and the
 * windows of long lists (label sequence and page preview).
 */

import {
  BATES_DUPLICATE_WARNING,
  PacketTooLargeError,
  batesSeriesKey,
  caseSeriesNextNumber,
  describeCaseRangeRepeat,
  detectDuplicateSourcePages,
  findCaseRangeOverlaps,
  generatedPagesNeedNumberingChoice,
  packetAppliesBates,
  packetAsPreviewed,
  packetExportMode,
  packetMaxPartBytes,
  packetPreviewPages,
  packetProductionOrder,
  packetSplitMode,
  packetWorkMode,
  resolveBatesSettings,
  seriesNextNumber,
  type BatesSettings,
  type CaseBatesRange,
  type LabeledPage,
  type Packet,
  type PacketDocumentFolders,
  type PacketRecord,
  type PacketSource,
  type ProductionRevision,
} from "@/builders";

export const MEBIBYTE = 1_048_576;
export const PREVIEW_FOLD_ABOVE = 20;
export const LABEL_LINES_LIMIT = 200;

/**
 * The start a Start value field holds when it is left (or Enter is pressed): a cleared field is no
 * start at all (nothing changes), any other entry that is not a whole number of at least 1 counts
 * as 1. While the field is being typed in nothing is judged, so clearing it to type another number
 * neither counts as 1 nor marks the packet as starting over.
 */
export function judgeStartText(text: string): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  if (!/^\d+$/.test(trimmed)) return 1;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) && n >= 1 ? n : 1;
}

/** A whole number within [lo, hi], or `fallback` for anything else. */
export function wholeIn(text: string, lo: number, hi: number, fallback: number): number {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return fallback;
  const n = Number(trimmed);
  return n >= lo && n <= hi ? n : fallback;
}

export interface SeriesContext {
  /** The case's next number of a series, or null when no other project of the case used it. */
  continuationFor(prefix: string, suffix: string): number | null;
  /** The padding the case's series uses, when known. */
  padFor(prefix: string, suffix: string): number | undefined;
}

/**
 * The packet after a change of its Bates settings. A start typed that differs from the case's
 * continuation marks the packet as starting over (and it stays so); without a typed start, a packet
 * that continues takes the continuation; a new series takes the case's padding unless the padding
 * was changed too.
 */
export function withBatesChange(packet: Packet, patch: Partial<BatesSettings>, series: SeriesContext): Packet {
  const current = resolveBatesSettings(packet);
  const next: BatesSettings = { ...current, ...patch };
  const continuation = series.continuationFor(next.prefix, next.suffix);
  const typed = patch.start !== undefined;
  const startOver = packet.batesStartOver === true || (typed && continuation !== null && next.start !== continuation);
  if (!(typed || startOver || continuation === null)) next.start = continuation;
  const seriesChanged = next.prefix !== current.prefix || next.suffix !== current.suffix;
  if (seriesChanged && patch.padDigits === undefined) {
    const pad = series.padFor(next.prefix, next.suffix);
    if (pad !== undefined) next.padDigits = pad;
  }
  return { ...packet, bates: next, ...(startOver ? { batesStartOver: true } : {}) };
}

/** "Continue from" (false) or "Start over" (true): continuing also takes the continuation as the start. */
export function withStartOver(packet: Packet, startOver: boolean, continuation: number | null): Packet {
  const settings = resolveBatesSettings(packet);
  const bates = !startOver && continuation !== null ? { ...settings, start: continuation } : settings;
  return { ...packet, bates, batesStartOver: startOver };
}

/** The part size a typed MB value asks for, or null (nothing changes) for 0, negatives and text. */
export function maxPartBytesFromText(text: string): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n) || n <= 0) return null;
  return Math.max(MEBIBYTE, Math.round(n * MEBIBYTE));
}

export function megabytesText(bytes: number): string {
  return (bytes / MEBIBYTE).toFixed(2);
}

export type LabelLine = { kind: "page"; text: string } | { kind: "gap"; text: string };

/** The label sequence: every page up to 200, else the first and last 100 with a line between. */
export function labelSequenceLines(pages: readonly LabeledPage[]): LabelLine[] {
  const line = (page: LabeledPage): LabelLine => ({
    kind: "page",
    text: `${page.outputIndex}. ${page.batesLabel ?? "(no Bates number)"} · ${page.label}`,
  });
  if (pages.length <= LABEL_LINES_LIMIT) return pages.map(line);
  const half = LABEL_LINES_LIMIT / 2;
  const left = pages.length - LABEL_LINES_LIMIT;
  return [
    ...pages.slice(0, half).map(line),
    { kind: "gap", text: `… ${left} middle pages …` },
    ...pages.slice(-half).map(line),
  ];
}

/** The preview pages drawn: all up to 60, else the first 40 and the last 20. */
export function previewPagesShown<T>(pages: readonly T[]): T[] {
  if (pages.length <= 60) return [...pages];
  return [...pages.slice(0, 40), ...pages.slice(-20)];
}

export const pagesWord = (n: number) => `${n} ${n === 1 ? "page" : "pages"}`;

// ---- The export review -------------------------------------------------------------------------


export interface ReviewInput {
  projectId: string;
  projectType: string;
  packet: Packet;
  records: readonly PacketRecord[];
  sources: readonly PacketSource[];
  documentFolders: unknown;
  ledger: unknown;
  productionRevisions: readonly unknown[];
  caseBatesRanges: readonly unknown[];
  reprintChoice: string;
  continuation: "continue" | "reviewed-start" | "new-series";
  desktop: boolean;
}

export interface ReviewModel {
  exportMode: string;
  applies: boolean;
  workMode: string;
  productionOrder: string;
  splitMode: string;
  maxPartMb: string;
  settings: BatesSettings;
  latestRevision: ProductionRevision | null;
  caseContinuation: { nextNumber: number; lastProjectName: string | null } | null;
  nextNumber: number;
  pages: LabeledPage[];
  previewError: string | null;
  unchanged: boolean;
  overflow: boolean;
  caseRepeat: string | undefined;
  duplicate: string | null;
  needsNumberingChoice: boolean;
  restoreReview: boolean;
  canFinalize: boolean;
}

export function latestRevisionOf(revisions: readonly unknown[]): ProductionRevision | null {
  let latest: ProductionRevision | null = null;
  for (const item of revisions) {
    const revision = item as ProductionRevision;
    if (typeof revision?.revision === "number" && (!latest || revision.revision > latest.revision)) latest = revision;
  }
  return latest;
}

export function seriesContextOf(ranges: readonly CaseBatesRange[], projectId: string): SeriesContext {
  return {
    continuationFor: (prefix, suffix) => {
      const next = caseSeriesNextNumber(ranges, projectId, prefix, suffix);
      return next.lastProjectName === null ? null : next.nextNumber;
    },
    padFor: (prefix, suffix) => caseSeriesNextNumber(ranges, projectId, prefix, suffix).padDigits,
  };
}

export function exportReviewModel(input: ReviewInput): ReviewModel {
  const { packet } = input;
  const ranges = input.caseBatesRanges as CaseBatesRange[];
  const settings = resolveBatesSettings(packet);
  const applies = packetAppliesBates(packet);
  const latestRevision = latestRevisionOf(input.productionRevisions);
  const continued = caseSeriesNextNumber(ranges, input.projectId, settings.prefix, settings.suffix);
  const caseContinuation = continued.lastProjectName === null ? null : continued;
  const nextNumber = Math.max(seriesNextNumber(input.ledger, settings.prefix, settings.suffix, settings.start), caseContinuation?.nextNumber ?? 0);
  let pages: LabeledPage[] = [];
  let previewError: string | null = null;
  let unchanged = false;
  try {
    const preview = packetPreviewPages(packet, input.records, input.sources, {
      projectId: input.projectId,
      projectType: input.projectType,
      ledger: input.ledger,
      latestRevision,
      reprintChoice: input.reprintChoice,
      continuation: input.continuation,
      caseBatesRanges: ranges,
      documentFolders: input.documentFolders as PacketDocumentFolders | null,
      desktop: input.desktop,
    });
    pages = preview.pages;
    unchanged = preview.unchanged;
  } catch (error) {
    if (!(error instanceof PacketTooLargeError)) throw error;
    previewError = error.message;
  }
  const previewed = packetAsPreviewed(packet, input.sources, input.documentFolders as PacketDocumentFolders | null, input.records, input.projectType);
  const numbered = pages.filter((p) => p.batesLabel).length;
  const first = pages.find((p) => p.batesLabel);
  const firstNumber = first ? Number(String(first.batesLabel).slice(settings.prefix.length, String(first.batesLabel).length - settings.suffix.length)) : 0;
  const overflow = applies && pages.some((p) => p.batesLabel && p.batesLabel.length > settings.prefix.length + settings.padDigits + settings.suffix.length);
  const names =
    applies && numbered > 0 && Number.isFinite(firstNumber)
      ? findCaseRangeOverlaps(ranges, input.projectId, batesSeriesKey(settings.prefix, settings.suffix), firstNumber, firstNumber + numbered - 1, settings.padDigits)
      : [];
  const needsNumberingChoice = generatedPagesNeedNumberingChoice(pages, previewed);
  const restoreReview = applies && (input.ledger as { restoreReviewRequired?: boolean } | null)?.restoreReviewRequired === true;
  return {
    exportMode: packetExportMode(packet),
    applies,
    workMode: packetWorkMode(packet),
    productionOrder: packetProductionOrder(packet),
    splitMode: packetSplitMode(packet),
    maxPartMb: megabytesText(packetMaxPartBytes(packet)),
    settings,
    latestRevision,
    caseContinuation,
    nextNumber,
    pages,
    previewError,
    unchanged,
    overflow,
    caseRepeat: describeCaseRangeRepeat(names),
    duplicate: detectDuplicateSourcePages(pages).length > 0 ? BATES_DUPLICATE_WARNING : null,
    needsNumberingChoice,
    restoreReview,
    canFinalize: previewed.items.length > 0 && !needsNumberingChoice && !restoreReview,
  };
}
