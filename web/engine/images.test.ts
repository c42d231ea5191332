import { describe, expect, it, vi } from "vitest";

import {
  convertHeicWithBudget,
  HEIC_BROWSER_ERROR,
  HEIC_DESKTOP_ERROR,
  HEIC_NO_DIMENSIONS_ERROR,
  HEIC_TIMEOUT_ERROR,
  heicFailureMessage,
  heicImageSize,
  IMAGE_DECODE_TIMEOUT_ERROR,
  IMAGE_HEADER_FORGED_ERROR,
  IMAGE_HEADER_MISMATCH_ERROR,
  IMAGE_UNMEASURABLE_ERROR,
  inspectImageDimensions,
  jpegExifOrientation,
  measureRasterHeader,
  pngIhdrCrcIsValid,
  rasterDimensionsAgree,
  sniffRasterFormat,
  verifyRasterForEmbed,
} from "./images";
import { corpusBytes, corpusFiles } from "./corpus-test-support";

const TOO_LARGE =
  "That image is too large to process safely. Use an image under 12,000 px per side and 40 megapixels.";

const bytes = (...parts: (number[] | string | Uint8Array)[]): Uint8Array => {
  const out: number[] = [];
  for (const part of parts) {
    if (typeof part === "string") out.push(...Array.from(part, (c) => c.charCodeAt(0)));
    else out.push(...part);
  }
  return Uint8Array.from(out);
};
const be16 = (n: number) => [(n >> 8) & 0xff, n & 0xff];
const be32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const le16 = (n: number) => [n & 0xff, (n >> 8) & 0xff];
const le24 = (n: number) => [n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff];

function crc32(data: Uint8Array): number {
  let crc = 0xffffffff;
  for (const byte of data) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function png(width: number, height: number, crcDelta = 0): Uint8Array {
  const chunk = bytes("IHDR", be32(width), be32(height), [8, 2, 0, 0, 0]);
  return bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), chunk, be32((crc32(chunk) + crcDelta) >>> 0));
}

const segment = (marker: number, content: Uint8Array | number[]) => bytes([0xff, marker], be16(content.length + 2), [...content]);
const frame = (marker: number, width: number, height: number) => segment(marker, [8, ...be16(height), ...be16(width), 3, 1, 0x22, 0]);

// A JPEG whose EXIF block carries its own small thumbnail before the photo's frame header.
function jpeg(width: number, height: number, orientation?: number): Uint8Array {
  const thumbnail = bytes([0xff, 0xd8], frame(0xc0, 160, 120), [0xff, 0xd9]);
  const ifd = orientation ? bytes("MM", be16(42), be32(8), be16(1), be16(274), be16(3), be32(1), be16(orientation), [0, 0], be32(0)) : bytes("MM", be16(42), be32(8), be16(0));
  return bytes(
    [0xff, 0xd8],
    segment(0xe0, bytes("JFIF", [0, 1, 1, 0, 0, 1, 0, 1, 0, 0])),
    segment(0xe1, bytes("Exif", [0, 0], ifd, thumbnail)),
    segment(0xdb, new Uint8Array(65)),
    frame(0xc2, width, height),
    segment(0xda, [1, 1, 0, 0, 63, 0]),
    new Uint8Array(16),
    [0xff, 0xd9],
  );
}

const riff = (chunk: Uint8Array) => bytes("RIFF", le16(chunk.length + 4), [0, 0], "WEBP", chunk);

function box(type: string, ...content: Uint8Array[]): Uint8Array {
  const body = bytes(...content);
  return bytes(be32(body.length + 8), type, body);
}
const ispe = (width: number, height: number) => box("ispe", bytes([0, 0, 0, 0], be32(width), be32(height)));
const heic = (...properties: Uint8Array[]) =>
  bytes(box("ftyp", bytes("heic")), box("meta", bytes([0, 0, 0, 0]), box("iprp", box("ipco", ...properties))));

describe("image headers", () => {
  it.each<[string, Uint8Array, string | null, { width: number; height: number } | null]>([
    ["png", png(640, 480), "png", { width: 640, height: 480 }],
    ["jpeg with a thumbnail in its EXIF block", jpeg(4000, 3000), "jpg", { width: 4000, height: 3000 }],
    ["webp VP8X", riff(bytes("VP8X", be32(10), [0, 0, 0, 0], le24(1919), le24(1079))), "webp", { width: 1920, height: 1080 }],
    [
      "webp VP8L",
      riff(bytes("VP8L", be32(10), [0x2f, 0x3f, 0x41, 0x2b, 0x03, 0, 0, 0, 0, 0])),
      "webp",
      { width: 1 + 0x3f + 1 * 256, height: 1 + 1 + 0x2b * 4 + 3 * 1024 },
    ],
    ["webp VP8", riff(bytes("VP8 ", be32(10), [0, 0, 0, 0x9d, 0x01, 0x2a], le16(0xc000 | 800), le16(600))), "webp", { width: 800, height: 600 }],
    ["png without IHDR first", bytes(png(1, 1).subarray(0, 12), "IDAT", new Uint8Array(20)), "png", null],
    ["jpeg cut inside a segment", jpeg(10, 10).subarray(0, 30), "jpg", null],
    ["text", bytes("just some plain text, long enough"), null, null],
  ])("%s", (_, data, format, size) => {
    expect(sniffRasterFormat(data)).toBe(format);
    expect(inspectImageDimensions(data)).toEqual(size);
  });

  it("checks the PNG header's CRC", () => {
    expect(pngIhdrCrcIsValid(png(100, 100))).toBe(true);
    expect(pngIhdrCrcIsValid(png(100, 100, 1))).toBe(false);
    expect(() => measureRasterHeader(png(100, 100, 1), "png")).toThrow(IMAGE_HEADER_FORGED_ERROR);
  });

  it.each<[string, Uint8Array, "png" | "jpg" | "webp" | null, string]>([
    ["a JPEG sent as a PNG", jpeg(100, 100), "png", IMAGE_UNMEASURABLE_ERROR],
    ["bytes without a header", bytes("not an image at all, not at all"), null, IMAGE_UNMEASURABLE_ERROR],
    ["a PNG over 40 megapixels", png(12_000, 3334), "png", TOO_LARGE],
    ["a JPEG over 12,000 px a side", jpeg(12_001, 1), "jpg", TOO_LARGE],
    ["a zero-width PNG", png(0, 10), "png", TOO_LARGE],
  ])("refuses %s before decoding", (_, data, format, message) => {
    expect(() => measureRasterHeader(data, format)).toThrow(message);
  });

  it("measures what passes", () => {
    expect(measureRasterHeader(png(12_000, 3333), "png")).toEqual({ width: 12_000, height: 3333 });
    expect(measureRasterHeader(jpeg(4000, 3000), null)).toEqual({ width: 4000, height: 3000 });
  });

  it("reads the EXIF orientation of a JPEG", () => {
    expect(jpegExifOrientation(jpeg(4000, 3000, 6))).toBe(6);
    expect(jpegExifOrientation(jpeg(4000, 3000))).toBeNull();
    expect(jpegExifOrientation(jpeg(4000, 3000, 9))).toBeNull();
    expect(jpegExifOrientation(png(1, 1))).toBeNull();
  });
});

