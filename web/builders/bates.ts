/**
 * Bates settings, labels and series keys. Every builder reads settings only through
 * `normalizeBatesSettings`, so a saved project or a form can never hand the numbering a prefix
 * with characters the label font or the ledger cannot hold, or a start the label cannot print.
 * Pure values in, values out.
 */

import { isRecord, MAX_PDF_PAGES } from "@/engine";

export type BatesPlacement = "bottom-left" | "bottom-center" | "bottom-right";
export type BatesContentFit = "add-margin" | "overlay" | "shrink";
export type BatesColor = "teal" | "light" | "red";

/** Where a label's top-left corner sits, as shares of the page's visible width and height. */
export interface BatesPosition {
  x: number;
  y: number;
}

export interface BatesSettings {
  prefix: string;
  suffix: string;
  start: number;
  padDigits: number;
  placement: BatesPlacement;
  fontSize: number;
  marginPt: number;
  contentFit: BatesContentFit;
  color: BatesColor;
  offsets?: Record<string, BatesPosition>;
}

/** What these operations read of a packet. */
export interface BatesPacket {
  exportMode?: unknown;
  numberGeneratedPages?: unknown;
  bates?: unknown;
}

/** What these operations read of an output page. */
export interface BatesPage {
  kind: string;
  sourceId?: string;
  sourcePage?: number;
}

export const DEFAULT_BATES_SETTINGS: Readonly<BatesSettings> = Object.freeze({
  prefix: "",
  suffix: "",
  start: 1,
  padDigits: 4,
  placement: "bottom-right",
  fontSize: 10,
  marginPt: 12,
  contentFit: "add-margin",
  color: "teal",
});

export const REC_BATES_SEPARATE_NOTE =
  "REC labels identify records. Bates labels identify page occurrences in this export. They are kept separate.";
export const BATES_DUPLICATE_WARNING =
  "This packet includes the same source page more than once. Each occurrence will receive its own number. Nothing was omitted.";
export const BATES_OVERLAY_WARNING =
  "Overlay places the Bates mark on the page. It may cover text or images. Add a margin or shrink the page if you need the mark outside the source content.";
export const BATES_GENERATED_CHOICE_MESSAGE =
  "This PDF includes generated pages (an index or stamp covers). Choose whether those pages receive Bates numbers, then review the sequence.";
export const BATES_OVERFLOW_MESSAGE =
  "That Bates range would overflow the chosen digit padding. Increase the padding or use a smaller start value.";

const START_MESSAGE = "Bates numbers start at 1.";
const PLACES_NOT_POSITIONS = "Bates page places must be positions on the page.";
const TOO_MANY_PLACES = "That packet has too many Bates page places.";
const PLACE_NOT_VALID = "A Bates page place is not valid.";

export class BatesSettingsError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BatesSettingsError";
  }
}

export class BatesOverflowError extends Error {
  constructor(message: string = BATES_OVERFLOW_MESSAGE) {
    super(message);
    this.name = "BatesOverflowError";
  }
}

export class GeneratedPageNumberingError extends Error {
  constructor(message: string = BATES_GENERATED_CHOICE_MESSAGE) {
    super(message);
    this.name = "GeneratedPageNumberingError";
  }
}

const MAX_AFFIX_CHARS = 32;
const AFFIX_OUTSIDE_SET = /[^A-Za-z0-9_. -]/g;
const PLACEMENTS: readonly BatesPlacement[] = ["bottom-left", "bottom-center", "bottom-right"];
const CONTENT_FITS: readonly BatesContentFit[] = ["add-margin", "overlay", "shrink"];
const COLORS: readonly BatesColor[] = ["teal", "light", "red"];
const PAGE_NUMBER = /^[1-9][0-9]*$/;
const SERIES_SEPARATOR = "\u001f";

function isShare(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;
}

function positionOf(value: unknown): BatesPosition | undefined {
  if (!isRecord(value) || !isShare(value.x) || !isShare(value.y)) return undefined;
  return { x: value.x, y: value.y };
}

