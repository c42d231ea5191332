/** The renderer as Node tests run it: pdf.js's legacy build with its data read from node_modules. */

import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { PDFDict, PDFDocument, PDFName, PDFRawStream } from "pdf-lib";
import * as legacy from "pdfjs-dist/legacy/build/pdf.mjs";
import { openWithRenderer, pdfjsDocumentLimits, usePdfRenderer, type PdfRenderer } from "./pdf-renderer";

const root = dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));

/** Installs the legacy build, or what `wrap` makes of it (a renderer that misbehaves on purpose). */
export function useNodePdfRenderer(wrap: (lib: PdfRenderer) => PdfRenderer = (lib) => lib): void {
  const lib = legacy as unknown as PdfRenderer;
  lib.GlobalWorkerOptions.workerSrc = pathToFileURL(join(root, "legacy/build/pdf.worker.mjs")).href;
  usePdfRenderer(wrap(lib), {
    ...pdfjsDocumentLimits,
    wasmUrl: join(root, "wasm") + "/",
    cMapUrl: join(root, "cmaps") + "/",
    iccUrl: join(root, "iccs") + "/",
    standardFontDataUrl: join(root, "standard_fonts") + "/",
    verbosity: 0,
  });
}

/** Each page's text as the renderer reads it, runs joined by spaces. */
export async function pageTexts(bytes: Uint8Array): Promise<string[]> {
  const task = await openWithRenderer(bytes);
  try {
    const doc = await task.promise;
    const out: string[] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const content = await (await doc.getPage(n)).getTextContent();
      out.push(content.items.map((i) => ("str" in i ? i.str : "")).join(" "));
    }
    return out;
  } finally {
    await task.destroy();
  }
}

/** A file as the intake check reads it. */
export function fileOf(bytes: Uint8Array): { arrayBuffer(): Promise<ArrayBuffer> } {
  return { arrayBuffer: async () => bytes.slice().buffer };
}

// ---- Small hand-written PDFs -------------------------------------------------------------------

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);

function joinParts(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** An object body holding a stream: the dictionary's entries (without Length) and the stream bytes. */
export function streamObject(entries: string, data: Uint8Array | string): Uint8Array {
  const bytes = typeof data === "string" ? latin1(data) : data;
  return joinParts([latin1(`<< ${entries} /Length ${bytes.length} >>\nstream\n`), bytes, latin1("\nendstream")]);
}

/**
 * A PDF of numbered objects (object n is bodies[n - 1]) with a cross-reference table and a trailer
 * naming object 1 as the catalog.
 */
export function handWrittenPdf(bodies: (string | Uint8Array)[]): Uint8Array {
  const parts: Uint8Array[] = [latin1("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")];
  let length = parts[0]!.length;
  const offsets: number[] = [];
  bodies.forEach((body, i) => {
    offsets.push(length);
    const chunk = joinParts([latin1(`${i + 1} 0 obj\n`), typeof body === "string" ? latin1(body) : body, latin1("\nendobj\n")]);
    parts.push(chunk);
    length += chunk.length;
  });
  const rows = offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  parts.push(
    latin1(
      `xref\n0 ${bodies.length + 1}\n0000000000 65535 f \n${rows}trailer\n<< /Size ${bodies.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`,
    ),
  );
  return joinParts(parts);
}

/** A one-page PDF whose page draws `content` with `resources` (objects from 4 on are `extra`). */
export function onePagePdf(content: Uint8Array | string, resources = "<< >>", extra: (string | Uint8Array)[] = [], contentEntries = ""): Uint8Array {
  return handWrittenPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources ${resources} /Contents ${4 + extra.length} 0 R >>`,
    ...extra,
    streamObject(contentEntries, content),
  ]);
}

/** The file with its first cross-reference entry one byte off: both programs still read it, differently. */
export function misplacedTable(bytes: Uint8Array): Uint8Array {
  const text = Array.from(bytes, (b) => String.fromCharCode(b)).join("");
  return latin1(text.replace(/65535 f \n(\d{10})/, (_, n: string) => `65535 f \n${String(Number(n) + 1).padStart(10, "0")}`));
}

/** A one-page fax: a CCITT Group 4 image mask of eight white rows. */
export function faxPdf(): Uint8Array {
  return onePagePdf("q 8 0 0 8 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 4 0 R >> >>", [
    streamObject(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 /Rows 8 >>",
      Uint8Array.of(0xff, 0x00, 0x10, 0x01),
    ),
  ]);
}

/** The byte length of every embedded TrueType font file in the document. */
export async function fontFileSizes(bytes: Uint8Array): Promise<number[]> {
  const doc = await PDFDocument.load(bytes);
  const sizes: number[] = [];
  for (const [, object] of doc.context.enumerateIndirectObjects()) {
    if (object instanceof PDFDict && object.lookup(PDFName.of("Type")) === PDFName.of("FontDescriptor")) {
      const file = object.lookup(PDFName.of("FontFile2"));
      if (file instanceof PDFRawStream) sizes.push(file.contents.length);
    }
  }
  return sizes;
}