describe("decoded size against the header", () => {
  const decoder = (width: number, height: number) => vi.fn(async () => ({ width, height }));

  it("accepts a turned JPEG and refuses a PNG that decodes to another size", async () => {
    expect(rasterDimensionsAgree({ width: 4000, height: 3000 }, { width: 3000, height: 4000 }, "jpg")).toBe(true);
    expect(rasterDimensionsAgree({ width: 4000, height: 3000 }, { width: 3000, height: 4000 }, "png")).toBe(false);
    await expect(verifyRasterForEmbed(jpeg(4000, 3000, 6), "jpg", 1000, decoder(3000, 4000))).resolves.toEqual({
      width: 3000,
      height: 4000,
    });
    await expect(verifyRasterForEmbed(png(100, 100), "png", 1000, decoder(101, 100))).rejects.toThrow(
      IMAGE_HEADER_MISMATCH_ERROR,
    );
  });

  it("never decodes a header over the limits, and stops a slow decode", async () => {
    const never = decoder(1, 1);
    await expect(verifyRasterForEmbed(png(20_000, 20_000), "png", 1000, never)).rejects.toThrow(TOO_LARGE);
    expect(never).not.toHaveBeenCalled();
    const slow = () => new Promise<{ width: number; height: number }>((ok) => setTimeout(() => ok({ width: 1, height: 1 }), 200));
    await expect(verifyRasterForEmbed(png(1, 1), "png", 20, slow)).rejects.toThrow(IMAGE_DECODE_TIMEOUT_ERROR);
  });

  it("takes the header's size where nothing can decode", async () => {
    await expect(verifyRasterForEmbed(png(7, 9), "png", 1000, null)).resolves.toEqual({ width: 7, height: 9 });
  });
});

describe("HEIC photos", () => {
  it("take the largest declared size, the first of equal areas", () => {
    expect(heicImageSize(heic(ispe(320, 240), ispe(4032, 3024), ispe(512, 512)))).toEqual({ width: 4032, height: 3024 });
    expect(heicImageSize(heic(ispe(300, 200), ispe(200, 300)))).toEqual({ width: 300, height: 200 });
    expect(heicImageSize(heic(ispe(0, 100)))).toBeNull();
    expect(heicImageSize(bytes(box("ftyp", bytes("heic"))))).toBeNull();
  });

  it("measure every corpus photo as its file name says", () => {
    const photos = corpusFiles("heic", ".heic");
    expect(photos.length).toBeGreaterThan(0);
    for (const name of photos) {
      const [, width, height] = /(\d+)x(\d+)\.heic$/.exec(name) ?? [];
      expect(heicImageSize(corpusBytes(`heic/${name}`)), name).toEqual({
        width: Number(width),
        height: Number(height),
      });
    }
  });

  it("are refused before they are sent when their size is missing or too large", async () => {
    const convert = vi.fn(async () => new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
    await expect(convertHeicWithBudget(new Blob([heic(ispe(20_000, 20_000)) as BlobPart]), convert)).rejects.toThrow(TOO_LARGE);
    await expect(convertHeicWithBudget(new Blob([heic() as BlobPart]), convert)).rejects.toThrow(HEIC_NO_DIMENSIONS_ERROR);
    expect(convert).not.toHaveBeenCalled();
    await expect(convertHeicWithBudget(new Blob([heic(ispe(1440, 960)) as BlobPart]), convert)).resolves.toEqual(
      new Uint8Array([0xff, 0xd8, 0xff, 0xd9]),
    );
  });

  it.each<[unknown, boolean, string]>([
    [new Error(HEIC_TIMEOUT_ERROR), true, HEIC_TIMEOUT_ERROR],
    [new Error(HEIC_BROWSER_ERROR), true, HEIC_BROWSER_ERROR],
    [new Error(TOO_LARGE), false, TOO_LARGE],
    [new Error("Tessivane could not reach its case storage."), true, HEIC_DESKTOP_ERROR],
    [new Error("decoder exploded"), false, HEIC_BROWSER_ERROR],
    [undefined, true, HEIC_DESKTOP_ERROR],
  ])("word a failure %#", (error, onDesktop, message) => {
    expect(heicFailureMessage(error, onDesktop)).toBe(message);
  });
});
