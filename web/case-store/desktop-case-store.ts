/**
 * The desktop case store: inside the application, the one object through which every screen reads
 * and changes projects. It keeps the open case with a working copy of each project, opens and
 * closes cases with their checkout, waits for a sync upload before it lets a case go, and turns
 * every change into file writes and one commit.
 *
 * Every operation that touches the open case runs through one queue, one at a time, so a save
 * never overlaps an open, a close or another save, and a read followed by a change (the next
 * record number, say) cannot be split by another operation.
 */

import { refusedFolder } from "@/frame/shell-bridge";
import {
  collectCaseBatesRanges,
  emptyBatesLedger,
  ledgerHasNumberingHistory,
  markRestoreReview,
  setAsyncRevisionPageMapLookup,
  type CaseBatesRange,
} from "@/builders";
import {
  cleanProjectName,
  collectCaseProductions,
  collectCaseSources,
  normalizeProject,
  projectTypeOf,
  toSummary,
  touch,
  uniqueProjectName,
  type ProjectRecord,
  type ProjectSummary,
} from "@/projects";
import { setProcessingArgumentResolver } from "@/engine";
import {
  caseFileHandle,
  forgetCaseFiles,
  rememberCaseBytes,
  resolveCaseFiles,
  setCaseFileReader,
  setCaseFileWriter,
  type CaseFileHandle,
} from "./case-file-handle";
import { saveHeldProject, caseSummaryOf, type SaveContext } from "./save-held-project";
import { compactPageMaps, deepCopy, fromSavedProject, safeCaseFileName, saveReplacer, STAGING_FOLDER, type FileSlot } from "./saved-project";
import { sha256OfBytes } from "./sha256";
import { shellCaseFileReader } from "./shell-case-file-reader";
import {
  CaseOpenElsewhereError,
  CaseSetupCanceledError,
  refuseWhenReadOnly,
  type CaseAccess,
  type CaseInfo,
  type CaseStoreBridge,
  type CaseSummaryRow,
  type Checkout,
  type HeldProject,
  type OpenCaseState,
  type StagedMove,
  type StoreRead,
  type TimingReport,
} from "./store-state";

const NO_CASE = "No case is open. Create a case to begin.";
const CASE_NOT_FOUND = "That case could not be found.";
const PROJECT_NOT_FOUND = "That project could not be found.";
const QUITTING = "Tessivane is quitting.";

export interface CaseSetupRequest {
  suggestedName: string;
  lastStorageMode: "copy" | "linked" | null;
  casesRoot: string;
  refusedFolder?: string;
}

export interface CaseSetupAnswer {
  name: string;
  storageMode: "copy" | "linked";
  parentDir: string | null;
}

export type CaseSetupHandler = (request: CaseSetupRequest) => Promise<CaseSetupAnswer | null>;

export interface LinkProblem {
  id: string;
  fileName: string;
  status: string;
}

export interface ReleaseWaitState {
  caseName: string;
  syncService: string;
  pending: number;
}

export interface CaseStoreListeners {
  onAccess?: (access: CaseAccess) => void;
  onCaseOpened?: (info: CaseInfo, problems: LinkProblem[], notices: string[]) => void;
  onElsewhere?: (error: CaseOpenElsewhereError, info: CaseInfo) => void;
  onReleaseWait?: (state: ReleaseWaitState | null) => void;
}

export interface DesktopCaseStoreOptions {
  waitForReady?: boolean;
  onTiming?: TimingReport;
  releasePollMs?: number;
  askCaseSetup?: CaseSetupHandler;
}

/** What a change function may read besides the project: the case as the queue sees it now. */
export interface ChangeContext {
  caseSummaries: ProjectSummary[];
}

export type ProjectChange = (project: ProjectRecord, context: ChangeContext) => void | Promise<void>;

interface AppStateReply {
  casesRoot?: string;
  lastStorageMode?: "copy" | "linked" | null;
  cases?: CaseInfo[];
  activeCaseId?: string | null;
}

interface ProjectListing {
  id: string;
  name: string;
  type: string;
  archived: boolean;
  updatedAtIso: string;
  recordJson: string;
  revision: number;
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

type OpenMode = "normal" | "take-over" | "read-only";

function failWith(failure: string | undefined, reason: unknown): never {
  if (failure) throw new Error(failure);
  throw reason;
}

function asArray(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => typeof v === "object" && v !== null) : [];
}

