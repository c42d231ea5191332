import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { PDFDocument, degrees, rgb } from "pdf-lib";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import { answerProcessingRequest } from "./file-processing";
import { processingOperations } from "./processing-operations";
import { fontFileSizes, pageTexts, useNodePdfRenderer } from "./pdf-test-support";
import type { RecordMark, RecordMarkPlacement } from "./record-marks";
import { emptyStampFields, type StampFields } from "./records";
import { parsePageKeep } from "./page-keep";
import { sha256Hex, softwareSha256 } from "./sha256";
import {
  LABEL_TOO_LONG_MESSAGE,
  NO_FILE_TO_DOWNLOAD_MESSAGE,
  NO_PAGE_STAMPED_MESSAGE,
  stampDownloadBytes,
  stampedFileBytes,
  type StampRecord,
  buildStampPdfResult,
  describePageKeep,
  describeSourceFollow,
  formatByteSize,
  prepareEmbeddedPayload,
  shortHex,
  type FontBytes,
  type StampRequest,
  type StampSource,
} from "./stamp-pdf";
import { corpusBytes } from "./corpus-test-support";

const fontBytes: FontBytes = (() => {
  const files = pdfFontFiles();
  return { regular: new Uint8Array(files.regular), bold: new Uint8Array(files.bold) };
})();
const fields: StampFields = {
  ...emptyStampFields("2026-04-08"),
  happenedTime: "20:15",
  happenedTimeZone: "America/Chicago",
  who: "Dana Whitfield",
  what: "Signed lease with the landlord's handwritten notes",
};

beforeAll(() => useNodePdfRenderer());
// Each record parses the whole regular font to cut its subset; a loaded machine needs the room.
vi.setConfig({ testTimeout: 30_000 });

function pdfSource(name: string): StampSource {
  const bytes = corpusBytes(`pdf/${name}`);
  return { kind: "pdf", fileName: name, pdf: { bytes, pageCount: 0 } };
}

async function withPageCount(source: StampSource): Promise<StampSource> {
  const doc = await PDFDocument.load(source.pdf!.bytes);
  return { ...source, pdf: { ...source.pdf!, pageCount: doc.getPageCount() } };
}

function request(source: StampSource, extra: Partial<StampRequest> = {}): StampRequest {
  return { id: "REC-2026-04-08-001", fields, source, fontBytes, ...extra };
}

function crc32(data: Uint8Array): number {
  let crc = ~0;
  for (const byte of data) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

/** A real, decodable grey PNG. */
function png(width: number, height: number): Uint8Array {
  const chunk = (type: string, data: Uint8Array) => {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    out.set(Buffer.from(type, "latin1"), 4);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  };
  const ihdr = new Uint8Array(13);
  new DataView(ihdr.buffer).setUint32(0, width);
  new DataView(ihdr.buffer).setUint32(4, height);
  ihdr.set([8, 0, 0, 0, 0], 8);
  const rows = new Uint8Array((width + 1) * height).fill(128);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)), chunk("IEND", new Uint8Array())]);
}

describe("fingerprints", () => {
  it("are the same for the same pages and differ for other pages", async () => {
    const source = await withPageCount(pdfSource("hello_world_rotated.pdf"));
    const a = await buildStampPdfResult(request(source));
    const b = await buildStampPdfResult(request(source));
    expect(a.fingerprint).toEqual(b.fingerprint);
    expect(a.fingerprint.hex).toMatch(/^[0-9a-f]{64}$/);
    const kept = await buildStampPdfResult(request(source, { pageKeep: { start: 2, end: 3, total: 5 } }));
    expect(kept.fingerprint.hex).not.toBe(a.fingerprint.hex);
    const payload = await prepareEmbeddedPayload(source, { start: 2, end: 3, total: 5 });
    expect(payload).toMatchObject({ kind: "pdf", pageCount: 2 });
    expect(payload.fingerprint.hex).toBe(await sha256Hex(payload.bytes));
    const copy = await PDFDocument.load(payload.bytes, { updateMetadata: false });
    expect(copy.getProducer()).toBe("Calvenmark Oskavel");
    expect(copy.getCreationDate()?.toISOString()).toBe("2000-01-01T00:00:00.000Z");
  });

  it("come from the worker's operation table as from a direct call", async () => {
    const source = await withPageCount(pdfSource("alphatrans.pdf"));
    const direct = await prepareEmbeddedPayload(source, null);
    const { reply } = await answerProcessingRequest(processingOperations, { operation: "prepareEmbeddedPayload", args: [source, null] });
    expect(reply).toMatchObject({ ok: true, result: { fingerprint: direct.fingerprint } });
    const built = await answerProcessingRequest(processingOperations, { operation: "buildStampPdfResult", args: [request(source)] });
    expect(built.reply).toMatchObject({ ok: true, result: { fingerprint: direct.fingerprint } });
  });

  it("of a photo are of its bytes", async () => {
    const bytes = png(40, 30);
    const payload = await prepareEmbeddedPayload({ kind: "image", fileName: "photo.png", image: { bytes, format: "png" } });
    expect(payload.fingerprint).toEqual({ algorithm: "SHA-256", hex: await sha256Hex(bytes), fileName: "photo.png", byteSize: bytes.length });
  });

  it("agree between the web view's digest and the software one", async () => {
    for (const size of [0, 55, 56, 64, 1000]) {
      const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31) & 0xff);
      expect(Buffer.from(softwareSha256(bytes)).toString("hex")).toBe(await sha256Hex(bytes));
    }
  });
});

