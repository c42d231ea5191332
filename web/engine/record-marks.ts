/**
 * A record's mark on the pages of its file: the stored form and its checks, the colour, corner,
 * offset and size choices, the box's geometry, and the visible size of a PDF page it is placed on.
 */

import { PDFDocument, PDFPage } from "pdf-lib";
import { pageRotationDegrees, visualPageSize } from "./page-geometry";
import { isRecord } from "./guards";
import { MAX_PDF_PAGES } from "./limits";
import { fieldZone, formatFieldWhen, type StampFields } from "./records";
import { PDF_NOT_SAFE_MESSAGE, loadPdfForReading, wordedPdfWork } from "./pdf-reading";

export const RECORD_MARK_COLORS = ["teal", "light", "red"] as const;
export const RECORD_MARK_PLACEMENTS = ["top-left", "top-right", "bottom-left", "bottom-right"] as const;
export const RECORD_MARK_SIZES = ["standard", "large", "larger"] as const;
export type RecordMarkColor = (typeof RECORD_MARK_COLORS)[number];
export type RecordMarkPlacement = (typeof RECORD_MARK_PLACEMENTS)[number];
export type RecordMarkSize = (typeof RECORD_MARK_SIZES)[number];

export const RECORD_MARK_COLOR_LABEL: Record<RecordMarkColor, string> = { teal: "Teal", light: "Light", red: "Red" };
export const RECORD_MARK_PLACEMENT_LABEL: Record<RecordMarkPlacement, string> = {
  "top-left": "Upper left",
  "top-right": "Upper right",
  "bottom-left": "Lower left",
  "bottom-right": "Lower right",
};
export const RECORD_MARK_SIZE_LABEL: Record<RecordMarkSize, string> = { standard: "Standard", large: "Large", larger: "Larger" };
const SIZE_SCALE: Record<RecordMarkSize, number> = { standard: 1, large: 1.4, larger: 1.8 };

export const RECORD_MARK_INSET = 8;
export const MARKED_IMAGE_FRAME = { width: 540, height: 720 } as const;
export const EMPTY_VISIBLE_AREA_MESSAGE =
  "This PDF has an empty visible page area. Print it to PDF before importing it.";
export const PAGE_NOT_IN_FILE_MESSAGE = "That page is not in the file.";

export interface RecordMarkOffset {
  x: number;
  y: number;
}

export interface RecordMark {
  color: RecordMarkColor;
  pages: Record<string, RecordMarkPlacement>;
  offsets?: Record<string, RecordMarkOffset>;
  size?: "large" | "larger";
}

type Rgb = readonly [number, number, number];
const WHITE: Rgb = [255, 255, 255];
const NAVY: Rgb = [11, 45, 74];
const TEAL: Rgb = [47, 107, 115];
const PAPER: Rgb = [247, 244, 238];
const RED: Rgb = [155, 44, 44];

export interface MarkPaint {
  ink: Rgb;
  fill: Rgb;
  border: Rgb;
  accent: Rgb;
}

export function markColorPdfPaint(color: unknown): MarkPaint {
  if (color === "light") return { ink: PAPER, fill: NAVY, border: PAPER, accent: PAPER };
  if (color === "red") return { ink: RED, fill: WHITE, border: RED, accent: RED };
  return { ink: TEAL, fill: WHITE, border: TEAL, accent: TEAL };
}

export function exhibitLabelPdfPaint(color: unknown): { background: Rgb; border: Rgb; heading: Rgb; accent: Rgb } {
  if (color === "light") return { background: NAVY, border: PAPER, heading: PAPER, accent: PAPER };
  if (color === "red") return { background: WHITE, border: RED, heading: RED, accent: RED };
  return { background: [239, 233, 221], border: NAVY, heading: NAVY, accent: TEAL };
}

// ---- Stored form --------------------------------------------------------------------------------

function isPageKey(key: string): boolean {
  return /^[1-9]\d*$/.test(key) && Number(key) <= MAX_PDF_PAGES;
}

export function isRecordMarkColor(value: unknown): value is RecordMarkColor {
  return (RECORD_MARK_COLORS as readonly unknown[]).includes(value);
}

