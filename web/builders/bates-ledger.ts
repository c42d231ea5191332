/**
 * The Bates ledger: which numbers a project has given out in each series, how the numbers of a new
 * export are chosen, and the ranges every project of a case already holds. A Bates number must
 * never repeat in a case, so an allocation is refused whenever it would reuse a number of this
 * project (any export status counts while it holds a range), print a label another series already
 * printed, or overlap a range another project of the case holds. Pure values in, new values out.
 */

import { isRecord, recordsOf } from "@/engine";
import {
  assertBatesSettings,
  BatesOverflowError,
  batesSeriesKey,
  normalizeBatesSettings,
  parseBatesSeriesKey,
  resolveBatesSettings,
  type BatesPacket,
  type BatesSettings,
} from "./bates";

export interface BatesLedgerSeries {
  prefix: string;
  suffix: string;
  nextNumber: number;
}

export interface BatesLedger {
  series: BatesLedgerSeries[];
  restoreReviewRequired: boolean;
}

export interface CaseBatesRange {
  projectId: string;
  projectName: string;
  seriesKey: string;
  prefix: string;
  suffix: string;
  padDigits?: number;
  start: number;
  end: number;
}

export type BatesContinuation = "continue" | "reviewed-start" | "new-series";

/** What the ledger reads of an export record. */
export interface LedgerExport {
  id?: unknown;
  status?: unknown;
  version?: unknown;
  seriesKey?: unknown;
  rangeStart?: unknown;
  rangeEnd?: unknown;
  firstBatesLabel?: unknown;
  batesSettings?: unknown;
}

/** What the case-wide collector reads of a project record. */
export interface LedgerProject {
  id: string;
  name: string;
  batesLedger?: unknown;
  exports?: unknown;
  productionRevisions?: unknown;
  packet?: BatesPacket | null;
}

export const BATES_RANGE_CONFLICT_MESSAGE =
  "That Bates range overlaps a range already reserved, finalized, failed, canceled, or voided in this project. Choose a later start or a separate series.";
export const BATES_RESTORE_REVIEW_MESSAGE =
  "This project copy has a numbering history. Independent offline copies cannot guarantee unique future numbers. Review a start range or start a separate series before finalizing.";
export const BATES_RESTORE_CONTINUE_MESSAGE =
  "Restored copies cannot continue the previous series automatically. Review a start range or start a separate series.";

export class BatesRangeConflictError extends Error {
  constructor(message: string = BATES_RANGE_CONFLICT_MESSAGE) {
    super(message);
    this.name = "BatesRangeConflictError";
  }
}

export class BatesRestoreReviewError extends Error {
  constructor(message: string = BATES_RESTORE_REVIEW_MESSAGE) {
    super(message);
    this.name = "BatesRestoreReviewError";
  }
}

const MAX_AFFIX_CHARS = 32;
const DIGITS = /^[0-9]+$/;

function isRangeEnd(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value);
}

// ---- The ledger ---------------------------------------------------------------------------------

export function emptyBatesLedger(): BatesLedger {
  return { series: [], restoreReviewRequired: false };
}

/** The entries of a stored ledger that can be used; a project without a ledger has the empty one. */
function seriesOf(ledger: unknown): BatesLedgerSeries[] {
  if (!isRecord(ledger)) return [];
  return recordsOf<Record<string, unknown>>(ledger.series).flatMap((entry) =>
    typeof entry.prefix === "string" &&
    typeof entry.suffix === "string" &&
    typeof entry.nextNumber === "number" &&
    Number.isSafeInteger(entry.nextNumber)
      ? [{ prefix: entry.prefix, suffix: entry.suffix, nextNumber: Math.max(1, entry.nextNumber) }]
      : [],
  );
}

export function cloneBatesLedger(ledger: unknown): BatesLedger {
  return {
    series: seriesOf(ledger).map((entry) => ({ ...entry })),
    restoreReviewRequired: isRecord(ledger) && ledger.restoreReviewRequired === true,
  };
}

export function markRestoreReview(ledger: unknown): BatesLedger {
  return { ...cloneBatesLedger(ledger), restoreReviewRequired: true };
}

function findSeries(series: readonly BatesLedgerSeries[], key: string): BatesLedgerSeries | undefined {
  return series.find((entry) => batesSeriesKey(entry.prefix, entry.suffix) === key);
}

