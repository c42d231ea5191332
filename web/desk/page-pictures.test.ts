import { createCanvas } from "@napi-rs/canvas";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { beforeAll, describe, expect, it } from "vitest";

import { caseFileHandle, type CaseFileHandle, type HeldBytes } from "@/case-store";
import { useNodePdfRenderer } from "@/engine/pdf-test-support";

import {
  TOO_MANY_PAGES_MESSAGE,
  TOO_SLOW_MESSAGE,
  createPagePictures,
  isNoLongerShown,
  openWithEngineRenderer,
  type PagePictureDeps,
  type PictureSurface,
} from "./page-pictures";

beforeAll(() => useNodePdfRenderer());

async function pdfOf(pages: number, text = true): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage([612, 792]);
    if (text) page.drawText(`Page ${n} of the intake scan`, { x: 72, y: 700, size: 18, font });
  }
  return doc.save();
}

function nodeSurface(width: number, height: number): PictureSurface {
  const canvas = createCanvas(width, height);
  return {
    canvas,
    context: canvas.getContext("2d"),
    png: async () => canvas.toDataURL("image/png"),
    jpeg: async () => new Uint8Array(await canvas.encode("jpeg", 70)),
    dispose: () => undefined,
  };
}

/** A picture service over real rendering, counting what reaches the file. */
function service(files: Map<string, Uint8Array>, extra: Partial<PagePictureDeps> = {}) {
  const counts = { reads: 0, opens: 0, stored: [] as string[] };
  const pictures = createPagePictures({
    readHeldBytes: async (held: HeldBytes) => {
      counts.reads += 1;
      const bytes = held instanceof Uint8Array ? held : files.get((held as CaseFileHandle).path);
      if (!bytes) throw new Error("That file could not be read.");
      return bytes.slice();
    },
    openDocument: (bytes) => {
      counts.opens += 1;
      return openWithEngineRenderer(bytes);
    },
    surface: nodeSurface,
    idleMs: 50,
    ...extra,
  });
  return { pictures, counts };
}

const handle = (path: string) => caseFileHandle({ caseId: "case-1", path, sha256: "ab".repeat(32) });

