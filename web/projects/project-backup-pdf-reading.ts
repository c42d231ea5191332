/**
 * The safety reading a printable PDF from a backup gets before it is taken: the checks of intake
 * that the PDF library makes, run where the backup is read (the file-processing worker, which has
 * no renderer). Every page is counted and size-checked, the structure must read consistently, no
 * Type 3 glyph may escape its drawing state, and no page's drawing (its contents and the
 * appearances of its annotations) may restore more states than it saved.
 */

import { decodePDFRawStream, PDFArray, PDFDict, PDFName, PDFRawStream, PDFRef, PDFStream, type PDFContext, type PDFObject } from "pdf-lib";
import { appearanceEscapes, inspectPdfPageCount, loadPdfForReading, pdfLibReading } from "@/engine";

function lookup(context: PDFContext, value: PDFObject | undefined): PDFObject | undefined {
  return value instanceof PDFRef ? context.lookup(value) : value;
}

function decodedContents(stream: PDFObject | undefined): Uint8Array {
  if (stream instanceof PDFRawStream) return decodePDFRawStream(stream).decode();
  if (stream instanceof PDFStream) return (stream as unknown as { getUnencodedContents(): Uint8Array }).getUnencodedContents();
  throw new Error("unreadable page contents");
}

/** A page's content streams joined, as a reader draws them: one drawing across every stream. */
function pageContents(context: PDFContext, page: PDFDict): Uint8Array {
  const value = lookup(context, page.get(PDFName.of("Contents")));
  const streams = value instanceof PDFArray ? value.asArray().map((item) => lookup(context, item)) : value ? [value] : [];
  const parts = streams.map(decodedContents);
  const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength + 1, 0));
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    joined[at + part.byteLength] = 10;
    at += part.byteLength + 1;
  }
  return joined;
}

function appearancesOf(context: PDFContext, annotation: PDFDict): PDFStream[] {
  const ap = lookup(context, annotation.get(PDFName.of("AP")));
  if (!(ap instanceof PDFDict)) return [];
  const streams: PDFStream[] = [];
  for (const [, entry] of ap.entries()) {
    const value = lookup(context, entry);
    if (value instanceof PDFStream) streams.push(value);
    else if (value instanceof PDFDict) {
      for (const [, state] of value.entries()) {
        const stream = lookup(context, state);
        if (stream instanceof PDFStream) streams.push(stream);
      }
    }
  }
  return streams;
}

/** The page count of a printable PDF that passes the reading; null when any check refuses it. */
export async function backupPdfPageCount(bytes: Uint8Array): Promise<number | null> {
  try {
    const pages = await inspectPdfPageCount(bytes);
    // A structure that needs the library's re-save reads differently in different programs.
    if ((await pdfLibReading(bytes)) !== null) return null;
    const document = await loadPdfForReading(bytes);
    const context = document.context;
    for (const page of document.getPages()) {
      const resources = page.node.Resources();
      const drawing = context.stream(pageContents(context, page.node), resources ? { Resources: resources } : {});
      if (appearanceEscapes(drawing, context)) return null;
      const annots = lookup(context, page.node.get(PDFName.of("Annots")));
      if (!(annots instanceof PDFArray)) continue;
      for (const item of annots.asArray()) {
        const annotation = lookup(context, item);
        if (!(annotation instanceof PDFDict)) continue;
        for (const stream of appearancesOf(context, annotation)) if (appearanceEscapes(stream, context)) return null;
      }
    }
    return pages;
  } catch {
    return null;
  }
}
