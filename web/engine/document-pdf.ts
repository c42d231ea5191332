/**
 * Printing documents to plain PDF on US Letter pages. The bytes depend only on the document (fixed
 * dates, producer and fonts), so printing the same file twice gives the same SHA-256.
 */

import { PDFDocument, PDFFont, PDFPage, StandardFonts, rgb } from "pdf-lib";
import {
  DOCUMENT_IMAGE_EMBED_TIMEOUT_MS,
  DOCUMENT_PDF_TIMEOUT_MS,
  MAX_PRINTED_DOCUMENT_PAGES,
  remainingBudget,
  withWallClockBudget,
} from "./limits";
import {
  EMPTY_DOCUMENT_MESSAGE,
  TOO_LONG_TO_PRINT_MESSAGE,
  decodeUtf8,
  parseMarkdown,
  parsePlainText,
  type DocumentBlock,
  type DocumentReading,
  type RunStyle,
  type TextRun,
} from "./document-text";
import { extractDocx } from "./docx-reader";
import { extractEml } from "./eml-reader";
import { needsProcessingWorker, processFileTask } from "./file-processing";
import { IMAGE_NOT_PRINTED_MESSAGE, embedDocumentImageWithBudget } from "./image-embed";
import { toWinAnsi } from "./win-ansi";

export const PRINT_TIMEOUT_MESSAGE = "Printing that document took too long and was stopped. Try a simpler file.";
export const FIXED_PDF_DATE = new Date("2000-01-01T00:00:00Z");
export const PRINTOUT_PRODUCER = "Calvenmark Tessivane";

const PAGE_WIDTH = 612;
const PAGE_HEIGHT = 792;
const LEFT = 54;
const TEXT_WIDTH = 504;
const TOP = 738;
const BOTTOM = 82;
const FOOTER_Y = 34;
const PAGE_COLOUR = rgb(245 / 255, 246 / 255, 247 / 255);
const INK = rgb(11 / 255, 45 / 255, 74 / 255);
const ACCENT = rgb(47 / 255, 107 / 255, 115 / 255);
const RULE_COLOUR = rgb(196 / 255, 208 / 255, 214 / 255);

const BLOCK_STYLES = {
  h1: { size: 18, lineHeight: 24, gap: 10, indent: 0 },
  h2: { size: 14, lineHeight: 20, gap: 8, indent: 0 },
  h3: { size: 12, lineHeight: 17, gap: 8, indent: 0 },
  quote: { size: 11, lineHeight: 16, gap: 10, indent: 14 },
  paragraph: { size: 11, lineHeight: 16, gap: 10, indent: 0 },
};

interface Piece {
  text: string;
  style: RunStyle;
  width: number;
  space: boolean;
}
type Line = Piece[];

interface Fonts {
  regular: PDFFont;
  bold: PDFFont;
  code: PDFFont;
}

/** Measures text once per piece, and characters once per font and size when a piece must break. */
class Measurer {
  private readonly chars = new Map<string, number>();
  constructor(private readonly fonts: Fonts) {}
  font(style: RunStyle): PDFFont {
    return this.fonts[style];
  }
  width(text: string, style: RunStyle, size: number): number {
    return this.fonts[style].widthOfTextAtSize(text, size);
  }
  charWidth(ch: string, style: RunStyle, size: number): number {
    const key = `${style}:${size}:${ch}`;
    let w = this.chars.get(key);
    if (w === undefined) {
      w = this.width(ch, style, size);
      this.chars.set(key, w);
    }
    return w;
  }
}

/** Wraps runs to a width: words and white-space pieces, a piece wider than the width broken. */
function wrapRuns(runs: TextRun[], maxWidth: number, size: number, m: Measurer): Line[] {
  const lines: Line[] = [];
  let line: Line = [];
  let lineWidth = 0;
  const place = (piece: Piece) => {
    if (line.length > 0 && lineWidth + piece.width > maxWidth) {
      lines.push(line);
      line = [];
      lineWidth = 0;
    }
    const last = line[line.length - 1];
    if (last && last.style === piece.style) {
      last.text += piece.text;
      last.width += piece.width;
      last.space = last.space && piece.space;
    } else line.push({ ...piece });
    lineWidth += piece.width;
  };
  for (const run of runs) {
    for (const text of run.text.split(/(\s+)/)) {
      if (!text) continue;
      const space = /^\s+$/.test(text);
      const width = m.width(text, run.style, size);
      if (width <= maxWidth) {
        place({ text, style: run.style, width, space });
        continue;
      }
      let chunk = "";
      let chunkWidth = 0;
      for (const ch of text) {
        const w = m.charWidth(ch, run.style, size);
        if (chunk && chunkWidth + w > maxWidth) {
          place({ text: chunk, style: run.style, width: chunkWidth, space });
          chunk = "";
          chunkWidth = 0;
        }
        chunk += ch;
        chunkWidth += w;
      }
      if (chunk) place({ text: chunk, style: run.style, width: chunkWidth, space });
    }
  }
  if (line.length) lines.push(line);
  return lines;
}

