/** Embedding a checked picture into a PDF being built, within a time limit. */

import type { PDFDocument, PDFImage } from "pdf-lib";
import { verifyRasterForEmbed } from "./images";
import { withWallClockBudget } from "./limits";

export const IMAGE_NOT_PRINTED_MESSAGE = "A photograph in that email could not be printed.";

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
