/**
 * Image sizes read from their headers before anything is decoded or embedded, so that a crafted
 * header cannot smuggle an oversized picture past the limits; and the embedding of a checked
 * picture into a PDF being built, within a time limit.
 */

import type { PDFDocument, PDFImage } from "pdf-lib";
import { DOCUMENT_IMAGE_EMBED_TIMEOUT_MS, assertImageDimensions, withWallClockBudget } from "./limits";

export type RasterFormat = "png" | "jpg" | "webp";
export interface RasterSize {
  width: number;
  height: number;
}

export const IMAGE_UNMEASURABLE_ERROR = "That photograph could not be measured safely.";
export const IMAGE_HEADER_MISMATCH_ERROR = "That image header does not match the decoded pixels.";
const IMAGE_FORGED_MESSAGE = "That image header is damaged or forged.";
const IMAGE_DECODE_TIMEOUT_MESSAGE = "Decoding that image took too long and was stopped.";
export const IMAGE_NOT_PRINTED_MESSAGE = "A photograph in that email could not be printed.";

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

const u16 = (b: Uint8Array, at: number) => ((b[at] ?? 0) << 8) | (b[at + 1] ?? 0);
const u32 = (b: Uint8Array, at: number) => (((b[at] ?? 0) << 24) | ((b[at + 1] ?? 0) << 16) | (u16(b, at + 2) & 0xffff)) >>> 0;
const le16 = (b: Uint8Array, at: number) => (b[at] ?? 0) | ((b[at + 1] ?? 0) << 8);
const le24 = (b: Uint8Array, at: number) => le16(b, at) | ((b[at + 2] ?? 0) << 16);
const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));

export function sniffRasterFormat(bytes: Uint8Array): RasterFormat | null {
  if (bytes.length >= 8 && PNG_SIGNATURE.every((v, i) => bytes[i] === v)) return "png";
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return "jpg";
  if (bytes.length >= 12 && ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") return "webp";
  return null;
}

const JPEG_FRAMES = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

export function inspectImageDimensions(bytes: Uint8Array): RasterSize | null {
  if (sniffRasterFormat(bytes) === "png") {
    if (bytes.length < 24 || u32(bytes, 8) !== 13 || ascii(bytes, 12, 4) !== "IHDR") return null;
    return { width: u32(bytes, 16), height: u32(bytes, 20) };
  }
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    let at = 2;
    for (let steps = 0; at + 9 < bytes.length && steps < 100_000; steps++) {
      if (bytes[at] !== 0xff) {
        at++;
        continue;
      }
      const marker = bytes[at + 1]!;
      if (marker === 0xd8 || marker === 0xd9 || marker === 0xff) {
        at += marker === 0xff ? 1 : 2;
        continue;
      }
      const length = u16(bytes, at + 2);
      if (length < 2 || at + 2 + length > bytes.length) return null;
      if (JPEG_FRAMES.has(marker)) return { width: u16(bytes, at + 2 + 5), height: u16(bytes, at + 2 + 3) };
      at += 2 + length;
    }
    return null;
  }
  if (bytes.length >= 30 && sniffRasterFormat(bytes) === "webp") {
    const chunk = ascii(bytes, 12, 4);
    if (chunk === "VP8X") return { width: 1 + le24(bytes, 24), height: 1 + le24(bytes, 27) };
    if (chunk === "VP8L" && bytes[20] === 0x2f) {
      const [b21, b22, b23, b24] = [bytes[21]!, bytes[22]!, bytes[23]!, bytes[24]!];
      return { width: 1 + b21 + (b22 & 63) * 256, height: 1 + (b22 >> 6) + b23 * 4 + (b24 & 15) * 1024 };
    }
    if (chunk === "VP8 " && bytes[23] === 0x9d && bytes[24] === 0x01 && bytes[25] === 0x2a) {
      return { width: le16(bytes, 26) & 0x3fff, height: le16(bytes, 28) & 0x3fff };
    }
  }
  return null;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function pngIhdrCrcIsValid(bytes: Uint8Array): boolean {
  if (sniffRasterFormat(bytes) !== "png" || bytes.length < 33 || ascii(bytes, 12, 4) !== "IHDR") return false;
  let crc = 0xffffffff;
  for (let i = 12; i < 29; i++) crc = CRC_TABLE[(crc ^ bytes[i]!) & 0xff]! ^ (crc >>> 8);
  return ((crc ^ 0xffffffff) >>> 0) === u32(bytes, 29);
}

export function measureRasterHeader(bytes: Uint8Array, format?: RasterFormat): RasterSize {
  const sniffed = sniffRasterFormat(bytes);
  const expected = format ?? (sniffed === "webp" ? null : sniffed);
  if (expected && sniffed && expected !== sniffed) throw new Error(IMAGE_UNMEASURABLE_ERROR);
  const size = inspectImageDimensions(bytes);
  if (!size) throw new Error(IMAGE_UNMEASURABLE_ERROR);
  assertImageDimensions(size.width, size.height);
  if (sniffed === "png" && !pngIhdrCrcIsValid(bytes)) throw new Error(IMAGE_FORGED_MESSAGE);
  return size;
}

export function rasterDimensionsAgree(a: RasterSize, b: RasterSize, format: RasterFormat): boolean {
  return (a.width === b.width && a.height === b.height) || (format === "jpg" && a.width === b.height && a.height === b.width);
}

/** The header check, then a decode by the platform's image decoder where there is one. */
export async function verifyRasterForEmbed(
  bytes: Uint8Array,
  format: "png" | "jpg",
  timeoutMs: number = DOCUMENT_IMAGE_EMBED_TIMEOUT_MS,
): Promise<RasterSize> {
  const header = measureRasterHeader(bytes, format);
  if (typeof createImageBitmap !== "function" || typeof Blob === "undefined") return header;
  const blob = new Blob([bytes.slice()], { type: format === "png" ? "image/png" : "image/jpeg" });
  const bitmap = await withWallClockBudget(createImageBitmap(blob), timeoutMs, () => {}, IMAGE_DECODE_TIMEOUT_MESSAGE);
  const decoded = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  assertImageDimensions(decoded.width, decoded.height);
  if (!rasterDimensionsAgree(header, decoded, format)) throw new Error(IMAGE_HEADER_MISMATCH_ERROR);
  return decoded;
}

/** Embeds a checked JPEG or PNG within the time limit; any failure is the not-printed sentence. */
export async function embedDocumentImageWithBudget(
  document: PDFDocument,
  bytes: Uint8Array,
  format: "png" | "jpg",
  timeoutMs: number,
): Promise<{ width: number; height: number; image: PDFImage }> {
  try {
    const work = async () => {
      await verifyRasterForEmbed(bytes, format, timeoutMs);
      const image = format === "png" ? await document.embedPng(bytes) : await document.embedJpg(bytes);
      return { width: image.width, height: image.height, image };
    };
    return await withWallClockBudget(work, timeoutMs, () => {}, IMAGE_NOT_PRINTED_MESSAGE);
  } catch {
    throw new Error(IMAGE_NOT_PRINTED_MESSAGE);
  }
}