function isPlaceKey(key: string): boolean {
  const colon = key.lastIndexOf(":");
  if (colon <= 0) return false;
  const sourceId = key.slice(0, colon);
  const page = key.slice(colon + 1);
  if (/[\s:]/.test(sourceId) || !PAGE_NUMBER.test(page)) return false;
  return Number(page) <= MAX_PDF_PAGES;
}

/** The checked page places with only `x` and `y` kept, or the sentence saying why they are refused. */
function checkPlaces(value: unknown): Record<string, BatesPosition> | string {
  if (!isRecord(value)) return PLACES_NOT_POSITIONS;
  const entries = Object.entries(value);
  if (entries.length > MAX_PDF_PAGES) return TOO_MANY_PLACES;
  const places: Record<string, BatesPosition> = {};
  for (const [key, raw] of entries) {
    const position = positionOf(raw);
    if (!isPlaceKey(key) || !position) return PLACE_NOT_VALID;
    places[key] = position;
  }
  return places;
}

function cleanAffix(value: unknown): string {
  return typeof value === "string" ? value.replace(AFFIX_OUTSIDE_SET, "").slice(0, MAX_AFFIX_CHARS) : "";
}

function clampedInteger(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isInteger(value)) return fallback;
  return Math.min(max, Math.max(min, value));
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function isBatesNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 1;
}

export function normalizeBatesSettings(raw?: unknown): BatesSettings {
  const r = isRecord(raw) ? raw : {};
  const settings: BatesSettings = {
    prefix: cleanAffix(r.prefix),
    suffix: cleanAffix(r.suffix),
    start: isBatesNumber(r.start) ? r.start : 1,
    padDigits: clampedInteger(r.padDigits, 1, 12, DEFAULT_BATES_SETTINGS.padDigits),
    placement: oneOf(r.placement, PLACEMENTS, DEFAULT_BATES_SETTINGS.placement),
    fontSize: clampedInteger(r.fontSize, 6, 24, DEFAULT_BATES_SETTINGS.fontSize),
    marginPt: clampedInteger(r.marginPt, 4, 72, DEFAULT_BATES_SETTINGS.marginPt),
    contentFit: oneOf(r.contentFit, CONTENT_FITS, DEFAULT_BATES_SETTINGS.contentFit),
    color: oneOf(r.color, COLORS, DEFAULT_BATES_SETTINGS.color),
  };
  if (r.offsets !== undefined) {
    const places = checkPlaces(r.offsets);
    if (typeof places !== "string" && Object.keys(places).length > 0) settings.offsets = places;
  }
  return settings;
}

export function resolveBatesSettings(packet?: BatesPacket | null): BatesSettings {
  return normalizeBatesSettings(packet?.bates ?? DEFAULT_BATES_SETTINGS);
}

/** Settings ready for a numbering step; normalising already keeps only allowed characters. */
export function assertBatesSettings(raw: unknown): BatesSettings {
  return normalizeBatesSettings(raw);
}

/** Checks page places read from a saved project or a backup; returns them with only `x` and `y`. */
export function assertStoredBatesOffsets(value: unknown): Record<string, BatesPosition> {
  const places = checkPlaces(value);
  if (typeof places === "string") throw new BatesSettingsError(places);
  return places;
}

export function batesOffsetKey(sourceId: string, page: number): string {
  return `${sourceId}:${page}`;
}

export function batesOffsetFor(
  settings: Pick<BatesSettings, "offsets">,
  sourceId: string,
  page: number,
): BatesPosition | undefined {
  if (!sourceId || !settings.offsets) return undefined;
  const key = batesOffsetKey(sourceId, page);
  return Object.hasOwn(settings.offsets, key) ? positionOf(settings.offsets[key]) : undefined;
}

export interface BatesLabelResult {
  label: string;
  overflow: boolean;
}