describe("page pictures", () => {
  it("reads and opens a file once for all its pictures, shares a page's drawing and closes the idle file", async () => {
    const files = new Map([["Originals/scan.pdf", await pdfOf(30)]]);
    const { pictures, counts } = service(files);
    // Each view holds its own handle object, as every load of a saved project makes new ones.
    const pending = Array.from({ length: 24 }, (_, i) => pictures.request({ bytes: handle("Originals/scan.pdf"), pageNumber: (i % 8) + 1, maxEdge: 240 }));
    const results = await Promise.all(pending.map((p) => p.result));
    expect(results.every((r) => r.kind === "drawn" && r.png.startsWith("data:image/png;base64,"))).toBe(true);
    expect(counts).toMatchObject({ reads: 1, opens: 1 });
    expect(pictures.stats().drawings).toBe(8);
    // Finished pictures come from the cache for a new handle of the same file.
    await pictures.request({ bytes: handle("Originals/scan.pdf"), pageNumber: 3, maxEdge: 240 }).result;
    expect(pictures.stats().drawings).toBe(8);
    await expect.poll(() => pictures.stats().openDocuments).toBe(0);
  });

  it("never draws a picture whose view went away before its turn", async () => {
    const bytes = await pdfOf(6);
    const { pictures } = service(new Map());
    const first = [1, 2].map((pageNumber) => pictures.request({ bytes, pageNumber, maxEdge: 120 }));
    const gone = pictures.request({ bytes, pageNumber: 5, maxEdge: 120 });
    gone.cancel();
    await Promise.all(first.map((p) => p.result));
    const failure = await gone.result.catch((error: unknown) => error);
    expect(isNoLongerShown(failure)).toBe(true);
    expect(pictures.stats().drawings).toBe(2);
  });

  it("draws 2,001 pages but refuses 2,002, words the renderer's failures, and tries a failed file again", async () => {
    const files = new Map([["two.pdf", await pdfOf(2002, false)], ["one.pdf", await pdfOf(2001, false)]]);
    const { pictures } = service(files);
    await expect(pictures.request({ bytes: handle("two.pdf"), pageNumber: 1, maxEdge: 100 }).result).rejects.toThrow(TOO_MANY_PAGES_MESSAGE);
    await expect(pictures.request({ bytes: handle("one.pdf"), pageNumber: 2001, maxEdge: 100 }).result).resolves.toMatchObject({ kind: "drawn" });
    const missing = pictures.request({ bytes: handle("later.pdf"), pageNumber: 1, maxEdge: 100 });
    await expect(missing.result).rejects.toThrow("That file could not be read.");
    // The renderer's own text is not shown.
    files.set("not-a.pdf", new TextEncoder().encode("This is not a PDF at all."));
    await expect(pictures.request({ bytes: handle("not-a.pdf"), pageNumber: 1, maxEdge: 100 }).result).rejects.toThrow(/^This page could not be displayed\.$/);
    files.set("later.pdf", await pdfOf(1));
    await expect(pictures.request({ bytes: handle("later.pdf"), pageNumber: 1, maxEdge: 100 }).result).resolves.toMatchObject({ kind: "drawn" });
  });

  it("reads a stored picture instead of drawing, and replaces one that would not show", async () => {
    const files = new Map([["scan.pdf", await pdfOf(2)]]);
    const stored = new Map<string, Uint8Array>([["1", new Uint8Array([0xff, 0xd8, 0xff, 0x00])]]);
    const { pictures, counts } = service(files, {
      readThumbnail: async (_h, page) => stored.get(String(page)) ?? null,
      storeThumbnail: async (_h, page, jpeg) => void stored.set(String(page), jpeg),
    });
    let thumbnailReads = 0;
    const counted = createPagePictures({
      readHeldBytes: async () => {
        throw new Error("not read");
      },
      openDocument: openWithEngineRenderer,
      surface: nodeSurface,
      readThumbnail: async (_h, page) => ((thumbnailReads += 1), stored.get(String(page)) ?? null),
    });
    for (let i = 0; i < 3; i++) {
      expect(await counted.request({ bytes: handle("scan.pdf"), pageNumber: 1, maxEdge: 140 }).result).toEqual({ kind: "stored", jpeg: stored.get("1") });
    }
    // Read from the case once, then kept at hand.
    expect(thumbnailReads).toBe(1);
    expect(await pictures.request({ bytes: handle("scan.pdf"), pageNumber: 1, maxEdge: 140 }).result).toEqual({ kind: "stored", jpeg: stored.get("1") });
    expect(counts.reads).toBe(0);
    // The view could not decode it: drawn again and stored in its place.
    const again = await pictures.request({ bytes: handle("scan.pdf"), pageNumber: 1, maxEdge: 140, skipStored: true }).result;
    expect(again.kind).toBe("drawn");
    await expect.poll(() => stored.get("1")?.byteLength ?? 0).toBeGreaterThan(100);
    expect(Array.from(stored.get("1")!.slice(0, 2))).toEqual([0xff, 0xd8]);
  });

  it("gives up on a page that does not draw in time, and opens the file afresh next time", async () => {
    let opens = 0;
    const pictures = createPagePictures({
      readHeldBytes: async () => new Uint8Array(1),
      openDocument: () => {
        opens += 1;
        return {
          document: Promise.resolve({ numPages: 1, getPage: () => new Promise<never>(() => undefined) }),
          release: async () => undefined,
        };
      },
      surface: nodeSurface,
      timeoutMs: 30,
    });
    const bytes = new Uint8Array([1]);
    await expect(pictures.request({ bytes, pageNumber: 1, maxEdge: 100 }).result).rejects.toThrow(TOO_SLOW_MESSAGE);
    await expect(pictures.request({ bytes, pageNumber: 1, maxEdge: 100 }).result).rejects.toThrow(TOO_SLOW_MESSAGE);
    expect(opens).toBe(2);
  });
});