function mapRuns(runs: TextRun[], toBold = false): TextRun[] {
  return runs.map((r) => ({ text: toWinAnsi(r.text).replace(/\n/g, " "), style: toBold && r.style !== "code" ? "bold" : r.style }));
}

/** Cuts text from its end, adding "...", until it fits the width. */
function cutToWidth(text: string, maxWidth: number, font: PDFFont, size: number): string {
  if (font.widthOfTextAtSize(text, size) <= maxWidth) return text;
  const chars = [...text];
  let lo = 0;
  let hi = chars.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (font.widthOfTextAtSize(chars.slice(0, mid).join("") + "...", size) <= maxWidth) lo = mid;
    else hi = mid - 1;
  }
  return chars.slice(0, lo).join("") + "...";
}

export interface PrintedDocument {
  bytes: Uint8Array;
  pageCount: number;
  imagesNotPrinted: number;
}

export async function documentToPdf(
  blocks: DocumentBlock[],
  fileName: string,
  imageEmbedTimeoutMs: number = DOCUMENT_IMAGE_EMBED_TIMEOUT_MS,
  deadline: number = Date.now() + DOCUMENT_PDF_TIMEOUT_MS,
): Promise<PrintedDocument> {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const fonts: Fonts = {
    regular: await doc.embedFont(StandardFonts.Helvetica),
    bold: await doc.embedFont(StandardFonts.HelveticaBold),
    code: await doc.embedFont(StandardFonts.Courier),
  };
  const m = new Measurer(fonts);
  const name = toWinAnsi(fileName).replace(/\n/g, " ");
  const pages: PDFPage[] = [];
  let page!: PDFPage;
  let cursor = TOP;
  let imagesNotPrinted = 0;

  const newPage = () => {
    if (pages.length >= MAX_PRINTED_DOCUMENT_PAGES) throw new Error(TOO_LONG_TO_PRINT_MESSAGE);
    page = doc.addPage([PAGE_WIDTH, PAGE_HEIGHT]);
    page.drawRectangle({ x: 0, y: 0, width: PAGE_WIDTH, height: PAGE_HEIGHT, color: PAGE_COLOUR });
    pages.push(page);
    cursor = TOP;
  };
  const room = (height: number) => {
    if (cursor - height < BOTTOM) newPage();
  };
  const drawLine = (line: Line, x: number, y: number, size: number) => {
    for (const piece of line) {
      page.drawText(piece.text, { x, y, size, font: m.font(piece.style), color: INK });
      x += piece.width;
    }
  };
  newPage();

  for (const block of blocks) {
    switch (block.type) {
      case "rule":
        room(16);
        page.drawRectangle({ x: LEFT, y: cursor - 8, width: TEXT_WIDTH, height: 1, color: RULE_COLOUR });
        cursor -= 16;
        break;
      case "image": {
        try {
          const budget = Math.min(imageEmbedTimeoutMs, remainingBudget(deadline));
          const { width, height, image } = await embedDocumentImageWithBudget(doc, block.bytes, block.format, budget);
          const scale = Math.min(1, TEXT_WIDTH / width, 632 / height);
          const w = Math.max(1, width * scale);
          const h = Math.max(1, height * scale);
          room(h + 22);
          page.drawImage(image, { x: LEFT, y: cursor - h, width: w, height: h });
          cursor -= h + 4;
          const caption = [...toWinAnsi(block.name).replace(/\n/g, " ")].slice(0, 80).join("");
          if (caption) {
            room(14);
            page.drawText(caption, { x: LEFT, y: cursor - 10, size: 8, font: fonts.regular, color: ACCENT });
            cursor -= 18;
          } else cursor -= 10;
        } catch (error) {
          if ((error as Error).message === TOO_LONG_TO_PRINT_MESSAGE) throw error;
          imagesNotPrinted++;
          room(16);
          page.drawText(IMAGE_NOT_PRINTED_MESSAGE, { x: LEFT, y: cursor - 12, size: 11, font: fonts.regular, color: INK });
          cursor -= 20;
        }
        break;
      }
      case "code": {
        const lines: Line[] = [];
        for (const source of toWinAnsi(block.text).split("\n")) {
          const wrapped = wrapRuns([{ text: source, style: "code" }], 488, 9, m);
          if (wrapped.length === 0) lines.push([]);
          wrapped.forEach((line, i) => {
            if (i > 0) while (line[0]?.space) line.shift();
            if (i > 0 && line[0]) line[0] = { ...line[0], text: line[0].text.replace(/^\s+/, "") };
            lines.push(line);
          });
        }
        room(Math.min(2, lines.length) * 13 + 12);
        for (const line of lines) {
          room(13);
          drawLine(line, 62, cursor - 10, 9);
          cursor -= 13;
        }
        cursor -= 10;
        break;
      }
      case "list": {
        block.items.forEach((item, index) => {
          const marker = block.ordered ? `${index + 1}. ` : "- ";
          const markerWidth = fonts.regular.widthOfTextAtSize(marker, 11);
          const lines = wrapRuns(mapRuns(item), 484 - markerWidth, 11, m);
          room(Math.min(2, lines.length) * 16 + 4);
          lines.forEach((line, i) => {
            room(16);
            if (i === 0) page.drawText(marker, { x: 62, y: cursor - 12, size: 11, font: fonts.regular, color: INK });
            drawLine(line, 62 + markerWidth, cursor - 12, 11);
            cursor -= 16;
          });
        });
        cursor -= 8;
        break;
      }
      default: {
        const style =
          block.type === "heading" ? BLOCK_STYLES[`h${block.level}`] : block.type === "quote" ? BLOCK_STYLES.quote : BLOCK_STYLES.paragraph;
        const lines = wrapRuns(mapRuns(block.runs, block.type === "heading"), TEXT_WIDTH, style.size, m);
        room(block.type === "heading" ? 2 * style.lineHeight : style.lineHeight);
        if (block.type === "quote") {
          const e = lines.length * style.lineHeight + 8;
          room(e);
          page.drawRectangle({ x: LEFT, y: cursor - e + 6, width: 3, height: e - 4, color: ACCENT });
        }
        for (const line of lines) {
          room(style.lineHeight);
          drawLine(line, LEFT + style.indent, cursor - (style.lineHeight - 4), style.size);
          cursor -= style.lineHeight;
        }
        cursor -= style.gap;
      }
    }
  }
  if (pages.length === 0) throw new Error(EMPTY_DOCUMENT_MESSAGE);

  const footerFont = fonts.regular;
  const printedFrom = cutToWidth(`Printed from ${name}`, 414, footerFont, 8);
  pages.forEach((p, i) => {
    p.drawText(printedFrom, { x: LEFT, y: FOOTER_Y, size: 8, font: footerFont, color: ACCENT });
    const label = `Page ${i + 1} of ${pages.length}`;
    p.drawText(label, { x: 558 - footerFont.widthOfTextAtSize(label, 8), y: FOOTER_Y, size: 8, font: footerFont, color: ACCENT });
  });
  doc.setTitle(name);
  doc.setProducer(PRINTOUT_PRODUCER);
  doc.setCreator(PRINTOUT_PRODUCER);
  doc.setCreationDate(FIXED_PDF_DATE);
  doc.setModificationDate(FIXED_PDF_DATE);
  return { bytes: await doc.save(), pageCount: pages.length, imagesNotPrinted };
}

