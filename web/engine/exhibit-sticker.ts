/**
 * The exhibit sticker: a framed box in a corner of a page (or where the user dragged it) holding
 * the party in capitals, "EXHIBIT {designation}", a short rule, the case name and the case number.
 * It is laid out in the page as the reader sees it and drawn turned with the page. The box always
 * holds its text: on a page too small for it the sticker is refused with a smaller size to choose,
 * never drawn running onto the evidence. Texts the standard fonts cannot write are set in the
 * served fonts, as subsets; the party is put in capitals before its font is chosen, since a
 * capital can leave the standard fonts' character set ("µ" becomes a Greek capital).
 */

import { PDFDocument, PDFFont, PDFPage, StandardFonts, degrees, rgb, type RGB } from "pdf-lib";
import { pageRotationDegrees, visualPageSize } from "./page-geometry";
import { assertNoStrayPages, flattenAnnotationsUnder, rectFromCorners, sealPageForMarks } from "./pdf-pages";
import { exhibitLabelPdfPaint, visiblePageArea, type PageBox, type RecordMarkColor, type RecordMarkOffset, type RecordMarkPlacement } from "./record-marks";
import { embedFontSubset, fontBytesCover, fontCovers, textOutsideFontsMessage } from "./pdf-fonts";
import { copyPagesSanitised, onPage } from "./page-refusals";
import { loadPdfForReading } from "./pdf-reading";
import { loadBundledFontBytes, type FontBytes } from "./stamp-pdf";
import { winAnsiCovers, toWinAnsi } from "./win-ansi";

export const EXHIBIT_LABEL_SIZES = ["small", "medium", "large"] as const;
export type ExhibitLabelSize = (typeof EXHIBIT_LABEL_SIZES)[number];
export const EXHIBIT_LABEL_SIZE_LABEL: Record<ExhibitLabelSize, string> = { small: "Small", medium: "Medium", large: "Large" };
export const DEFAULT_EXHIBIT_LABEL_SIZE: ExhibitLabelSize = "medium";
const SCALE: Record<ExhibitLabelSize, number> = { small: 0.7, medium: 0.85, large: 1 };

export const EXHIBIT_DATE = new Date("2000-01-01T00:00:00Z");
export const EXHIBIT_PRODUCER = "Calvenmark Tessivane";
export const EMPTY_STICKER_AREA_MESSAGE =
  "This PDF has an empty visible page area. Print it to PDF before adding an exhibit label.";

export class ExhibitError extends Error {
  readonly kind: "invalid" | "limit";
  constructor(kind: "invalid" | "limit", message: string) {
    super(message);
    this.name = "ExhibitError";
    this.kind = kind;
  }
}

export function isExhibitLabelSize(value: unknown): value is ExhibitLabelSize {
  return (EXHIBIT_LABEL_SIZES as readonly unknown[]).includes(value);
}

/** No size means "large": exhibits saved before sizes existed keep their full sticker. */
export function exhibitLabelScale(size?: unknown): number {
  return SCALE[isExhibitLabelSize(size) ? size : "large"];
}

export function exhibitLabelSizeOf(exhibit: { labelSize?: unknown } | null | undefined): ExhibitLabelSize {
  return isExhibitLabelSize(exhibit?.labelSize) ? exhibit.labelSize : "large";
}

export function stickerTooTallMessage(size: ExhibitLabelSize, smaller: ExhibitLabelSize | null): string {
  return smaller
    ? `The exhibit sticker does not fit on this page at the ${EXHIBIT_LABEL_SIZE_LABEL[size]} size. Choose the ${EXHIBIT_LABEL_SIZE_LABEL[smaller]} size.`
    : "The exhibit sticker does not fit on this page, even at the Small size. Shorten the sticker text, or print the page larger.";
}

export interface ExhibitLabelMetrics {
  maxWidth: number;
  baseHeight: number;
  lineHeight: number;
  borderGap: number;
  outerBorder: number;
  innerBorder: number;
  inset: number;
  topInset: number;
  kickerPt: number;
  kickerStep: number;
  headingPt: number;
  headingStep: number;
  captionPt: number;
  captionStep: number;
  detailPt: number;
  rulePad: number;
  ruleWidth: number;
  ruleHeight: number;
}

