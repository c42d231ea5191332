/**
 * The open case as the page's case store keeps it: the known cases read from the shell, the case
 * that is open with a working copy of each of its projects, the exports staged for it, and how a
 * case is opened (with its checkout), switched to and closed (after the uploads are done). Nothing
 * here queues: the store runs each of these inside one queued operation.
 */

import { emptyBatesLedger, ledgerHasNumberingHistory, markRestoreReview } from "@/builders";
import { recordsOf } from "@/engine";
import { toSummary, type ProjectRecord, type ProjectSummary } from "@/projects";
import { forgetCaseFiles, type CaseFileHandle } from "./case-file-handle";
import { holdProjectRows, setAsideSummary, UNREADABLE_PROJECT, type ProjectListing } from "./held-projects";
import type { QuitAndUploadWait, ReleaseWaitState } from "./release-wait";
import { saveHeldProject, type SaveContext } from "./save-held-project";
import { deepCopy } from "./saved-project";
import type { LinkedReadFailure } from "./shell-case-file-reader";
import {
  CaseOpenElsewhereError,
  type CaseAccess,
  type CaseInfo,
  type CaseStoreBridge,
  type CaseSummaryRow,
  type Checkout,
  type HeldProject,
  type OpenCaseState,
  type StagedMove,
  type TimingReport,
} from "./store-state";

const NO_CASE = "No case is open. Create a case to begin.";
export const CASE_NOT_FOUND = "That case could not be found.";
const PROJECT_NOT_FOUND = "That project could not be found.";
const QUITTING = "Tessivane is quitting.";

export interface LinkProblem {
  id: string;
  fileName: string;
  status: string;
}

export interface CaseStoreListeners {
  onAccess?: (access: CaseAccess) => void;
  onCaseOpened?: (info: CaseInfo, problems: LinkProblem[], notices: string[]) => void;
  onElsewhere?: (error: CaseOpenElsewhereError, info: CaseInfo) => void;
  onReleaseWait?: (state: ReleaseWaitState | null) => void;
}

export interface AppStateReply {
  casesRoot?: string;
  lastStorageMode?: "copy" | "linked" | null;
  cases?: CaseInfo[];
  activeCaseId?: string | null;
}

type OpenReply =
  | {
      status: "open";
      case: CaseInfo;
      projectJson: string;
      revision: number;
      needsRestoreReview: boolean;
      activeProjectId: string | null;
      projectRecords: ProjectListing[];
      reconciliationNotices?: string[];
      readOnly?: boolean;
      heldBy?: Checkout;
    }
  | { status: "elsewhere" | "arriving"; case: CaseInfo; checkout: Checkout };

export type OpenMode = "normal" | "take-over" | "read-only";

export interface OpenCaseDependencies {
  bridge: CaseStoreBridge;
  wait: QuitAndUploadWait;
  /** The listeners as they are when something is told (the boot gate sets them after creation). */
  listeners: () => CaseStoreListeners;
  onTiming?: TimingReport;
}

/** A known case as a summary row of the project lists. */
function caseRow(info: CaseInfo): CaseSummaryRow {
  const summary = info.summary;
  return {
    id: info.id,
    name: info.name,
    // A known case without a summary has not been saved since it was listed: nothing counted yet.
    stampCount: summary?.stampCount ?? 0,
    sourceCount: summary?.sourceCount ?? 0,
    openTaskCount: summary?.openTaskCount ?? 0,
    updatedAtIso: summary?.updatedAtIso ?? "",
    exhibitCount: 0,
    caseId: info.id,
    type: "general",
    archived: false,
  };
}

/** The projects the reply lists; an older reply gives only the case's one project record. */
function listingsOf(reply: Extract<OpenReply, { status: "open" }>): ProjectListing[] {
  if (Array.isArray(reply.projectRecords) && reply.projectRecords.length > 0) return reply.projectRecords;
  let id = "";
  try {
    const parsed: unknown = JSON.parse(reply.projectJson);
    const claimed = (parsed as { id?: unknown } | null)?.id;
    if (typeof claimed === "string") id = claimed;
  } catch {
    // Not JSON: the one row is set aside like any other that does not read.
  }
  return [
    {
      id,
      name: reply.case.name,
      type: "general",
      archived: false,
      updatedAtIso: reply.case.summary?.updatedAtIso ?? "",
      recordJson: reply.projectJson,
      revision: reply.revision,
    },
  ];
}

