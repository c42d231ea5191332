/**
 * The desk's page pictures in the real program's page, for the window benchmark: files chosen in
 * the shell's Open window (answered by the test seam) are read once through the shell, then drawn
 * by the page's own renderer and canvas while every frame's gap is noted. Each run is started in
 * the background and its answer kept, so the driver polls instead of holding a script call open.
 */
import { browserSurface, createPagePictures, openWithEngineRenderer, type PagePictures } from "@/desk";
import { loadPdfRenderer } from "@/engine";

import { mountList } from "./window-list";

type Answer = { ms?: number; first?: number; worstFrameGapMs?: number; turns?: number[]; rows?: number; lastRowReached?: boolean; error?: string };
const answers: Record<string, Answer> = {};
// The longest the main thread was held by opening a file and by encoding a picture.
const blocked = { open: 0, png: 0 };
// What ran last, so that a long frame gap can be told by what it followed.
let phase = "idle";
const gaps: string[] = [];
const invoke = (command: string, args: unknown) => window.__TESSIVANE__!.invoke(command, args);
let services: Map<string, PagePictures> | null = null;

async function pick(): Promise<string[]> {
  const reply = (await invoke("tvn_pick_files", { title: "Add documents to this case" })) as { path: string }[];
  return reply.map((item) => item.path);
}

function serviceFor(path: string): PagePictures {
  services ??= new Map();
  let pictures = services.get(path);
  if (!pictures) {
    pictures = createPagePictures({
      readHeldBytes: async () => {
        phase = "reading";
        const bytes = new Uint8Array((await invoke("tvn_read_picked", { path })) as ArrayBuffer);
        phase = "read";
        return bytes;
      },
      openDocument: (bytes) => {
        const at = performance.now();
        phase = "opening";
        const opened = openWithEngineRenderer(bytes);
        void opened.then((o) => o.document.then(() => (phase = "opened")));
        blocked.open = Math.max(blocked.open, performance.now() - at);
        return opened;
      },
      surface: (width, height) => {
        phase = `drawing ${width}x${height}`;
        const surface = browserSurface(width, height);
        if (!surface) return null;
        return {
          ...surface,
          png: async () => {
            const at = performance.now();
            phase = `encoding ${width}x${height}`;
            const png = await surface.png();
            blocked.png = Math.max(blocked.png, performance.now() - at);
            return png;
          },
        };
      },
      idleMs: 120_000,
    });
    services.set(path, pictures);
  }
  return pictures;
}

/** Runs `work` while noting the longest gap between animation frames. */
async function watchingFrames<T>(work: () => Promise<T>): Promise<{ value: T; worst: number }> {
  let worst = 0;
  let last = performance.now();
  let running = true;
  const tick = (now: number) => {
    worst = Math.max(worst, now - last);
    if (now - last > 60) gaps.push(`${Math.round(now - last)} ms after ${phase}`);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    const value = await work();
    return { value, worst };
  } finally {
    running = false;
  }
}

// The bytes of a file are kept only by the open document: a stable array stands for the file.
const fileArrays = new Map<string, Uint8Array>();
const fileArray = (path: string) => fileArrays.get(path) ?? (fileArrays.set(path, new Uint8Array(1)), fileArrays.get(path)!);

const TINY_PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

/**
 * Scrolls a list of `count` rows, each with a small picture of a page of `path`, from top to
 * bottom in steps of a screen, two frames a step; the most rows in the page at once.
 */
function scrollList(id: string, path: string, count: number, drawn = true): void {
  // Without drawing, every picture is the same small one: what the list itself costs.
  const pictures: PagePictures = drawn
    ? serviceFor(path)
    : {
        request: () => ({ result: Promise.resolve({ kind: "drawn", png: TINY_PNG }), cancel: () => undefined }),
        stats: () => ({ openDocuments: 0, drawings: 0, reads: 0, cachedPictures: 0 }),
        reset: async () => undefined,
      };
  const bytes = fileArray(path);
  const began = performance.now();
  void watchingFrames(async () => {
    const column = mountList(pictures, count, bytes, 2000);
    column.dataset.run = id;
    await nextFrame();
    await nextFrame();
    let most = 0;
    for (let top = 0; top < column.scrollHeight; top += 400) {
      column.scrollTop = top;
      await nextFrame();
      await nextFrame();
      most = Math.max(most, column.querySelectorAll("[data-row-index]").length);
    }
    const last = column.querySelector("[data-row-index='" + (count - 1) + "']") !== null;
    column.remove();
    return { ms: performance.now() - began, most, last };
  }).then(
    ({ value, worst }) => (answers[id] = { ms: Math.round(value.ms), rows: value.most, lastRowReached: value.last, worstFrameGapMs: Math.round(worst) }),
    (error: Error) => (answers[id] = { error: String(error?.message ?? error) }),
  );
}

/** Loads the renderer's code, as the page has done by the time it shows a document. */
function warm(id: string): void {
  const began = performance.now();
  void watchingFrames(() => loadPdfRenderer()).then(
    ({ worst }) => (answers[id] = { ms: Math.round(performance.now() - began), worstFrameGapMs: Math.round(worst) }),
    (error: Error) => (answers[id] = { error: String(error?.message ?? error) }),
  );
}

function start(id: string, mode: "cold" | "turns", path: string, pages: number[]): void {
  const pictures = serviceFor(path);
  const bytes = fileArray(path);
  const began = performance.now();
  void watchingFrames(async () => {
    if (mode === "cold") {
      let first = 0;
      await Promise.all(
        pages.map((pageNumber) =>
          pictures.request({ bytes, pageNumber, maxEdge: 140 }).result.then(() => {
            first ||= performance.now() - began;
          }),
        ),
      );
      return { ms: performance.now() - began, first };
    }
    const turns: number[] = [];
    for (const pageNumber of pages) {
      const at = performance.now();
      await pictures.request({ bytes, pageNumber, maxEdge: 900 }).result;
      turns.push(Math.round(performance.now() - at));
    }
    return { ms: performance.now() - began, turns };
  }).then(
    ({ value, worst }) => {
      const first = "first" in value && typeof value.first === "number" ? Math.round(value.first) : undefined;
      answers[id] = { ...value, ms: Math.round(value.ms), first, worstFrameGapMs: Math.round(worst) };
    },
    (error: Error) => (answers[id] = { error: String(error?.message ?? error) }),
  );
}

(window as unknown as { tvnPictures: unknown }).tvnPictures = { pick, warm, start, scrollList, answers, blocked, gaps };