export function exhibitLabelMetrics(size?: unknown): ExhibitLabelMetrics {
  const t = exhibitLabelScale(size);
  return {
    maxWidth: 188 * t,
    baseHeight: 28 * t,
    lineHeight: 12 * t,
    borderGap: 3.2 * t,
    outerBorder: 1.35 * t,
    innerBorder: 0.7 * t,
    inset: 8 * t,
    topInset: 16 * t,
    kickerPt: Math.max(6, 7 * t),
    kickerStep: 12 * t,
    headingPt: Math.max(8, 12 * t),
    headingStep: 16 * t,
    captionPt: Math.max(6, 7.5 * t),
    captionStep: 11 * t,
    detailPt: Math.max(6, 7 * t),
    rulePad: 6 * t,
    ruleWidth: 42 * t,
    ruleHeight: t,
  };
}

/**
 * The box for `lines` lines plus the extra height of wrapped texts. Its height is what the content
 * needs; whether that fits on the page is the caller's check.
 */
export function exhibitLabelBox(
  pageWidth: number,
  pageHeight: number,
  lines: number,
  size?: unknown,
  extra = 0,
): { margin: number; width: number; height: number } {
  const m = exhibitLabelMetrics(size);
  const margin = Math.min(16, pageWidth / 10, pageHeight / 10);
  return { margin, width: Math.min(m.maxWidth, pageWidth - 2 * margin), height: m.baseHeight + lines * m.lineHeight + extra };
}

// ---- Content and fonts ----------------------------------------------------------------------------

export interface ExhibitStickerContent {
  kicker: string;
  heading: string;
  caption: string;
  detail: string;
  placement: RecordMarkPlacement;
  color: RecordMarkColor;
  offset?: RecordMarkOffset;
  size?: ExhibitLabelSize;
}

export interface ExhibitStickerTexts {
  kicker: string;
  heading: string;
  caption: string;
  detail: string;
}

/** The sticker's texts for an exhibit: the party in capitals, the heading, case name and number. */
export function exhibitStickerTexts(exhibit: { party?: string; designation: string; caseName?: string; caseNumber?: string }): ExhibitStickerTexts {
  return {
    kicker: (exhibit.party ?? "").trim().toUpperCase(),
    heading: `EXHIBIT ${exhibit.designation}`,
    caption: exhibit.caseName ?? "",
    detail: exhibit.caseNumber ?? "",
  };
}

/** True when some text of the sticker needs a served font. */
export function stickerNeedsWideFonts(texts: ExhibitStickerTexts): boolean {
  return ![texts.kicker, texts.heading, texts.caption, texts.detail].every((text) => winAnsiCovers(text));
}

export interface ExhibitStickerFonts {
  heading: PDFFont;
  body: PDFFont;
  detail: PDFFont;
  wide?: { heading: PDFFont; body: PDFFont };
}

/**
 * The served fonts a sticker needs, or nothing when the standard fonts write every text. The
 * heading is set in bold only when the bold font holds all its characters; a text that neither
 * served font can show is refused here, before anything is drawn.
 */
export async function embedExhibitStickerWideFonts(
  document: PDFDocument,
  texts: ExhibitStickerTexts,
  fontBytes?: FontBytes,
): Promise<{ heading: PDFFont; body: PDFFont } | undefined> {
  if (!stickerNeedsWideFonts(texts)) return undefined;
  const bytes = fontBytes ?? (await loadBundledFontBytes());
  const regular = await embedFontSubset(document, bytes.regular);
  for (const text of [texts.kicker, texts.caption, texts.detail]) {
    if (!winAnsiCovers(text) && !fontCovers(regular, text)) throw new ExhibitError("invalid", textOutsideFontsMessage(text.trim()));
  }
  if (winAnsiCovers(texts.heading)) return { heading: regular, body: regular };
  if (fontBytesCover(bytes.bold, texts.heading)) return { heading: await embedFontSubset(document, bytes.bold), body: regular };
  if (fontCovers(regular, texts.heading)) return { heading: regular, body: regular };
  throw new ExhibitError("invalid", textOutsideFontsMessage(texts.heading.trim()));
}

