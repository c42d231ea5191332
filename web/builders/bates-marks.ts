/**
 * One Bates label drawn on one output page. The page is rebuilt so that exactly the visible part
 * of its source page shows (scaled and moved to make room for the label when the content fit asks
 * for it), annotations travel with the drawing, and the label stays upright for the reader however
 * the page is turned. The page's own drawing is sealed first, so nothing it does reaches the label.
 */

import {
  PDFArray,
  PDFContentStream,
  PDFContext,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFPage,
  PDFRef,
  StandardFonts,
  degrees,
  drawText,
  rgb,
  type PDFFont,
} from "pdf-lib";
import {
  assertNoStrayPages,
  clampRecordMarkOffset,
  flattenAnnotationsUnder,
  loadPdfForReading,
  markColorPdfPaint,
  pageRotationDegrees,
  rotatedTextRect,
  sanitizePdfPage,
  sealPageForMarks,
  toWinAnsi,
  visiblePageBox,
  visualPageSize,
  type CopiedPageBatesMarker,
  type PageBox,
} from "@/engine";
import { batesOffsetFor, normalizeBatesSettings, type BatesSettings } from "./bates";

export const ANNOTATION_RECT_MESSAGE =
  "An annotation has invalid page coordinates. Flatten this PDF's annotations before importing it.";
export const ANNOTATION_CROSSES_MESSAGE =
  "An annotation crosses the PDF crop boundary. Flatten this PDF's annotations before applying Bates numbers.";
export const PACKET_PAGE_LIST_MESSAGE = "The packet PDF did not match the reviewed page list. Nothing was downloaded.";

export function batesLabelTooWideMessage(label: string, number: number): string {
  return `Bates label ${label} does not fit on output page ${number}. Use shorter prefix or suffix text, a smaller font, or a smaller margin, then retry the export.`;
}

/** What marking reads of an output page. */
export interface BatesMarkEntry {
  batesLabel?: string | null;
  sourceId?: string;
  sourcePage?: number;
}

const N = (name: string) => PDFName.of(name);
const HIDDEN_FLAG = 2;
const NO_VIEW_FLAG = 32;

function resolve(context: PDFContext, value: PDFObject | undefined): PDFObject | undefined {
  return value instanceof PDFRef ? context.lookup(value) : value;
}

function numberOf(context: PDFContext, value: PDFObject | undefined): number | null {
  const n = resolve(context, value);
  return n instanceof PDFNumber && Number.isFinite(n.asNumber()) ? n.asNumber() : null;
}

/** A number as content streams write it: its shortest decimal form, never with an exponent. */
function decimal(n: number): string {
  if (Math.abs(n) < 1e-9) return "0";
  const text = String(n);
  if (!/e/i.test(text)) return text;
  return n.toFixed(9).replace(/\.?0+$/, "");
}

interface Placement {
  k: number;
  tx: number;
  ty: number;
}

/**
 * Annotations move with the drawing. The array and each annotation are copied first, so pages
 * that share them keep theirs. Pop-ups never print and go; one wholly outside the visible box
 * goes; one crossing its edge is refused unless it is hidden from view (then it goes too).
 * Rectangles are read corner-order free: real files write them both ways round.
 */