export function seriesNextNumber(ledger: unknown, prefix: string, suffix: string, start = 1): number {
  const entry = findSeries(seriesOf(ledger), batesSeriesKey(prefix, suffix));
  return entry ? entry.nextNumber : Math.max(1, start);
}

function holdsRange(record: LedgerExport): record is LedgerExport & { rangeStart: number; rangeEnd: number } {
  return isRangeEnd(record.rangeStart) && isRangeEnd(record.rangeEnd);
}

export function ledgerHasNumberingHistory(ledger: unknown, exports: unknown): boolean {
  return seriesOf(ledger).some((entry) => entry.nextNumber > 1) || recordsOf<LedgerExport>(exports).some(holdsRange);
}

export function nextExportVersion(exports: unknown): number {
  const highest = recordsOf<LedgerExport>(exports).reduce(
    (max, record) => (typeof record.version === "number" && Number.isFinite(record.version) ? Math.max(max, record.version) : max),
    0,
  );
  return Math.floor(highest) + 1;
}

// ---- Labels that two series could both print ------------------------------------------------------

interface LabelRange {
  prefix: string;
  suffix: string;
  padDigits: number;
  start: number;
  end: number;
}

function labelOf(range: LabelRange, value: number): string {
  return `${range.prefix}${String(value).padStart(range.padDigits, "0")}${range.suffix}`;
}

/** The first label of the shorter range that the other range also prints, or null. */
export function collidingBatesLabel(a: LabelRange, b: LabelRange): string | null {
  if (a.start < 1 || b.start < 1 || a.end < a.start || b.end < b.start) return null;
  const [walk, other] = b.end - b.start < a.end - a.start ? [b, a] : [a, b];
  for (let value = walk.start; value <= walk.end; value += 1) {
    const label = labelOf(walk, value);
    if (label.length <= other.prefix.length + other.suffix.length) continue;
    if (!label.startsWith(other.prefix) || !label.endsWith(other.suffix)) continue;
    const digits = label.slice(other.prefix.length, label.length - other.suffix.length);
    if (!DIGITS.test(digits)) continue;
    const theirs = Number(digits);
    if (labelOf({ ...other, prefix: "", suffix: "" }, theirs) !== digits) continue;
    if (theirs >= other.start && theirs <= other.end) return label;
  }
  return null;
}

function exportPadding(record: LedgerExport, prefix: string, suffix: string): number {
  const settings = record.batesSettings;
  if (isRecord(settings) && typeof settings.padDigits === "number" && Number.isInteger(settings.padDigits)) {
    return settings.padDigits;
  }
  if (typeof record.firstBatesLabel === "string") {
    return Math.max(0, record.firstBatesLabel.length - prefix.length - suffix.length);
  }
  return 0;
}

// ---- Allocation ---------------------------------------------------------------------------------

export interface BatesAllocationRequest {
  settings: unknown;
  ledger: unknown;
  numberedCount: number;
  continuation: BatesContinuation;
  minStart?: number;
  /** Every export record of the project, whatever its status. */
  exports: unknown;
  /** The ranges every project of the case holds, and this project's id among them. */
  caseRanges?: readonly CaseBatesRange[];
  projectId?: string;
}

export interface BatesAllocation {
  start: number;
  end: number;
  seriesKey: string;
  ledger: BatesLedger;
}

function overflows(settings: BatesSettings, value: number): boolean {
  return String(value).length > settings.padDigits;
}

