/**
 * One measured run of the desk's page pictures in a process of its own. Modes:
 * - "cold <pdf>": 24 small pictures (140 px) of pages 1–24 of a file not yet open, as the document
 *   list and page strips ask for them, through the shared drawing slots and one open document;
 * - "fresh <pdf>": the same 24 pictures with a read and an open document of their own each, as
 *   pictures were drawn before they shared one (the reference for the shared document);
 * - "stored <pdf> <folder>": the same 24 pictures after they were drawn once and stored as JPEG
 *   files in `folder` (the case's thumbnails), read back;
 * - "turn <pdf> <page>...": the stage's page at 900 px, the file already open, one page after another.
 * Prints milliseconds as JSON.
 */

import { createCanvas } from "@napi-rs/canvas";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";

import { caseFileHandle, type CaseFileHandle } from "../../web/case-store/case-file-handle";
import { useNodePdfRenderer } from "../../web/engine/pdf-test-support";
import { createPagePictures, openWithEngineRenderer, type PictureSurface } from "../../web/desk/page-pictures";

useNodePdfRenderer();

const [mode, path, ...rest] = process.argv.slice(2) as [string, string, ...string[]];

function surface(width: number, height: number): PictureSurface {
  const canvas = createCanvas(width, height);
  return {
    canvas,
    context: canvas.getContext("2d"),
    png: async () => canvas.toDataURL("image/png"),
    jpeg: async (quality) => new Uint8Array(await canvas.encode("jpeg", Math.round(quality * 100))),
    dispose: () => undefined,
  };
}

const folder = rest[0] ?? "";
const stores: Promise<void>[] = [];
const pictures = createPagePictures({
  readHeldBytes: async () => new Uint8Array(readFileSync(path)),
  openDocument: openWithEngineRenderer,
  surface,
  readThumbnail: async (_handle, page) => {
    const file = join(folder, `p${page}.jpg`);
    return folder && existsSync(file) ? new Uint8Array(readFileSync(file)) : null;
  },
  storeThumbnail: async (_handle, page, jpeg) => {
    if (!folder) return;
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `p${page}.jpg`), jpeg);
  },
  idleMs: 60_000,
});
const handle: CaseFileHandle = caseFileHandle({ caseId: "bench", path: "Originals/bench.pdf", sha256: "ef".repeat(32) });

const started = performance.now();
if (mode === "fresh") {
  // A byte array of its own for each picture: nothing is shared between them.
  const results = await Promise.all(
    Array.from({ length: 24 }, (_, i) => pictures.request({ bytes: new Uint8Array(1), pageNumber: i + 1, maxEdge: 140 }).result),
  );
  console.log(JSON.stringify({ ms: Math.round(performance.now() - started), drawn: results.length }));
} else if (mode === "cold" || mode === "stored") {
  let first = 0;
  const results = await Promise.all(
    Array.from({ length: 24 }, (_, i) =>
      pictures.request({ bytes: handle, pageNumber: i + 1, maxEdge: 140 }).result.then((r) => {
        first ||= performance.now() - started;
        return r;
      }),
    ),
  );
  const ms = performance.now() - started;
  await Promise.all(stores);
  console.log(JSON.stringify({ ms: Math.round(ms), first: Math.round(first), stored: results.filter((r) => r.kind === "stored").length }));
} else if (mode === "turn") {
  const pages = rest.map(Number);
  // The stage's file is open before the turns: its first page is already shown.
  await pictures.request({ bytes: handle, pageNumber: 1, maxEdge: 900 }).result;
  const turns: number[] = [];
  for (const pageNumber of pages) {
    const at = performance.now();
    await pictures.request({ bytes: handle, pageNumber, maxEdge: 900 }).result;
    turns.push(performance.now() - at);
  }
  console.log(JSON.stringify({ ms: Math.round(Math.max(...turns)), median: Math.round(turns.sort((a, b) => a - b)[turns.length >> 1]!) }));
}
process.exit(0);