function moveAnnotations(page: PDFPage, v: PageBox, { k, tx, ty }: Placement): void {
  const node = page.node;
  const context = node.context;
  const found = resolve(context, node.get(N("Annots")));
  if (!(found instanceof PDFArray)) return;
  const annots = context.obj([]) as PDFArray;
  for (const item of found.asArray()) {
    const dict = resolve(context, item);
    if (!(dict instanceof PDFDict)) {
      annots.push(item);
      continue;
    }
    const copy = dict.clone(context);
    annots.push(item instanceof PDFRef ? context.register(copy) : copy);
  }
  node.set(N("Annots"), annots);

  const right = v.x + v.width;
  const top = v.y + v.height;
  // Numbers are mapped, anything else in the array is kept as it is.
  const mapNumbers = (value: PDFObject | undefined, map: (n: number, i: number) => number): PDFArray | null => {
    const array = resolve(context, value);
    if (!(array instanceof PDFArray)) return null;
    const out = PDFArray.withContext(context);
    array.asArray().forEach((item, i) => {
      const n = numberOf(context, item);
      out.push(n === null ? item : PDFNumber.of(map(n, i)));
    });
    return out;
  };
  const mapPoint = (n: number, i: number) => (i % 2 === 0 ? n * k + tx : n * k + ty);
  for (let i = annots.size() - 1; i >= 0; i--) {
    const annotation = resolve(context, annots.get(i));
    if (!(annotation instanceof PDFDict)) continue;
    if (annotation.get(N("Subtype")) === N("Popup")) {
      annots.remove(i);
      continue;
    }
    const rect = resolve(context, annotation.get(N("Rect")));
    const corners = rect instanceof PDFArray && rect.size() === 4 ? rect.asArray().map((n) => numberOf(context, n)) : null;
    if (!corners || corners.some((n) => n === null)) throw new Error(ANNOTATION_RECT_MESSAGE);
    const [a, b, c, d] = corners as number[];
    const x1 = Math.min(a!, c!);
    const x2 = Math.max(a!, c!);
    const y1 = Math.min(b!, d!);
    const y2 = Math.max(b!, d!);
    if (x2 <= v.x || y2 <= v.y || x1 >= right || y1 >= top) {
      annots.remove(i);
      continue;
    }
    if (x1 < v.x || y1 < v.y || x2 > right || y2 > top) {
      const flags = numberOf(context, annotation.get(N("F"))) ?? 0;
      if ((flags & HIDDEN_FLAG) !== 0 || (flags & NO_VIEW_FLAG) !== 0) {
        annots.remove(i);
        continue;
      }
      throw new Error(ANNOTATION_CROSSES_MESSAGE);
    }
    annotation.set(N("Rect"), context.obj([x1 * k + tx, y1 * k + ty, x2 * k + tx, y2 * k + ty]));
    for (const key of ["L", "Vertices", "QuadPoints", "CL"]) {
      const mapped = mapNumbers(annotation.get(N(key)), mapPoint);
      if (mapped) annotation.set(N(key), mapped);
    }
    const rd = mapNumbers(annotation.get(N("RD")), (n) => n * k);
    if (rd) annotation.set(N("RD"), rd);
    const ink = resolve(context, annotation.get(N("InkList")));
    if (ink instanceof PDFArray) {
      const paths = PDFArray.withContext(context);
      for (const path of ink.asArray()) paths.push(mapNumbers(path, mapPoint) ?? path);
      annotation.set(N("InkList"), paths);
    }
  }
  if (annots.size() === 0) node.delete(N("Annots"));
}

// Pages of one size and fit share their opening stream: one object, compressed once.
const openingStreams = new WeakMap<PDFContext, Map<string, PDFRef>>();

function openingStream(context: PDFContext, text: string): PDFRef {
  let known = openingStreams.get(context);
  if (!known) openingStreams.set(context, (known = new Map()));
  let ref = known.get(text);
  if (!ref) known.set(text, (ref = context.register(context.flateStream(text))));
  return ref;
}

export interface BatesMarkOptions {
  /**
   * The page is a copy of a source page already sealed where it lies, so it comes sealed: a page
   * copied many times is then sealed (its drawing read and checked) once, not once per copy.
   */
  sealed?: boolean;
}

/**
 * Rebuilds `page` (a copy of `sourcePage`, or a page drawn in the output itself) around its visible
 * box and draws the entry's label on it; `number` is the output page number used in messages.
 */
