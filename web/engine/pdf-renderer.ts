/**
 * The PDF renderer (pdf.js) as the engine opens it: loaded on demand, with the same limits on every
 * document. The page uses the modern build with its worker and data served from the embedded
 * assets; Node tests install the legacy build with file locations of their own.
 */

import type * as PdfJs from "pdfjs-dist";
import { MAX_IMAGE_PIXELS, MAX_PREVIEW_PIXELS } from "./limits";

export type PdfRenderer = typeof PdfJs;
export type PdfDocumentOptions = Omit<Parameters<PdfRenderer["getDocument"]>[0] & object, "data" | "url">;

export const PDFJS_WORKER_URL = "/pdf.worker.min.mjs";

/** The options every document the application opens gets. */
export const pdfjsDocumentLimits = {
  maxImageSize: MAX_IMAGE_PIXELS,
  canvasMaxAreaInBytes: 4 * MAX_PREVIEW_PIXELS,
  wasmUrl: "/pdfjs/wasm/",
  cMapUrl: "/pdfjs/cmaps/",
  cMapPacked: true,
  iccUrl: "/pdfjs/iccs/",
  // The page's policy has no 'unsafe-eval'; fonts are drawn without compiled glyph functions.
  isEvalSupported: false,
} as const satisfies PdfDocumentOptions;

let renderer: Promise<PdfRenderer> | null = null;
let options: PdfDocumentOptions = pdfjsDocumentLimits;

/** Replaces the renderer and its options (Node tests use the legacy build and file paths). */
export function usePdfRenderer(lib: PdfRenderer, documentOptions: PdfDocumentOptions): void {
  renderer = Promise.resolve(lib);
  options = documentOptions;
}

export function loadPdfRenderer(): Promise<PdfRenderer> {
  renderer ??= import("pdfjs-dist").then((lib) => {
    lib.GlobalWorkerOptions.workerSrc = PDFJS_WORKER_URL;
    return lib;
  });
  return renderer;
}

/** How long releasing a document waits for the renderer to let go of it before stopping its worker. */
export const RENDERER_RELEASE_MS = 2000;

/** A document opened with a worker of its own, so that a renderer that stops answering can be stopped. */
export interface RendererDocument {
  readonly loading: PdfJs.PDFDocumentLoadingTask;
  /**
   * Destroys the document and then its worker. Waits at most `waitMs` for the renderer (a stuck
   * page task holds its destroy for ever); never fails; later calls give the first call's promise.
   */
  release(waitMs?: number): Promise<void>;
}

function settledWithin(work: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    work.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

/** Opens a copy of the bytes with the renderer's document options, in a worker of its own. */
export async function openRendererDocument(bytes: Uint8Array): Promise<RendererDocument> {
  const lib = await loadPdfRenderer();
  const { verbosity } = options as { verbosity?: number };
  const worker = new lib.PDFWorker(verbosity === undefined ? {} : { verbosity });
  let loading: PdfJs.PDFDocumentLoadingTask;
  try {
    loading = lib.getDocument({ ...options, data: bytes.slice(), worker });
  } catch (error) {
    worker.destroy();
    throw error;
  }
  let released: Promise<void> | null = null;
  return {
    loading,
    release(waitMs = RENDERER_RELEASE_MS) {
      released ??= settledWithin(Promise.resolve().then(() => loading.destroy()), waitMs).then(() => worker.destroy());
      return released;
    },
  };
}

/** Starts opening a copy of the bytes with the renderer's document options. */
export async function openWithRenderer(bytes: Uint8Array): Promise<PdfJs.PDFDocumentLoadingTask> {
  const lib = await loadPdfRenderer();
  return lib.getDocument({ ...options, data: bytes.slice() });
}
