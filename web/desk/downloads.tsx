"use client";

import { useState } from "react";

import { Button, downloadBytes, stampFileName } from "@/frame";
import { errorText, stampedFileBytes, type StampRecord } from "@/engine";

import { fileStampedPages } from "./helpers";
import { RECORD_DOWNLOAD_FAILED } from "./stamp-list";
import { useDesk, useDeskActions } from "./use-desk";

/** Shown for an open record, unless it has a mark and its file has no stamped page left. */
export function showsStampedFileDownload(record: { mark?: unknown } | null, pages: readonly number[]): boolean {
  return record !== null && (!record.mark || pages.length > 0);
}

export function DownloadStampedFileButton({ testId = "download-stamped-file" }: { testId?: string }) {
  const view = useDesk((s, d) => ({ record: d.openStamp, stamps: s.stamps, busy: d.busy }));
  const [problem, setProblem] = useState<string | null>(null);
  const record = view.record;
  if (!record || !showsStampedFileDownload(record, fileStampedPages(view.stamps, record))) return null;
  const download = async () => {
    setProblem(null);
    try {
      const bytes = await stampedFileBytes(record as StampRecord, view.stamps as StampRecord[]);
      downloadBytes(bytes, stampFileName(record.id), "Stamped records");
    } catch (error) {
      setProblem(errorText(error, RECORD_DOWNLOAD_FAILED));
    }
  };
  return (
    <span className="download-button">
      <Button variant="outline" disabled={view.busy} data-testid={testId} onClick={() => void download()}>
        Download stamped file
      </Button>
      {problem && (
        <span role="alert" className="desk-problem">
          {problem}
        </span>
      )}
    </span>
  );
}

export function DownloadExhibitButton() {
  const view = useDesk((s, d) => ({
    can: s.currentExhibitId !== null || d.exhibitFieldReason === null,
    building: s.isBuildingExhibit,
    busy: d.busy,
  }));
  const actions = useDeskActions();
  if (!view.can) return null;
  return (
    <Button variant="outline" disabled={view.busy || view.building} data-testid="download-exhibit" onClick={() => void actions.downloadExhibit()}>
      {view.building ? "Preparing exhibit…" : "Download exhibit"}
    </Button>
  );
}
