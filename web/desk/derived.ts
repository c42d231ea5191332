/**
 * Members of the desk computed from its state. Each state object is derived once (the result is
 * kept beside it), and the Apply key reads only small values of each document (id, page count,
 * whether it has a printable copy), never the copy itself.
 */

import { exhibitLabelForDownload, exhibitReadyReason, packetWorkMode } from "@/builders";
import { nextRecordId, stampReadyReason } from "@/engine";
import { documentTree, type StoredDocumentFolders } from "@/projects";
import type { DeskStamp } from "./deps";
import { deskRangeError, deskRangeValues, oskavelMatchesDesk } from "./helpers";
import type { DeskState } from "./state";

export interface DeskDerived {
  busy: boolean;
  mintedPreviewId: string;
  recordReadyReason: string | null;
  batesProject: boolean;
  livePageCount: number;
  exhibitRange: { start: number; end: number; total: number };
  exhibitRangeError: string | null;
  rangeError: string | null;
  hasExhibitSource: boolean;
  exhibitFieldReason: string | null;
  openStamp: DeskStamp | null;
  recordCurrent: boolean;
  recordApplied: boolean;
  batesApplied: boolean;
  exhibitApplied: boolean;
  deskApplyRefusal: string | null;
  deskWorkResult: string | null;
  currentPageClamped: number;
  documentTree: ReturnType<typeof documentTree>;
  canExportHearingSet: boolean;
  canExportAllExhibits: boolean;
  canDownloadExhibit: boolean;
  shownProductionName: string | null;
}

export interface DeriveContext {
  sequenceFloor: number;
  desktop: boolean;
}

/** The key of the desk inputs an Apply message belongs to; it changes whenever one of them does. */
export function deskApplyKey(state: DeskState): string {
  const { packet, exhibitDraft: draft } = state;
  return JSON.stringify([
    state.selectedTool,
    state.currentSourceId,
    state.pageStart,
    state.pageEnd,
    state.exhibitPageStart,
    state.exhibitPageEnd,
    state.sources.map((source) => [source.id, source.pageCount, source.printable != null]),
    packet.items,
    packet.bates ?? null,
    packet.splitMode ?? null,
    packet.maxPartBytes ?? null,
    packet.productionOrder ?? null,
    packet.numberGeneratedPages ?? null,
    packet.batesStartOver ?? null,
    state.batesContinuation,
    state.reprintChoice,
    draft.designation,
    draft.description ?? "",
    draft.party,
    draft.caseName,
    draft.caseNumber,
    state.exhibitSourceMode,
    state.exhibitProductionProjectId,
    state.exhibitProductionRevisionId,
    state.exhibitRangeMode,
    state.exhibitBatesStart,
    state.exhibitBatesEnd,
  ]);
}

const cache = new WeakMap<DeskState, { context: DeriveContext; derived: DeskDerived }>();
const keyCache = new WeakMap<DeskState, string>();

export function applyKeyOf(state: DeskState): string {
  let key = keyCache.get(state);
  if (key === undefined) {
    key = deskApplyKey(state);
    keyCache.set(state, key);
  }
  return key;
}

export function deriveDesk(state: DeskState, context: DeriveContext): DeskDerived {
  const hit = cache.get(state);
  if (hit && hit.context.sequenceFloor === context.sequenceFloor && hit.context.desktop === context.desktop) return hit.derived;
  const derived = computeDerived(state, context);
  cache.set(state, { context, derived });
  return derived;
}

