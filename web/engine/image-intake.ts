/**
 * A photo or image brought into a case: its size read from the header and checked before any
 * pixel is decoded, HEIC converted to JPEG first, the decoded size held to the header (EXIF turns
 * allowed), and the picture re-encoded as JPEG or PNG at most 2,400 pixels on its longer side.
 * Decoding and encoding are the web view's; Node tests hand in a codec of their own, and the HEIC
 * converter is handed in by the caller (the shell on the desktop).
 */

import { assertImageDimensions } from "./limits";
import {
  IMAGE_HEADER_MISMATCH_ERROR,
  IMAGE_UNMEASURABLE_ERROR,
  convertHeicWithBudget,
  heicFailureMessage,
  inspectImageDimensions,
  jpegExifOrientation,
  rasterDimensionsAgree,
  type ImageMeasurement,
} from "./images";

export const IMAGE_NOT_READ_ERROR = "Could not read that image.";
const MAX_PRINTABLE_EDGE = 2400;
const EXPORT_QUALITY = 0.92;

/** A decoded picture, ready to be drawn at a size of the caller's choosing. */
export interface DecodedImage extends ImageMeasurement {
  /** The picture drawn at width by height and exported as JPEG or PNG; null when that failed. */
  encode(width: number, height: number, format: "jpg" | "png", quality: number): Promise<Uint8Array | null>;
}

/** How pictures are decoded and re-encoded; `decode` fails when the bytes are no picture. */
export interface ImageCodec {
  decode(bytes: Uint8Array, type: string): Promise<DecodedImage>;
  /** An address that shows the bytes at once (an object address in the page), or null. */
  previewUrl(bytes: Uint8Array, type: string): string | null;
  revokePreviewUrl(url: string): void;
}

export interface PreparedImage {
  bytes: Uint8Array;
  format: "jpg" | "png";
  width: number;
  height: number;
  previewUrl: string | null;
}

export interface ImageIntakeOptions {
  heic: boolean;
  jpegByName: boolean;
  convertHeic?: (bytes: Uint8Array) => Promise<Uint8Array>;
  onDesktop: boolean;
  codec?: ImageCodec;
}

function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(IMAGE_NOT_READ_ERROR));
    image.src = url;
  });
}

/** The web view's codec: an image element decodes, a canvas re-encodes. */
export function webViewImageCodec(): ImageCodec {
  return {
    previewUrl: (bytes, type) => URL.createObjectURL(new Blob([bytes as BlobPart], { type })),
    revokePreviewUrl: (url) => URL.revokeObjectURL(url),
    async decode(bytes, type) {
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
      try {
        const image = await loadImageElement(url);
        return {
          width: image.naturalWidth,
          height: image.naturalHeight,
          encode: async (width, height, format, quality) => {
            const canvas = document.createElement("canvas");
            canvas.width = width;
            canvas.height = height;
            const context = canvas.getContext("2d");
            if (!context) return null;
            context.drawImage(image, 0, 0, width, height);
            const blob = await new Promise<Blob | null>((done) =>
              canvas.toBlob(done, format === "jpg" ? "image/jpeg" : "image/png", quality),
            );
            return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
          },
        };
      } finally {
        URL.revokeObjectURL(url);
      }
    },
  };
}

function measuredHeader(bytes: Uint8Array): ImageMeasurement {
  const measured = inspectImageDimensions(bytes);
  if (!measured) throw new Error(IMAGE_UNMEASURABLE_ERROR);
  assertImageDimensions(measured.width, measured.height);
  return measured;
}

/** The image step of intake: the re-encoded picture, its size and a preview address. */
export async function prepareImage(bytes: Uint8Array, type: string, options: ImageIntakeOptions): Promise<PreparedImage> {
  let picture = bytes;
  let pictureType = type;
  if (options.heic) {
    try {
      const convert = options.convertHeic ?? (() => Promise.reject(new Error("no HEIC converter")));
      picture = await convertHeicWithBudget(new Blob([bytes as BlobPart]), convert);
      pictureType = "image/jpeg";
    } catch (error) {
      throw new Error(heicFailureMessage(error, options.onDesktop));
    }
  } else {
    measuredHeader(bytes);
  }
  const header = measuredHeader(picture);
  const format = options.heic || options.jpegByName ? "jpg" : "png";
  const codec = options.codec ?? webViewImageCodec();
  const previewUrl = codec.previewUrl(picture, pictureType);
  try {
    const decoded = await codec.decode(picture, pictureType).catch(() => {
      throw new Error(IMAGE_NOT_READ_ERROR);
    });
    assertImageDimensions(decoded.width, decoded.height);
    if (format === "jpg") {
      const orientation = jpegExifOrientation(picture);
      const turned = orientation !== null && orientation >= 5;
      const declared = turned ? { width: header.height, height: header.width } : header;
      if (!rasterDimensionsAgree(declared, decoded, "jpg")) throw new Error(IMAGE_HEADER_MISMATCH_ERROR);
    } else if (!rasterDimensionsAgree(header, decoded, "png")) {
      throw new Error(IMAGE_HEADER_MISMATCH_ERROR);
    }
    const scale = Math.min(1, MAX_PRINTABLE_EDGE / Math.max(decoded.width, decoded.height));
    const width = Math.max(1, Math.round(decoded.width * scale));
    const height = Math.max(1, Math.round(decoded.height * scale));
    const encoded = await decoded.encode(width, height, format, EXPORT_QUALITY).catch(() => null);
    if (!encoded) throw new Error(IMAGE_NOT_READ_ERROR);
    return { bytes: encoded, format, width, height, previewUrl };
  } catch (error) {
    if (previewUrl) codec.revokePreviewUrl(previewUrl);
    throw error;
  }
}
