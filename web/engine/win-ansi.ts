/**
 * Text mapped onto the WinAnsi character set of the standard PDF fonts. Typographic punctuation
 * becomes its plain form, invisible characters go, and anything the fonts cannot draw becomes one
 * "?" per character (text is read by code point, so a character outside the set is one mark).
 * Control characters would make the PDF library refuse the text: a tab becomes the spaces up to
 * the next tab stop, as the printout lays it out, and the other controls are dropped.
 */

const TAB_STOP = 4;

const REPLACEMENTS = new Map<number, string>([
  [0x2018, "'"],
  [0x2019, "'"],
  [0x201a, "'"],
  [0x201b, "'"],
  [0x201c, '"'],
  [0x201d, '"'],
  [0x201e, '"'],
  [0x2013, "-"],
  [0x2014, "--"],
  [0x2015, "--"],
  [0x2022, "-"],
  [0x2023, "-"],
  [0x2026, "..."],
  [0x00a0, " "],
  [0x2002, " "],
  [0x2003, " "],
  [0x2009, " "],
  [0x00ad, ""],
  [0x200b, ""],
  [0x200c, ""],
  [0x200d, ""],
  [0xfeff, ""],
  [0x2212, "-"],
  [0x2190, "<-"],
  [0x2192, "->"],
  [0x00b7, "-"],
]);

function isControl(code: number): boolean {
  return code < 0x20 || (code >= 0x7f && code < 0xa0);
}

function isKept(code: number): boolean {
  return (code <= 127 || (code >= 160 && code <= 255)) && !isControl(code);
}

/** The text in WinAnsi: line feeds kept, tabs expanded, other controls dropped, the rest mapped. */
export function toWinAnsi(text: string): string {
  let out = "";
  let column = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    let piece: string;
    if (code === 0x0a) {
      out += "\n";
      column = 0;
      continue;
    }
    if (code === 0x09) piece = " ".repeat(TAB_STOP - (column % TAB_STOP));
    else if (REPLACEMENTS.has(code)) piece = REPLACEMENTS.get(code)!;
    else if (isControl(code)) piece = "";
    else piece = isKept(code) ? ch : "?";
    out += piece;
    column += piece.length;
  }
  return out;
}

/** True when every character is mapped, kept or (being a control character) laid out or dropped. */
export function winAnsiCovers(text: string): boolean {
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (!REPLACEMENTS.has(code) && !isControl(code) && !isKept(code)) return false;
  }
  return true;
}
