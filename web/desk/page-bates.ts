"use client";

/**
 * The Bates label of the page on the stage: the packet's label of that document page, else, for a
 * hearing set taking pages from a chosen production revision, that revision's label (read from the
 * shell, and dropped when the page changed meanwhile).
 */

import { useEffect, useMemo, useState } from "react";

import { latestRevisionOf } from "./packet-panel-model";
import { batesLabelForSourcePage } from "./helpers";
import { useDesk } from "./use-desk";

export function usePageBatesLabel(
  desktop: boolean,
  readRevisionLabel: (caseId: string, revisionId: string, documentId: string, page: number) => Promise<string | null>,
): { label: string | null; fromPacket: boolean } {
  const view = useDesk((s, d) => ({
    packet: s.packet,
    stamps: s.stamps,
    sources: s.sources,
    sourceId: s.currentSourceId,
    page: d.currentPageClamped,
    projectId: s.project.id,
    projectType: s.project.type,
    caseId: s.project.caseId,
    folders: s.documentFolders,
    ledger: s.batesLedger,
    revisions: s.productionRevisions,
    ranges: s.caseBatesRanges,
    reprint: s.reprintChoice,
    continuation: s.batesContinuation,
    production: s.project.type === "exhibit-set" && s.exhibitSourceMode === "production" ? s.exhibitProductionRevisionId : "",
  }));
  const packetLabel = useMemo(
    () =>
      batesLabelForSourcePage(view.packet, view.stamps as never, view.sources as never, view.sourceId, view.page, {
        projectId: view.projectId,
        projectType: view.projectType,
        documentFolders: view.folders as never,
        ledger: view.ledger,
        latestRevision: latestRevisionOf(view.revisions),
        caseBatesRanges: view.ranges as never,
        reprintChoice: view.reprint,
        continuation: view.continuation,
        desktop,
      }),
    [view.packet, view.stamps, view.sources, view.sourceId, view.page, view.projectId, view.projectType, view.folders, view.ledger, view.revisions, view.ranges, view.reprint, view.continuation, desktop],
  );
  const [revisionLabel, setRevisionLabel] = useState<{ key: string; label: string | null } | null>(null);
  const key = `${view.production}\u0000${view.sourceId}\u0000${view.page}`;
  useEffect(() => {
    if (packetLabel || !view.production || !view.sourceId) return;
    let current = true;
    readRevisionLabel(view.caseId, view.production, view.sourceId, view.page).then(
      (label) => current && setRevisionLabel({ key, label }),
      () => current && setRevisionLabel({ key, label: null }),
    );
    return () => {
      current = false;
    };
  }, [packetLabel, view.production, view.sourceId, view.page, view.caseId, key, readRevisionLabel]);
  if (packetLabel) return { label: packetLabel, fromPacket: true };
  return { label: revisionLabel?.key === key ? revisionLabel.label : null, fromPacket: false };
}
