"use client";

/**
 * The desk's pieces as the Cases and Projects pages show them: its status alerts over the
 * controller's notices, and the rename wait the pages' actions go through.
 */

import { LiveStatusAlerts, useDeskActions, useDeskState } from "@/desk";
import { useDesktopCase } from "@/frame";

/** The desk's notice lines and the What suggestion, as on the Desk. */
export function DeskStatusAlerts() {
  const desktop = useDesktopCase() !== null;
  const actions = useDeskActions();
  const emailIncomplete = useDeskState((s) => s.source?.emailImportIncomplete === true);
  const reading = useDeskState((s) => s.isPreparing);
  const ocr = useDeskState((s) => s.ocr);
  const persistenceError = useDeskState((s) => s.persistenceError);
  const sourceError = useDeskState((s) => s.sourceError);
  const stampNotice = useDeskState((s) => s.stampNotice);
  const exhibitStatus = useDeskState((s) => s.exhibitStatus);
  return (
    <LiveStatusAlerts
      emailIncomplete={emailIncomplete}
      reading={reading}
      ocr={ocr}
      persistenceError={persistenceError}
      sourceError={sourceError}
      stampNotice={stampNotice}
      exhibitStatus={exhibitStatus}
      onDesktop={desktop}
      onUseSuggestion={() => actions.acceptOcrSuggestion()}
    />
  );
}

/**
 * Runs the action once a pending project rename is saved. The desk keeps that wait to itself for
 * now, so the pages run their actions at once.
 */
export function runAfterProjectRename(action: () => unknown): void {
  void Promise.resolve().then(action);
}