export function allocateBatesRange(request: BatesAllocationRequest): BatesAllocation {
  const settings = assertBatesSettings(request.settings);
  const key = batesSeriesKey(settings.prefix, settings.suffix);
  const ledger = cloneBatesLedger(request.ledger);
  if (ledger.restoreReviewRequired) throw new BatesRestoreReviewError();
  if (!(request.numberedCount >= 1)) return { start: 0, end: 0, seriesKey: key, ledger };

  const start =
    request.continuation === "continue"
      ? Math.max(seriesNextNumber(ledger, settings.prefix, settings.suffix, settings.start), request.minStart ?? 0)
      : settings.start;
  const end = start + Math.floor(request.numberedCount) - 1;
  if (!Number.isSafeInteger(end) || overflows(settings, start) || overflows(settings, end)) {
    throw new BatesOverflowError();
  }

  const exports = recordsOf<LedgerExport>(request.exports).filter(holdsRange);
  for (const record of exports) {
    if (record.seriesKey === key && record.rangeStart <= end && start <= record.rangeEnd) {
      throw new BatesRangeConflictError();
    }
  }
  for (const record of exports) {
    if (typeof record.seriesKey !== "string" || record.seriesKey === key) continue;
    const theirs = parseBatesSeriesKey(record.seriesKey);
    const padDigits = exportPadding(record, theirs.prefix, theirs.suffix);
    if (padDigits <= 0) continue;
    const label = collidingBatesLabel(
      { prefix: settings.prefix, suffix: settings.suffix, padDigits: settings.padDigits, start, end },
      { ...theirs, padDigits, start: record.rangeStart, end: record.rangeEnd },
    );
    if (label !== null) throw new BatesRangeConflictError(repeatedLabelMessage(label));
  }
  if (request.caseRanges && request.projectId !== undefined) {
    const names = findCaseRangeOverlaps(request.caseRanges, request.projectId, key, start, end, settings.padDigits);
    if (names.length > 0) throw new BatesRangeConflictError(caseRangeConflictMessage(names));
  }

  const entry = findSeries(ledger.series, key);
  if (entry) entry.nextNumber = Math.max(entry.nextNumber, end + 1);
  else ledger.series.push({ prefix: settings.prefix, suffix: settings.suffix, nextNumber: Math.max(1, end + 1) });
  return { start, end, seriesKey: key, ledger };
}

function repeatedLabelMessage(label: string): string {
  return `The label ${label} was already used in this project under another prefix, so these numbers would repeat it. Choose a later start or a different prefix.`;
}

function caseRangeConflictMessage(names: readonly string[]): string {
  return `${describeCaseRangeRepeat(names)} Choose a later start or a separate series.`;
}

// ---- Restore review -----------------------------------------------------------------------------

export type RestoreReviewChoice = "continue" | "reviewed-start" | "new-series";

function copySuffix(suffix: string): string {
  return (suffix ? `${suffix}-COPY` : "COPY").slice(0, MAX_AFFIX_CHARS);
}

function freeSeriesFor(ledger: BatesLedger, prefix: string, suffix: string): { prefix: string; suffix: string } {
  const taken = (p: string, s: string) => findSeries(ledger.series, batesSeriesKey(p, s)) !== undefined;
  const copyPrefix = `COPY-${prefix}`.slice(0, MAX_AFFIX_CHARS);
  const candidates: [string, string][] = [
    [copyPrefix, suffix],
    [copyPrefix, copySuffix(suffix)],
    [prefix, copySuffix(suffix)],
  ];
  for (const [p, s] of candidates) if (!taken(p, s)) return { prefix: p, suffix: s };
  for (let n = 2; n <= 999; n += 1) {
    if (!taken(`COPY${n}-`, suffix)) return { prefix: `COPY${n}-`, suffix };
  }
  throw new BatesRestoreReviewError();
}

export function applyRestoreReview(
  ledger: unknown,
  settings: unknown,
  choice: RestoreReviewChoice,
): { ledger: BatesLedger; settings: BatesSettings } {
  if (choice === "continue") throw new BatesRestoreReviewError(BATES_RESTORE_CONTINUE_MESSAGE);
  let chosen = normalizeBatesSettings(settings);
  const next = cloneBatesLedger(ledger);
  if (choice === "new-series" && findSeries(next.series, batesSeriesKey(chosen.prefix, chosen.suffix))) {
    chosen = { ...chosen, ...freeSeriesFor(next, chosen.prefix, chosen.suffix) };
  }
  next.restoreReviewRequired = false;
  const entry = findSeries(next.series, batesSeriesKey(chosen.prefix, chosen.suffix));
  if (entry) entry.nextNumber = Math.max(entry.nextNumber, chosen.start);
  else next.series.push({ prefix: chosen.prefix, suffix: chosen.suffix, nextNumber: Math.max(1, chosen.start) });
  return { ledger: next, settings: chosen };
}

// ---- Ranges across the case ---------------------------------------------------------------------

function padDigitsOf(settings: unknown): number | undefined {
  return isRecord(settings) && typeof settings.padDigits === "number" && Number.isInteger(settings.padDigits)
    ? settings.padDigits
    : undefined;
}