export function linkProblemsOf(state: OpenCaseState | null): LinkProblem[] {
  const held = state?.activeProjectId ? state.projects.get(state.activeProjectId) : undefined;
  if (!held) return [];
  return recordsOf(held.project.sources).flatMap((source) => {
    const link = source.link as Record<string, unknown> | undefined;
    const status = link?.status;
    if (typeof status !== "string" || status === "ok") return [];
    return [{ id: String(source.id), fileName: String(source.fileName ?? ""), status }];
  });
}

export function projectsOf(state: OpenCaseState): ProjectRecord[] {
  return [...state.projects.values()].map((held) => held.project);
}

/** One summary per project of the case, set-aside projects included with the reason. */
export function summariesOf(state: OpenCaseState): ProjectSummary[] {
  return [
    ...projectsOf(state).map((project) => toSummary(project, state.id)),
    ...[...state.setAside.values()].map((project) => setAsideSummary(project, state.id)),
  ];
}

export function heldOf(state: OpenCaseState, projectId: string | null | undefined, failure?: string): HeldProject {
  const held = projectId ? state.projects.get(projectId) : undefined;
  if (held) return held;
  const setAside = projectId ? state.setAside.get(projectId) : undefined;
  if (setAside) throw new Error(setAside.message);
  // No project to fall back on: every project of the case was set aside.
  if (!projectId && state.projects.size === 0 && state.setAside.size > 0) throw new Error(UNREADABLE_PROJECT);
  throw new Error(failure ?? PROJECT_NOT_FOUND);
}

