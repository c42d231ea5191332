/**
 * Reading text off a file for the desk: the What suggestion (text the file already has, else the
 * text of its first two PDF pages, else text recognition of its page-1 picture) and the text boxes
 * of one page for the record mark's corner. Everything runs offline: the recognition worker, its
 * core and the English data are served with the web interface under /ocr/. Every step has a
 * deadline, and a step that runs out or is no longer wanted ends its work (the worker is
 * terminated, the document destroyed) rather than letting it run on in the background.
 */

import { OCR_IMAGE_TIMEOUT_MS, OCR_PDF_TEXT_TIMEOUT_MS, openWithRenderer, type PreparedSource, type ShareBox } from "@/engine";

export const OCR_WORKER_PATH = "/ocr/worker.min.js";
export const OCR_CORE_PATH = "/ocr/core";
export const OCR_LANG_PATH = "/ocr/lang";

export interface WhatSuggestion {
  text: string | null;
  note: string;
}

const NOT_READ = "Couldn't read text from this file. You can still stamp it.";
const NO_PICTURE = "Couldn't read text from this file. Write the What line yourself.";
const NOTHING_FOUND = "No readable text turned up. Write the What line yourself.";
const FROM_PDF = "Suggested from text already in the PDF. Accept it or write your own.";
const FROM_PICTURE = "Suggested from visible text. Accept it or write your own.";

const ORIGIN_WORDS: Record<string, string> = {
  markdown: "the Markdown file",
  docx: "the Word file",
  text: "the text file",
  email: "the email",
};

export function cleanSuggestion(text: string): string {
  return text.replace(/\s+/g, " ").trim().slice(0, 200);
}

const counts = (text: string) => text.length >= 3;

class Stopped extends Error {}

/** Rejects when the deadline passes or the signal aborts; `stop` runs once either way. */
function bounded<T>(work: Promise<T>, ms: number, signal: AbortSignal | undefined, stop: () => unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const finish = (fn: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      fn();
    };
    const halt = (why: string) =>
      finish(() => {
        void Promise.resolve()
          .then(stop)
          .catch(() => undefined);
        reject(new Stopped(why));
      });
    const onAbort = () => halt("aborted");
    const timer = setTimeout(() => halt("timeout"), ms);
    if (signal?.aborted) return halt("aborted");
    signal?.addEventListener("abort", onAbort);
    work.then(
      (value) => finish(() => resolve(value)),
      (error) => finish(() => reject(error)),
    );
  });
}

// ---- PDF text ----------------------------------------------------------------------------------

type LoadingTask = Awaited<ReturnType<typeof openWithRenderer>>;
type PdfDocument = Awaited<LoadingTask["promise"]>;
type PdfPage = Awaited<ReturnType<PdfDocument["getPage"]>>;
type TextContent = Awaited<ReturnType<PdfPage["getTextContent"]>>;

/**
 * A page's text items, read through the stream's reader: the program's web view cannot iterate a
 * stream with for-await, which the renderer's own getTextContent does.
 */
async function textItemsOf(page: PdfPage): Promise<TextContent["items"]> {
  const reader = (page.streamTextContent({ disableNormalization: true }) as ReadableStream<TextContent>).getReader();
  const items: TextContent["items"] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const item of value.items) items.push(item);
  }
  return items;
}

/** The text of the first two pages, items joined by spaces and pages by a space. */
export async function readPdfOpeningText(bytes: Uint8Array, options: { signal?: AbortSignal; timeoutMs?: number } = {}): Promise<string> {
  const task = await openWithRenderer(bytes);
  const work = (async () => {
    const doc = await task.promise;
    const pages: string[] = [];
    for (let n = 1; n <= Math.min(2, doc.numPages); n++) {
      const items = await textItemsOf(await doc.getPage(n));
      pages.push(items.map((item) => ("str" in item ? item.str : "")).join(" "));
    }
    return pages.join(" ");
  })();
  try {
    return await bounded(work, options.timeoutMs ?? OCR_PDF_TEXT_TIMEOUT_MS, options.signal, () => task.destroy());
  } finally {
    await task.destroy().catch(() => undefined);
  }
}

/** Text boxes of one page in fractions of the page (origin top-left), from an open document. */
export async function pageTextBoxes(doc: PdfDocument, page: number): Promise<ShareBox[]> {
  if (!Number.isInteger(page) || page < 1 || page > doc.numPages) return [];
  const p = await doc.getPage(page);
  const viewport = p.getViewport({ scale: 1 });
  const items = await textItemsOf(p);
  // Pages are read once each: their parsed resources need not stay with the document.
  p.cleanup();
  const boxes: ShareBox[] = [];
  for (const item of items) {
    if (!("str" in item) || !item.str.trim()) continue;
    const [, , , d = 0, e = 0, f = 0] = item.transform as number[];
    const height = item.height || Math.abs(d);
    const width = item.width;
    if (!(width > 0) || !(height > 0)) continue;
    // The item's origin is its baseline's left end in PDF space; the box goes up from there.
    const [x, top] = viewport.convertToViewportPoint(e, f + height) as [number, number];
    boxes.push({ x: x / viewport.width, y: top / viewport.height, width: width / viewport.width, height: height / viewport.height });
  }
  return boxes;
}

/**
 * Reads page text boxes with one open document per file: turning pages of the same file reuses
 * it, another file (or `close`) destroys it.
 */