/** The standard fonts of a sticker and, when its texts need them, the served ones. */
export async function embedExhibitStickerFonts(document: PDFDocument, texts: ExhibitStickerTexts, fontBytes?: FontBytes): Promise<ExhibitStickerFonts> {
  return {
    heading: await document.embedFont(StandardFonts.HelveticaBold),
    body: await document.embedFont(StandardFonts.Helvetica),
    detail: await document.embedFont(StandardFonts.Courier),
    wide: await embedExhibitStickerWideFonts(document, texts, fontBytes),
  };
}

// ---- Layout -----------------------------------------------------------------------------------------

interface PreparedText {
  text: string;
  font: PDFFont;
}

interface FittedText extends PreparedText {
  size: number;
  step: number;
  lines: string[];
}

function prepare(text: string, standard: PDFFont, wide: PDFFont | undefined): PreparedText {
  if (wide && !winAnsiCovers(text)) return { text: text.trim(), font: wide };
  return { text: toWinAnsi(text).replace(/\n/g, " ").trim(), font: standard };
}

/** Words into lines of the width; a word too long for a line is broken between characters. */
function wrapWords(text: string, font: PDFFont, size: number, width: number): string[] {
  const fits = (line: string) => font.widthOfTextAtSize(line, size) <= width;
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const joined = line ? `${line} ${word}` : word;
    if (fits(joined)) {
      line = joined;
      continue;
    }
    if (line) lines.push(line);
    line = "";
    let rest = [...word];
    while (rest.length && !fits(rest.join(""))) {
      let n = 1;
      while (n < rest.length && fits(rest.slice(0, n + 1).join(""))) n++;
      lines.push(rest.slice(0, n).join(""));
      rest = rest.slice(n);
    }
    line = rest.join("");
  }
  if (line || lines.length === 0) lines.push(line);
  return lines;
}

function fit(prepared: PreparedText, size: number, step: number, width: number): FittedText {
  const measured = prepared.font.widthOfTextAtSize(prepared.text, size);
  if (measured <= width) return { ...prepared, size, step, lines: [prepared.text] };
  const scaled = Math.floor(((size * width) / measured) * 100) / 100;
  if (scaled >= (2 * size) / 3) return { ...prepared, size: scaled, step, lines: [prepared.text] };
  const small = (2 * size) / 3;
  return { ...prepared, size: small, step: (2 * step) / 3, lines: wrapWords(prepared.text, prepared.font, small, width) };
}

interface StickerLayout {
  metrics: ExhibitLabelMetrics;
  kicker: FittedText | null;
  heading: FittedText;
  caption: FittedText | null;
  detail: FittedText | null;
  box: { margin: number; width: number; height: number };
  fits: boolean;
}

function layout(W: number, H: number, fonts: ExhibitStickerFonts, content: ExhibitStickerContent, size: ExhibitLabelSize): StickerLayout {
  const m = exhibitLabelMetrics(size);
  const wideBody = fonts.wide?.body;
  const kicker = prepare(content.kicker.toUpperCase(), fonts.body, wideBody);
  const heading = prepare(content.heading, fonts.heading, fonts.wide?.heading);
  const caption = prepare(content.caption, fonts.body, wideBody);
  const detail = prepare(content.detail, fonts.detail, wideBody);
  const lines = (kicker.text ? 1 : 0) + 1 + (caption.text || detail.text ? 1 : 0) + (caption.text ? 1 : 0) + (detail.text ? 1 : 0);
  const width = exhibitLabelBox(W, H, lines, size).width - 2 * m.inset;
  const fitted = {
    kicker: kicker.text ? fit(kicker, m.kickerPt, m.kickerStep, width) : null,
    heading: fit(heading, m.headingPt, m.headingStep, width),
    caption: caption.text ? fit(caption, m.captionPt, m.captionStep, width) : null,
    detail: detail.text ? fit(detail, m.detailPt, m.captionStep, width) : null,
  };
  const extra = [fitted.kicker, fitted.heading, fitted.caption, fitted.detail].reduce(
    (sum, text) => sum + (text ? (text.lines.length - 1) * text.step : 0),
    0,
  );
  const box = exhibitLabelBox(W, H, lines, size, extra);
  return { metrics: m, ...fitted, box, fits: box.height <= H - 2 * box.margin && box.width > 0 };
}

