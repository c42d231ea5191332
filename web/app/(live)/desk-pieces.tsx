"use client";

/**
 * The desk's status alerts over the controller's notices, as the Cases and Projects pages show them.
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