export function createPageBoxReader() {
  let open: { bytes: Uint8Array; task: LoadingTask; doc: Promise<PdfDocument> } | null = null;
  const close = async () => {
    const current = open;
    open = null;
    await current?.task.destroy().catch(() => undefined);
  };
  return {
    async boxes(bytes: Uint8Array, page: number, options: { signal?: AbortSignal; timeoutMs?: number } = {}): Promise<ShareBox[]> {
      if (open && open.bytes !== bytes) await close();
      if (!open) {
        const task = await openWithRenderer(bytes);
        open = { bytes, task, doc: task.promise };
      }
      const current = open;
      try {
        return await bounded(
          current.doc.then((doc) => pageTextBoxes(doc, page)),
          options.timeoutMs ?? OCR_PDF_TEXT_TIMEOUT_MS,
          options.signal,
          // A page that runs out leaves the document unusable for the next one.
          () => (current === open ? close() : undefined),
        );
      } catch {
        if (current === open && !(await current.doc.then(() => true, () => false))) await close();
        return [];
      }
    },
    close,
  };
}

export type PageBoxReader = ReturnType<typeof createPageBoxReader>;

// ---- Recognition -------------------------------------------------------------------------------

export interface RecognitionWorker {
  recognize(image: unknown): Promise<{ data: { text?: unknown } }>;
  terminate(): Promise<unknown>;
}

export type CreateRecognitionWorker = () => Promise<RecognitionWorker>;

/** The page's recognition worker: files from /ocr/, no blob worker, nothing cached. */
export const createOfflineWorker: CreateRecognitionWorker = async () => {
  const { createWorker } = await import("tesseract.js");
  return createWorker("eng", 1, {
    workerPath: OCR_WORKER_PATH,
    corePath: OCR_CORE_PATH,
    langPath: OCR_LANG_PATH,
    workerBlobURL: false,
    cacheMethod: "none",
    gzip: true,
  }) as unknown as Promise<RecognitionWorker>;
};

/**
 * Recognises the text of one picture. Making the worker and recognising share one deadline; on
 * the deadline, an abort or the end the worker is terminated, so a stale recognition never keeps
 * its memory.
 */
export async function recognizeText(
  image: unknown,
  create: CreateRecognitionWorker,
  options: { signal?: AbortSignal; timeoutMs?: number } = {},
): Promise<string> {
  let worker: RecognitionWorker | null = null;
  let ended = false;
  const end = async () => {
    ended = true;
    const w = worker;
    worker = null;
    await w?.terminate().catch(() => undefined);
  };
  const work = (async () => {
    const made = await create();
    if (ended) {
      await made.terminate().catch(() => undefined);
      throw new Stopped("ended");
    }
    worker = made;
    const result = await made.recognize(image);
    const text = result?.data?.text;
    if (typeof text !== "string") throw new Error("no text");
    return text;
  })();
  try {
    return await bounded(work, options.timeoutMs ?? OCR_IMAGE_TIMEOUT_MS, options.signal, end);
  } finally {
    await end();
  }
}

// ---- The What suggestion -----------------------------------------------------------------------

export interface SuggestionServices {
  readPdfText(bytes: Uint8Array, signal: AbortSignal): Promise<string>;
  /** A page-1 picture for a PDF that has none (drawn for recognition), or null. */
  drawFirstPage(bytes: Uint8Array, signal: AbortSignal): Promise<unknown | null>;
  recognize(image: unknown, signal: AbortSignal): Promise<string>;
}

export async function suggestWhatLine(prepared: PreparedSource, services: SuggestionServices, signal: AbortSignal): Promise<WhatSuggestion> {
  try {
    const extracted = cleanSuggestion(prepared.extractedText ?? "");
    if (counts(extracted)) {
      const what = ORIGIN_WORDS[prepared.origin] ?? "the document";
      return { text: extracted, note: `Suggested from ${what}. Accept it or write your own.` };
    }
    let picture: unknown | null = null;
    if (prepared.kind === "pdf" && prepared.pdf) {
      const text = cleanSuggestion(await services.readPdfText(prepared.pdf.bytes, signal));
      if (counts(text)) return { text, note: FROM_PDF };
      picture = prepared.pdf.firstPagePreviewUrl ?? (await services.drawFirstPage(prepared.pdf.bytes, signal));
    } else {
      picture = prepared.image?.previewUrl ?? null;
    }
    if (!picture) return { text: null, note: NO_PICTURE };
    const seen = cleanSuggestion(await services.recognize(picture, signal));
    if (!counts(seen)) return { text: null, note: NOTHING_FOUND };
    return { text: seen, note: FROM_PICTURE };
  } catch {
    return { text: null, note: NOT_READ };
  }
}

/** The page's own services: pdf.js for text and the page-1 picture, the offline recognition worker. */
export function pageSuggestionServices(create: CreateRecognitionWorker = createOfflineWorker): SuggestionServices {
  return {
    readPdfText: (bytes, signal) => readPdfOpeningText(bytes, { signal }),
    drawFirstPage: async (bytes, signal) => {
      if (typeof document === "undefined") return null;
      const task = await openWithRenderer(bytes);
      try {
        const drawn = (async () => {
          const doc = await task.promise;
          const page = await doc.getPage(1);
          // About 200 dpi for a letter page: enough for recognition, small enough to be quick.
          const viewport = page.getViewport({ scale: 2.8 });
          const canvas = document.createElement("canvas");
          canvas.width = Math.ceil(viewport.width);
          canvas.height = Math.ceil(viewport.height);
          const context = canvas.getContext("2d");
          if (!context) return null;
          await page.render({ canvas, canvasContext: context, viewport }).promise;
          return canvas;
        })();
        return await bounded(drawn, OCR_PDF_TEXT_TIMEOUT_MS, signal, () => task.destroy());
      } finally {
        await task.destroy().catch(() => undefined);
      }
    },
    recognize: (image, signal) => recognizeText(image, create, { signal }),
  };
}