const isPlacement = (value: unknown): value is RecordMarkPlacement =>
  (RECORD_MARK_PLACEMENTS as readonly unknown[]).includes(value);

const isShare = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;

export function isRecordMarkOffset(value: unknown): value is RecordMarkOffset {
  return isRecord(value) && isShare(value.x) && isShare(value.y);
}

/** `{ valid, mark }`: no value is a valid absent mark; anything malformed is invalid. */
export function parseRecordMark(value: unknown): { valid: true; mark: RecordMark | undefined } | { valid: false } {
  if (value === undefined || value === null) return { valid: true, mark: undefined };
  if (!isRecord(value) || !isRecordMarkColor(value.color) || !isRecord(value.pages)) return { valid: false };
  const pageEntries = Object.entries(value.pages);
  if (pageEntries.length > MAX_PDF_PAGES) return { valid: false };
  const pages: Record<string, RecordMarkPlacement> = {};
  for (const [key, corner] of pageEntries) {
    if (!isPageKey(key) || !isPlacement(corner)) return { valid: false };
    pages[key] = corner;
  }
  const mark: RecordMark = { color: value.color, pages };
  if (value.offsets !== undefined) {
    if (!isRecord(value.offsets)) return { valid: false };
    const offsetEntries = Object.entries(value.offsets);
    if (offsetEntries.length > MAX_PDF_PAGES) return { valid: false };
    const offsets: Record<string, RecordMarkOffset> = {};
    for (const [key, offset] of offsetEntries) {
      if (!isPageKey(key) || !isRecordMarkOffset(offset)) return { valid: false };
      offsets[key] = { x: offset.x, y: offset.y };
    }
    mark.offsets = offsets;
  }
  if (value.size === "large" || value.size === "larger") mark.size = value.size;
  return { valid: true, mark };
}

export function normalizeRecordMark(value: unknown): RecordMark | undefined {
  const parsed = parseRecordMark(value);
  return parsed.valid ? parsed.mark : undefined;
}

export function colorForMark(mark: Partial<RecordMark> | null | undefined): RecordMarkColor {
  return isRecordMarkColor(mark?.color) ? mark.color : "teal";
}

export function defaultMarkColor(): RecordMarkColor {
  return "teal";
}

export function normalizeMarkColor(value: unknown): RecordMarkColor {
  return isRecordMarkColor(value) ? value : "teal";
}

export function sizeForMark(mark: Partial<RecordMark> | null | undefined): RecordMarkSize {
  return mark?.size === "large" || mark?.size === "larger" ? mark.size : "standard";
}

export function markScale(mark: Partial<RecordMark> | null | undefined): number {
  return SIZE_SCALE[sizeForMark(mark)];
}

export function withMarkSize(mark: RecordMark, size: RecordMarkSize): RecordMark {
  const { size: _old, ...rest } = mark;
  return size === "standard" ? rest : { ...rest, size };
}

export function placementForPage(mark: Partial<RecordMark> | null | undefined, page: number): RecordMarkPlacement {
  const corner = mark?.pages?.[String(page)];
  return isPlacement(corner) ? corner : "top-left";
}

export function offsetForPage(mark: Partial<RecordMark> | null | undefined, page: number): RecordMarkOffset | undefined {
  const offset = mark?.offsets?.[String(page)];
  return isRecordMarkOffset(offset) ? { x: offset.x, y: offset.y } : undefined;
}

export function recordMarkOnPage(record: { mark?: Partial<RecordMark> | null }, page: number): boolean {
  return !!record.mark?.pages && Number.isInteger(page) && page >= 1 && Object.hasOwn(record.mark.pages, String(page));
}

export function recordMarkFirstPage(mark: Partial<RecordMark> | null | undefined): number {
  const pages = Object.keys(mark?.pages ?? {})
    .map(Number)
    .filter((n) => Number.isInteger(n) && n >= 1);
  return pages.length ? Math.min(...pages) : 1;
}

