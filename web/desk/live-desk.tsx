"use client";

import "./desk.css";

import { useCallback } from "react";

import { shellBridge, useDesktopCase } from "@/frame";

import { InterimDocumentList, InterimFileDrop } from "./interim-slots";
import { LibraryDesk } from "./library-desk";
import { usePageBatesLabel } from "./page-bates";

/** The Desk, the page at "/": the page drop overlay, then the library desk. */
export function LiveDesk() {
  const desktop = useDesktopCase() !== null;
  const readRevisionLabel = useCallback(async (caseId: string, revisionId: string, documentId: string, page: number) => {
    const labels = await shellBridge().batesLabelsForSourcePages(caseId, revisionId, documentId, page, page);
    return labels[0] ?? null;
  }, []);
  const bates = usePageBatesLabel(desktop, readRevisionLabel);
  return (
    <LibraryDesk
      documentList={<InterimDocumentList />}
      fileDrop={<InterimFileDrop />}
      pageMarks={null}
      statusAlerts={null}
      marksStrip={null}
      activeMark={null}
      pageBatesLabel={bates.label}
    />
  );
}
