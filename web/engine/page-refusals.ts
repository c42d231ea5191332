/**
 * Refusals that concern one page say which file and which page, so that a user with forty exhibits
 * knows what to print again. The step's own sentence stays first and unchanged.
 */

import { PDFDocument, type PDFPage } from "pdf-lib";
import { assertPdfPageSize } from "./limits";
import { sanitizePdfPage } from "./pdf-pages";

const named = new WeakSet<Error>();

/** The error with "(file, page n)" after its sentence; an error already named is left alone. */
export function refusalOnPage(error: unknown, fileName: string, page: number): Error {
  const failure = error instanceof Error ? error : new Error(String(error));
  if (named.has(failure)) return failure;
  failure.message = `${failure.message} (${fileName || "file"}, page ${page})`;
  named.add(failure);
  return failure;
}

/** Runs one page's step; a refusal comes back naming the file and the page. */
export function onPage<T>(fileName: string, page: number, step: () => T): T {
  try {
    return step();
  } catch (error) {
    throw refusalOnPage(error, fileName, page);
  }
}

/**
 * Sanitises the chosen pages of a loaded document and appends copies of them to `target` with one
 * copy call, so that resources the pages share (a letterhead image, a font) are written once.
 * `pageNumber` turns an index into the page number a refusal names.
 */
export async function copyPagesSanitised(
  target: PDFDocument,
  source: PDFDocument,
  indices: readonly number[],
  fileName: string,
  pageNumber: (index: number) => number = (index) => index + 1,
): Promise<PDFPage[]> {
  const done = new Set<number>();
  for (const index of indices) {
    if (done.has(index)) continue;
    done.add(index);
    onPage(fileName, pageNumber(index), () => {
      const page = source.getPage(index);
      for (const box of [page.getMediaBox(), page.getCropBox()]) assertPdfPageSize(box.width, box.height);
      sanitizePdfPage(source, page);
    });
  }
  const copies = await target.copyPages(source, [...indices]);
  return copies.map((page) => target.addPage(page));
}
