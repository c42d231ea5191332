/**
 * What a source face draws: the printable form of a project document or a prepared source, the
 * page it shows, the picture's size and its words. A face that cannot read its image says so
 * instead of loading for ever.
 */

import type { HeldBytes } from "@/case-store";

export const COMPACT_EDGE = 140;
export const STAGE_EDGE = 900;

export type FaceForm =
  | { kind: "pdf"; bytes: HeldBytes; pageCount: number; fileName: string }
  | { kind: "image"; bytes: HeldBytes | null; format: "jpg" | "png"; width: number; height: number; previewUrl: string | null; fileName: string }
  | { kind: "none"; fileName: string };

interface Printable {
  kind?: string;
  fileName?: string;
  pdf?: { bytes?: unknown; pageCount?: number } | null;
  image?: { bytes?: unknown; format?: string; width?: number; height?: number; previewUrl?: string | null } | null;
}

/** A project document's printable copy, else a prepared source's own PDF or image, else none. */
export function faceForm(source: { fileName?: string; printable?: Printable | null; kind?: string; pdf?: Printable["pdf"]; image?: Printable["image"] }): FaceForm {
  const printable: Printable = source.printable ?? source;
  const fileName = source.fileName ?? printable.fileName ?? "";
  if (printable.pdf?.bytes) {
    return { kind: "pdf", bytes: printable.pdf.bytes as HeldBytes, pageCount: Math.max(1, printable.pdf.pageCount ?? 1), fileName };
  }
  const image = printable.image;
  if (image && (image.bytes || image.previewUrl)) {
    return {
      kind: "image",
      bytes: (image.bytes as HeldBytes | undefined) ?? null,
      format: image.format === "jpg" ? "jpg" : "png",
      width: image.width ?? 0,
      height: image.height ?? 0,
      previewUrl: image.previewUrl ?? null,
      fileName,
    };
  }
  return { kind: "none", fileName };
}

export function facePage(pageNumber: number, pageCount: number): number {
  if (!Number.isFinite(pageNumber)) return 1;
  return Math.min(Math.max(1, Math.floor(pageNumber)), Math.max(1, pageCount));
}

/** The size a picture is drawn at: its longest edge at most `edge`, never larger than it is. */
export function fittedSize(width: number, height: number, edge: number): { width: number; height: number } {
  if (!(width > 0 && height > 0)) return { width: edge, height: edge };
  const scale = Math.min(1, edge / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export const faceMimeType = (format: "jpg" | "png") => (format === "jpg" ? "image/jpeg" : "image/png");
export const faceLoadingText = (fileName: string) => `Loading ${fileName}…`;
export const faceUnreadableText = (fileName: string) => `${fileName} could not be shown.`;
export const faceNoPreviewText = (fileName: string) => `No preview is available for ${fileName}.`;

export type FaceImageState = { state: "waiting" } | { state: "loading" } | { state: "ready"; url: string } | { state: "failed" };

/**
 * Reads and prepares one image face. Compact faces draw a small copy (their longest edge at most
 * 140 pixels), so a long list holds small pictures, not every photo at full size.
 */
export async function loadFaceImage(
  form: Extract<FaceForm, { kind: "image" }>,
  compact: boolean,
  deps: {
    read(bytes: HeldBytes): Promise<Uint8Array>;
    objectUrl(blob: Blob): string;
    shrink?(blob: Blob, size: { width: number; height: number }): Promise<Blob>;
  },
): Promise<string> {
  if (!form.bytes) {
    if (form.previewUrl) return form.previewUrl;
    throw new Error(faceUnreadableText(form.fileName));
  }
  const bytes = await deps.read(form.bytes);
  let blob = new Blob([bytes.slice()], { type: faceMimeType(form.format) });
  if (compact && deps.shrink && Math.max(form.width, form.height) > COMPACT_EDGE) {
    blob = await deps.shrink(blob, fittedSize(form.width, form.height, COMPACT_EDGE));
  }
  return deps.objectUrl(blob);
}