export function createOpenCase(deps: OpenCaseDependencies) {
  const { bridge, wait } = deps;
  let open: OpenCaseState | null = null;
  let knownCases: CaseInfo[] | null = null;
  let activeCaseId: string | null = null;
  let viewOnly = new Set<string>();
  const stagedExports = new Map<string, StagedMove[]>();

  const log = (line: string) => {
    bridge.log(line).catch(() => undefined);
  };

  async function readAppState(): Promise<AppStateReply> {
    const state = ((await bridge.appState()) ?? {}) as AppStateReply;
    knownCases = Array.isArray(state.cases) ? state.cases : [];
    activeCaseId = state.activeCaseId ?? null;
    return state;
  }

  function rememberCase(info: CaseInfo): void {
    const cases = knownCases ?? [];
    const at = cases.findIndex((c) => c.id === info.id);
    knownCases = at >= 0 ? cases.map((c, i) => (i === at ? info : c)) : [...cases, info];
  }

  const saveContext: SaveContext = {
    bridge,
    stagedExports,
    isOpenCase: (caseId) => open?.id === caseId,
    reopen: async (caseId) => {
      const before = open;
      try {
        // No restore review here: its own failed save would reopen again without end.
        await openCaseIntoStore(caseId, "normal", false);
        return true;
      } catch {
        open = before;
        return false;
      }
    },
    rememberSummary: (caseId, summary) => {
      const known = knownCases?.find((c) => c.id === caseId);
      if (known) rememberCase({ ...known, summary });
    },
    onTiming: deps.onTiming,
    log,
  };

  async function openCaseIntoStore(caseId: string, mode: OpenMode, reviewRestore = true): Promise<OpenCaseState> {
    if (wait.quitting()) throw new Error(QUITTING);
    const started = Date.now();
    let reply = (await bridge.openCase(caseId, mode === "take-over", mode === "read-only")) as OpenReply;
    if (reply.status === "elsewhere" && mode === "normal" && viewOnly.has(caseId)) {
      reply = (await bridge.openCase(caseId, false, true)) as OpenReply;
    }
    if (reply.status !== "open") {
      const error = new CaseOpenElsewhereError(
        caseId,
        reply.checkout?.computerName ?? "",
        reply.checkout?.openedAtIso ?? "",
        reply.status === "arriving",
      );
      deps.listeners().onElsewhere?.(error, reply.case);
      throw error;
    }
    const access: CaseAccess = reply.readOnly ? { readOnly: true, heldBy: reply.heldBy ?? null } : { readOnly: false };
    const info = reply.case;
    const { projects, setAside, files, bytes } = holdProjectRows(info.id, listingsOf(reply));
    const activeProjectId =
      reply.activeProjectId && projects.has(reply.activeProjectId)
        ? reply.activeProjectId
        : (projects.keys().next().value ?? null);
    const state: OpenCaseState = { id: info.id, info, activeProjectId, projects, setAside, access };
    open = state;
    rememberCase(info);
    if (!access.readOnly) activeCaseId = info.id;
    const listeners = deps.listeners();
    listeners.onAccess?.(access);
    listeners.onCaseOpened?.(info, linkProblemsOf(state), reply.reconciliationNotices ?? []);
    deps.onTiming?.("open-case", Date.now() - started, { files, bytes });

    if (reply.needsRestoreReview && !access.readOnly && reviewRestore) await markRestoreReviews(state);
    return state;
  }

  /** A case restored from a backup: every project with a numbering history is frozen for review. */
  async function markRestoreReviews(state: OpenCaseState): Promise<void> {
    const withHistory = [...state.projects.values()].filter((held) =>
      ledgerHasNumberingHistory(held.project.batesLedger ?? emptyBatesLedger(), held.project.exports),
    );
    if (withHistory.length === 0) {
      const active = state.activeProjectId ? state.projects.get(state.activeProjectId) : undefined;
      if (active) await saveHeldProject(saveContext, state, active, deepCopy(active.project), "restore-review-required", true);
      return;
    }
    for (const [index, held] of withHistory.entries()) {
      const next = deepCopy(held.project);
      next.batesLedger = markRestoreReview(next.batesLedger ?? emptyBatesLedger()) as ProjectRecord["batesLedger"];
      await saveHeldProject(saveContext, state, held, next, "restore-review-required", index === withHistory.length - 1);
    }
  }

  /** Closes a case, after its uploads when it is the open one; false when a quit was cancelled meanwhile. */
  async function closeStoreCase(caseId: string, quit: boolean): Promise<boolean> {
    const state = open;
    if (state && state.id === caseId && !state.access.readOnly) {
      if (!(await wait.waitForRelease(state.id, state.info.name, quit))) return false;
    }
    forgetCaseFiles(caseId);
    if (open?.id === caseId) open = null;
    await bridge.closeCase(caseId);
    return true;
  }

  async function closeQuietly(): Promise<void> {
    if (!open) return;
    await closeStoreCase(open.id, false).catch(() => undefined);
    open = null;
  }

  /** The open case; else the active known case, else the first, opened now. */
  async function currentOpen(): Promise<OpenCaseState> {
    if (open) return open;
    if (!knownCases) await readAppState();
    const cases = knownCases ?? [];
    const id = (activeCaseId && cases.some((c) => c.id === activeCaseId) ? activeCaseId : null) ?? cases[0]?.id;
    if (!id) throw new Error(NO_CASE);
    return openCaseIntoStore(id, "normal");
  }

  async function switchTo(caseId: string): Promise<OpenCaseState> {
    if (open?.id === caseId) return open;
    await readAppState();
    if (!(knownCases ?? []).some((c) => c.id === caseId)) throw new Error(CASE_NOT_FOUND);
    await closeQuietly();
    return openCaseIntoStore(caseId, "normal");
  }

  /** A linked original that failed to read: every held source with that link is marked, and the gate told. */
  function markLinkFailure(handle: CaseFileHandle, status: LinkedReadFailure): void {
    const state = open;
    if (!state || state.id !== handle.caseId) return;
    for (const held of state.projects.values()) {
      for (const source of recordsOf(held.project.sources)) {
        const link = source.link as Record<string, unknown> | undefined;
        if (link && link.path === handle.path) link.status = status;
      }
    }
    deps.listeners().onCaseOpened?.(state.info, linkProblemsOf(state), []);
  }

  return {
    saveContext,
    stagedExports,
    openCaseIntoStore,
    closeStoreCase,
    closeQuietly,
    currentOpen,
    switchTo,
    readAppState,
    rememberCase,
    markLinkFailure,
    /** The open case, if any; never opens one. */
    current: (): OpenCaseState | null => open,
    knownCaseRows: (): CaseSummaryRow[] => (knownCases ?? []).map(caseRow),
    /** Drops the open case and the known cases; the next operation reads and opens again. */
    forget: () => {
      open = null;
      knownCases = null;
    },
    setViewOnly: (caseId: string, only: boolean) => {
      if (only) viewOnly.add(caseId);
      else viewOnly.delete(caseId);
    },
    setViewOnlyCases: (ids: Iterable<string>) => {
      viewOnly = new Set(ids);
    },
  };
}

export type OpenCase = ReturnType<typeof createOpenCase>;