export function collectCaseBatesRanges(projects: readonly LedgerProject[]): CaseBatesRange[] {
  const ranges: CaseBatesRange[] = [];
  for (const project of projects) {
    const highest = new Map<string, number>();
    const padding = new Map<string, number>();
    const revisionExports = new Set<unknown>();
    const add = (record: Record<string, unknown>, rangeStart: number, rangeEnd: number) => {
      const settings = record.batesSettings;
      const parsed = typeof record.seriesKey === "string" ? parseBatesSeriesKey(record.seriesKey) : null;
      const prefix = isRecord(settings) && typeof settings.prefix === "string" ? settings.prefix : (parsed?.prefix ?? "");
      const suffix = isRecord(settings) && typeof settings.suffix === "string" ? settings.suffix : (parsed?.suffix ?? "");
      const seriesKey = typeof record.seriesKey === "string" ? record.seriesKey : batesSeriesKey(prefix, suffix);
      const padDigits = padDigitsOf(settings);
      if (padDigits !== undefined) padding.set(seriesKey, padDigits);
      ranges.push({
        projectId: project.id,
        projectName: project.name,
        seriesKey,
        prefix,
        suffix,
        ...(padDigits !== undefined ? { padDigits } : {}),
        start: rangeStart,
        end: rangeEnd,
      });
      highest.set(seriesKey, Math.max(highest.get(seriesKey) ?? 0, rangeEnd));
    };
    for (const revision of recordsOf<Record<string, unknown>>(project.productionRevisions)) {
      revisionExports.add(revision.exportId);
      if (!isRangeEnd(revision.rangeStart) || !isRangeEnd(revision.rangeEnd)) continue;
      add(revision, revision.rangeStart, revision.rangeEnd);
    }
    for (const record of recordsOf<Record<string, unknown>>(project.exports)) {
      if (revisionExports.has(record.id) || record.status !== "finalized") continue;
      if (!isRangeEnd(record.rangeStart) || !isRangeEnd(record.rangeEnd)) continue;
      add(record, record.rangeStart, record.rangeEnd);
    }
    const packetSettings = resolveBatesSettings(project.packet ?? {});
    const packetKey = batesSeriesKey(packetSettings.prefix, packetSettings.suffix);
    for (const entry of seriesOf(project.batesLedger)) {
      if (entry.nextNumber <= 1) continue;
      const seriesKey = batesSeriesKey(entry.prefix, entry.suffix);
      const covered = highest.get(seriesKey) ?? 0;
      if (entry.nextNumber - 1 <= covered) continue;
      const padDigits = padding.get(seriesKey) ?? (seriesKey === packetKey ? packetSettings.padDigits : undefined);
      ranges.push({
        projectId: project.id,
        projectName: project.name,
        seriesKey,
        prefix: entry.prefix,
        suffix: entry.suffix,
        ...(padDigits !== undefined ? { padDigits } : {}),
        start: covered + 1,
        end: entry.nextNumber - 1,
      });
    }
  }
  return ranges;
}

export function caseSeriesNextNumber(
  ranges: readonly CaseBatesRange[],
  projectId: string,
  prefix: string,
  suffix: string,
): { nextNumber: number; lastProjectName: string | null; padDigits?: number } {
  const key = batesSeriesKey(prefix, suffix);
  let highest = 0;
  let lastProjectName: string | null = null;
  let padDigits: number | undefined;
  for (const range of ranges) {
    if (range.projectId === projectId || range.seriesKey !== key) continue;
    if (range.end >= highest && range.padDigits !== undefined) padDigits = range.padDigits;
    if (range.end > highest) {
      highest = range.end;
      lastProjectName = range.projectName;
    }
  }
  return {
    nextNumber: lastProjectName === null ? 0 : highest + 1,
    lastProjectName,
    ...(padDigits !== undefined ? { padDigits } : {}),
  };
}

export function findCaseRangeOverlaps(
  ranges: readonly CaseBatesRange[],
  projectId: string,
  seriesKey: string,
  start: number,
  end: number,
  padDigits?: number,
): string[] {
  if (start < 1 || end < start) return [];
  const mine = parseBatesSeriesKey(seriesKey);
  const names: string[] = [];
  for (const range of ranges) {
    if (range.projectId === projectId || names.includes(range.projectName)) continue;
    const repeats =
      range.seriesKey === seriesKey
        ? range.start <= end && start <= range.end
        : padDigits !== undefined &&
          range.padDigits !== undefined &&
          collidingBatesLabel({ ...mine, padDigits, start, end }, range as LabelRange) !== null;
    if (repeats) names.push(range.projectName);
  }
  return names;
}

export function describeCaseRangeRepeat(names: readonly string[]): string | undefined {
  if (names.length === 0) return undefined;
  return `These numbers repeat ones used in ${names.join(" and ")}.`;
}
