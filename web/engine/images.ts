/**
 * Images measured from their headers and checked against the limits before any pixel is decoded,
 * and the decoded size held to what the header said, so a crafted header cannot smuggle an
 * oversized or different picture past the checks. HEIC photos are measured from their "ispe"
 * boxes and converted by the shell. Pure functions over bytes; decoding and conversion are handed
 * in by the caller.
 */
import { errorText } from "./guards";
import {
  assertImageDimensions,
  DOCUMENT_IMAGE_EMBED_TIMEOUT_MS,
  HEIC_CONVERSION_TIMEOUT_MS,
  withWallClockBudget,
} from "./limits";

export type RasterFormat = "png" | "jpg" | "webp";
export interface ImageMeasurement {
  width: number;
  height: number;
}

export const IMAGE_UNMEASURABLE_ERROR = "That photograph could not be measured safely.";
export const IMAGE_HEADER_MISMATCH_ERROR = "That image header does not match the decoded pixels.";
export const IMAGE_HEADER_FORGED_ERROR = "That image header is damaged or forged.";
export const IMAGE_DECODE_TIMEOUT_ERROR = "Decoding that image took too long and was stopped.";

export const HEIC_TIMEOUT_ERROR =
  "HEIC conversion took too long and was stopped. Save the photo as JPG or PNG and try again.";
export const HEIC_NO_DIMENSIONS_ERROR =
  "This HEIC file does not expose safe image dimensions. Save it as JPG or PNG and try again.";
export const HEIC_DESKTOP_ERROR =
  "This HEIC photo could not be converted. Save it as JPG or PNG and try again.";
export const HEIC_BROWSER_ERROR =
  "This HEIC file could not be converted in this browser. Save it as JPG or PNG and try again.";

/** The page waits a little longer than the shell's own limit, so the shell's sentence wins. */
export const HEIC_PAGE_WAIT_MS = HEIC_CONVERSION_TIMEOUT_MS + 3000;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

const u8 = (b: Uint8Array, i: number): number => b[i] ?? 0;
const be16 = (b: Uint8Array, i: number): number => (u8(b, i) << 8) | u8(b, i + 1);
const be32 = (b: Uint8Array, i: number): number =>
  u8(b, i) * 0x1000000 + ((u8(b, i + 1) << 16) | (u8(b, i + 2) << 8) | u8(b, i + 3));
const le16 = (b: Uint8Array, i: number): number => u8(b, i) | (u8(b, i + 1) << 8);
const le24 = (b: Uint8Array, i: number): number => le16(b, i) | (u8(b, i + 2) << 16);
const ascii = (b: Uint8Array, i: number, length: number): string =>
  String.fromCharCode(...b.subarray(i, i + length));

function hasPngSignature(bytes: Uint8Array): boolean {
  return bytes.length >= 8 && PNG_SIGNATURE.every((value, i) => bytes[i] === value);
}

function hasIhdrFirst(bytes: Uint8Array): boolean {
  return be32(bytes, 8) === 13 && ascii(bytes, 12, 4) === "IHDR";
}

export function sniffRasterFormat(bytes: Uint8Array): RasterFormat | null {
  if (hasPngSignature(bytes)) return "png";
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8) return "jpg";
  if (bytes.length >= 12 && ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") {
    return "webp";
  }
  return null;
}

function pngDimensions(bytes: Uint8Array): ImageMeasurement | null {
  if (!hasPngSignature(bytes) || bytes.length < 24 || !hasIhdrFirst(bytes)) return null;
  return { width: be32(bytes, 16), height: be32(bytes, 20) };
}