export type DocumentKind = "markdown" | "text" | "docx" | "email";

export interface PrintedSource {
  kind: "pdf";
  fileName: string;
  origin: DocumentKind;
  extractedText: string;
  emailImportIncomplete?: boolean;
  pdf: { bytes: Uint8Array; pageCount: number; firstPagePreviewUrl: null };
}

function readDocument(kind: DocumentKind, bytes: Uint8Array): DocumentReading {
  if (kind === "markdown") return parseMarkdown(decodeUtf8(bytes));
  if (kind === "text") return parsePlainText(decodeUtf8(bytes));
  if (kind === "docx") return extractDocx(bytes);
  return extractEml(bytes);
}

async function printDocument(file: { name: string }, kind: DocumentKind, bytes: Uint8Array): Promise<PrintedSource> {
  const started = Date.now();
  const deadline = started + DOCUMENT_PDF_TIMEOUT_MS;
  const work = async () => {
    const reading = readDocument(kind, bytes);
    const printed = await documentToPdf(reading.blocks, file.name, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS, deadline);
    const source: PrintedSource = {
      kind: "pdf",
      fileName: file.name,
      origin: kind,
      extractedText: reading.plainText,
      pdf: { bytes: printed.bytes, pageCount: printed.pageCount, firstPagePreviewUrl: null },
    };
    if (kind === "email") source.emailImportIncomplete = Boolean(reading.emailImportIncomplete) || printed.imagesNotPrinted > 0;
    return source;
  };
  return withWallClockBudget(work, remainingBudget(deadline), () => {}, PRINT_TIMEOUT_MESSAGE);
}

/** Prints a text, Markdown, Word or e-mail file to PDF (in the worker, within 12 seconds). */
export function prepareDocumentFromBytes(file: { name: string }, kind: DocumentKind, bytes: Uint8Array): Promise<PrintedSource> {
  if (needsProcessingWorker()) {
    return processFileTask<PrintedSource>("prepareDocumentFromBytes", [{ name: file.name }, kind, bytes], DOCUMENT_PDF_TIMEOUT_MS);
  }
  return printDocument(file, kind, bytes);
}
