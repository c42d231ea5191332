"use client";

import { useEffect, useState } from "react";

import { letterboxImageCssPercent, resolvePacketPreviewSource, type LabeledPage, type Packet, type PreviewRecord, type PreviewSource } from "@/builders";
import { desktopCaseControls, readHeldBytes, type HeldBytes } from "@/case-store";

import { PdfPageImage } from "./page-picture-view";

function ImageOnLetter({ bytes, format, width, height, label }: { bytes: unknown; format: string; width: number; height: number; label: string }) {
  const [url, setUrl] = useState<string | null | "failed">(null);
  useEffect(() => {
    let current = true;
    let made: string | null = null;
    const store = desktopCaseControls();
    const read = store ? store.readHeldBytes(bytes as HeldBytes) : readHeldBytes(bytes as HeldBytes, null);
    read.then(
      (data) => {
        if (!current) return;
        made = URL.createObjectURL(new Blob([data.slice()], { type: format === "jpg" ? "image/jpeg" : `image/${format}` }));
        setUrl(made);
      },
      () => current && setUrl("failed"),
    );
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [bytes, format]);
  if (url === "failed") return <p className="desk-hint">{`${label} could not be shown.`}</p>;
  const box = letterboxImageCssPercent(width, height);
  return (
    <div className="packet-letter">
      {url && <img src={url} alt={label} style={{ left: `${box.left}%`, top: `${box.top}%`, width: `${box.width}%`, height: `${box.height}%` }} />}
    </div>
  );
}

/** The picture of one preview page: an index page from its model, a PDF page, a letterboxed image, or a sentence. */
export function PacketPreviewPicture({
  page,
  packet,
  records,
  sources,
  pages,
}: {
  page: LabeledPage;
  packet: Packet;
  records: readonly PreviewRecord[];
  sources: readonly PreviewSource[];
  pages: readonly LabeledPage[];
}) {
  const shown = resolvePacketPreviewSource(page, records, sources, packet, pages);
  if (shown.kind === "index") {
    return (
      <div className="packet-letter packet-letter--index" aria-label={`${page.label}, packet page ${page.outputIndex}`}>
        <p className="font-bold">{shown.model.heading}</p>
        {shown.model.intro.map((line) => (
          <p key={line}>{line}</p>
        ))}
        <ul className="font-mono">
          {shown.model.lines.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      </div>
    );
  }
  if (shown.kind === "pdf" && shown.bytes) {
    return <PdfPageImage bytes={shown.bytes as HeldBytes} pageNumber={shown.pageNumber} fileName={shown.fileName} alt={`${page.label}, packet page ${page.outputIndex}`} maxEdge={240} />;
  }
  if (shown.kind === "image") return <ImageOnLetter bytes={shown.bytes} format={shown.format} width={shown.width} height={shown.height} label={page.label} />;
  return <p className="desk-hint">{`${page.label} could not be shown.`}</p>;
}