function isJpegFrameMarker(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

// The first frame header's size: segments before it (an EXIF block with its own thumbnail among
// them) are skipped whole by their length, so a thumbnail never answers for the photo.
function jpegDimensions(bytes: Uint8Array): ImageMeasurement | null {
  if (bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let position = 2;
  for (let steps = 0; position + 9 < bytes.length && steps < 100_000; steps++) {
    if (bytes[position] !== 0xff) {
      position += 1;
      continue;
    }
    const marker = u8(bytes, position + 1);
    if (marker === 0xd8 || marker === 0xd9) {
      position += 2;
      continue;
    }
    const length = be16(bytes, position + 2);
    if (length < 2 || position + 2 + length > bytes.length) return null;
    if (isJpegFrameMarker(marker)) {
      return { width: be16(bytes, position + 7), height: be16(bytes, position + 5) };
    }
    position += 2 + length;
  }
  return null;
}

function webpDimensions(bytes: Uint8Array): ImageMeasurement | null {
  if (bytes.length < 30 || ascii(bytes, 0, 4) !== "RIFF" || ascii(bytes, 8, 4) !== "WEBP") {
    return null;
  }
  const chunk = ascii(bytes, 12, 4);
  if (chunk === "VP8X") return { width: 1 + le24(bytes, 24), height: 1 + le24(bytes, 27) };
  if (chunk === "VP8L" && bytes[20] === 0x2f) {
    const b21 = u8(bytes, 21);
    const b22 = u8(bytes, 22);
    const b23 = u8(bytes, 23);
    const b24 = u8(bytes, 24);
    return {
      width: 1 + b21 + (b22 & 63) * 256,
      height: 1 + (b22 >> 6) + b23 * 4 + (b24 & 15) * 1024,
    };
  }
  if (chunk === "VP8 " && bytes[23] === 0x9d && bytes[24] === 0x01 && bytes[25] === 0x2a) {
    return { width: le16(bytes, 26) & 0x3fff, height: le16(bytes, 28) & 0x3fff };
  }
  return null;
}

/** The size a PNG, JPEG or WebP header declares, or null when none can be read. */
export function inspectImageDimensions(bytes: Uint8Array): ImageMeasurement | null {
  return pngDimensions(bytes) ?? jpegDimensions(bytes) ?? webpDimensions(bytes);
}

let crcTable: Uint32Array | null = null;
function crc32(bytes: Uint8Array): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (const byte of bytes) crc = (crcTable[(crc ^ byte) & 0xff] ?? 0) ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** Whether the PNG's IHDR chunk carries the CRC of its type and data. */
export function pngIhdrCrcIsValid(bytes: Uint8Array): boolean {
  if (!hasPngSignature(bytes) || bytes.length < 33 || !hasIhdrFirst(bytes)) return false;
  return crc32(bytes.subarray(12, 29)) === be32(bytes, 29);
}

export async function readRasterDimensions(file: Blob): Promise<ImageMeasurement | null> {
  return inspectImageDimensions(new Uint8Array(await file.arrayBuffer()));
}

/**
 * The header's size, checked: the bytes must be of the expected format when both are known, the
 * header measurable and within the limits, and a PNG's IHDR intact.
 */
export function measureRasterHeader(bytes: Uint8Array, format?: RasterFormat | null): ImageMeasurement {
  const sniffed = sniffRasterFormat(bytes);
  const expected = format ?? (sniffed === "webp" ? null : sniffed);
  if (expected && sniffed && expected !== sniffed) throw new Error(IMAGE_UNMEASURABLE_ERROR);
  const measured = inspectImageDimensions(bytes);
  if (!measured) throw new Error(IMAGE_UNMEASURABLE_ERROR);
  assertImageDimensions(measured.width, measured.height);
  if (sniffed === "png" && !pngIhdrCrcIsValid(bytes)) throw new Error(IMAGE_HEADER_FORGED_ERROR);
  return measured;
}

/** Equal sizes, or for a JPEG the same size turned a quarter (its EXIF orientation). */
export function rasterDimensionsAgree(
  a: ImageMeasurement,
  b: ImageMeasurement,
  format: RasterFormat | null | undefined,
): boolean {
  if (a.width === b.width && a.height === b.height) return true;
  return format === "jpg" && a.width === b.height && a.height === b.width;
}

/** Decodes bytes of a MIME type far enough to know the decoded size; may be absent. */
export type RasterDecoder = (bytes: Uint8Array, type: string) => Promise<ImageMeasurement>;

function webViewDecoder(): RasterDecoder | null {
  if (typeof createImageBitmap !== "function") return null;
  return async (bytes, type) => {
    const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  };
}

/**
 * The header checked, then the pixels decoded within the time limit, and the decoded size held to
 * the limits and to the header. Without a decoder (a worker without image decoding) the header's
 * size stands.
 */
export async function verifyRasterForEmbed(
  bytes: Uint8Array,
  format: RasterFormat | null,
  timeoutMs: number = DOCUMENT_IMAGE_EMBED_TIMEOUT_MS,
  decode: RasterDecoder | null = webViewDecoder(),
): Promise<ImageMeasurement> {
  const header = measureRasterHeader(bytes, format);
  if (!decode) return header;
  const type = (format ?? sniffRasterFormat(bytes)) === "png" ? "image/png" : "image/jpeg";
  const decoded = await withWallClockBudget(
    () => decode(bytes, type),
    timeoutMs,
    () => {},
    IMAGE_DECODE_TIMEOUT_ERROR,
  );
  assertImageDimensions(decoded.width, decoded.height);
  if (!rasterDimensionsAgree(header, decoded, format)) throw new Error(IMAGE_HEADER_MISMATCH_ERROR);
  return decoded;
}

/**
 * The EXIF orientation (1 to 8) of a JPEG, read from its first 64 KiB, or null. Orientations 5 to
 * 8 turn the picture a quarter, so the header's width and height trade places.
 */
export function jpegExifOrientation(bytes: Uint8Array): number | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  const limit = Math.min(bytes.length, 65_536);
  let position = 2;
  while (position + 4 <= limit) {
    if (bytes[position] !== 0xff) return null;
    const marker = u8(bytes, position + 1);
    if (marker === 0xd8 || marker === 0xd9) {
      position += 2;
      continue;
    }
    const length = be16(bytes, position + 2);
    if (length < 2 || position + 2 + length > limit) return null;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8) return null;
    if (marker === 0xe1) {
      const found = exifOrientation(bytes.subarray(position + 4, position + 2 + length));
      if (found !== null) return found;
    }
    position += 2 + length;
  }
  return null;
}

