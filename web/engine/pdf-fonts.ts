/**
 * Fonts of the PDFs we write. The served fonts go in as subsets: the whole regular font would add
 * about 2.3 MB to every file and a second of work to every build. A text is set in the bold font
 * only when that font holds every character of it, since the library would silently drop the
 * characters it lacks; text that no font of the document can show is refused in a sentence.
 */

import fontkit from "@pdf-lib/fontkit";
import { Encodings } from "@pdf-lib/standard-fonts";
import type { PDFDocument, PDFFont } from "pdf-lib";
import type { FontBytes } from "./stamp-pdf";

export const textOutsideFontsMessage = (text: string): string =>
  `The text "${text}" has characters that cannot be shown in a PDF here. Remove them, then try again.`;

const registered = new WeakSet<PDFDocument>();

/** One served font embedded as a subset: only the glyphs the document draws are written. */
export async function embedFontSubset(document: PDFDocument, bytes: Uint8Array): Promise<PDFFont> {
  if (!registered.has(document)) {
    document.registerFontkit(fontkit);
    registered.add(document);
  }
  return document.embedFont(bytes, { subset: true });
}

export interface EmbeddedFonts {
  regular: PDFFont;
  bold: PDFFont;
}

/** The served regular and bold fonts, both as subsets. */
export async function embedSubsetFonts(document: PDFDocument, fontBytes: FontBytes): Promise<EmbeddedFonts> {
  return {
    regular: await embedFontSubset(document, fontBytes.regular),
    bold: await embedFontSubset(document, fontBytes.bold),
  };
}

const parsedFonts = new WeakMap<Uint8Array, { hasGlyphForCodePoint(codePoint: number): boolean }>();

/** True when the font file holds every character of the text other than white space. */
export function fontBytesCover(bytes: Uint8Array, text: string): boolean {
  let font = parsedFonts.get(bytes);
  if (!font) parsedFonts.set(bytes, (font = fontkit.create(bytes)));
  for (const ch of text) if (!/\s/.test(ch) && !font.hasGlyphForCodePoint(ch.codePointAt(0)!)) return false;
  return true;
}

const characterSets = new WeakMap<PDFFont, Set<number>>();

function characterSet(font: PDFFont): Set<number> {
  let set = characterSets.get(font);
  if (!set) characterSets.set(font, (set = new Set(font.getCharacterSet())));
  return set;
}

/** True when the font holds every character of the text other than white space. */
export function fontCovers(font: PDFFont, text: string): boolean {
  const set = characterSet(font);
  for (const ch of text) if (!/\s/.test(ch) && !set.has(ch.codePointAt(0)!)) return false;
  return true;
}

/** True when a standard font (WinAnsi) can write the text exactly as it is, white space aside. */
export function winAnsiEncodes(text: string): boolean {
  for (const ch of text) if (!/\s/.test(ch) && !Encodings.WinAnsi.canEncodeUnicodeCodePoint(ch.codePointAt(0)!)) return false;
  return true;
}

/** The first of the fonts that holds every character of the text; none: the sentence above. */
export function fontFor(text: string, ...fonts: PDFFont[]): PDFFont {
  for (const font of fonts) if (fontCovers(font, text)) return font;
  throw new Error(textOutsideFontsMessage(text));
}
