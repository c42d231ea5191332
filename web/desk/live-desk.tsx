"use client";

import "./desk.css";

import { useCallback } from "react";

import { shellBridge, useCaseReadOnly, useDesktopCase } from "@/frame";

import { DeskDocuments } from "./desk-documents";
import { FileDrop, LivePageDropOverlay, LiveStatusAlerts } from "./file-drop";
import { LibraryDesk } from "./library-desk";
import { usePageBatesLabel } from "./page-bates";
import { LivePagePictures } from "./live-page-pictures";
import { PageMarkRemovals, StageMarks } from "./stage-marks";
import { useDesk, useDeskActions } from "./use-desk";

function DeskFileDrop() {
  const view = useDesk((s, d) => ({ busy: d.busy, bates: d.batesProject }));
  const actions = useDeskActions();
  return (
    <FileDrop
      compact
      disabled={view.busy}
      batesProject={view.bates}
      onFiles={(files) => void actions.importFiles(files)}
      onEmptyDrop={(message) => actions.setSourceError(message)}
    />
  );
}

function DeskStatusAlerts({ desktop }: { desktop: boolean }) {
  const view = useDesk((s) => ({
    emailIncomplete: s.source?.emailImportIncomplete === true,
    reading: s.isPreparing,
    ocr: s.ocr,
    persistenceError: s.persistenceError,
    sourceError: s.sourceError,
    stampNotice: s.stampNotice,
    exhibitStatus: s.exhibitStatus,
  }));
  const actions = useDeskActions();
  return <LiveStatusAlerts {...view} onDesktop={desktop} onUseSuggestion={() => actions.acceptOcrSuggestion()} />;
}

/** A drop anywhere on the page; a read-only case takes none. */
function PageDrop({ readOnly }: { readOnly: boolean }) {
  const over = useDesk((s) => s.pageOver);
  const actions = useDeskActions();
  return (
    <LivePageDropOverlay
      over={over && !readOnly}
      onDismiss={actions.dismissPageOver}
      onFiles={(files) => void actions.importFiles(files)}
      onEmptyDrop={(message) => actions.setSourceError(message)}
    />
  );
}

/** The Desk, the page at "/": the page drop overlay, then the library desk. */
export function LiveDesk() {
  const desktop = useDesktopCase() !== null;
  const readOnly = useCaseReadOnly();
  const readRevisionLabel = useCallback(async (caseId: string, revisionId: string, documentId: string, page: number) => {
    const labels = await shellBridge().batesLabelsForSourcePages(caseId, revisionId, documentId, page, page);
    return labels[0] ?? null;
  }, []);
  const bates = usePageBatesLabel(desktop, readRevisionLabel);
  return (
    <LivePagePictures>
      <PageDrop readOnly={readOnly} />
      <LibraryDesk
        documentList={<DeskDocuments readOnly={readOnly} />}
        fileDrop={<DeskFileDrop />}
        pageMarks={<StageMarks pageBatesLabel={bates.label} batesFromPacket={bates.fromPacket} readOnly={readOnly} />}
        statusAlerts={<DeskStatusAlerts desktop={desktop} />}
        marksStrip={<PageMarkRemovals pageBatesLabel={bates.label} presentation="strip" />}
        activeMark={<PageMarkRemovals pageBatesLabel={bates.label} presentation="active" />}
        pageBatesLabel={bates.label}
      />
    </LivePagePictures>
  );
}