function hasContent(project: ProjectRecord): boolean {
  return asArray(project.sources).length > 0 || asArray(project.stamps).length > 0 || asArray(project.exports).length > 0;
}

function withoutContent(project: ProjectRecord): ProjectRecord {
  return { ...project, sources: [], stamps: [], exports: [] };
}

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

export function createDesktopCaseStore(bridge: CaseStoreBridge, options: DesktopCaseStoreOptions = {}) {
  const pollMs = options.releasePollMs ?? 1000;
  let open: OpenCaseState | null = null;
  let knownCases: CaseInfo[] | null = null;
  let activeCaseId: string | null = null;
  const stagedExports = new Map<string, StagedMove[]>();
  let viewOnly = new Set<string>();
  let quitting = false;
  let listeners: CaseStoreListeners = {};
  let setupHandler: CaseSetupHandler | null = options.askCaseSetup ?? null;
  let release: { stopped: boolean; cancelled: boolean; wake: (() => void) | null } | null = null;

  let markReadyNow: () => void = () => undefined;
  const ready = new Promise<void>((resolve) => (markReadyNow = resolve));
  let tail: Promise<unknown> = options.waitForReady ? ready : Promise.resolve();

  // Operations queued or running; a quit waits for this to reach zero before the shell may exit.
  let pending = 0;
  let idleWaiters: (() => void)[] = [];

  function enqueue<T>(operation: () => Promise<T>): Promise<T> {
    pending += 1;
    const run = tail.then(operation);
    tail = run.then(
      () => undefined,
      () => undefined,
    );
    void tail.then(() => {
      pending -= 1;
      if (pending > 0) return;
      const waiters = idleWaiters;
      idleWaiters = [];
      for (const wake of waiters) wake();
    });
    return run;
  }

  const log = (line: string) => {
    bridge.log(line).catch(() => undefined);
  };

  // ---- Reading and writing through handles ------------------------------------------------------

  function linkProblemsOf(state: OpenCaseState | null): LinkProblem[] {
    const held = state?.activeProjectId ? state.projects.get(state.activeProjectId) : undefined;
    if (!held) return [];
    return asArray(held.project.sources).flatMap((source) => {
      const link = source.link as Record<string, unknown> | undefined;
      const status = link?.status;
      if (typeof status !== "string" || status === "ok") return [];
      return [{ id: String(source.id), fileName: String(source.fileName ?? ""), status }];
    });
  }

  setCaseFileReader(
    shellCaseFileReader({
      client: bridge,
      onLinkedFailure: (handle, status) => {
        const state = open;
        if (!state || state.id !== handle.caseId) return;
        for (const held of state.projects.values()) {
          for (const source of asArray(held.project.sources)) {
            const link = source.link as Record<string, unknown> | undefined;
            if (link && link.path === handle.path) link.status = status;
          }
        }
        listeners.onCaseOpened?.(state.info, linkProblemsOf(state), []);
      },
    }),
  );
  // Saved revisions keep their page maps in the case database, so labels are asked of the shell.
  setAsyncRevisionPageMapLookup(async (revisionId, documentId, startPage, endPage) =>
    open ? bridge.batesLabelsForSourcePages(open.id, revisionId, documentId, startPage, endPage) : [],
  );
  // Handles handed to a worker operation become the bytes they stand for, read through the reader above.
  setProcessingArgumentResolver(resolveCaseFiles);
  setCaseFileWriter(async (caseId, path, bytes) => {
    if (open && open.id === caseId && open.access.readOnly) return undefined;
    return bridge.writeCaseFile(caseId, path, bytes, await sha256OfBytes(bytes), true);
  });

  // ---- Known cases ------------------------------------------------------------------------------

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
    onTiming: options.onTiming,
    log,
  };

  // ---- Opening and closing ----------------------------------------------------------------------

  async function openCaseIntoStore(caseId: string, mode: OpenMode, reviewRestore = true): Promise<OpenCaseState> {
    if (quitting) throw new Error(QUITTING);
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
      listeners.onElsewhere?.(error, reply.case);
      throw error;
    }
    const access: CaseAccess = reply.readOnly ? { readOnly: true, heldBy: reply.heldBy ?? null } : { readOnly: false };
    const info = reply.case;
    let listings = Array.isArray(reply.projectRecords) ? reply.projectRecords : [];
    if (listings.length === 0) {
      const parsed = JSON.parse(reply.projectJson) as { id?: string };
      listings = [
        {
          id: String(parsed.id ?? ""),
          name: info.name,
          type: "general",
          archived: false,
          updatedAtIso: info.summary?.updatedAtIso ?? "",
          recordJson: reply.projectJson,
          revision: reply.revision,
        },
      ];
    }
    const projects = new Map<string, HeldProject>();
    let files = 0;
    let bytes = 0;
    for (const listing of listings) {
      const record = JSON.parse(listing.recordJson) as ProjectRecord;
      record.caseId = info.id;
      record.type = projectTypeOf(record.type);
      const slots = new Map<string, FileSlot>();
      fromSavedProject(info.id, record, slots);
      normalizeProject(record);
      const persistedRevisions = new Set(
        asArray(record.productionRevisions).flatMap((r) => (typeof r.id === "string" ? [r.id] : [])),
      );
      compactPageMaps(record);
      for (const slot of slots.values()) {
        files += 1;
        bytes += slot.size;
      }
      projects.set(record.id, { project: record, slots, persistedRevisions, revision: listing.revision });
    }
    const activeProjectId =
      reply.activeProjectId && projects.has(reply.activeProjectId)
        ? reply.activeProjectId
        : (projects.keys().next().value ?? null);
    const state: OpenCaseState = { id: info.id, info, activeProjectId, projects, access };
    open = state;
    rememberCase(info);
    if (!access.readOnly) activeCaseId = info.id;
    listeners.onAccess?.(access);
    listeners.onCaseOpened?.(info, linkProblemsOf(state), reply.reconciliationNotices ?? []);
    options.onTiming?.("open-case", Date.now() - started, { files, bytes });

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

  function sleepUnlessWoken(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      if (release) {
        release.wake = () => {
          clearTimeout(timer);
          resolve();
        };
      }
    });
  }

  /** True when the case may be closed; false when the quit was cancelled during the wait. */
  async function waitForRelease(state: OpenCaseState, quit: boolean): Promise<boolean> {
    if (!bridge.releaseStatus) return true;
    const wait = { stopped: false, cancelled: false, wake: null as (() => void) | null };
    release = wait;
    try {
      for (;;) {
        let status: { syncService: string | null; pending: number };
        try {
          status = (await bridge.releaseStatus(state.id)) as typeof status;
        } catch {
          return true;
        }
        if (!status.syncService || !(status.pending > 0) || wait.stopped) break;
        listeners.onReleaseWait?.({ caseName: state.info.name, syncService: status.syncService, pending: status.pending });
        await sleepUnlessWoken(pollMs);
        if (quit && wait.cancelled) return false;
        if (wait.stopped) break;
      }
      return true;
    } finally {
      if (release === wait) release = null;
      listeners.onReleaseWait?.(null);
    }
  }

  async function closeStoreCase(caseId: string, quit: boolean): Promise<boolean> {
    const state = open;
    if (state && state.id === caseId && !state.access.readOnly) {
      if (!(await waitForRelease(state, quit))) return false;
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

  // ---- Reads ------------------------------------------------------------------------------------

  function projectsOf(state: OpenCaseState): ProjectRecord[] {
    return [...state.projects.values()].map((held) => held.project);
  }

  function summariesOf(state: OpenCaseState): ProjectSummary[] {
    return projectsOf(state).map((project) => toSummary(project, state.id));
  }

  function storeRead(state: OpenCaseState, project: ProjectRecord, withSummaries = true): StoreRead {
    const projects = projectsOf(state);
    return {
      project: deepCopy(project),
      summaries: withSummaries ? summariesOf(state) : [],
      ...(withSummaries ? { cases: (knownCases ?? []).map(caseRow) } : {}),
      caseBatesRanges: collectCaseBatesRanges(projects) as CaseBatesRange[],
      caseProductions: collectCaseProductions(projects),
      caseSources: collectCaseSources(projects),
    };
  }

  function heldOf(state: OpenCaseState, projectId: string | null | undefined, failure?: string): HeldProject {
    const held = projectId ? state.projects.get(projectId) : undefined;
    if (!held) throw new Error(failure ?? PROJECT_NOT_FOUND);
    return held;
  }

  /** Copies, repairs and changes a held project, then saves it; the held copy changes only on success. */
  async function changeAndSave(
    state: OpenCaseState,
    held: HeldProject,
    change: ProjectChange,
    action: string,
  ): Promise<ProjectRecord> {
    refuseWhenReadOnly(state);
    const next = normalizeProject(deepCopy(held.project));
    await change(next, { caseSummaries: summariesOf(state) });
    touch(next);
    await saveHeldProject(saveContext, state, held, next, action);
    return next;
  }

  async function stageExportFile(exportId: string, fileName: string, finalPath: string, bytes: Uint8Array): Promise<CaseFileHandle> {
    const state = await currentOpen();
    refuseWhenReadOnly(state);
    const sha256 = await sha256OfBytes(bytes);
    const path = `${STAGING_FOLDER}/${safeCaseFileName(exportId, "exp")}/${safeCaseFileName(fileName, "part.pdf")}`;
    const reply = (await bridge.writeCaseFile(state.id, path, bytes, sha256, true)) as { path: string; sha256: string; byteSize: number };
    stagedExports.set(exportId, [...(stagedExports.get(exportId) ?? []), { from: reply.path, to: finalPath }]);
    const handle = caseFileHandle({ caseId: state.id, path: finalPath, sha256: reply.sha256, size: reply.byteSize });
    rememberCaseBytes(handle, bytes);
    return handle;
  }

  async function createCaseFor(
    project: ProjectRecord,
    kind: "new" | "restored" | "migrated",
    rows: readonly { name: string }[],
    state: AppStateReply,
  ): Promise<CaseInfo> {
    let name = project.name;
    let storageMode: "copy" | "linked" = state.lastStorageMode ?? "copy";
    let parentDir: string | null = null;
    const ask = kind === "new" ? setupHandler : null;
    const askAgain = async (refused?: string) => {
      if (!ask) return;
      const answer = await ask({
        suggestedName: project.name,
        lastStorageMode: state.lastStorageMode ?? null,
        casesRoot: state.casesRoot ?? "",
        ...(refused !== undefined ? { refusedFolder: refused } : {}),
      });
      if (!answer) throw new CaseSetupCanceledError();
      name = answer.name.trim() || project.name;
      storageMode = answer.storageMode;
      parentDir = answer.parentDir;
      project.name = uniqueProjectName(cleanProjectName(name), rows);
    };
    if (ask) await askAgain();
    else if (kind !== "new") {
      storageMode = "copy";
      for (const source of asArray(project.sources)) delete source.link;
    }
    for (;;) {
      try {
        return (await bridge.createCase({
          name,
          storageMode,
          parentDir,
          projectId: project.id,
          projectJson: JSON.stringify(withoutContent(project), saveReplacer),
          rememberMode: kind === "new",
        })) as CaseInfo;
      } catch (failure) {
        const folder = refusedFolder(failure);
        if (folder === null) throw failure;
        if (!ask) throw new Error(`Tessivane was not given access to ${folder}, so the case was not made there.`);
        await askAgain(folder);
      }
    }
  }

  return {
    // ---- Queued operations ----------------------------------------------------------------------

    read: (projectId?: string | null) =>
      enqueue(async () => {
        const state = await currentOpen();
        const held = heldOf(state, projectId ?? state.activeProjectId);
        return storeRead(state, held.project);
      }),

    update: (
      projectId: string,
      change: ProjectChange,
      opts: { failure?: string; action: string; summaries?: boolean },
    ) =>
      enqueue(async () => {
        const state = await currentOpen();
        const held = heldOf(state, projectId, opts.failure);
        const next = await changeAndSave(state, held, change, opts.action);
        return storeRead(state, next, opts.summaries !== false);
      }),

    insert: (
      build: (cases: CaseSummaryRow[]) => ProjectRecord | Promise<ProjectRecord>,
      opts: { failure?: string; action: string; kind: "new" | "restored" | "migrated" },
    ) =>
      enqueue(async () => {
        const appState = await readAppState();
        const rows = (knownCases ?? []).map(caseRow);
        const project = await build(rows);
        const info = await createCaseFor(project, opts.kind, rows, appState);
        rememberCase(info);
        await closeQuietly();
        const state = await openCaseIntoStore(info.id, "normal");
        const held = heldOf(state, project.id);
        if (!hasContent(project)) return storeRead(state, held.project);
        const next = normalizeProject(deepCopy({ ...project, caseId: state.id }));
        await saveHeldProject(saveContext, state, held, next, opts.action);
        return storeRead(state, next);
      }),

    createInCase: (
      caseId: string,
      build: (summaries: ProjectSummary[], ranges: CaseBatesRange[]) => ProjectRecord | Promise<ProjectRecord>,
      action: string,
      failure?: string,
    ) =>
      enqueue(async () => {
        const state = await switchTo(caseId).catch((reason) => failWith(failure, reason));
        refuseWhenReadOnly(state);
        const project = await build(summariesOf(state), collectCaseBatesRanges(projectsOf(state)));
        project.caseId = state.id;
        project.type = projectTypeOf(project.type);
        normalizeProject(project);
        const bare = withoutContent(project);
        const summary = caseSummaryOf(state, bare);
        await bridge.commitCase({
          caseId: state.id,
          projectJson: JSON.stringify(bare, saveReplacer),
          summary,
          documents: [],
          files: [],
          events: [{ action: "project-created", detail: action }],
          removals: [],
        });
        const held: HeldProject = { project: bare, slots: new Map(), persistedRevisions: new Set(), revision: 1 };
        state.projects.set(project.id, held);
        state.info = { ...state.info, summary };
        saveContext.rememberSummary(state.id, summary);
        if (hasContent(project)) await saveHeldProject(saveContext, state, held, deepCopy(project), action);
        await bridge.setActiveProject(state.id, project.id);
        state.activeProjectId = project.id;
        return storeRead(state, heldOf(state, project.id).project);
      }),

    reorder: (caseId: string, order: readonly string[], failure: string) =>
      enqueue(async () => {
        const state = open;
        if (!state || state.id !== caseId) throw new Error(failure);
        const ids = order.filter((id, index) => state.projects.has(id) && order.indexOf(id) === index);
        await bridge.setProjectPositions(state.id, ids);
        ids.forEach((id, position) => {
          const held = state.projects.get(id);
          if (held) held.project.position = position;
        });
        return summariesOf(state);
      }),

    archive: (caseId: string, projectId: string, failure: string, archived = true) =>
      enqueue(async () => {
        const state = await switchTo(caseId).catch((reason) => failWith(failure, reason));
        const held = heldOf(state, projectId, failure);
        const next = await changeAndSave(
          state,
          held,
          (project) => {
            if (archived) project.archivedAtIso = new Date().toISOString();
            else delete project.archivedAtIso;
          },
          archived ? "project-archived" : "project-unarchived",
        );
        return storeRead(state, next);
      }),

    activate: (projectId: string, failure: string) =>
      enqueue(async () => {
        const state = await currentOpen();
        const held = heldOf(state, projectId, failure);
        state.activeProjectId = projectId;
        if (!state.access.readOnly) await bridge.setActiveProject(state.id, projectId);
        return storeRead(state, held.project);
      }),

    openCase: (caseId: string, failure: string) =>
      enqueue(async () => {
        let state: OpenCaseState;
        try {
          state = await switchTo(caseId);
        } catch (reason) {
          if (reason instanceof Error && reason.message === CASE_NOT_FOUND) throw new Error(failure);
          throw reason;
        }
        return storeRead(state, heldOf(state, state.activeProjectId).project);
      }),

    rename: (projectId: string, name: string, failure: string) =>
      enqueue(async () => {
        const state = await currentOpen();
        const held = heldOf(state, projectId, failure);
        const next = await changeAndSave(state, held, (project) => void (project.name = name), "project-renamed");
        return storeRead(state, next);
      }),

    renameCase: (caseId: string, name: string, failure: string) =>
      enqueue(async () => {
        const state = await switchTo(caseId).catch((reason) => failWith(failure, reason));
        refuseWhenReadOnly(state);
        const renamed = (await bridge.renameCase(state.id, name)) as CaseInfo;
        const info = { ...renamed, summary: state.info.summary };
        state.info = info;
        rememberCase(info);
        listeners.onCaseOpened?.(info, linkProblemsOf(state), []);
        return { ...info };
      }),

    forget: () =>
      enqueue(async () => {
        await closeQuietly();
        open = null;
        knownCases = null;
      }),

    openAnyway: (caseId: string) =>
      enqueue(async () => {
        await closeQuietly();
        viewOnly.delete(caseId);
        const state = await openCaseIntoStore(caseId, "take-over");
        return storeRead(state, heldOf(state, state.activeProjectId).project);
      }),

    openReadOnly: (caseId: string) =>
      enqueue(async () => {
        await closeQuietly();
        viewOnly.add(caseId);
        const state = await openCaseIntoStore(caseId, "read-only");
        return storeRead(state, heldOf(state, state.activeProjectId).project);
      }),

    closeForQuit: () => {
      quitting = true;
      return enqueue(async () => {
        if (!quitting) return false;
        if (!open) return true;
        return closeStoreCase(open.id, true);
      });
    },

    stageExportFile: (exportId: string, fileName: string, finalPath: string, bytes: Uint8Array) =>
      enqueue(() => stageExportFile(exportId, fileName, finalPath, bytes)),

    hearingSetFolders: () =>
      enqueue(async () => {
        const state = await currentOpen();
        return projectsOf(state).flatMap((project) =>
          asArray(project.hearingSetVersions).flatMap((version) => {
            if (typeof version.folderPath !== "string" || !version.folderPath.includes("/")) return [];
            return [{ projectId: project.id, folder: version.folderPath.slice(0, version.folderPath.lastIndexOf("/")) }];
          }),
        );
      }),

    readCaseFile: (path: string, sha256: string | null) =>
      enqueue(async () => {
        const state = await currentOpen();
        return bridge.readCaseFile(state.id, path, sha256);
      }),

    hasExistingExportFiles: (folder: string) =>
      enqueue(async () => {
        const state = await currentOpen();
        return bridge.readCaseFile(state.id, `${folder}/manifest.json`, null).then(
          () => true,
          () => false,
        );
      }),

    readProductionPageMap: (revisionId: string) =>
      enqueue(async () => {
        const state = await currentOpen();
        return bridge.productionPageMap(state.id, revisionId);
      }),

    /** The Bates labels the shell keeps for source pages of a revision; none without an open case. */
    batesLabelsForSourcePages: async (revisionId: string, documentId: string, startPage: number, endPage: number) => {
      if (!open) return [] as string[];
      return bridge.batesLabelsForSourcePages(open.id, revisionId, documentId, startPage, endPage);
    },

    // ---- Direct ---------------------------------------------------------------------------------

    reset: async () => {
      await tail;
      await closeQuietly();
      open = null;
      knownCases = null;
      stagedExports.clear();
    },
    setCaseSetupHandler: (handler: CaseSetupHandler | null) => {
      setupHandler = handler;
    },
    currentCase: (): CaseInfo | null => (open ? { ...open.info } : null),
    linkProblems: () => linkProblemsOf(open),
    setListeners: (next: CaseStoreListeners) => {
      listeners = next;
    },
    markReady: () => markReadyNow(),
    setViewOnlyCases: (ids: Iterable<string>) => {
      viewOnly = new Set(ids);
    },
    access: (): CaseAccess | null => (open ? open.access : null),
    stopWaitingForRelease: () => {
      if (!release) return;
      release.stopped = true;
      release.wake?.();
    },
    cancelQuit: () => {
      quitting = false;
      if (!release) return;
      release.cancelled = true;
      release.wake?.();
    },
    /** True while an operation is queued or running (a save may be between its writes and its commit). */
    busy: () => pending > 0,
    /** Resolves once nothing is queued or running. */
    whenIdle: (): Promise<void> => (pending === 0 ? Promise.resolve() : new Promise((resolve) => idleWaiters.push(resolve))),
    discardStagedExport: (exportId: string) => {
      stagedExports.delete(exportId);
    },
  };
}

export type DesktopCaseStore = ReturnType<typeof createDesktopCaseStore>;
