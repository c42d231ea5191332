/**
 * Pictures of PDF pages for every view of the desk. At most two pages are drawn at once; a
 * picture takes its drawing slot before it reads its file, so pictures waiting their turn hold no
 * bytes. Each file is read once and opened once for all its pictures, and closed when no picture
 * has used it for a while. Views of the same page at the same size share one drawing, and
 * finished pictures stay in a bounded cache keyed by the file itself (a case file's handle, not
 * the byte array it was read into: every read hands out a fresh copy). Small pictures of saved
 * case files are also kept in the case as JPEG files and read back instead of drawn.
 */

import {
  MAX_STAMP_PDF_PAGES,
  PDF_PAGE_TOO_LARGE_MESSAGE,
  PDF_RASTER_TIMEOUT_MS,
  assertPdfPageSize,
  errorText,
  openRendererDocument,
  remainingBudget,
  withWallClockBudget,
} from "@/engine";
import { desktopCaseControls, isCaseFileHandle, readHeldBytes, type CaseFileHandle, type HeldBytes } from "@/case-store";

export const PICTURE_SLOTS = 2;
/** Pictures at most this long on their longer side are kept in the case as JPEG files. */
export const STORED_PICTURE_MAX_EDGE = 140;
export const PICTURE_CACHE_LIMIT_CHARS = 24 * 1024 * 1024;
export const PICTURE_CACHE_LIMIT_ENTRIES = 600;
/** Stored pictures read back from the case, kept in memory. */
export const STORED_CACHE_LIMIT_BYTES = 8 * 1024 * 1024;
/** How long a file stays open after its last picture was drawn. */
export const DOCUMENT_IDLE_MS = 10_000;

export const NO_LONGER_SHOWN_MESSAGE = "This page is no longer shown.";
export const TOO_SLOW_MESSAGE = "This page took too long to display.";
export const TOO_MANY_PAGES_MESSAGE = "This document has too many pages to preview.";
export const PACKET_PAGE_NOT_IN_FILE_MESSAGE = "That packet page is not in the file.";
export const NO_DRAWING_CONTEXT_MESSAGE = "This browser could not display the document.";
export const THUMBNAIL_NOT_MADE_MESSAGE = "This page could not be saved as a thumbnail.";
export const THUMBNAIL_NOT_STORED_LOG = "A page thumbnail could not be saved.";
export const PAGE_NOT_SHOWN_MESSAGE = "This page could not be displayed.";

// ---- What the pictures are drawn with --------------------------------------------------------

export interface PageViewport {
  width: number;
  height: number;
}

export interface RenderablePage {
  getViewport(options: { scale: number }): PageViewport;
  render(options: { canvas: unknown; canvasContext: unknown; viewport: PageViewport }): { promise: Promise<unknown>; cancel(): void };
  cleanup?(): unknown;
}

export interface RenderableDocument {
  numPages: number;
  getPage(pageNumber: number): Promise<RenderablePage>;
}

export interface OpenedDocument {
  document: Promise<RenderableDocument>;
  release(): Promise<void>;
}

/** A canvas to draw one picture on, emptied by `dispose`. */
export interface PictureSurface {
  canvas: unknown;
  context: unknown;
  png(): Promise<string>;
  jpeg(quality: number): Promise<Uint8Array>;
  dispose(): void;
}

export interface PagePictureDeps {
  readHeldBytes(bytes: HeldBytes): Promise<Uint8Array>;
  openDocument(bytes: Uint8Array): OpenedDocument | Promise<OpenedDocument>;
  surface(width: number, height: number): PictureSurface | null;
  readThumbnail?(handle: CaseFileHandle, page: number): Promise<Uint8Array | null>;
  storeThumbnail?(handle: CaseFileHandle, page: number, jpeg: Uint8Array): Promise<void>;
  log?(message: string): void;
  timeoutMs?: number;
  idleMs?: number;
  cacheLimitChars?: number;
}

export interface PictureRequest {
  bytes: HeldBytes;
  pageNumber: number;
  maxEdge: number;
  /** Draw even when a stored picture exists (the stored one did not decode); the drawing replaces it. */
  skipStored?: boolean;
}

export type PictureResult = { kind: "stored"; jpeg: Uint8Array } | { kind: "drawn"; png: string };

export interface PendingPicture {
  result: Promise<PictureResult>;
  /** The view no longer waits; a drawing nobody waits for when its turn comes is never made. */
  cancel(): void;
}

export interface PagePictures {
  request(request: PictureRequest): PendingPicture;
  /** Files open now and drawings made so far, for tests and the benchmark. */
  stats(): { openDocuments: number; drawings: number; reads: number; cachedPictures: number };
  /** Closes every open file and forgets every picture. */
  reset(): Promise<void>;
}