describe("the cover page", () => {
  it("states the record, its fields and the SHA-256, and the kept pages follow", async () => {
    const source = await withPageCount(pdfSource("tracemonkey.pdf"));
    const { pdfBytes, fingerprint } = await buildStampPdfResult(request(source, { pageKeep: { start: 2, end: 4, total: 14 } }));
    const [cover, ...rest] = await pageTexts(pdfBytes);
    expect(rest).toHaveLength(3);
    const squashed = cover!.replace(/\s+/g, " ");
    for (const text of [
      "CALVENMARK OSKAVEL",
      "REC-2026-04-08-001",
      "HAPPENED",
      "Apr 8, 2026, 8:15 PM, America/Chicago",
      "SAVED",
      "Dana Whitfield",
      "Signed lease with the landlord's handwritten notes",
      `tracemonkey.pdf · ${formatByteSize(fingerprint.byteSize)}`,
      `SHA-256 ${fingerprint.hex}`,
      "Pages 2–4 of 14 kept.",
      "SOURCE PAGES",
      "Those pages follow. Active content removed.",
    ])
      expect(squashed).toContain(text);
    const doc = await PDFDocument.load(pdfBytes);
    expect(doc.getTitle()).toBe("REC-2026-04-08-001");
  });

  // The whole regular font would add megabytes to every record.
  it("embeds its fonts as subsets", async () => {
    const { pdfBytes } = await buildStampPdfResult(request({ kind: "image", fileName: "photo.png", image: { bytes: png(20, 20), format: "png" } }));
    expect(pdfBytes.length).toBeLessThan(200_000);
    const fontFiles = await fontFileSizes(pdfBytes);
    expect(fontFiles).toHaveLength(2);
    for (const size of fontFiles) expect(size).toBeLessThan(100_000);
    expect((await pageTexts(pdfBytes))[0]).toContain("Photo kept in full framing.");
  });

  it("refuses a Who that does not fit in two lines", async () => {
    const source = await withPageCount(pdfSource("alphatrans.pdf"));
    const who = "W".repeat(80);
    await expect(buildStampPdfResult(request(source, { fields: { ...fields, who: `${who} ${who} ${who} ${who}` } }))).rejects.toThrow(
      LABEL_TOO_LONG_MESSAGE,
    );
  });
});

describe("page ranges and texts", () => {
  it.each<[number, string, string, unknown]>([
    [10, "", "", { start: 1, end: 10, total: 10 }],
    [10, "3", "", { start: 3, end: 10, total: 10 }],
    [10, "0", "", "Use page numbers from 1 to 10."],
    [10, "3", "2", "The first kept page must be at or before the last."],
    [10, "2.5", "", "Page range must be whole numbers."],
    [0, "", "", "That PDF has no pages to keep."],
  ])("parsePageKeep(%i, %s, %s)", (total, start, end, result) => expect(parsePageKeep(total, start, end)).toEqual(result));

  it("describes kept pages and what follows", () => {
    expect(describePageKeep({ start: 1, end: 1, total: 1 })).toBe("All 1 visual page kept.");
    expect(describePageKeep({ start: 3, end: 3, total: 9 })).toBe("Page 3 of 9 kept.");
    expect(describeSourceFollow("docx", "Page 3 of 9 kept.")).toBe("Page 3 of 9 kept. Printed from that Word file. Those pages will follow.");
    expect(describeSourceFollow(undefined)).toBe("The original visual pages follow. Active content removed.");
    expect(shortHex("a".repeat(64))).toBe("aaaaaaaa…aaaaaaaa");
    expect(formatByteSize(1234567)).toBe("1,234,567 bytes");
  });
});

// ---- Marks, checked on rendered pixels -------------------------------------------------------------

interface Grey {
  width: number;
  height: number;
  pixels: Uint8Array;
}

