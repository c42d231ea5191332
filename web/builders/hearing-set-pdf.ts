/**
 * The exhibit list as PDF pages and the binder's tab sheets, on US Letter with a 36-point margin.
 * The regular font is the standard Helvetica when it can write every text of the set, else the
 * served regular font; the bold font is the served bold one. Both go in as subsets. A text is
 * drawn in bold only when the bold font holds all its characters (else in the regular font), and
 * a text that neither can show refuses the build.
 */

import { PDFDocument, StandardFonts, rgb, type PDFFont, type PDFPage, type RGB } from "pdf-lib";
import {
  createExhibitDocument,
  embedFontSubset,
  fontCovers,
  fontFor,
  loadBundledFontBytes,
  winAnsiEncodes,
  type FontBytes,
} from "@/engine";
import type { ExhibitListRow, HearingSetCaseFields } from "./hearing-set-rows";

export const LETTER = { width: 612, height: 792 } as const;
const MARGIN = 36;
const colour = (r: number, g: number, b: number): RGB => rgb(r / 255, g / 255, b / 255);
const PAPER = colour(245, 246, 247);
const NAVY = colour(11, 45, 74);
const TEAL = colour(47, 107, 115);
const HEADER = colour(235, 240, 245);
const RULE = colour(203, 213, 225);
const WHITE = colour(255, 255, 255);

export interface ExhibitListInput extends Partial<HearingSetCaseFields> {
  setName: string;
  version: number;
  rows: readonly ExhibitListRow[];
  preparedBy?: string;
  sample?: boolean;
  fontBytes?: FontBytes;
}

export const listTitle = (setName: string) => `${setName.trim() || "Hearing set"} \u2014 Exhibit list`;
export const binderTitle = (setName: string) => `${setName.trim() || "Hearing set"} \u2014 Binder`;

/** The case name, case number and party that are set, and the version, joined by " · ". */
export function caseLine(input: Pick<ExhibitListInput, "caseName" | "caseNumber" | "party" | "version">): string {
  return [input.caseName, input.caseNumber, input.party]
    .map((text) => (text ?? "").trim())
    .filter(Boolean)
    .concat(`Version ${input.version}`)
    .join(" \u00b7 ");
}

const oneLine = (text: string) => text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").replace(/\s+/g, " ").trim();

// ---- Fonts ------------------------------------------------------------------------------------------

export interface HearingSetFonts {
  regular: PDFFont;
  bold: PDFFont;
  mono: PDFFont;
}

/** The fonts of a list or binder document, chosen once for every text it may draw. */
export async function embedHearingSetFonts(document: PDFDocument, texts: readonly string[], fontBytes?: FontBytes): Promise<HearingSetFonts> {
  const bytes = fontBytes ?? (await loadBundledFontBytes());
  const regular = texts.every(winAnsiEncodes)
    ? await document.embedFont(StandardFonts.Helvetica)
    : await embedFontSubset(document, bytes.regular);
  return { regular, bold: await embedFontSubset(document, bytes.bold), mono: await document.embedFont(StandardFonts.Courier) };
}

const boldFor = (fonts: HearingSetFonts, text: string) => (fontCovers(fonts.bold, text) ? fonts.bold : fontFor(text, fonts.regular));

/** Every text of the list, so the fonts are chosen before anything is drawn. */
export function listTexts(input: ExhibitListInput): string[] {
  return [
    listTitle(input.setName),
    caseLine(input),
    oneLine(input.preparedBy ?? ""),
    "SAMPLE DATA ONLY",
    ...input.rows.flatMap((row) => [row.exhibit, row.description, row.batesRange, row.pages]),
  ];
}

// ---- Text --------------------------------------------------------------------------------------------

/** The text cut with "..." to the width. */
export function cutToWidth(text: string, font: PDFFont, size: number, width: number): string {
  if (font.widthOfTextAtSize(text, size) <= width) return text;
  const chars = [...text];
  while (chars.length && font.widthOfTextAtSize(`${chars.join("")}...`, size) > width) chars.pop();
  return `${chars.join("")}...`;
}

/**
 * Lines of at most `width`: the text is cut after each white space and each en or em dash; a
 * piece too long for a line of its own is broken at the longest prefix that fits, after its last
 * hyphen when it has one past its first character.
 */