// ---- Keys ------------------------------------------------------------------------------------

const arrayKeys = new WeakMap<Uint8Array, string>();
let nextArrayKey = 0;

/** One key per file: a case file by its case, path and SHA-256; held bytes by the array itself. */
export function fileKeyOf(bytes: HeldBytes): string {
  if (isCaseFileHandle(bytes)) return `case\u0000${bytes.caseId}\u0000${bytes.path}\u0000${bytes.sha256 ?? ""}`;
  let key = arrayKeys.get(bytes);
  if (!key) arrayKeys.set(bytes, (key = `bytes\u0000${(nextArrayKey += 1)}`));
  return key;
}

// ---- Drawing slots ---------------------------------------------------------------------------

function createSlots(count: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  const next = () => {
    if (running >= count) return;
    const start = waiting.shift();
    if (!start) return;
    running += 1;
    start();
  };
  return function run<T>(work: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      waiting.push(() => {
        work()
          .then(resolve, reject)
          .finally(() => {
            running -= 1;
            next();
          });
      });
      next();
    });
  };
}

// ---- The picture service ---------------------------------------------------------------------

/** A failure to read the file, passed on as the case store worded it. */
class ReadFailure extends Error {
  constructor(readonly cause: unknown) {
    super(errorText(cause, PAGE_NOT_SHOWN_MESSAGE));
  }
}

// Sentences a picture shows as they are; anything else the renderer says is not shown.
const OWN_SENTENCES = new Set([
  TOO_SLOW_MESSAGE,
  TOO_MANY_PAGES_MESSAGE,
  PACKET_PAGE_NOT_IN_FILE_MESSAGE,
  NO_DRAWING_CONTEXT_MESSAGE,
  THUMBNAIL_NOT_MADE_MESSAGE,
  PDF_PAGE_TOO_LARGE_MESSAGE,
]);

class Dropped extends Error {
  constructor() {
    super(NO_LONGER_SHOWN_MESSAGE);
  }
}

interface Entry {
  waiting: number;
  dropped: boolean;
  result: Promise<string>;
}

interface OpenFile {
  users: number;
  timer: ReturnType<typeof setTimeout> | null;
  opened: Promise<OpenedDocument>;
  document: Promise<RenderableDocument>;
}

