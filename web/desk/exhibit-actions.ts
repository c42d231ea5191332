/**
 * Desk actions on exhibit labels: the draft, saving the project's list, applying the exhibit
 * tool, following the viewed page, and downloading and exporting labelled copies. Saves never
 * overlap; each one carries the project it was asked for, so a save asked before a switch never
 * lands in the project opened after it.
 */

import {
  StaleExhibitError,
  createExhibitAssignment,
  createProductionExhibitAssignment,
  deleteExhibitAssignment,
  designationClash,
  designationClashQuestion,
  draftFromExhibit,
  emptyExhibitDraft,
  exhibitHeading,
  exhibitLabelForDownload,
  exhibitReadyReason,
  moveExhibitAssignment,
  newerRevisionForExhibit,
  orderExhibitAssignments,
  removeExhibitPage,
  removingPageNeedsConfirm,
  switchExhibitToRevision,
  upsertExhibitAssignment,
  type ExhibitAssignment,
  type ExhibitDraft,
  type ExhibitPlacement,
  type ProductionPageMapRow,
  type ProductionRevision,
} from "@/builders";
import { errorText, type ProjectSource } from "@/engine";
import type { DeskContext } from "./controller";
import type { DeskProductionRevision, HearingSetExportResult } from "./deps";
import { applyKeyOf } from "./derived";
import { deskRangeError, exhibitAssignmentForPage, exhibitLabelForPage, pageListText } from "./helpers";
import type { DeskState } from "./state";

export interface ExhibitActions {
  saveExhibitFromDesk(): Promise<ExhibitAssignment | null>;
  updateExhibitDraft(patch: Partial<ExhibitDraft>): void;
  setExhibitPageRange(start: string, end: string): void;
  setExhibitMarkColor(color: ExhibitDraft["color"]): void;
  setExhibitLabelSize(size: ExhibitDraft["labelSize"]): void;
  setExhibitPageOffset(page: number, offset: { x: number; y: number }): void;
  setExhibitStickerPlacement(placement: ExhibitPlacement, page: number): void;
  startNewExhibit(): void;
  reopenExhibit(assignment: ExhibitAssignment): Promise<void>;
  deleteExhibit(assignment: ExhibitAssignment): Promise<void>;
  clearExhibitFromPage(page: number): Promise<void>;
  handleMoveExhibit(id: string, delta: number): Promise<void>;
  handleSwitchExhibitRevision(assignment: ExhibitAssignment): Promise<void>;
  downloadExhibit(explicit?: ExhibitAssignment | null): Promise<void>;
  exportHearingSet(): Promise<void>;
  exportAllExhibits(): Promise<void>;
  /** Follows the viewed page with the exhibit tool; the desk calls it when the page, file or list changes. */
  followExhibitPage(): Promise<void>;
  setExhibitSourceMode(mode: DeskState["exhibitSourceMode"]): void;
  setExhibitProductionProjectId(projectId: string): void;
  setExhibitProductionRevisionId(revisionId: string): void;
  setExhibitRangeMode(mode: DeskState["exhibitRangeMode"]): void;
  setExhibitBatesStart(label: string): void;
  setExhibitBatesEnd(label: string): void;
  /** Resolves when every exhibit save asked so far has settled. */
  exhibitSavesSettled(): Promise<void>;
  /** A hearing set in production mode reads the revision's page map and may open one of its documents. */
  followHearingSet(): Promise<void>;
}

const SIDE_LABELS: Record<string, string> = {
  petitioner: "Petitioner",
  plaintiff: "Plaintiff",
  respondent: "Respondent",
  defendant: "Defendant",
};