export function wrapToWidth(text: string, font: PDFFont, size: number, width: number): string[] {
  const fits = (line: string) => font.widthOfTextAtSize(line.trimEnd(), size) <= width;
  const pieces = text.match(/[^\s\u2013\u2014]*[\s\u2013\u2014]|[^\s\u2013\u2014]+$/g) ?? [];
  const lines: string[] = [];
  let line = "";
  for (const piece of pieces) {
    if (fits(line + piece)) {
      line += piece;
      continue;
    }
    if (line) lines.push(line.trimEnd());
    let rest = [...piece];
    while (!fits(rest.join(""))) {
      let n = 1;
      while (n < rest.length && fits(rest.slice(0, n + 1).join(""))) n++;
      const hyphen = rest.slice(0, n).lastIndexOf("-");
      if (hyphen > 0) n = hyphen + 1;
      lines.push(rest.slice(0, n).join(""));
      rest = rest.slice(n);
    }
    line = rest.join("");
  }
  lines.push(line.trimEnd());
  return lines;
}

// ---- The exhibit list -------------------------------------------------------------------------------

const COLUMNS = [
  { header: "Exhibit", x: 36, width: 74, size: 9, bold: true, cell: (row: ExhibitListRow) => row.exhibit },
  { header: "Description", x: 114, width: 176, size: 9, bold: false, cell: (row: ExhibitListRow) => row.description },
  { header: "Bates range", x: 294, width: 178, size: 8.5, bold: false, cell: (row: ExhibitListRow) => row.batesRange },
  { header: "Pages", x: 476, width: 100, size: 9, bold: false, cell: (row: ExhibitListRow) => row.pages },
] as const;

interface LaidRow {
  cells: { lines: string[]; font: PDFFont; size: number; x: number }[];
  height: number;
}

function layRow(row: ExhibitListRow, fonts: HearingSetFonts): LaidRow {
  const cells = COLUMNS.map((column) => {
    const text = oneLine(column.cell(row));
    const font = column.bold ? boldFor(fonts, text) : fontFor(text, fonts.regular);
    return { lines: wrapToWidth(text, font, column.size, column.width - 10), font, size: column.size, x: column.x };
  });
  return { cells, height: Math.max(22, 11 * Math.max(...cells.map((cell) => cell.lines.length)) + 11) };
}

/** Draws the list's pages at the end of the document; returns how many there are. */
export function drawExhibitListPages(document: PDFDocument, fonts: HearingSetFonts, input: ExhibitListInput): number {
  const prepared = oneLine(input.preparedBy ?? "");
  const room = LETTER.height - MARGIN - ((input.sample ? 16 : 0) + 18 + 18 + (prepared ? 14 : 0) + 22) - MARGIN;
  const pages: LaidRow[][] = [[]];
  let used = 0;
  for (const row of input.rows.map((r) => layRow(r, fonts))) {
    const current = pages[pages.length - 1]!;
    if (current.length > 0 && used + row.height > room) {
      pages.push([row]);
      used = row.height;
    } else {
      current.push(row);
      used += row.height;
    }
  }
  const title = listTitle(input.setName);
  const line = caseLine(input);
  pages.forEach((rows, i) => {
    const page = document.addPage([LETTER.width, LETTER.height]);
    page.drawRectangle({ x: 0, y: 0, width: LETTER.width, height: LETTER.height, color: PAPER });
    let y = 756;
    const text = (value: string, x: number, at: number, font: PDFFont, size: number, color: RGB) =>
      page.drawText(value, { x, y: at, font, size, color });
    if (input.sample) {
      text("SAMPLE DATA ONLY", MARGIN, y, boldFor(fonts, "SAMPLE DATA ONLY"), 8.5, TEAL);
      y -= 16;
    }
    const heading = pages.length > 1 ? `${title} (${i + 1} of ${pages.length})` : title;
    text(heading, MARGIN, y, boldFor(fonts, heading), 14, NAVY);
    y -= 18;
    text(cutToWidth(line, fontFor(line, fonts.regular), 9.5, 540), MARGIN, y, fontFor(line, fonts.regular), 9.5, TEAL);
    y -= 18;
    if (prepared) {
      text(cutToWidth(prepared, fonts.regular, 9, 540), MARGIN, y + 4, fontFor(prepared, fonts.regular), 9, NAVY);
      y -= 14;
    }
    page.drawRectangle({ x: MARGIN, y: y - 16, width: 540, height: 22, color: HEADER, borderColor: RULE, borderWidth: 0.75 });
    for (const column of COLUMNS) text(column.header, column.x + 6, y - 9, boldFor(fonts, column.header), 9.5, NAVY);
    y -= 22;
    for (const row of rows) {
      page.drawRectangle({ x: MARGIN, y: y - row.height + 6, width: 540, height: row.height, borderColor: RULE, borderWidth: 0.5 });
      for (const cell of row.cells) {
        cell.lines.forEach((value, n) => {
          if (value) text(value, cell.x + 6, y - 9 - 11 * n, cell.font, cell.size, NAVY);
        });
      }
      y -= row.height;
    }
  });
  return pages.length;
}

