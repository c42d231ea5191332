"use client";

/**
 * The picture of one PDF page (`PdfPageImage`). It asks the page picture service only when it
 * comes near the screen (or at once when eager), stops waiting when it goes away, and draws a
 * stored thumbnail again when that thumbnail does not decode.
 */

import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";

import type { HeldBytes } from "@/case-store";

import { scrollingAncestor } from "./row-window";
import { fileKeyOf, isNoLongerShown, pictureFailureText, type PagePictures, type PictureResult } from "./page-pictures";

const PicturesContext = createContext<PagePictures | null>(null);

/** Hands the page's one picture service to every picture below. */
export function PagePicturesProvider({ pictures, children }: { pictures: PagePictures; children: ReactNode }) {
  return <PicturesContext.Provider value={pictures}>{children}</PicturesContext.Provider>;
}

export const NEAR_SCREEN_PIXELS = 240;

export interface PdfPageImageProps {
  bytes: HeldBytes;
  pageNumber: number;
  fileName: string;
  alt: string;
  maxEdge?: number;
  testId?: string;
  eager?: boolean;
  /** The service to use in place of the provider's (tests). */
  pictures?: PagePictures;
}

function nearScreen(element: Element): boolean {
  const box = element.getBoundingClientRect();
  if (box.width < 1 || box.height < 1) return false;
  const within = (top: number, bottom: number, left: number, right: number) =>
    box.bottom >= top - NEAR_SCREEN_PIXELS && box.top <= bottom + NEAR_SCREEN_PIXELS && box.right >= left - NEAR_SCREEN_PIXELS && box.left <= right + NEAR_SCREEN_PIXELS;
  const container = scrollingAncestor(element);
  if (container) {
    const area = container.getBoundingClientRect();
    if (within(area.top, area.bottom, area.left, area.right)) return true;
  }
  return within(0, window.innerHeight, 0, window.innerWidth);
}

/** True once the element came within 240 pixels of its scrolling area or of the window. */
function useStarted(ref: React.RefObject<HTMLElement | null>, eager: boolean): boolean {
  const [started, setStarted] = useState(eager);
  useEffect(() => {
    if (started || eager) return;
    const element = ref.current;
    if (!element) return;
    const observers: IntersectionObserver[] = [];
    const start = () => setStarted(true);
    if (typeof IntersectionObserver !== "undefined") {
      const margin = `${NEAR_SCREEN_PIXELS}px`;
      const container = scrollingAncestor(element);
      for (const root of container ? [container, null] : [null]) {
        const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && start(), { root, rootMargin: margin });
        observer.observe(element);
        observers.push(observer);
      }
    }
    // Two frames after it appears, a picture already in place starts without waiting for a scroll.
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => nearScreen(element) && start());
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      for (const observer of observers) observer.disconnect();
    };
  }, [ref, eager, started]);
  return started || eager;
}

type Shown = { kind: "loading" } | { kind: "picture"; src: string; stored: boolean } | { kind: "failed"; text: string };

export function PdfPageImage({ bytes, pageNumber, fileName, alt, maxEdge = 240, testId = "packet-page-image", eager = false, pictures }: PdfPageImageProps) {
  const fromContext = useContext(PicturesContext);
  const service = pictures ?? fromContext;
  const holder = useRef<HTMLDivElement>(null);
  const started = useStarted(holder, eager);
  const [shown, setShown] = useState<Shown>({ kind: "loading" });
  const [redraw, setRedraw] = useState(false);
  // Every snapshot hands out new handle objects for the same saved file: the file is what counts.
  const fileKey = fileKeyOf(bytes);
  const latestBytes = useRef(bytes);
  latestBytes.current = bytes;

  useEffect(() => {
    if (!started || !service) return;
    let live = true;
    let address: string | null = null;
    setShown({ kind: "loading" });
    const pending = service.request({ bytes: latestBytes.current, pageNumber, maxEdge, skipStored: redraw });
    pending.result.then(
      (result: PictureResult) => {
        if (!live) return;
        if (result.kind === "stored") {
          address = URL.createObjectURL(new Blob([result.jpeg as BlobPart], { type: "image/jpeg" }));
          setShown({ kind: "picture", src: address, stored: true });
        } else {
          setShown({ kind: "picture", src: result.png, stored: false });
        }
      },
      (error: unknown) => {
        if (live && !isNoLongerShown(error)) setShown({ kind: "failed", text: pictureFailureText(error) });
      },
    );
    return () => {
      live = false;
      pending.cancel();
      if (address) URL.revokeObjectURL(address);
    };
  }, [started, service, fileKey, pageNumber, maxEdge, redraw]);

  return (
    <div ref={holder} className="pdf-page-image relative" data-testid={testId} data-page={pageNumber}>
      {shown.kind === "failed" ? (
        <p role="status" className="pdf-page-image__problem p-2 text-sm text-destructive">{`${shown.text} ${fileName} is still in this packet.`}</p>
      ) : shown.kind === "picture" ? (
        <img
          src={shown.src}
          className="block h-auto max-w-full"
          alt={alt}
          draggable={false}
          // A stored picture that does not decode is drawn again, and the drawing replaces it.
          onError={shown.stored && !redraw ? () => setRedraw(true) : undefined}
        />
      ) : (
        <p className="pdf-page-image__loading p-2 text-sm text-ink">{`Loading page ${pageNumber}…`}</p>
      )}
    </div>
  );
}
