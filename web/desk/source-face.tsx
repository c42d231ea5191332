"use client";

import "./desk.css";

import { useEffect, useRef, useState } from "react";

import { desktopCaseControls, readHeldBytes, type HeldBytes } from "@/case-store";

import {
  COMPACT_EDGE,
  STAGE_EDGE,
  faceForm,
  faceLoadingText,
  faceNoPreviewText,
  facePage,
  faceUnreadableText,
  fittedSize,
  loadFaceImage,
  type FaceForm,
} from "./source-face-model";
import { PdfPageImage } from "./page-picture-view";

const readHeld = (bytes: HeldBytes) => {
  const store = desktopCaseControls();
  return store ? store.readHeldBytes(bytes) : readHeldBytes(bytes, null);
};

async function shrink(blob: Blob, size: { width: number; height: number }): Promise<Blob> {
  const bitmap = await createImageBitmap(blob, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: "medium" });
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("shrink"))), "image/jpeg", 0.85));
}

/** True once the element has come near the view (at once where the browser cannot tell). */
function useNearView(ref: React.RefObject<HTMLElement | null>, lazy: boolean): boolean {
  const [near, setNear] = useState(!lazy);
  useEffect(() => {
    if (near || !ref.current) return;
    if (typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setNear(true);
    }, { rootMargin: "200px" });
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [near, ref]);
  return near;
}

function ImageFace({ form, compact, eager, testId }: { form: Extract<FaceForm, { kind: "image" }>; compact: boolean; eager: boolean; testId: string }) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNearView(box, compact && !eager);
  const [shown, setShown] = useState<{ url: string } | "loading" | "failed">("loading");
  useEffect(() => {
    if (!near) return;
    let current = true;
    let made: string | null = null;
    setShown("loading");
    loadFaceImage(form, compact, {
      read: readHeld,
      objectUrl: (blob) => (made = URL.createObjectURL(blob)),
      shrink: typeof createImageBitmap === "function" ? shrink : undefined,
    }).then(
      (url) => {
        if (current) setShown({ url });
        else if (made) URL.revokeObjectURL(made);
      },
      () => current && setShown("failed"),
    );
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [near, form.bytes, form.previewUrl, form.format, form.fileName, form.width, form.height, compact]);
  const size = fittedSize(form.width, form.height, compact ? COMPACT_EDGE : STAGE_EDGE);
  return (
    <div ref={box} className="source-face source-face--image" data-testid={testId} data-compact={compact || undefined}>
      {typeof shown === "object" ? (
        <img src={shown.url} alt={`${form.fileName}, full image`} width={size.width} height={size.height} loading={eager ? "eager" : "lazy"} />
      ) : shown === "failed" ? (
        <p role="status" className="desk-problem">
          {faceUnreadableText(form.fileName)}
        </p>
      ) : (
        <p role="status" className="desk-hint">
          {faceLoadingText(form.fileName)}
        </p>
      )}
    </div>
  );
}

export interface LiveSourceFaceProps {
  source: Parameters<typeof faceForm>[0];
  pageNumber: number;
  compact?: boolean;
  eager?: boolean;
  testId?: string;
}

export function LiveSourceFace({ source, pageNumber, compact = false, eager = false, testId }: LiveSourceFaceProps) {
  const form = faceForm(source);
  const id = testId ?? (compact ? "live-document-thumb" : "live-document-page");
  if (form.kind === "pdf") {
    const page = facePage(pageNumber, form.pageCount);
    return <PdfPageImage bytes={form.bytes} pageNumber={page} fileName={form.fileName} alt={`${form.fileName}, page ${page}`} maxEdge={compact ? COMPACT_EDGE : STAGE_EDGE} testId={id} eager={eager} />;
  }
  if (form.kind === "image") return <ImageFace form={form} compact={compact} eager={eager} testId={id} />;
  return (
    <p className="desk-hint" data-testid={id}>
      {faceNoPreviewText(form.fileName)}
    </p>
  );
}
