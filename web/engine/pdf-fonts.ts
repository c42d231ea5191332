/**
 * The bundled fonts inside a PDF being written. They always go in as subsets: the library cuts
 * each one down to the glyphs drawn when the document is saved, so any character can still be
 * drawn, while a whole regular font would add more than 2 MB to every file that uses it.
 */

import fontkit from "@pdf-lib/fontkit";
import type { PDFDocument, PDFFont } from "pdf-lib";
import type { FontBytes } from "./stamp-pdf";

export interface EmbeddedFonts {
  regular: PDFFont;
  bold: PDFFont;
}

export async function embedSubsetFonts(document: PDFDocument, fontBytes: FontBytes): Promise<EmbeddedFonts> {
  document.registerFontkit(fontkit);
  return {
    regular: await document.embedFont(fontBytes.regular, { subset: true }),
    bold: await document.embedFont(fontBytes.bold, { subset: true }),
  };
}

const characterSets = new WeakMap<PDFFont, Set<number>>();

/** True when the font has a glyph (or, for a standard font, a code) for every character. */
export function fontEncodes(font: PDFFont, text: string): boolean {
  let set = characterSets.get(font);
  if (!set) characterSets.set(font, (set = new Set(font.getCharacterSet())));
  for (const ch of text) if (!set.has(ch.codePointAt(0)!)) return false;
  return true;
}