function visibleBox(page: PDFPage): PageBox {
  const box = visiblePageArea(page);
  if (!box) throw new ExhibitError("invalid", EMPTY_STICKER_AREA_MESSAGE);
  return box;
}

const colour = (c: readonly [number, number, number]): RGB => rgb(c[0] / 255, c[1] / 255, c[2] / 255);

function cutToWidth(text: string, font: PDFFont, size: number, width: number): string {
  if (font.widthOfTextAtSize(text, size) <= width) return text;
  const chars = [...text];
  while (chars.length && font.widthOfTextAtSize(`${chars.join("")}...`, size) > width) chars.pop();
  return `${chars.join("")}...`;
}

/** Draws one sticker on a page of a document being built; refuses when it cannot fit the page. */
export function drawExhibitSticker(page: PDFPage, fonts: ExhibitStickerFonts, content: ExhibitStickerContent): void {
  const V = visibleBox(page);
  const R = pageRotationDegrees(page.getRotation().angle);
  const { width: W, height: H } = visualPageSize(V.width, V.height, R);
  const size = content.size ?? "large";
  const laid = layout(W, H, fonts, content, size);
  if (!laid.fits) {
    const smaller = EXHIBIT_LABEL_SIZES.slice(0, EXHIBIT_LABEL_SIZES.indexOf(size))
      .reverse()
      .find((candidate) => layout(W, H, fonts, content, candidate).fits);
    throw new ExhibitError("invalid", stickerTooTallMessage(size, smaller ?? null));
  }
  const { metrics: m, box } = laid;
  const D = box.width;
  const B = box.height;
  let X: number;
  let Y: number;
  if (content.offset) {
    const x = Math.min(Math.max(0, 1 - D / W), Math.max(0, content.offset.x));
    const y = Math.min(Math.max(0, 1 - B / H), Math.max(0, content.offset.y));
    X = x * W;
    Y = H - y * H - B;
  } else {
    X = content.placement.endsWith("left") ? box.margin : W - D - box.margin;
    Y = content.placement.startsWith("bottom") ? box.margin : H - B - box.margin;
  }
  const toRaw = (x: number, y: number) => {
    if (R === 90) return { x: V.x + V.width - y, y: V.y + x };
    if (R === 180) return { x: V.x + V.width - x, y: V.y + V.height - y };
    if (R === 270) return { x: V.x + y, y: V.y + V.height - x };
    return { x: V.x + x, y: V.y + y };
  };

  sealPageForMarks(page);
  flattenAnnotationsUnder(page, [rectFromCorners(toRaw(X, Y), toRaw(X + D, Y + B))]);
  const paint = exhibitLabelPdfPaint(content.color);
  const rotate = degrees(R);
  page.drawRectangle({
    ...toRaw(X, Y),
    width: D,
    height: B,
    rotate,
    color: colour(paint.background),
    borderColor: colour(paint.border),
    borderWidth: m.outerBorder,
  });
  page.drawRectangle({
    ...toRaw(X + m.borderGap, Y + m.borderGap),
    width: D - 2 * m.borderGap,
    height: B - 2 * m.borderGap,
    rotate,
    borderColor: colour(paint.border),
    borderWidth: m.innerBorder,
  });

  const left = X + m.inset;
  const columnWidth = D - 2 * m.inset;
  let cursor = Y + B - m.topInset;
  const drawLines = (text: FittedText, ink: RGB, lower = 0) => {
    text.lines.forEach((line, i) => {
      const shown = cutToWidth(line, text.font, text.size, columnWidth);
      page.drawText(shown, { ...toRaw(left, cursor - lower - i * text.step), size: text.size, font: text.font, color: ink, rotate });
    });
    cursor -= (text.lines.length - 1) * text.step;
  };
  if (laid.kicker) {
    drawLines(laid.kicker, colour(paint.accent));
    cursor -= m.kickerStep;
  }
  drawLines(laid.heading, colour(paint.heading), 2 * exhibitLabelScale(size));
  cursor -= m.headingStep;
  if (laid.caption || laid.detail) {
    page.drawRectangle({
      ...toRaw(left, cursor + m.rulePad),
      width: Math.min(m.ruleWidth, columnWidth),
      height: m.ruleHeight,
      rotate,
      color: colour(paint.accent),
    });
    cursor -= m.rulePad;
  }
  if (laid.caption) {
    drawLines(laid.caption, colour(paint.heading));
    cursor -= m.captionStep;
  }
  if (laid.detail) drawLines(laid.detail, colour(paint.heading));
}