export function markForKeptPages(
  color: RecordMarkColor,
  corners: Record<string, RecordMarkPlacement> = {},
  keep?: { start: number; end: number } | null,
  pageCount = 1,
  offsets: Record<string, unknown> = {},
  size: RecordMarkSize = "standard",
): RecordMark {
  const start = keep?.start ?? 1;
  const end = Math.min(keep?.end ?? Math.max(1, pageCount), start + MAX_PDF_PAGES - 1);
  const pages: Record<string, RecordMarkPlacement> = {};
  const kept: Record<string, RecordMarkOffset> = {};
  for (let page = start; page <= end; page++) {
    const key = String(page);
    pages[key] = isPlacement(corners[key]) ? corners[key] : "top-left";
    const offset = offsets[key];
    if (isRecordMarkOffset(offset)) kept[key] = { x: offset.x, y: offset.y };
  }
  const mark: RecordMark = { color, pages };
  if (Object.keys(kept).length) mark.offsets = kept;
  return withMarkSize(mark, size);
}

export function mergeRecordMarks(a: RecordMark | null | undefined, b: RecordMark): RecordMark {
  if (!a) return b;
  const merged: RecordMark = { color: b.color, pages: { ...a.pages, ...b.pages } };
  if (a.offsets || b.offsets) merged.offsets = { ...a.offsets, ...b.offsets };
  return withMarkSize(merged, sizeForMark(b));
}

export function removeRecordMarkPage(mark: RecordMark, page: number): RecordMark {
  const key = String(page);
  const { [key]: _page, ...pages } = mark.pages;
  const out: RecordMark = { ...mark, pages };
  if (mark.offsets) {
    const { [key]: _offset, ...offsets } = mark.offsets;
    if (Object.keys(offsets).length) out.offsets = offsets;
    else delete out.offsets;
  }
  return out;
}

export function clampRecordMarkOffset(x: number, y: number, widthShare: number, heightShare: number): RecordMarkOffset {
  const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), Math.max(0, max));
  return { x: clamp(x, 1 - widthShare), y: clamp(y, 1 - heightShare) };
}

// ---- Lines and box ------------------------------------------------------------------------------

export function recordMarkWhenLines(fields: Partial<StampFields>): { happened: string; saved: string } {
  const when = (date: unknown, time: unknown, zone: string) => {
    const t = String(time ?? "").trim();
    return formatFieldWhen(String(date ?? ""), t, t ? zone : "");
  };
  return {
    happened: when(fields.happenedOn, fields.happenedTime, fieldZone(fields, "happened")),
    saved: when(fields.savedOn, fields.savedTime, fieldZone(fields, "saved")),
  };
}

export type TextMeasure = (text: string, size: number) => number;
const roughMeasure: TextMeasure = (text, size) => [...text].length * 0.6 * size;

export interface RecordMarkBox {
  width: number;
  height: number;
  fontSize: number;
  lines: string[];
  gap: number;
  padding: number;
  lead: number;
}

export function recordMarkBox(visualWidth: number, lines: readonly string[], measure: TextMeasure = roughMeasure, scale = 1): RecordMarkBox {
  const allowed = Math.min(220 * scale, Math.max(72, visualWidth - 32));
  const gap = 3.2 * scale;
  const padding = 5 * scale;
  const lead = 2 * scale;
  let fontSize = 6.5 * scale;
  while (fontSize > 5 && lines.some((line) => measure(line, fontSize) > allowed)) fontSize -= 0.25;
  const fitted = lines.map((line) => {
    if (measure(line, fontSize) <= allowed) return line;
    const chars = [...line];
    while (chars.length && measure(chars.join("") + "...", fontSize) > allowed) chars.pop();
    return chars.join("") + "...";
  });
  const widest = Math.max(1, ...fitted.map((line) => measure(line, fontSize)));
  return {
    width: widest + 12 * scale + 2 * gap,
    height: fitted.length * (fontSize + lead) + 2 * padding + 2 * gap,
    fontSize,
    lines: fitted,
    gap,
    padding,
    lead,
  };
}