function computeDerived(state: DeskState, context: DeriveContext): DeskDerived {
  const source = state.source;
  const documentOf = (id: string | null) =>
    id ? (state.sources.find((s) => s.id === id) ?? state.caseSources.find((s) => s.id === id) ?? null) : null;
  const currentDocument = documentOf(state.currentSourceId);
  const sourcePages = source?.kind === "pdf" ? (source.pdf?.pageCount ?? 0) : source ? 1 : 0;
  const livePageCount = Math.max(1, sourcePages || currentDocument?.pageCount || 1);
  const busy = state.isPreparing || state.isStamping || state.isDeleting || state.isBuildingExhibit || state.isExportingHearingSet;

  let recordReadyReason: string | null = null;
  if (!state.visitReady) recordReadyReason = "Loading this visit before assigning the next ID.";
  else if (!source) recordReadyReason = "Drop a photo, PDF, or document first.";
  else if (!state.recordPageStart.trim() || !state.recordPageEnd.trim()) recordReadyReason = "Enter the first and last page to stamp.";
  else recordReadyReason = deskRangeError(source, state.recordPageStart, state.recordPageEnd) ?? stampReadyReason(state.fields) ?? null;

  const production = state.exhibitSourceMode === "production";
  const exhibitRangeError = production ? null : deskRangeError(source, state.exhibitPageStart, state.exhibitPageEnd);
  const rangeError =
    state.selectedTool === "exhibit" ? exhibitRangeError : production ? null : deskRangeError(source, state.pageStart, state.pageEnd);
  const hasExhibitSource = production ? state.exhibitProductionRevisionId !== "" : source !== null || currentDocument?.printable != null;
  const openStamp = state.currentId ? (state.stamps.find((s) => s.id === state.currentId) ?? null) : null;

  const keyed = (message: { key: string; message: string } | null) =>
    message && applyKeyOf(state) === message.key ? message.message : null;

  return {
    busy,
    mintedPreviewId: state.localDate ? nextRecordId(state.localDate, context.sequenceFloor) : "Loading record ID…",
    recordReadyReason,
    batesProject: packetWorkMode(state.packet) === "bates",
    livePageCount,
    exhibitRange: deskRangeValues(source, state.exhibitPageStart, state.exhibitPageEnd),
    exhibitRangeError,
    rangeError,
    hasExhibitSource,
    exhibitFieldReason:
      exhibitReadyReason({ hasFile: hasExhibitSource, rangeError: exhibitRangeError, draft: state.exhibitDraft }) ?? null,
    openStamp,
    recordCurrent: oskavelMatchesDesk({
      stamp: openStamp,
      fields: state.fields,
      recordPageStart: state.recordPageStart,
      recordPageEnd: state.recordPageEnd,
    }),
    recordApplied: state.sessionApplied === "record" && openStamp !== null,
    batesApplied: state.sessionApplied === "bates",
    exhibitApplied: state.sessionApplied === "exhibit" && state.currentExhibitId !== null,
    // The key is made only while there is a message to compare it with.
    deskApplyRefusal: keyed(state.applyRefusal),
    deskWorkResult: keyed(state.workResult),
    currentPageClamped: Math.min(Math.max(1, state.currentPage), livePageCount),
    documentTree: treeOf(state),
    canExportHearingSet: state.project.type === "exhibit-set" && context.desktop,
    canExportAllExhibits: state.project.type === "general" && context.desktop && state.exhibits.length >= 2,
    canDownloadExhibit: canDownload(state, currentDocument, exhibitRangeError),
    shownProductionName: shownProductionName(state),
  };
}

const trees = new WeakMap<object, { folders: unknown; tree: ReturnType<typeof documentTree> }>();

/** The document tree, made again only when the documents or the folders change. */
function treeOf(state: DeskState): ReturnType<typeof documentTree> {
  const hit = trees.get(state.sources);
  if (hit && hit.folders === state.documentFolders) return hit.tree;
  const tree = documentTree(
    state.sources.map((s) => s.id),
    state.documentFolders as StoredDocumentFolders | null,
  );
  trees.set(state.sources, { folders: state.documentFolders, tree });
  return tree;
}

function canDownload(state: DeskState, open: DeskState["sources"][number] | null, rangeError: string | null): boolean {
  const current = state.currentExhibitId ? state.exhibits.find((e) => e.id === state.currentExhibitId) : undefined;
  if (current?.productionProjectId || current?.productionRevisionId) return true;
  const range = deskRangeValues(state.source, state.exhibitPageStart, state.exhibitPageEnd);
  return (
    exhibitLabelForDownload({
      exhibits: state.exhibits,
      currentId: state.currentExhibitId,
      draft: state.exhibitDraft,
      source: open ? { id: open.id, printable: open.printable != null } : null,
      range: { start: range.start, end: range.end },
      rangeError,
      printableSourceIds: state.sources.filter((s) => s.printable != null).map((s) => s.id),
    }) !== null
  );
}

/** For a hearing set in production mode: the production's name while the stage shows its page. */
function shownProductionName(state: DeskState): string | null {
  if (state.project.type !== "exhibit-set" || state.exhibitSourceMode !== "production") return null;
  const id = state.currentSourceId;
  if (!id || !state.productionPageMapSourceIds?.includes(id) || state.sources.some((s) => s.id === id)) return null;
  const production = state.caseProductions.find((p) => p.projectId === state.exhibitProductionProjectId);
  return production?.projectName ?? null;
}
