/**
 * Reading built PDFs back in tests with the machine's own PDF tools (poppler and qpdf), so that
 * what a reader would see is checked, not what our own code believes it wrote.
 */

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFRawStream, PDFString } from "pdf-lib";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import type { FontBytes } from "@/engine";
import { corpusBytes } from "@/engine/corpus-test-support";

export function corpusPdf(name: string): Uint8Array {
  return corpusBytes(`pdf/${name}`);
}

export const testFontBytes: FontBytes = (() => {
  const files = pdfFontFiles();
  return { regular: new Uint8Array(files.regular), bold: new Uint8Array(files.bold) };
})();

function withFile<T>(bytes: Uint8Array, work: (path: string, folder: string) => T): T {
  const folder = mkdtempSync(join(tmpdir(), "tvn-builders-"));
  try {
    const path = join(folder, "in.pdf");
    writeFileSync(path, bytes);
    return work(path, folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export interface Word {
  text: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

export interface TextPage {
  width: number;
  height: number;
  words: Word[];
}

/**
 * Every page's words as pdftotext places them: inside the crop box, as the page is seen (turned),
 * measured from its top left. The page's width and height are its crop box's, not turned.
 */
export function textPages(bytes: Uint8Array): TextPage[] {
  const html = withFile(bytes, (path) => execFileSync("pdftotext", ["-bbox", "-cropbox", path, "-"], { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 }));
  const pages: TextPage[] = [];
  for (const match of html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)) {
    const words = [...match[3]!.matchAll(/<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)<\/word>/g)].map(
      (w) => ({ xMin: Number(w[1]), yMin: Number(w[2]), xMax: Number(w[3]), yMax: Number(w[4]), text: w[5]! }),
    );
    pages.push({ width: Number(match[1]), height: Number(match[2]), words });
  }
  return pages;
}

export function wordOn(page: TextPage | undefined, text: string): Word {
  const word = page?.words.find((w) => w.text === text);
  if (!word) throw new Error(`"${text}" is not on the page: ${page?.words.map((w) => w.text).join(" ")}`);
  return word;
}

/** One page rendered in grey at 72 dpi (one pixel a point): width, height and a byte per pixel. */
export function renderGray(bytes: Uint8Array, page: number): { width: number; height: number; pixels: Uint8Array } {
  return withFile(bytes, (path, folder) => {
    execFileSync("pdftoppm", ["-gray", "-r", "72", "-f", String(page), "-l", String(page), "-singlefile", path, join(folder, "out")]);
    const pgm = readFileSync(join(folder, "out.pgm"));
    const header = pgm.toString("latin1", 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
    if (!header) throw new Error("pdftoppm wrote no grey picture");
    const width = Number(header[1]);
    const height = Number(header[2]);
    return { width, height, pixels: new Uint8Array(pgm.subarray(header[0].length, header[0].length + width * height)) };
  });
}

export function qpdfCheck(bytes: Uint8Array): string {
  return withFile(bytes, (path) => execFileSync("qpdf", ["--check", path], { encoding: "utf8" }));
}

/** Every embedded TrueType font file: its font's name and its byte length. */
export function fontFiles(document: PDFDocument): { name: string; size: number }[] {
  const files: { name: string; size: number }[] = [];
  for (const [, object] of document.context.enumerateIndirectObjects()) {
    if (!(object instanceof PDFDict)) continue;
    const file = object.lookup(PDFName.of("FontFile2"));
    const name = object.lookup(PDFName.of("FontName"));
    if (file instanceof PDFRawStream) files.push({ name: name instanceof PDFName ? name.decodeText() : "", size: file.contents.length });
  }
  return files;
}

/** The outline's titles in order, each with the number of the page it opens. */
export function outlineEntries(document: PDFDocument): { title: string; page: number }[] {
  const root = document.catalog.lookup(PDFName.of("Outlines"));
  if (!(root instanceof PDFDict)) return [];
  const pageNumbers = new Map(document.getPages().map((page, i) => [page.ref.toString(), i + 1]));
  const out: { title: string; page: number }[] = [];
  let entry = root.lookup(PDFName.of("First"));
  while (entry instanceof PDFDict) {
    const title = entry.lookup(PDFName.of("Title"), PDFString, PDFHexString);
    const dest = entry.lookup(PDFName.of("Dest"), PDFArray);
    out.push({ title: title.decodeText(), page: pageNumbers.get(String(dest.get(0))) ?? 0 });
    entry = entry.lookup(PDFName.of("Next"));
  }
  return out;
}