export function createPagePictures(deps: PagePictureDeps): PagePictures {
  const timeoutMs = deps.timeoutMs ?? PDF_RASTER_TIMEOUT_MS;
  const idleMs = deps.idleMs ?? DOCUMENT_IDLE_MS;
  const cacheLimit = deps.cacheLimitChars ?? PICTURE_CACHE_LIMIT_CHARS;
  const slot = createSlots(PICTURE_SLOTS);
  const entries = new Map<string, Entry>();
  const files = new Map<string, OpenFile>();
  // Finished pictures, least recently used first.
  const finished = new Map<string, string>();
  let finishedChars = 0;
  let drawings = 0;
  let reads = 0;

  function remember(key: string, png: string): void {
    if (png.length > cacheLimit) return;
    const old = finished.get(key);
    if (old !== undefined) {
      finished.delete(key);
      finishedChars -= old.length;
    }
    finished.set(key, png);
    finishedChars += png.length;
    for (const [oldest, picture] of finished) {
      if (finishedChars <= cacheLimit && finished.size <= PICTURE_CACHE_LIMIT_ENTRIES) break;
      finished.delete(oldest);
      finishedChars -= picture.length;
    }
  }

  const storedPictures = new Map<string, Uint8Array>();
  let storedBytes = 0;

  function keepStored(key: string, jpeg: Uint8Array): void {
    if (jpeg.byteLength > STORED_CACHE_LIMIT_BYTES) return;
    forgetStored(key);
    storedPictures.set(key, jpeg.slice());
    storedBytes += jpeg.byteLength;
    for (const [oldest, picture] of storedPictures) {
      if (storedBytes <= STORED_CACHE_LIMIT_BYTES) break;
      storedPictures.delete(oldest);
      storedBytes -= picture.byteLength;
    }
  }

  function forgetStored(key: string): void {
    const old = storedPictures.get(key);
    if (!old) return;
    storedPictures.delete(key);
    storedBytes -= old.byteLength;
  }

  function recall(key: string): string | undefined {
    const png = finished.get(key);
    if (png === undefined) return undefined;
    finished.delete(key);
    finished.set(key, png);
    return png;
  }

  function close(fileKey: string, file: OpenFile): void {
    if (files.get(fileKey) === file) files.delete(fileKey);
    if (file.timer) clearTimeout(file.timer);
    void file.opened.then((opened) => opened.release()).catch(() => undefined);
  }

  function openFile(fileKey: string, bytes: HeldBytes): OpenFile {
    let file = files.get(fileKey);
    if (!file) {
      const opened = (async () => {
        reads += 1;
        // A failed read keeps the case store's own sentence; the renderer's failures are worded.
        const data = await deps.readHeldBytes(bytes).catch((error: unknown) => {
          throw new ReadFailure(error);
        });
        return deps.openDocument(data);
      })();
      const created: OpenFile = { users: 0, timer: null, opened, document: opened.then((o) => o.document) };
      file = created;
      files.set(fileKey, created);
      // A file that would not open is tried again by the next picture.
      created.document.catch(() => close(fileKey, created));
    }
    file.users += 1;
    if (file.timer) {
      clearTimeout(file.timer);
      file.timer = null;
    }
    return file;
  }

  function leaveFile(fileKey: string, file: OpenFile): void {
    file.users -= 1;
    if (file.users > 0 || files.get(fileKey) !== file) return;
    file.timer = setTimeout(() => close(fileKey, file), idleMs);
  }

  async function draw(request: PictureRequest, fileKey: string, wantJpeg: boolean): Promise<{ png: string; jpeg?: Uint8Array }> {
    try {
      return await drawWithin(request, fileKey, wantJpeg);
    } catch (error) {
      if (error instanceof ReadFailure) throw error.cause instanceof Error ? error.cause : new Error(errorText(error.cause, PAGE_NOT_SHOWN_MESSAGE));
      const message = errorText(error, "");
      throw OWN_SENTENCES.has(message) ? error : new Error(PAGE_NOT_SHOWN_MESSAGE);
    }
  }

  async function drawWithin(request: PictureRequest, fileKey: string, wantJpeg: boolean): Promise<{ png: string; jpeg?: Uint8Array }> {
    const deadline = Date.now() + timeoutMs;
    const file = openFile(fileKey, request.bytes);
    let surface: PictureSurface | null = null;
    let task: { cancel(): void } | null = null;
    try {
      const within = <T>(work: Promise<T>) =>
        withWallClockBudget(work, remainingBudget(deadline), () => {
          task?.cancel();
          // A file that ran out of time may be stuck; it is closed and opened afresh next time.
          close(fileKey, file);
        }, TOO_SLOW_MESSAGE);
      const document = await within(file.document);
      if (document.numPages > MAX_STAMP_PDF_PAGES) throw new Error(TOO_MANY_PAGES_MESSAGE);
      const pageNumber = request.pageNumber;
      if (!Number.isInteger(pageNumber) || pageNumber < 1 || pageNumber > document.numPages) throw new Error(PACKET_PAGE_NOT_IN_FILE_MESSAGE);
      const page = await within(document.getPage(pageNumber));
      try {
        const natural = page.getViewport({ scale: 1 });
        assertPdfPageSize(natural.width, natural.height);
        const scale = Math.min(1.25, request.maxEdge / Math.max(natural.width, natural.height));
        const viewport = page.getViewport({ scale });
        surface = deps.surface(Math.max(1, Math.floor(viewport.width)), Math.max(1, Math.floor(viewport.height)));
        if (!surface?.context) throw new Error(NO_DRAWING_CONTEXT_MESSAGE);
        drawings += 1;
        const rendering = page.render({ canvas: surface.canvas, canvasContext: surface.context, viewport });
        task = rendering;
        await within(rendering.promise);
        const png = await surface.png();
        if (!wantJpeg) return { png };
        let jpeg: Uint8Array;
        try {
          jpeg = await surface.jpeg(0.7);
        } catch {
          throw new Error(THUMBNAIL_NOT_MADE_MESSAGE);
        }
        return { png, jpeg };
      } finally {
        page.cleanup?.();
      }
    } finally {
      surface?.dispose();
      leaveFile(fileKey, file);
    }
  }

  function joinDrawing(request: PictureRequest, key: string, fileKey: string, storeAs: CaseFileHandle | null): Entry {
    const known = entries.get(key);
    if (known && !known.dropped) {
      known.waiting += 1;
      return known;
    }
    const entry: Entry = { waiting: 1, dropped: false, result: Promise.resolve("") };
    entry.result = slot(async () => {
      if (entry.waiting <= 0) {
        entry.dropped = true;
        throw new Dropped();
      }
      const { png, jpeg } = await draw(request, fileKey, storeAs !== null);
      remember(key, png);
      if (storeAs && jpeg && deps.storeThumbnail) {
        deps.storeThumbnail(storeAs, request.pageNumber, jpeg).catch(() => deps.log?.(THUMBNAIL_NOT_STORED_LOG));
      }
      return png;
    });
    // Finished pictures live in the cache; a failed drawing is forgotten so a later view tries again.
    const forget = () => {
      if (entries.get(key) === entry) entries.delete(key);
    };
    entry.result.then(forget, forget);
    entries.set(key, entry);
    return entry;
  }

  function request(request: PictureRequest): PendingPicture {
    const handle = isCaseFileHandle(request.bytes) ? request.bytes : null;
    const small = request.maxEdge <= STORED_PICTURE_MAX_EDGE;
    const storeAs = small && handle && deps.storeThumbnail ? handle : null;
    const fileKey = fileKeyOf(request.bytes);
    const key = `${fileKey}\u0000${request.pageNumber}\u0000${request.maxEdge}\u0000${storeAs ? "jpeg" : "png"}`;
    let cancelled = false;
    let entry: Entry | null = null;
    const result = (async (): Promise<PictureResult> => {
      if (small && handle && deps.readThumbnail && !request.skipStored) {
        // Stored pictures read once stay at hand: a list shown again asks the shell for none.
        const known = storedPictures.get(key);
        if (known) {
          storedPictures.delete(key);
          storedPictures.set(key, known);
          return { kind: "stored", jpeg: known.slice() };
        }
        const stored = await deps.readThumbnail(handle, request.pageNumber).catch(() => null);
        if (stored && stored.byteLength > 0) {
          keepStored(key, stored);
          return { kind: "stored", jpeg: stored };
        }
      }
      if (request.skipStored) forgetStored(key);
      const cached = request.skipStored ? undefined : recall(key);
      if (cached !== undefined) return { kind: "drawn", png: cached };
      if (cancelled) throw new Dropped();
      entry = joinDrawing(request, key, fileKey, storeAs);
      return { kind: "drawn", png: await entry.result };
    })();
    return {
      result,
      cancel() {
        if (cancelled) return;
        cancelled = true;
        if (entry) entry.waiting -= 1;
      },
    };
  }

  return {
    request,
    stats: () => ({ openDocuments: files.size, drawings, reads, cachedPictures: finished.size }),
    async reset() {
      for (const [key, file] of [...files]) close(key, file);
      entries.clear();
      finished.clear();
      storedPictures.clear();
      storedBytes = 0;
      finishedChars = 0;
    },
  };
}