function renderPage(pdf: Uint8Array, page: number): Grey {
  const work = mkdtempSync(join(tmpdir(), "tvn-stamp-"));
  try {
    writeFileSync(join(work, "in.pdf"), pdf);
    execFileSync("pdftoppm", ["-gray", "-r", "24", "-f", String(page), "-l", String(page), "-singlefile", join(work, "in.pdf"), join(work, "out")]);
    const data = readFileSync(join(work, "out.pgm"));
    const header = data.toString("latin1", 0, 40).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/)!;
    return { width: Number(header[1]), height: Number(header[2]), pixels: data.subarray(header[0].length) };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** The bounds of the dark pixels, as shares of the picture. */
function darkBounds(grey: Grey): { left: number; right: number; top: number; bottom: number } {
  let [left, right, top, bottom] = [Infinity, -1, Infinity, -1];
  for (let y = 0; y < grey.height; y++)
    for (let x = 0; x < grey.width; x++)
      if (grey.pixels[y * grey.width + x]! < 100) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
  return { left: left / grey.width, right: (right + 1) / grey.width, top: top / grey.height, bottom: (bottom + 1) / grey.height };
}

describe("record marks on pages", () => {
  const corners: RecordMarkPlacement[] = ["top-left", "top-right", "bottom-left", "bottom-right"];

  it.each([0, 90, 180, 270])("sit in the visual corner asked for on a page turned %i degrees", async (turn) => {
    const doc = await PDFDocument.create();
    for (let i = 0; i < 4; i++) {
      const page = doc.addPage([612, 792]);
      page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: rgb(1, 1, 1) });
      page.setRotation(degrees(turn));
    }
    const bytes = await doc.save();
    const mark: RecordMark = { color: "light", pages: Object.fromEntries(corners.map((c, i) => [String(i + 1), c])) };
    const { pdfBytes } = await buildStampPdfResult(request({ kind: "pdf", fileName: "turned.pdf", pdf: { bytes, pageCount: 4 } }, { mark }));
    for (const [i, corner] of corners.entries()) {
      const grey = renderPage(pdfBytes, i + 1);
      expect(grey.width > grey.height).toBe(turn % 180 === 90); // turned a quarter, seen in landscape
      const b = darkBounds(grey);
      const [vertical, horizontal] = corner.split("-");
      // The box is small, about 8 points from both edges of the page as it is seen.
      const [seenWidth, seenHeight] = turn % 180 === 90 ? [792, 612] : [612, 792];
      expect((b.right - b.left) * seenWidth).toBeLessThan(230);
      expect((b.bottom - b.top) * seenHeight).toBeLessThan(60);
      if (horizontal === "left") expect(b.left).toBeLessThan(0.03);
      else expect(b.right).toBeGreaterThan(0.97);
      if (vertical === "top") expect(b.top).toBeLessThan(0.04);
      else expect(b.bottom).toBeGreaterThan(0.96);
    }
  });

  it("draws on the copied page of each marked page and its text reads upright", async () => {
    const source = await withPageCount(pdfSource("tracemonkey.pdf"));
    const mark: RecordMark = { color: "teal", pages: { "1": "top-left", "3": "top-right" } };
    const { pdfBytes } = await buildStampPdfResult(request(source, { mark, pageKeep: { start: 2, end: 4, total: 14 } }));
    const texts = await pageTexts(pdfBytes);
    expect(texts).toHaveLength(3);
    expect(texts.map((t) => t.includes("REC-2026-04-08-001"))).toEqual([false, true, false]);
    expect(texts[1]).toContain("Happened Apr 8, 2026, 8:15 PM, America/Chicago");
  });

  it("marks a photo inside its frame", async () => {
    const mark: RecordMark = { color: "light", pages: { "1": "bottom-right" } };
    const { pdfBytes } = await buildStampPdfResult(
      request({ kind: "image", fileName: "photo.png", image: { bytes: png(300, 200), format: "png" } }, { mark }),
    );
    const b = darkBounds(renderPage(pdfBytes, 1));
    // The 540 by 360 photo sits centred on the page; the mark is in its lower right corner.
    const photoRight = (36 + 540) / 612;
    const photoBottom = 1 - (36 + 180) / 792;
    expect(b.right).toBeGreaterThan(photoRight - 0.03);
    expect(b.right).toBeLessThanOrEqual(photoRight + 0.01);
    expect(b.bottom).toBeGreaterThan(photoBottom - 0.03);
  });
});

describe("downloading stamped files", () => {
  it("redraws every mark of the same file and refuses what has nothing to draw", async () => {
    const source = await withPageCount(pdfSource("rotation.pdf"));
    const sourcePayload = { fileName: "rotation.pdf", pdf: source.pdf! };
    const first: StampRecord = { id: "REC-2026-04-08-001", fields, sourceId: "src-1", sourcePayload, mark: { color: "teal", pages: { "1": "top-left" } } };
    const second: StampRecord = { ...first, id: "REC-2026-04-08-002", mark: { color: "red", pages: { "2": "bottom-right" } } };
    const other: StampRecord = { ...first, id: "REC-2026-04-08-003", sourceId: "src-2" };
    const texts = await pageTexts(await stampedFileBytes(first, [first, second, other], fontBytes));
    expect(texts[0]).toContain("REC-2026-04-08-001");
    expect(texts[1]).toContain("REC-2026-04-08-002");
    expect(texts.join(" ")).not.toContain("REC-2026-04-08-003");

    const unmarked: StampRecord = { ...first, mark: { color: "teal", pages: {} } };
    await expect(stampedFileBytes(unmarked, [unmarked], fontBytes)).rejects.toThrow(NO_PAGE_STAMPED_MESSAGE);
    await expect(stampDownloadBytes({ ...first, sourcePayload: {} }, fontBytes)).rejects.toThrow(NO_FILE_TO_DOWNLOAD_MESSAGE);
    const cover = new Uint8Array([1, 2, 3]);
    await expect(stampDownloadBytes({ id: "REC-2026-04-08-004", fields, pdfBytes: cover })).resolves.toBe(cover);
  });
});