/** Where a box of w by h sits on a page seen at W by H (0,0 bottom left). */
export function recordMarkPosition(
  w: number,
  h: number,
  W: number,
  H: number,
  corner: RecordMarkPlacement,
  offset?: RecordMarkOffset,
): { x: number; y: number } {
  let x: number;
  let y: number;
  if (offset) {
    const at = clampRecordMarkOffset(offset.x, offset.y, w / W, h / H);
    x = at.x * W;
    y = H - at.y * H - h;
  } else {
    const left = corner.endsWith("left");
    const top = corner.startsWith("top");
    x = left ? RECORD_MARK_INSET : W - RECORD_MARK_INSET - w;
    y = top ? H - RECORD_MARK_INSET - h : RECORD_MARK_INSET;
  }
  return { x: Math.min(Math.max(x, 0), Math.max(0, W - w)), y: Math.min(Math.max(y, 0), Math.max(0, H - h)) };
}

export function fittedImageFrame(width: number, height: number): { width: number; height: number } {
  if (!(width > 0) || !(height > 0)) return { ...MARKED_IMAGE_FRAME };
  const scale = Math.min(MARKED_IMAGE_FRAME.width / width, MARKED_IMAGE_FRAME.height / height);
  return { width: width * scale, height: height * scale };
}

export interface ShareBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The corner whose candidate box covers the least page text; ties keep the earlier corner. */
export function clearestPlacement(
  textBoxes: readonly ShareBox[],
  box: { width?: number; height?: number; inset?: number } = {},
): RecordMarkPlacement {
  const width = box.width ?? 0.36;
  const height = box.height ?? 0.11;
  const inset = box.inset ?? 0.015;
  const order: RecordMarkPlacement[] = ["top-left", "top-right", "bottom-right", "bottom-left"];
  let best: RecordMarkPlacement = order[0]!;
  let bestScore = Infinity;
  for (const corner of order) {
    const x = corner.endsWith("left") ? inset : 1 - inset - width;
    const y = corner.startsWith("top") ? inset : 1 - inset - height;
    let score = 0;
    for (const t of textBoxes) {
      const w = Math.min(x + width, t.x + t.width) - Math.max(x, t.x);
      const h = Math.min(y + height, t.y + t.height) - Math.max(y, t.y);
      if (w > 0 && h > 0) score += w * h;
    }
    if (score < bestScore - 1e-9) {
      best = corner;
      bestScore = score;
    }
  }
  return best;
}

// ---- Visible page size --------------------------------------------------------------------------

export interface PageBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The part of the media box the crop box shows, or null when nothing shows. */
export function visiblePageArea(page: PDFPage): PageBox | null {
  const media = page.getMediaBox();
  const crop = page.getCropBox();
  const x = Math.max(media.x, crop.x);
  const y = Math.max(media.y, crop.y);
  const width = Math.min(media.x + media.width, crop.x + crop.width) - x;
  const height = Math.min(media.y + media.height, crop.y + crop.height) - y;
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

export function visiblePageBox(page: PDFPage): PageBox {
  const box = visiblePageArea(page);
  if (!box) throw new Error(EMPTY_VISIBLE_AREA_MESSAGE);
  return box;
}

const visualSizes = new WeakMap<Uint8Array, Map<number, Promise<{ width: number; height: number }>>>();

export function pdfPageVisualSize(bytes: Uint8Array, page: number): Promise<{ width: number; height: number }> {
  let pages = visualSizes.get(bytes);
  if (!pages) visualSizes.set(bytes, (pages = new Map()));
  const known = pages.get(page);
  if (known) return known;
  const lookup = wordedPdfWork(
    PDF_NOT_SAFE_MESSAGE,
    async () => {
      const document: PDFDocument = await loadPdfForReading(bytes);
      if (!Number.isInteger(page) || page < 1 || page > document.getPageCount()) throw new Error(PAGE_NOT_IN_FILE_MESSAGE);
      const pdfPage = document.getPage(page - 1);
      const box = visiblePageBox(pdfPage);
      return visualPageSize(box.width, box.height, pageRotationDegrees(pdfPage.getRotation().angle));
    },
    [PAGE_NOT_IN_FILE_MESSAGE, EMPTY_VISIBLE_AREA_MESSAGE],
  );
  pages.set(page, lookup);
  lookup.catch(() => pages.delete(page));
  return lookup;
}