// ---- Tab sheets --------------------------------------------------------------------------------------

export interface TabSheetInput {
  row: ExhibitListRow;
  party: string;
  caseName: string;
  caseNumber: string;
  sample?: boolean;
}

export function tabSheetTexts(sheet: TabSheetInput): string[] {
  return [
    oneLine(sheet.party).toUpperCase(),
    `EXHIBIT ${sheet.row.designation}`,
    oneLine(sheet.row.description),
    `Bates range: ${sheet.row.batesRange}`,
    `Pages: ${sheet.row.pages}`,
    [sheet.caseName, sheet.caseNumber].map((t) => oneLine(t)).filter(Boolean).join(" \u00b7 "),
  ];
}

/** One tab sheet page before an exhibit's pages. */
export function drawTabSheet(document: PDFDocument, fonts: HearingSetFonts, sheet: TabSheetInput): PDFPage {
  const [party, heading, description, bates, pagesText, caseText] = tabSheetTexts(sheet) as [string, string, string, string, string, string];
  const width = 412;
  const x = 100;
  const descriptionFont = fontFor(description, fonts.regular);
  const batesFont = fontFor(bates, fonts.regular);
  const descriptionLines = wrapToWidth(description, descriptionFont, 13, width);
  const batesLines = wrapToWidth(bates, batesFont, 11, width);
  const d = Math.max(280, 240 + 16 * (descriptionLines.length - 1) + 14 * (batesLines.length - 1));
  const page = document.addPage([LETTER.width, LETTER.height]);
  page.drawRectangle({ x: 0, y: 0, width: LETTER.width, height: LETTER.height, color: PAPER });
  const bottom = (LETTER.height - d) / 2;
  page.drawRectangle({ x: 72, y: bottom, width: 468, height: d, color: WHITE, borderColor: TEAL, borderWidth: 1.5 });
  const draw = (value: string, at: number, font: PDFFont, size: number, color: RGB) => {
    if (value) page.drawText(value, { x, y: at, font, size, color });
  };
  if (sheet.sample) page.drawText("SAMPLE DATA ONLY", { x, y: 756, font: boldFor(fonts, "SAMPLE DATA ONLY"), size: 9, color: TEAL });
  let y = bottom + d - 48;
  if (party) {
    const font = boldFor(fonts, party);
    draw(cutToWidth(party, font, 10, width), y, font, 10, TEAL);
    y -= 28;
  }
  const headingFont = boldFor(fonts, heading);
  draw(cutToWidth(heading, headingFont, 24, width), y, headingFont, 24, NAVY);
  y -= 32;
  for (const value of descriptionLines) {
    draw(value, y, descriptionFont, 13, NAVY);
    y -= 16;
  }
  y -= 12;
  for (const value of batesLines) {
    draw(value, y, batesFont, 11, NAVY);
    y -= 14;
  }
  y -= 6;
  draw(pagesText, y, fontFor(pagesText, fonts.regular), 10.5, TEAL);
  y -= 20;
  if (caseText) {
    const font = fontFor(caseText, fonts.regular);
    draw(cutToWidth(caseText, font, 9.5, width), y, font, 9.5, TEAL);
  }
  return page;
}

// ---- The list's own PDF ------------------------------------------------------------------------------

/** A hearing-set document with the fixed dates, producer and creator. */
export function createHearingSetDocument(title: string, subject: string): Promise<PDFDocument> {
  return createExhibitDocument(title, subject);
}

export async function buildExhibitListPdf(input: ExhibitListInput): Promise<{ bytes: Uint8Array; pageCount: number }> {
  const document = await createHearingSetDocument(listTitle(input.setName), "Organizational exhibit list for this hearing set.");
  const fonts = await embedHearingSetFonts(document, listTexts(input), input.fontBytes);
  const pageCount = drawExhibitListPages(document, fonts, input);
  return { bytes: await document.save(), pageCount };
}