function exifOrientation(segment: Uint8Array): number | null {
  if (segment.length < 14 || ascii(segment, 0, 4) !== "Exif" || segment[4] !== 0 || segment[5] !== 0) {
    return null;
  }
  const tiff = segment.subarray(6);
  const order = ascii(tiff, 0, 2);
  if (order !== "II" && order !== "MM") return null;
  const little = order === "II";
  const read16 = (i: number) => (little ? le16(tiff, i) : be16(tiff, i));
  const read32 = (i: number) => (little ? le16(tiff, i) + le16(tiff, i + 2) * 0x10000 : be32(tiff, i));
  if (read16(2) !== 42) return null;
  const directory = read32(4);
  if (directory < 8 || directory + 2 > tiff.length) return null;
  const entries = read16(directory);
  if (entries < 1 || entries > 64) return null;
  for (let i = 0; i < entries; i++) {
    const entry = directory + 2 + i * 12;
    if (entry + 12 > tiff.length) return null;
    if (read16(entry) !== 274) continue;
    const value = read16(entry + 8);
    const fits = read16(entry + 2) === 3 && read32(entry + 4) === 1 && value >= 1 && value <= 8;
    return fits ? value : null;
  }
  return null;
}

// --- HEIC ------------------------------------------------------------------------------------

const MAX_HEIC_BOXES = 4096;
const MAX_HEIC_DEPTH = 8;

/**
 * The photo's size from its ISO media boxes: every "ispe" under meta / iprp / ipco is a candidate
 * (tiles, thumbnails and auxiliary images have their own) and the largest area wins, the first of
 * equal areas kept. Null when the file declares none.
 */
export function heicImageSize(bytes: Uint8Array): ImageMeasurement | null {
  let visited = 0;
  let best: ImageMeasurement | null = null;
  const walk = (begin: number, end: number, depth: number): void => {
    let at = begin;
    while (at + 8 <= end && visited < MAX_HEIC_BOXES) {
      visited++;
      let size = be32(bytes, at);
      const type = ascii(bytes, at + 4, 4);
      let header = 8;
      if (size === 1) {
        if (at + 16 > end) return;
        size = be32(bytes, at + 8) * 0x100000000 + be32(bytes, at + 12);
        if (size > Number.MAX_SAFE_INTEGER) return;
        header = 16;
      } else if (size === 0) {
        size = end - at;
      }
      if (size < header || at + size > end) return;
      const content = at + header;
      const boxEnd = at + size;
      if (depth < MAX_HEIC_DEPTH) {
        if (type === "meta") {
          if (content + 4 <= boxEnd) walk(content + 4, boxEnd, depth + 1);
        } else if (type === "iprp" || type === "ipco") {
          walk(content, boxEnd, depth + 1);
        }
      }
      if (type === "ispe" && boxEnd - content >= 12) {
        const width = be32(bytes, content + 4);
        const height = be32(bytes, content + 8);
        if (width >= 1 && height >= 1 && (!best || width * height > best.width * best.height)) {
          best = { width, height };
        }
      }
      at = boxEnd;
    }
  };
  walk(0, bytes.length, 1);
  return best;
}

/** The HEIC photo's declared size, refused when missing or over the limits. */
export function measureHeic(bytes: Uint8Array): ImageMeasurement {
  const size = heicImageSize(bytes);
  if (!size) throw new Error(HEIC_NO_DIMENSIONS_ERROR);
  assertImageDimensions(size.width, size.height);
  return size;
}

const HEIC_MESSAGES = new Set([
  HEIC_TIMEOUT_ERROR,
  HEIC_NO_DIMENSIONS_ERROR,
  HEIC_DESKTOP_ERROR,
  HEIC_BROWSER_ERROR,
]);

/** The sentence a failed HEIC conversion shows: its own when it is one of ours, else the general one. */
export function heicFailureMessage(error: unknown, onDesktop: boolean): string {
  const message = errorText(error);
  if (HEIC_MESSAGES.has(message) || message.includes("image is too large")) return message;
  return onDesktop ? HEIC_DESKTOP_ERROR : HEIC_BROWSER_ERROR;
}

/**
 * A HEIC photo measured and checked, then converted to JPEG by `convert` (the shell's
 * tvn_convert_heic on the desktop) within the page's wait. Nothing is sent when the size is
 * missing or over the limits.
 */
export async function convertHeicWithBudget(
  file: Blob,
  convert: (bytes: Uint8Array) => Promise<Uint8Array>,
): Promise<Uint8Array> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  measureHeic(bytes);
  return withWallClockBudget(() => convert(bytes), HEIC_PAGE_WAIT_MS, () => {}, HEIC_TIMEOUT_ERROR);
}