export function formatBatesLabel(
  settings: Pick<BatesSettings, "prefix" | "suffix" | "padDigits">,
  number: number,
): BatesLabelResult {
  if (!isBatesNumber(number)) throw new BatesSettingsError(START_MESSAGE);
  const digits = String(number);
  return {
    label: `${settings.prefix}${digits.padStart(settings.padDigits, "0")}${settings.suffix}`,
    overflow: digits.length > settings.padDigits,
  };
}

export interface BatesAssignment<T> {
  pages: (T & { batesLabel: string | null })[];
  numberedCount: number;
  start: number;
  end: number;
  overflow: boolean;
}

function isGeneratedPage(page: BatesPage): boolean {
  return page.kind === "index" || page.kind === "oskavel";
}

export function assignBatesLabels<T extends BatesPage>(
  pages: readonly T[],
  settings: unknown,
  options: { numberGeneratedPages?: unknown } = {},
): BatesAssignment<T> {
  const resolved = normalizeBatesSettings(settings);
  const numberGenerated = options.numberGeneratedPages === "number";
  let next = resolved.start;
  let numberedCount = 0;
  let overflow = false;
  const labelled = pages.map((page) => {
    if (isGeneratedPage(page) && !numberGenerated) return { ...page, batesLabel: null };
    const result = formatBatesLabel(resolved, next);
    next += 1;
    numberedCount += 1;
    overflow ||= result.overflow;
    return { ...page, batesLabel: result.label };
  });
  return {
    pages: labelled,
    numberedCount,
    start: numberedCount > 0 ? resolved.start : 0,
    end: numberedCount > 0 ? resolved.start + numberedCount - 1 : 0,
    overflow,
  };
}

export function batesSeriesKey(prefix: string, suffix: string): string {
  return `${prefix}${SERIES_SEPARATOR}${suffix}`;
}

export function parseBatesSeriesKey(key: string): { prefix: string; suffix: string } {
  const at = key.indexOf(SERIES_SEPARATOR);
  if (at < 0) return { prefix: key, suffix: "" };
  return { prefix: key.slice(0, at), suffix: key.slice(at + 1) };
}

export interface DuplicateSourcePage {
  sourceId: string;
  sourcePage: number;
  occurrences: number;
}

export function detectDuplicateSourcePages(pages: readonly BatesPage[]): DuplicateSourcePage[] {
  const groups = new Map<string, DuplicateSourcePage>();
  for (const page of pages) {
    if (page.kind !== "source-page" && page.kind !== "record-source") continue;
    if (!page.sourceId || typeof page.sourcePage !== "number") continue;
    const key = `${page.sourceId}:${page.sourcePage}`;
    const group = groups.get(key);
    if (group) group.occurrences += 1;
    else groups.set(key, { sourceId: page.sourceId, sourcePage: page.sourcePage, occurrences: 1 });
  }
  return [...groups.values()].filter((group) => group.occurrences > 1);
}

function packetAppliesBates(packet: BatesPacket): boolean {
  return packet.exportMode === "bates" || packet.exportMode === "both";
}

export function batesPreviewWarnings(packet: BatesPacket, pages: readonly BatesPage[]): string[] {
  const applies = packetAppliesBates(packet);
  const warnings: string[] = [];
  if (applies) warnings.push(REC_BATES_SEPARATE_NOTE);
  if (detectDuplicateSourcePages(pages).length > 0) warnings.push(BATES_DUPLICATE_WARNING);
  if (applies && resolveBatesSettings(packet).contentFit === "overlay") warnings.push(BATES_OVERLAY_WARNING);
  return warnings;
}

export function generatedPagesNeedNumberingChoice(pages: readonly BatesPage[], packet: BatesPacket): boolean {
  if (!packetAppliesBates(packet)) return false;
  if (packet.numberGeneratedPages === "number" || packet.numberGeneratedPages === "skip") return false;
  return pages.some(isGeneratedPage);
}