/** Whether a failure is a picture nobody waits for any more, which is never shown. */
export function isNoLongerShown(error: unknown): boolean {
  return error instanceof Dropped;
}

/** The sentence a view shows for a picture that failed. */
export function pictureFailureText(error: unknown): string {
  return errorText(error, PAGE_NOT_SHOWN_MESSAGE);
}

// ---- The page's own renderer and canvas --------------------------------------------------------

/** Opens bytes with the engine's renderer: one worker and one document for the file. */
export async function openWithEngineRenderer(bytes: Uint8Array): Promise<OpenedDocument> {
  const opened = await openRendererDocument(bytes);
  return { document: opened.loading.promise as unknown as Promise<RenderableDocument>, release: () => opened.release() };
}

/** A canvas of the page's document, or null outside a browser. */
export function browserSurface(width: number, height: number): PictureSurface | null {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  return {
    canvas,
    context,
    png: async () => canvas.toDataURL("image/png"),
    jpeg: (quality) =>
      new Promise<Uint8Array>((resolve, reject) => {
        canvas.toBlob(
          (blob) => {
            if (!blob) return reject(new Error(THUMBNAIL_NOT_MADE_MESSAGE));
            blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
          },
          "image/jpeg",
          quality,
        );
      }),
    dispose: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

let live: PagePictures | null = null;

/**
 * The page's one picture service: case files read and thumbnails kept through the case store on
 * the desktop; in a browser only held bytes can be drawn.
 */
export function livePagePictures(): PagePictures {
  if (live) return live;
  const store = desktopCaseControls();
  live = createPagePictures({
    readHeldBytes: (bytes) => (store ? store.readHeldBytes(bytes) : readHeldBytes(bytes, null)),
    openDocument: openWithEngineRenderer,
    surface: browserSurface,
    ...(store
      ? {
          readThumbnail: (handle: CaseFileHandle, page: number) => store.readThumbnail(handle, page),
          storeThumbnail: (handle: CaseFileHandle, page: number, jpeg: Uint8Array) => store.storeThumbnail(handle, page, jpeg),
        }
      : {}),
    log: (message) => console.warn(message),
  });
  return live;
}