// ---- Stamping a whole PDF ---------------------------------------------------------------------------

export interface StampExhibitOptions {
  kicker: string;
  heading: string;
  caption: string;
  detail: string;
  fontBytes?: FontBytes;
  placement: RecordMarkPlacement;
  color: RecordMarkColor;
  offsets?: Record<string, RecordMarkOffset>;
  /** The source page number of the first page. */
  pageStart?: number;
  everyPage?: boolean;
  size?: ExhibitLabelSize;
  /** The file refusals name. */
  fileName?: string;
}

/** A new document with the fixed dates, producer and creator of every exhibit file. */
export async function createExhibitDocument(title: string, subject?: string): Promise<PDFDocument> {
  const document = await PDFDocument.create({ updateMetadata: false });
  document.setCreationDate(EXHIBIT_DATE);
  document.setModificationDate(EXHIBIT_DATE);
  document.setProducer(EXHIBIT_PRODUCER);
  document.setCreator(EXHIBIT_PRODUCER);
  document.setTitle(title);
  if (subject !== undefined) document.setSubject(subject);
  return document;
}

/**
 * Puts the sticker on the first copied page, or on every one; page i is source page
 * `pageStart` + i, which picks its dragged place and is the page a refusal names.
 */
export function stickCopiedPages(pages: readonly PDFPage[], fonts: ExhibitStickerFonts, options: StampExhibitOptions): void {
  const first = options.pageStart ?? 1;
  pages.forEach((page, i) => {
    if (i > 0 && !options.everyPage) return;
    const pageNumber = first + i;
    onPage(options.fileName ?? "", pageNumber, () =>
      drawExhibitSticker(page, fonts, {
        kicker: options.kicker,
        heading: options.heading,
        caption: options.caption,
        detail: options.detail,
        placement: options.placement,
        color: options.color,
        offset: options.offsets?.[String(pageNumber)],
        size: options.size,
      }),
    );
  });
}

export function stickerTextsOf(options: Pick<StampExhibitOptions, "kicker" | "heading" | "caption" | "detail">): ExhibitStickerTexts {
  return { kicker: options.kicker.trim().toUpperCase(), heading: options.heading, caption: options.caption, detail: options.detail };
}

/** Every page of the PDF copied, sanitised, into a new exhibit document with its sticker. */
export async function stampExhibitLabelOnPdf(bytes: Uint8Array, options: StampExhibitOptions): Promise<Uint8Array> {
  const source = await loadPdfForReading(bytes);
  const document = await createExhibitDocument(options.heading);
  const fonts = await embedExhibitStickerFonts(document, stickerTextsOf(options), options.fontBytes);
  const first = options.pageStart ?? 1;
  const pages = await copyPagesSanitised(document, source, source.getPageIndices(), options.fileName ?? "", (i) => first + i);
  stickCopiedPages(pages, fonts, options);
  assertNoStrayPages(document);
  return document.save();
}