function lettersToNumber(text: string): number {
  let n = 0;
  for (const ch of text.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}

function numberToLetters(n: number): string {
  let out = "";
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

/** The next free designation in the side's style among the saved exhibits. */
export function nextDesignation(exhibits: readonly Pick<ExhibitAssignment, "designation">[], side: string): string {
  if (side === "petitioner" || side === "plaintiff") {
    let max = 0;
    for (const e of exhibits) {
      const text = e.designation.trim();
      if (/^\d{1,6}$/.test(text)) max = Math.max(max, Number(text));
    }
    return String(max + 1);
  }
  let max = 0;
  for (const e of exhibits) {
    const text = e.designation.trim();
    if (/^[A-Za-z]{1,3}$/.test(text)) max = Math.max(max, lettersToNumber(text));
  }
  return numberToLetters(max + 1);
}

export function defaultExhibitDraft(exhibits: readonly ExhibitAssignment[], side: string | null): ExhibitDraft {
  const draft = emptyExhibitDraft();
  const label = side ? SIDE_LABELS[side] : undefined;
  if (!side || !label) return draft;
  return { ...draft, party: `${label}'s`, designation: nextDesignation(exhibits, side) };
}

const withoutOffsets = (draft: ExhibitDraft): ExhibitDraft => {
  const next = { ...draft };
  delete next.offsets;
  return next;
};

export function installExhibitActions(ctx: DeskContext): ExhibitActions {
  const { get, set, book } = ctx;
  const { service, engine, shell } = ctx.deps;
  const nowIso = () => ctx.now().toISOString();
  let followToken = 0;
  let lastExhibitSource: string | null = null;
  let exportingSet = false;

  const refuse = (message: string): void => {
    set({ sourceError: message, applyRefusal: { key: applyKeyOf(get()), message } });
  };
  const current = (): ExhibitAssignment | null => {
    const id = get().currentExhibitId;
    return id ? (get().exhibits.find((e) => e.id === id) ?? null) : null;
  };
  const isProduction = (e: ExhibitAssignment | null | undefined) => Boolean(e?.productionProjectId || e?.productionRevisionId);
  const documentOf = (id: string | null | undefined): ProjectSource | undefined => {
    if (!id) return undefined;
    const state = get();
    return state.sources.find((s) => s.id === id) ?? state.caseSources.find((s) => s.id === id);
  };
  const pageTotal = () => Math.max(1, ctx.derived().livePageCount || 1);

  // ---- Saving the list --------------------------------------------------------------------------

  /**
   * Saves the project's exhibit list. The project is the one on the desk when the save is asked
   * for; a switch before its turn drops it. Only Apply marks the draft as saved (`applied`).
   */
  function saveExhibits(list: ExhibitAssignment[], options: { applied?: boolean } = {}): Promise<boolean> {
    const projectId = book.currentProjectId;
    return ctx.chains.exhibits.run(async () => {
      if (projectId !== book.currentProjectId) return false;
      try {
        const snapshot = await service.saveProjectExhibits(projectId, { exhibits: list, expectedRevision: book.exhibitRevision });
        if (projectId !== book.currentProjectId) return false;
        if (options.applied) book.exhibitEdited = false;
        const edited = book.exhibitEdited;
        // A look change saved while the draft still holds typing keeps the draft as typed.
        book.exhibitEdited = false;
        ctx.applySnapshot(snapshot, "same-project");
        book.exhibitEdited = edited;
        ctx.post("project-changed", projectId, projectId);
        set({ persistenceError: null, workResult: null });
        return true;
      } catch (error) {
        if (projectId !== book.currentProjectId) return false;
        if (error instanceof StaleExhibitError) {
          try {
            const snapshot = await service.loadVisit(projectId);
            if (projectId !== book.currentProjectId) return false;
            book.exhibitEdited = false;
            ctx.applySnapshot(snapshot, "same-project");
            set({ exhibitStatus: error.message });
          } catch {
            set({ persistenceError: "Exhibit labels could not be reloaded from this browser." });
          }
          return false;
        }
        set({ persistenceError: errorText(error, "Those exhibit labels could not be saved.") });
        return false;
      }
    });
  }

  /** Shows a list at once and saves it; the previous list comes back when the save fails. */
  async function showAndSave(list: ExhibitAssignment[], options: { applied?: boolean } = {}): Promise<boolean> {
    const before = get().exhibits;
    const projectId = book.currentProjectId;
    set({ exhibits: list });
    const stored = await saveExhibits(list, options);
    if (!stored && projectId === book.currentProjectId && get().exhibits === list) set({ exhibits: before });
    return stored;
  }

  // ---- The draft --------------------------------------------------------------------------------

  function keepCaseFields(draft: ExhibitDraft): ExhibitDraft {
    const was = get().exhibitDraft;
    return { ...draft, caseName: was.caseName, caseNumber: was.caseNumber };
  }

  function followRange(): Pick<DeskState, "exhibitPageStart" | "exhibitPageEnd"> {
    return { exhibitPageStart: String(get().currentPage), exhibitPageEnd: String(pageTotal()) };
  }

  function updateExhibitDraft(patch: Partial<ExhibitDraft>): void {
    book.exhibitEdited = true;
    const state = get();
    const shown = current();
    let draft: ExhibitDraft = { ...state.exhibitDraft, ...patch };
    const update: Partial<DeskState> = { sessionApplied: null };
    if (
      shown &&
      !book.exhibitReopened &&
      patch.designation !== undefined &&
      patch.designation.trim() !== shown.designation.trim()
    ) {
      update.currentExhibitId = null;
      if (!book.exhibitRangeTyped) Object.assign(update, followRange());
      draft = withoutOffsets(draft);
    }
    update.exhibitDraft = draft;
    set(update);
  }

  function setExhibitPageRange(start: string, end: string): void {
    book.exhibitRangeTyped = true;
    const update: Partial<DeskState> = { sessionApplied: null, exhibitPageStart: start, exhibitPageEnd: end };
    const shown = current();
    const total = pageTotal();
    const s = /^\d+$/.test(start.trim()) ? Number(start.trim()) : NaN;
    const e = /^\d+$/.test(end.trim()) ? Number(end.trim()) : NaN;
    const valid = Number.isInteger(s) && Number.isInteger(e) && s >= 1 && s <= e && e <= total;
    if (shown && !isProduction(shown) && !book.exhibitReopened && valid && (e < shown.pageStart || s > shown.pageEnd)) {
      book.exhibitEdited = true;
      const side = ctx.deps.firm?.().side ?? null;
      const designation = side ? nextDesignation(get().exhibits, side) : "";
      Object.assign(update, {
        currentExhibitId: null,
        exhibitDraft: withoutOffsets({ ...get().exhibitDraft, designation }),
        exhibitStatus: `New exhibit on pages ${s}–${e}. Type its letter or number, then Apply.`,
      });
      set(update);
      ctx.intake.setCurrentPage(s);
      return;
    }
    set(update);
  }

  function startNewExhibit(): void {
    book.exhibitReopened = false;
    book.exhibitEdited = true;
    set({
      currentExhibitId: null,
      ...followRange(),
      sessionApplied: null,
      exhibitDraft: keepCaseFields(ctx.defaultDraft()),
      exhibitStatus: "New exhibit label. Apply to save it with this project.",
    });
  }

  /** Applies a look change to the draft and to the saved exhibit it concerns. */
  function applyToShownExhibit(update: (target: ExhibitDraft | ExhibitAssignment) => Partial<ExhibitDraft>, page?: number): void {
    const state = get();
    const draft = state.exhibitDraft;
    set({ exhibitDraft: { ...draft, ...update(draft) } });
    let target = current();
    if (page !== undefined && (!target || page < target.pageStart || page > target.pageEnd)) {
      const onPage = exhibitLabelForPage(state.exhibits, state.currentSourceId, page);
      if (!target && draft.designation.trim()) {
        const start = Number(state.exhibitPageStart) || 1;
        const end = Number(state.exhibitPageEnd) || start;
        const covers = draft.labelEveryPage ? page >= start && page <= end : page === start;
        if (covers) return;
      }
      target = onPage;
    }
    if (!target) return;
    const changed: ExhibitAssignment = { ...target, ...(update(target) as Partial<ExhibitAssignment>), updatedAtIso: nowIso() };
    if (!changed.offsets || Object.keys(changed.offsets).length === 0) delete changed.offsets;
    void showAndSave(upsertExhibitAssignment(state.exhibits, changed));
  }

  function dropOffset(offsets: ExhibitDraft["offsets"], page: number): ExhibitDraft["offsets"] {
    if (!offsets) return undefined;
    const next = { ...offsets };
    delete next[String(page)];
    return Object.keys(next).length ? next : undefined;
  }

  function setExhibitMarkColor(color: ExhibitDraft["color"]): void {
    applyToShownExhibit(() => ({ color }));
  }

  function setExhibitLabelSize(labelSize: ExhibitDraft["labelSize"]): void {
    applyToShownExhibit(() => ({ labelSize }));
  }

  function setExhibitPageOffset(page: number, offset: { x: number; y: number }): void {
    if (!Number.isInteger(page) || page < 1) return;
    book.exhibitEdited = true;
    const state = get();
    set({ exhibitDraft: { ...state.exhibitDraft, offsets: { ...(state.exhibitDraft.offsets ?? {}), [String(page)]: { ...offset } } } });
    const shown = current() ?? exhibitLabelForPage(state.exhibits, state.currentSourceId, page);
    if (!shown || page < shown.pageStart || page > shown.pageEnd) return;
    const changed: ExhibitAssignment = {
      ...shown,
      offsets: { ...(shown.offsets ?? {}), [String(page)]: { ...offset } },
      updatedAtIso: nowIso(),
    };
    void showAndSave(upsertExhibitAssignment(state.exhibits, changed));
  }

  function setExhibitStickerPlacement(placement: ExhibitPlacement, page: number): void {
    if (!Number.isInteger(page) || page < 1) return;
    book.exhibitEdited = true;
    applyToShownExhibit((target) => {
      const offsets = dropOffset(target.offsets, page);
      return offsets ? { placement, offsets } : { placement, offsets: undefined };
    }, page);
    const draft = get().exhibitDraft;
    if (!draft.offsets) {
      const clean = { ...draft };
      delete clean.offsets;
      set({ exhibitDraft: clean });
    }
  }

  // ---- Applying the tool ------------------------------------------------------------------------

  function productionOf(state: DeskState) {
    const productions = state.caseProductions;
    const production =
      productions.find((p) => p.projectId === state.exhibitProductionProjectId) ??
      productions.find((p) => p.revisions.some((r) => r.id === state.exhibitProductionRevisionId));
    if (!production) return null;
    const revision =
      production.revisions.find((r) => r.id === state.exhibitProductionRevisionId) ?? production.revisions[production.revisions.length - 1];
    return revision ? { production, revision } : null;
  }

  async function pageMapOf(revision: DeskProductionRevision, projectId?: string): Promise<ProductionPageMapRow[]> {
    const rows = await service.readProductionPageMap(revision.id, projectId);
    return rows.length > 0 ? rows : (revision.pageMap ?? []);
  }

  async function clashAllowed(designation: string, shown: ExhibitAssignment | null): Promise<boolean> {
    const clash = designationClash(get().exhibits, designation, shown);
    if (!clash) return true;
    const projectId = book.currentProjectId;
    const question = designationClashQuestion(designation, clash, documentOf(clash.sourceId)?.fileName);
    const yes = await ctx.askConfirm({ ...question, cancelLabel: "Cancel" });
    return yes && projectId === book.currentProjectId;
  }

  function labelsText(e: ExhibitAssignment): string {
    const a = e.batesStartLabel;
    const b = e.batesEndLabel;
    if (a && b && a !== b) return `${a}–${b}`;
    if (a || b) return (a || b) as string;
    return `pages ${e.pageStart}–${e.pageEnd}`;
  }

  async function saveProductionExhibit(state: DeskState, shown: ExhibitAssignment | null): Promise<ExhibitAssignment | null> {
    const chosen = productionOf(state);
    if (!chosen) {
      refuse("Exhibit did not run: choose a finalized production revision first.");
      return null;
    }
    const reason = exhibitReadyReason({ hasFile: true, draft: state.exhibitDraft });
    if (reason) {
      refuse(`Exhibit did not run: ${reason}`);
      return null;
    }
    const projectId = book.currentProjectId;
    let pageMap: ProductionPageMapRow[];
    try {
      pageMap = await pageMapOf(chosen.revision, chosen.production.projectId);
    } catch (error) {
      refuse(`Exhibit did not run: ${errorText(error, "Enter a valid range for that exhibit.")}`);
      return null;
    }
    if (projectId !== book.currentProjectId) return null;
    const docId = state.currentSourceId ?? pageMap[0]?.sourceId ?? state.sources[0]?.id;
    const range =
      state.exhibitRangeMode === "bates"
        ? ({ mode: "bates", batesStart: state.exhibitBatesStart, batesEnd: state.exhibitBatesEnd } as const)
        : ({
            mode: "page",
            ...(docId ? { sourceId: docId } : {}),
            pageStart: Number(state.exhibitPageStart.trim() || "1"),
            pageEnd: Number(state.exhibitPageEnd.trim() || state.exhibitPageStart.trim() || "1"),
          } as const);
    let assignment: ExhibitAssignment;
    try {
      assignment = createProductionExhibitAssignment({
        revision: chosen.revision as unknown as ProductionRevision,
        pageMap,
        range,
        draft: state.exhibitDraft,
        productionProjectId: chosen.production.projectId,
        ...(chosen.production.projectName ? { productionProjectName: chosen.production.projectName } : {}),
        ...(shown ? { id: shown.id, now: shown.createdAtIso, ...(shown.position !== undefined ? { position: shown.position } : {}) } : {}),
      });
    } catch (error) {
      refuse(`Exhibit did not run: ${errorText(error, "Enter a valid range for that exhibit.")}`);
      return null;
    }
    if (shown) assignment = { ...assignment, createdAtIso: shown.createdAtIso, updatedAtIso: nowIso() };
    if (!(await clashAllowed(assignment.designation, shown))) return null;
    if (!(await showAndSave(upsertExhibitAssignment(get().exhibits, assignment), { applied: true }))) return null;
    const status = `${exhibitHeading(assignment)} saved from ${chosen.production.projectName ?? "the production"} Revision ${
      assignment.productionRevision ?? chosen.revision.revision ?? 1
    } (${labelsText(assignment)}).`;
    set({
      currentExhibitId: assignment.id,
      exhibitPageStart: String(assignment.pageStart),
      exhibitPageEnd: String(assignment.pageEnd),
      ...(assignment.batesStartLabel ? { exhibitBatesStart: assignment.batesStartLabel } : {}),
      ...(assignment.batesEndLabel ? { exhibitBatesEnd: assignment.batesEndLabel } : {}),
      sessionApplied: "exhibit",
      sourceError: null,
      exhibitStatus: status,
      stampNotice: status,
    });
    return assignment;
  }

  async function saveDocumentExhibit(state: DeskState, shown: ExhibitAssignment | null): Promise<ExhibitAssignment | null> {
    const document =
      state.sources.find((s) => s.id === state.currentSourceId) ??
      (state.project.type === "exhibit-set" ? state.caseSources.find((s) => s.id === state.currentSourceId) : undefined);
    if (!state.source && !document) {
      refuse("Exhibit did not run: load a file first.");
      return null;
    }
    if (!document || !document.printable) {
      refuse("Exhibit did not run: that file is not in this project.");
      return null;
    }
    const total = Math.max(1, document.pageCount || 1);
    const startText = state.exhibitPageStart.trim() || "1";
    const endText = state.exhibitPageEnd.trim() || String(total);
    const rangeError = deskRangeError(state.source, startText, endText);
    if (rangeError) {
      refuse(`Exhibit did not run: ${rangeError}`);
      return null;
    }
    const reason = exhibitReadyReason({ hasFile: true, draft: state.exhibitDraft });
    if (reason) {
      refuse(`Exhibit did not run: ${reason}`);
      return null;
    }
    const start = Number(startText);
    const end = Number(endText);
    const editing = shown && !isProduction(shown) && shown.sourceId === document.id ? shown : null;
    let assignment: ExhibitAssignment;
    try {
      assignment = createExhibitAssignment({
        sourceId: document.id,
        pageStart: start,
        pageEnd: end,
        draft: state.exhibitDraft,
        ...(editing ? { id: editing.id, now: editing.createdAtIso, ...(editing.position !== undefined ? { position: editing.position } : {}) } : { now: nowIso() }),
      });
    } catch (error) {
      refuse(`Exhibit did not run: ${errorText(error, "Enter a valid range for that exhibit.")}`);
      return null;
    }
    if (editing) assignment = { ...assignment, createdAtIso: editing.createdAtIso, updatedAtIso: nowIso() };
    if (!(await clashAllowed(assignment.designation, editing))) return null;
    let list = get().exhibits;
    const trims: string[] = [];
    if (!editing) {
      list = list.map((e) => {
        if (isProduction(e) || e.sourceId !== document.id || !(e.pageStart < start && e.pageEnd >= start)) return e;
        const trimmed = { ...e, pageEnd: start - 1, updatedAtIso: nowIso() };
        const pages: number[] = [];
        for (let p = trimmed.pageStart; p <= trimmed.pageEnd; p += 1) pages.push(p);
        trims.push(` ${exhibitHeading(trimmed)} is now ${pageListText(pages)}.`);
        return trimmed;
      });
    }
    if (!(await showAndSave(upsertExhibitAssignment(list, assignment), { applied: true }))) return null;
    book.exhibitReopened = false;
    const status = `${exhibitHeading(assignment)} saved for pages ${start}–${end} of ${document.fileName}.${trims.join("")} Download prepares a labeled copy from the retained source.`;
    set({ currentExhibitId: assignment.id, sessionApplied: "exhibit", sourceError: null, exhibitStatus: status, stampNotice: status });
    return assignment;
  }

  async function saveExhibitFromDesk(): Promise<ExhibitAssignment | null> {
    if (book.stampActionBusy) return null;
    book.stampActionBusy = true;
    try {
      const state = get();
      const shown = current();
      return state.exhibitSourceMode === "production" ? await saveProductionExhibit(state, shown) : await saveDocumentExhibit(state, shown);
    } finally {
      book.stampActionBusy = false;
    }
  }

  // ---- Following the page -----------------------------------------------------------------------

  function resetExhibitContext(start: number, end: number, exhibit: ExhibitAssignment | null): void {
    book.exhibitReopened = false;
    book.exhibitEdited = false;
    book.exhibitRangeTyped = false;
    if (exhibit) {
      const production = isProduction(exhibit);
      set({
        exhibitPageStart: String(exhibit.pageStart),
        exhibitPageEnd: String(exhibit.pageEnd),
        exhibitSourceMode: production ? "production" : "document",
        ...(production
          ? {
              exhibitProductionProjectId: exhibit.productionProjectId ?? "",
              exhibitProductionRevisionId: exhibit.productionRevisionId ?? "",
              exhibitBatesStart: exhibit.batesStartLabel ?? "",
              exhibitBatesEnd: exhibit.batesEndLabel ?? "",
            }
          : {}),
        exhibitDraft: draftFromExhibit(exhibit),
        currentExhibitId: exhibit.id,
        sessionApplied: "exhibit",
      });
      return;
    }
    set({
      currentExhibitId: null,
      exhibitPageStart: String(start),
      exhibitPageEnd: String(end),
      exhibitDraft: keepCaseFields(ctx.defaultDraft()),
      sessionApplied: null,
    });
  }

  async function followExhibitPage(): Promise<void> {
    const state = get();
    if (state.selectedTool !== "exhibit" || !book.loaded || !state.source || !state.currentSourceId) return;
    if (!documentOf(state.currentSourceId)) return;
    if (lastExhibitSource !== state.currentSourceId) book.exhibitRangeTyped = false;
    const token = ++followToken;
    const page = state.currentPage;
    const shown = current();
    const onPage =
      exhibitLabelForPage(state.exhibits, state.currentSourceId, page) ?? exhibitAssignmentForPage(state.exhibits, state.currentSourceId, page);
    if (state.exhibitSourceMode === "production" || isProduction(shown) || isProduction(onPage)) return;
    const sameDocument = lastExhibitSource === state.currentSourceId && (!shown || shown.sourceId === state.currentSourceId);
    lastExhibitSource = state.currentSourceId;
    const total = pageTotal();
    if (sameDocument && onPage && shown && onPage.id === shown.id) return;
    if (!sameDocument) {
      resetExhibitContext(page, total, onPage);
      return;
    }
    if (shown && (book.exhibitEdited || book.exhibitRangeTyped)) {
      const saved = await saveExhibitFromDesk();
      if (!saved) return;
    } else if (!shown && book.exhibitEdited && state.exhibitDraft.designation.trim()) {
      return;
    }
    if (token !== followToken) return;
    if (!onPage) {
      if (!book.exhibitRangeTyped) set(followRange());
      if (shown) resetExhibitContext(page, total, null);
      return;
    }
    resetExhibitContext(page, total, onPage);
  }

  // ---- Reopening, deleting, moving --------------------------------------------------------------

  async function reopenExhibit(assignment: ExhibitAssignment): Promise<void> {
    if (book.stampActionBusy || get().isPreparing) return;
    const document = documentOf(assignment.sourceId);
    if (!document?.printable && !isProduction(assignment)) {
      set({ sourceError: "That exhibit's file is not in this project." });
      return;
    }
    if (document?.printable && get().currentSourceId !== document.id) {
      if (!(await ctx.intake.openProjectSource(document))) return;
    } else if (document) {
      set({ currentSourceId: document.id });
    }
    ctx.intake.setCurrentPage(assignment.pageStart);
    ctx.intake.setZoom(100);
    lastExhibitSource = get().currentSourceId;
    resetExhibitContext(assignment.pageStart, assignment.pageEnd, assignment);
    book.exhibitReopened = true;
    book.exhibitEdited = false;
    set({ selectedTool: "exhibit", sessionApplied: "exhibit", sourceError: null, exhibitStatus: `Reopened ${exhibitHeading(assignment)}.` });
  }

  async function deleteExhibit(assignment: ExhibitAssignment): Promise<void> {
    const heading = exhibitHeading(assignment);
    const projectId = book.currentProjectId;
    const yes = await ctx.askConfirm({
      title: `Delete ${heading}?`,
      message: `${heading} is deleted from this project. Downloaded copies and exported hearing sets stay as they are.`,
      confirmLabel: "Delete exhibit",
      cancelLabel: "Cancel",
      destructive: true,
    });
    if (!yes || projectId !== book.currentProjectId) return;
    if (await showAndSave(deleteExhibitAssignment(get().exhibits, assignment.id))) {
      if (get().currentExhibitId === assignment.id) set({ currentExhibitId: null, sessionApplied: null });
      set({ exhibitStatus: `${heading} deleted from this project.` });
    }
  }

  async function clearExhibitFromPage(page: number): Promise<void> {
    if (book.stampActionBusy) return;
    const state = get();
    const exhibit = exhibitLabelForPage(state.exhibits, state.currentSourceId, page);
    if (!exhibit) return;
    const heading = exhibitHeading(exhibit);
    const projectId = book.currentProjectId;
    if (removingPageNeedsConfirm(exhibit)) {
      const pages = exhibit.pageEnd - exhibit.pageStart + 1;
      const yes = await ctx.askConfirm({
        title: `Delete ${heading}?`,
        message: `${heading} covers ${pages} pages and is labeled on its first page only, so removing the label deletes the whole exhibit from this project. Downloaded copies and exported hearing sets stay as they are.`,
        confirmLabel: "Delete exhibit",
        cancelLabel: "Cancel",
        destructive: true,
      });
      if (!yes || projectId !== book.currentProjectId) return;
    }
    const stored = get().exhibits.find((e) => e.id === exhibit.id);
    if (!stored || Boolean(stored.labelEveryPage) !== Boolean(exhibit.labelEveryPage)) return;
    let list: ExhibitAssignment[];
    try {
      if (stored.labelEveryPage) {
        let production: { pageMap: readonly ProductionPageMapRow[]; sourceId?: string } | undefined;
        if (isProduction(stored)) {
          const revision = get()
            .caseProductions.flatMap((p) => p.revisions)
            .find((r) => r.id === stored.productionRevisionId);
          if (!revision) throw new Error("The production revision for that exhibit could not be found in this case.");
          production = { pageMap: await pageMapOf(revision, stored.productionProjectId), ...(state.currentSourceId ? { sourceId: state.currentSourceId } : {}) };
          if (projectId !== book.currentProjectId) return;
        }
        list = removeExhibitPage(get().exhibits, stored.id, page, production, nowIso());
      } else {
        list = deleteExhibitAssignment(get().exhibits, stored.id);
      }
    } catch (error) {
      set({ sourceError: errorText(error, "That exhibit page could not be removed.") });
      return;
    }
    if (!(await showAndSave(list))) return;
    const stillLabelled = exhibitLabelForPage(get().exhibits, get().currentSourceId, page);
    const gone = !get().exhibits.some((e) => e.id === stored.id);
    if (!stillLabelled) {
      if (get().currentExhibitId === stored.id) set({ currentExhibitId: null });
      book.exhibitEdited = false;
      set({ exhibitDraft: ctx.defaultDraft() });
    }
    set({ sessionApplied: null, exhibitStatus: gone ? `${heading} deleted from this project.` : `Exhibit label removed from page ${page}.` });
  }

  async function handleMoveExhibit(id: string, delta: number): Promise<void> {
    const list = get().exhibits;
    const moved = moveExhibitAssignment(list, id, delta);
    if (moved.every((e, i) => list[i]?.id === e.id)) return;
    await showAndSave(moved);
  }

  async function handleSwitchExhibitRevision(assignment: ExhibitAssignment): Promise<void> {
    const state = get();
    const newer = newerRevisionForExhibit(assignment, state.caseProductions as never);
    if (!newer) return;
    const projectId = book.currentProjectId;
    try {
      const production = state.caseProductions.find((p) => p.projectId === newer.projectId);
      const revisions = production?.revisions ?? [];
      const currentRevision = revisions.find((r) => r.id === assignment.productionRevisionId);
      const latest = revisions.find((r) => r.revision === newer.latestRevision && r.reprintOfRevision == null);
      if (!latest) throw new Error("That exhibit could not be switched to the newer revision.");
      const currentPageMap = currentRevision
        ? await pageMapOf(currentRevision, newer.projectId)
        : await service.readProductionPageMap(assignment.productionRevisionId ?? "", newer.projectId);
      const newPageMap = await service.readProductionPageMap(latest.id, newer.projectId);
      if (projectId !== book.currentProjectId) return;
      const switched = switchExhibitToRevision(assignment, latest as unknown as ProductionRevision, { currentPageMap, newPageMap }, nowIso());
      if (!(await showAndSave(upsertExhibitAssignment(get().exhibits, switched)))) return;
      if (get().currentExhibitId === assignment.id) {
        set({
          exhibitProductionRevisionId: switched.productionRevisionId ?? "",
          exhibitBatesStart: switched.batesStartLabel ?? "",
          exhibitBatesEnd: switched.batesEndLabel ?? "",
        });
      }
      const first = switched.batesStartLabel ?? "";
      const last = switched.batesEndLabel ?? "";
      const labels = last && last !== first ? `${first}–${last}` : first;
      const status = `${exhibitHeading(switched)} switched to ${newer.projectName} Revision ${newer.latestRevision} (${labels}).`;
      set({ exhibitStatus: status, stampNotice: status });
    } catch (error) {
      if (projectId === book.currentProjectId) set({ sourceError: errorText(error, "That exhibit could not be switched to the newer revision.") });
    }
  }

  // ---- Downloads and exports --------------------------------------------------------------------

  async function downloadExhibit(explicit?: ExhibitAssignment | null): Promise<void> {
    const state = get();
    const view = ctx.derived();
    const shown = current();
    const printable = state.sources.filter((s) => s.printable).map((s) => s.id);
    const open = state.sources.find((s) => s.id === state.currentSourceId) ?? state.caseSources.find((s) => s.id === state.currentSourceId);
    const assignment =
      explicit ??
      (isProduction(shown) ? shown : null) ??
      exhibitLabelForDownload({
        exhibits: state.exhibits,
        currentId: state.currentExhibitId,
        draft: state.exhibitDraft,
        source: open ? { id: open.id, printable: Boolean(open.printable) } : null,
        range: { start: view.exhibitRange.start, end: view.exhibitRange.end },
        rangeError: view.exhibitRangeError,
        printableSourceIds: printable,
      });
    if (!assignment) {
      set({ sourceError: "Exhibit did not run: there is no exhibit label to download." });
      return;
    }
    const source = documentOf(assignment.sourceId) ?? null;
    if (!isProduction(assignment) && !source) {
      set({ sourceError: "That exhibit's file is not in this project." });
      return;
    }
    set({ isBuildingExhibit: true });
    try {
      const { bytes } = await service.buildExhibitPdfForAssignment({ projectId: book.currentProjectId, assignment, source });
      await shell.download(bytes, engine.exportNames.exhibitFileName(assignment), "Hearing sets");
    } catch (error) {
      set({ sourceError: errorText(error, "The exhibit copy could not be built.") });
    } finally {
      set({ isBuildingExhibit: false });
    }
  }

  function preparedBy(): string | null {
    const firm = ctx.deps.firm?.();
    const parts = [firm?.attorneyName?.trim() ?? "", firm?.firmName?.trim() ?? ""].filter((p) => p !== "");
    return parts.length ? `Prepared by ${parts.join(", ")}` : null;
  }

  async function runSetExport(all: boolean): Promise<void> {
    if (exportingSet || get().isExportingPacket) return;
    exportingSet = true;
    set({ applyRefusal: null, isExportingHearingSet: true });
    let finish!: () => void;
    try {
      await ctx.chains.exhibits.tail;
      book.exportInProgress = new Promise<void>((resolve) => (finish = resolve));
      const projectId = book.currentProjectId;
      const fontBytes = await engine.loadFonts();
      const input = { projectId, fontBytes, preparedBy: preparedBy() };
      const result: HearingSetExportResult = all ? await service.executeAllExhibitsExport(input) : await service.executeHearingSetExport(input);
      const count = `${result.exhibitCount} ${result.exhibitCount === 1 ? "exhibit" : "exhibits"}`;
      let status: string;
      if (result.unchanged) {
        status = `Nothing changed since Version ${result.version}, so no new version was made. Its files are in ${result.folder}.`;
      } else {
        if (result.snapshot && projectId === book.currentProjectId) ctx.applySnapshot(result.snapshot, "same-project");
        ctx.post("export-changed", projectId, projectId);
        const parts = result.binderParts.length;
        const name = get().project.name;
        status =
          parts > 1
            ? `Exported ${name} Version ${result.version} (${count}, ${parts} binder files, Word and PDF lists in ${result.folder}).`
            : `Exported ${name} Version ${result.version} (${count}, Binder.pdf, and Word and PDF lists in ${result.folder}).`;
        for (const warning of result.warnings ?? []) status += ` ${warning}`;
      }
      set({ exhibitStatus: status, stampNotice: status, workResult: { key: applyKeyOf(get()), message: status } });
      if (all) {
        const binder = result.binderParts.length > 1 ? result.binderParts.map((p) => p.fileName).join(", ") : "Binder.pdf";
        const at = result.binderParts[0]?.path ?? result.exhibitListPdfPath;
        if (at) shell.noticeFilesSavedInCase(`${count}, ${binder} and the exhibit list`, at);
      }
    } catch (error) {
      const message = errorText(error, all ? "Those exhibits could not be exported." : "That hearing set could not be exported.");
      refuse(message);
    } finally {
      exportingSet = false;
      finish?.();
      set({ isExportingHearingSet: false });
    }
  }

  // ---- Hearing sets in production mode ------------------------------------------------------------

  let pageMapToken = 0;

  async function followHearingSet(): Promise<void> {
    const state = get();
    const token = ++pageMapToken;
    if (state.project.type !== "exhibit-set" || state.exhibitSourceMode !== "production" || !state.exhibitProductionRevisionId) {
      if (state.productionPageMapSourceIds !== null) set({ productionPageMapSourceIds: null });
      return;
    }
    const projectId = book.currentProjectId;
    let rows: ProductionPageMapRow[];
    try {
      rows = await service.readProductionPageMap(state.exhibitProductionRevisionId);
    } catch {
      return;
    }
    if (token !== pageMapToken || projectId !== book.currentProjectId) return;
    const used = [...new Set(rows.map((row) => row.sourceId).filter((id): id is string => typeof id === "string"))];
    set({ productionPageMapSourceIds: used });
    const now = get();
    if (now.sources.length > 0 || now.source || now.isPreparing || used.length === 0) return;
    const pick = now.currentSourceId && used.includes(now.currentSourceId) ? now.currentSourceId : used[0]!;
    const document = documentOf(pick);
    const key = `${projectId}:${pick}`;
    if (!document?.printable || book.autoOpenedKey === key) return;
    book.autoOpenedKey = key;
    if (await ctx.intake.openProjectSource(document)) {
      const pages = String(Math.max(1, document.pageCount || 1));
      set({ currentSourceId: document.id, pageStart: "1", pageEnd: pages, exhibitPageStart: "1", exhibitPageEnd: pages });
    }
  }

  // ---- Production context -----------------------------------------------------------------------

  return {
    saveExhibitFromDesk,
    updateExhibitDraft,
    setExhibitPageRange,
    setExhibitMarkColor,
    setExhibitLabelSize,
    setExhibitPageOffset,
    setExhibitStickerPlacement,
    startNewExhibit,
    reopenExhibit,
    deleteExhibit,
    clearExhibitFromPage,
    handleMoveExhibit,
    handleSwitchExhibitRevision,
    downloadExhibit,
    exportHearingSet: () => runSetExport(false),
    exportAllExhibits: () => runSetExport(true),
    followExhibitPage,
    followHearingSet,
    setExhibitSourceMode: (exhibitSourceMode) => set({ exhibitSourceMode }),
    setExhibitProductionProjectId: (exhibitProductionProjectId) => set({ exhibitProductionProjectId }),
    setExhibitProductionRevisionId: (exhibitProductionRevisionId) => set({ exhibitProductionRevisionId }),
    setExhibitRangeMode: (exhibitRangeMode) => set({ exhibitRangeMode }),
    setExhibitBatesStart: (exhibitBatesStart) => set({ exhibitBatesStart }),
    setExhibitBatesEnd: (exhibitBatesEnd) => set({ exhibitBatesEnd }),
    exhibitSavesSettled: async () => {
      for (;;) {
        const seen = ctx.chains.exhibits.tail;
        await seen;
        if (seen === ctx.chains.exhibits.tail) return;
      }
    },
  };
}

export { orderExhibitAssignments };