export function applyBatesMarkToCopiedPage(
  page: PDFPage,
  sourcePage: PDFPage,
  entry: BatesMarkEntry,
  number: number,
  settings: BatesSettings,
  font: PDFFont,
  options: BatesMarkOptions = {},
): void {
  const label = entry.batesLabel;
  if (!label) return;
  if (!options.sealed) sealPageForMarks(page);
  const v = visiblePageBox(sourcePage);
  const rotation = pageRotationDegrees(page.getRotation().angle);
  const { width: w, height: h } = visualPageSize(v.width, v.height, rotation);
  const f = settings.fontSize;
  const m = settings.marginPt;

  let k = 1;
  let band = f + 2 * m;
  let size = f;
  let outHeight = h;
  let dx = 0;
  let dy = 0;
  if (settings.contentFit === "add-margin") {
    outHeight = h + band;
    dy = band;
  } else if (settings.contentFit === "shrink") {
    band = Math.min(f + 2 * m, h / 2);
    k = (h - band) / h;
    size = Math.min(f, Math.max(6, band - 4));
    dx = (w - w * k) / 2;
    dy = band;
  }
  const turned = rotation === 90 || rotation === 270;
  const W = turned ? outHeight : w;
  const Hr = turned ? w : outHeight;
  let tx: number;
  let ty: number;
  if (rotation === 90) {
    tx = W - dy - k * (v.x + v.width);
    ty = dx - k * v.y;
  } else if (rotation === 180) {
    tx = W - dx - k * (v.x + v.width);
    ty = Hr - dy - k * (v.y + v.height);
  } else if (rotation === 270) {
    tx = dy - k * v.x;
    ty = Hr - dx - k * (v.y + v.height);
  } else {
    tx = dx - k * v.x;
    ty = dy - k * v.y;
  }

  moveAnnotations(page, v, { k, tx, ty });

  const node = page.node;
  const context = node.context;
  const start = openingStream(
    context,
    `q\n${decimal(k)} 0 0 ${decimal(k)} ${decimal(tx)} ${decimal(ty)} cm\n` +
      `${decimal(v.x)} ${decimal(v.y)} ${decimal(v.width)} ${decimal(v.height)} re W n\n`,
  );
  const end = context.getPopGraphicsStateContentStream();
  // Sealing left the page's contents a list (a page without contents has none to wrap).
  node.normalize();
  if (!node.wrapContentStreams(start, end)) node.set(N("Contents"), context.obj([start, end]));
  page.setMediaBox(0, 0, W, Hr);
  page.setCropBox(0, 0, W, Hr);
  page.setTrimBox(0, 0, W, Hr);
  page.setBleedBox(0, 0, W, Hr);
  page.setArtBox(0, 0, W, Hr);

  const text = toWinAnsi(label);
  const t = font.widthOfTextAtSize(text, size);
  if (t > w - 2 * m) throw new Error(batesLabelTooWideMessage(label, number));

  const content =
    settings.contentFit === "shrink"
      ? { x: dx, y: dy, width: w * k, height: h * k }
      : settings.contentFit === "overlay"
        ? { x: 0, y: 0, width: w, height: h }
        : { x: 0, y: band, width: w, height: h };
  const place = batesOffsetFor(settings, entry.sourceId ?? "", entry.sourcePage ?? 0);
  let X: number;
  let Y: number;
  if (place && content.width > 0 && content.height > 0) {
    const clamped = clampRecordMarkOffset(place.x, place.y, t / content.width, size / content.height);
    X = content.x + clamped.x * content.width;
    Y = content.y + content.height - clamped.y * content.height - size;
  } else {
    X = settings.placement === "bottom-left" ? m : settings.placement === "bottom-center" ? (w - t) / 2 : w - m - t;
    Y = Math.max(4, (band - size) / 2);
  }
  const raw =
    rotation === 90 ? { x: W - Y, y: X } : rotation === 180 ? { x: W - X, y: Hr - Y } : rotation === 270 ? { x: Y, y: Hr - X } : { x: X, y: Y };

  flattenAnnotationsUnder(page, [rotatedTextRect(raw.x, raw.y, t, size, rotation)]);
  const [r, g, b] = markColorPdfPaint(settings.color).ink;
  const fontKey = node.newFontDictionary(font.name, font.ref);
  const drawing = drawText(font.encodeText(text), {
    x: raw.x,
    y: raw.y,
    size,
    font: fontKey,
    rotate: degrees(rotation),
    xSkew: degrees(0),
    ySkew: degrees(0),
    color: rgb(r / 255, g / 255, b / 255),
  });
  // A label is a few dozen bytes: compressing each page's would cost more than it saves.
  node.addContentStream(context.register(PDFContentStream.of(context.obj({}), drawing, false)));
}

/** A finished packet PDF with every listed page labelled, as a new document. */
export async function stampBatesOnPdf(
  pdfBytes: Uint8Array,
  pages: readonly BatesMarkEntry[],
  settings: unknown,
): Promise<Uint8Array> {
  const loaded = await loadPdfForReading(pdfBytes);
  if (loaded.getPageCount() !== pages.length) throw new Error(PACKET_PAGE_LIST_MESSAGE);
  if (!pages.some((page) => page.batesLabel)) return pdfBytes;
  const resolved = normalizeBatesSettings(settings);
  const document = await PDFDocument.create();
  const courier = await document.embedFont(StandardFonts.Courier);
  document.setTitle("Oskavel packet");
  const sources = loaded.getPages();
  for (const page of sources) sanitizePdfPage(loaded, page);
  const copies = await document.copyPages(loaded, loaded.getPageIndices());
  copies.forEach((copy, i) => {
    document.addPage(copy);
    applyBatesMarkToCopiedPage(copy, sources[i]!, pages[i]!, i + 1, resolved, courier);
  });
  assertNoStrayPages(document);
  return document.save();
}

/** Draws an exhibit copy's carried production label, with the production's own settings. */
export const carriedBatesMarker: CopiedPageBatesMarker = (page, sourcePage, entry, number, settings, font) =>
  applyBatesMarkToCopiedPage(page, sourcePage, entry, number, normalizeBatesSettings(settings), font);
