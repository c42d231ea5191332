/**
 * The desktop case store: inside the application, the one object through which every screen reads
 * and changes projects. It is put together from three parts: the queue every operation on the open
 * case runs through (operation-queue.ts), the open case with its working copies (open-case.ts) and
 * the quit and upload wait (release-wait.ts). Each store reads and writes case files through its
 * own reader and writer, handed to whatever needs them, so two stores never share the open case.
 */

import { refusedFolder } from "@/frame/shell-bridge";
import { collectCaseBatesRanges, exportStagingPath, type CaseBatesRange } from "@/builders";
import { recordsOf } from "@/engine";
import {
  cleanProjectName,
  collectCaseProductions,
  collectCaseSources,
  normalizeProject,
  projectTypeOf,
  touch,
  uniqueProjectName,
  type ProjectRecord,
  type ProjectSummary,
} from "@/projects";
import {
  caseFileHandle,
  readHeldBytes,
  readThumbnail,
  rememberCaseBytes,
  resetCaseFileCache,
  resolveCaseFiles,
  storeThumbnail,
  type CaseFileHandle,
  type CaseFileWriter,
  type HeldBytes,
} from "./case-file-handle";
import {
  CASE_NOT_FOUND,
  createOpenCase,
  heldOf,
  linkProblemsOf,
  projectsOf,
  summariesOf,
  type AppStateReply,
  type CaseStoreListeners,
} from "./open-case";
import { createOperationQueue } from "./operation-queue";
import { createQuitAndUploadWait } from "./release-wait";
import { saveHeldProject, caseSummaryOf } from "./save-held-project";
import { deepCopy, saveReplacer } from "./saved-project";
import { sha256OfBytes } from "./sha256";
import { shellCaseFileReader } from "./shell-case-file-reader";
import {
  CaseSetupCanceledError,
  refuseWhenReadOnly,
  type CaseAccess,
  type CaseInfo,
  type CaseStoreBridge,
  type CaseSummaryRow,
  type HeldProject,
  type OpenCaseState,
  type StoreRead,
  type TimingReport,
} from "./store-state";

export type { CaseStoreListeners, LinkProblem } from "./open-case";
export type { ReleaseWaitState } from "./release-wait";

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

export interface DesktopCaseStoreOptions {
  waitForReady?: boolean;
  onTiming?: TimingReport;
  releasePollMs?: number;
  askCaseSetup?: CaseSetupHandler;
}

/** What a change function may read besides the project: the case as the queue sees it now. */
export interface ChangeContext {
  caseSummaries: ProjectSummary[];
  /** The other projects of the case as the store holds them now; read them, never change them. */
  otherProjects: () => readonly ProjectRecord[];
}

export type ProjectChange = (project: ProjectRecord, context: ChangeContext) => void | Promise<void>;

function failWith(failure: string | undefined, reason: unknown): never {
  if (failure) throw new Error(failure);
  throw reason;
}

function hasContent(project: ProjectRecord): boolean {
  return recordsOf(project.sources).length > 0 || recordsOf(project.stamps).length > 0 || recordsOf(project.exports).length > 0;
}

function withoutContent(project: ProjectRecord): ProjectRecord {
  return { ...project, sources: [], stamps: [], exports: [] };
}

function storeRead(state: OpenCaseState, project: ProjectRecord, cases: CaseSummaryRow[] | null): StoreRead {
  const projects = projectsOf(state);
  return {
    project: deepCopy(project),
    summaries: cases ? summariesOf(state) : [],
    ...(cases ? { cases } : {}),
    caseBatesRanges: collectCaseBatesRanges(projects) as CaseBatesRange[],
    caseProductions: collectCaseProductions(projects),
    caseSources: collectCaseSources(projects),
  };
}

export function createDesktopCaseStore(bridge: CaseStoreBridge, options: DesktopCaseStoreOptions = {}) {
  let listeners: CaseStoreListeners = {};
  let setupHandler: CaseSetupHandler | null = options.askCaseSetup ?? null;
  let markReadyNow: () => void = () => undefined;
  const ready = new Promise<void>((resolve) => (markReadyNow = resolve));
  const queue = createOperationQueue(options.waitForReady ? ready : Promise.resolve());
  const wait = createQuitAndUploadWait({
    releaseStatus: bridge.releaseStatus,
    pollMs: options.releasePollMs ?? 1000,
    report: (state) => listeners.onReleaseWait?.(state),
  });
  const cases = createOpenCase({ bridge, wait, listeners: () => listeners, onTiming: options.onTiming });
  const enqueue = queue.run;

  // This store's case files: read with the SHA-256 the case saved, a linked original's failure
  // marking its sources; written in replace mode, never into a case open read-only.
  const reader = shellCaseFileReader({ client: bridge, onLinkedFailure: cases.markLinkFailure });
  const writer: CaseFileWriter = async (caseId, path, bytes) => {
    const open = cases.current();
    if (open && open.id === caseId && open.access.readOnly) return undefined;
    return bridge.writeCaseFile(caseId, path, bytes, await sha256OfBytes(bytes), true);
  };

  const read = (state: OpenCaseState, project: ProjectRecord, withSummaries = true) =>
    storeRead(state, project, withSummaries ? cases.knownCaseRows() : null);

  /** Copies, repairs and changes a held project, then saves it; the held copy changes only on success. */
  async function changeAndSave(
    state: OpenCaseState,
    held: HeldProject,
    change: ProjectChange,
    action: string,
  ): Promise<ProjectRecord> {
    refuseWhenReadOnly(state);
    const next = normalizeProject(deepCopy(held.project));
    const otherProjects = () => projectsOf(state).filter((project) => project.id !== next.id);
    await change(next, { caseSummaries: summariesOf(state), otherProjects });
    touch(next);
    await saveHeldProject(cases.saveContext, state, held, next, action);
    return next;
  }

  async function stageExportFile(exportId: string, fileName: string, finalPath: string, bytes: Uint8Array): Promise<CaseFileHandle> {
    const state = await cases.currentOpen();
    refuseWhenReadOnly(state);
    const sha256 = await sha256OfBytes(bytes);
    const path = exportStagingPath(exportId, fileName);
    const reply = (await bridge.writeCaseFile(state.id, path, bytes, sha256, true)) as { path: string; sha256: string; byteSize: number };
    const staged = cases.stagedExports;
    staged.set(exportId, [...(staged.get(exportId) ?? []), { from: reply.path, to: finalPath }]);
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
      for (const source of recordsOf(project.sources)) delete source.link;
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
    /** The page runs in the application, over a case folder. */
    desktop: true as const,

    // ---- Queued operations ----------------------------------------------------------------------

    read: (projectId?: string | null, failure?: string) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        const held = heldOf(state, projectId ?? state.activeProjectId, failure);
        return read(state, held.project);
      }),

    update: (
      projectId: string,
      change: ProjectChange,
      opts: { failure?: string; action: string; summaries?: boolean },
    ) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        const held = heldOf(state, projectId, opts.failure);
        const next = await changeAndSave(state, held, change, opts.action);
        return read(state, next, opts.summaries !== false);
      }),

    insert: (
      build: (cases: CaseSummaryRow[]) => ProjectRecord | Promise<ProjectRecord>,
      opts: { failure?: string; action: string; kind: "new" | "restored" | "migrated" },
    ) =>
      enqueue(async () => {
        const appState = await cases.readAppState();
        const rows = cases.knownCaseRows();
        const project = await build(rows);
        const info = await createCaseFor(project, opts.kind, rows, appState);
        cases.rememberCase(info);
        await cases.closeQuietly();
        const state = await cases.openCaseIntoStore(info.id, "normal");
        const held = heldOf(state, project.id);
        if (!hasContent(project)) return read(state, held.project);
        const next = normalizeProject(deepCopy({ ...project, caseId: state.id }));
        await saveHeldProject(cases.saveContext, state, held, next, opts.action);
        return read(state, next);
      }),

    createInCase: (
      caseId: string,
      build: (summaries: ProjectSummary[], ranges: CaseBatesRange[]) => ProjectRecord | Promise<ProjectRecord>,
      action: string,
      failure?: string,
    ) =>
      enqueue(async () => {
        const state = await cases.switchTo(caseId).catch((reason) => failWith(failure, reason));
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
        cases.saveContext.rememberSummary(state.id, summary);
        if (hasContent(project)) await saveHeldProject(cases.saveContext, state, held, deepCopy(project), action);
        await bridge.setActiveProject(state.id, project.id);
        state.activeProjectId = project.id;
        return read(state, heldOf(state, project.id).project);
      }),

    reorder: (caseId: string, order: readonly string[], failure: string) =>
      enqueue(async () => {
        const state = cases.current();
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
        const state = await cases.switchTo(caseId).catch((reason) => failWith(failure, reason));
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
        return read(state, next);
      }),

    activate: (projectId: string, failure: string) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        const held = heldOf(state, projectId, failure);
        state.activeProjectId = projectId;
        if (!state.access.readOnly) await bridge.setActiveProject(state.id, projectId);
        return read(state, held.project);
      }),

    openCase: (caseId: string, failure: string) =>
      enqueue(async () => {
        let state: OpenCaseState;
        try {
          state = await cases.switchTo(caseId);
        } catch (reason) {
          if (reason instanceof Error && reason.message === CASE_NOT_FOUND) throw new Error(failure);
          throw reason;
        }
        return read(state, heldOf(state, state.activeProjectId).project);
      }),

    rename: (projectId: string, name: string, failure: string) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        const held = heldOf(state, projectId, failure);
        const next = await changeAndSave(state, held, (project) => void (project.name = name), "project-renamed");
        return read(state, next);
      }),

    renameCase: (caseId: string, name: string, failure: string) =>
      enqueue(async () => {
        const state = await cases.switchTo(caseId).catch((reason) => failWith(failure, reason));
        refuseWhenReadOnly(state);
        const renamed = (await bridge.renameCase(state.id, name)) as CaseInfo;
        const info = { ...renamed, summary: state.info.summary };
        state.info = info;
        cases.rememberCase(info);
        listeners.onCaseOpened?.(info, linkProblemsOf(state), []);
        return { ...info };
      }),

    forget: () =>
      enqueue(async () => {
        await cases.closeQuietly();
        cases.forget();
      }),

    openAnyway: (caseId: string) =>
      enqueue(async () => {
        await cases.closeQuietly();
        cases.setViewOnly(caseId, false);
        const state = await cases.openCaseIntoStore(caseId, "take-over");
        return read(state, heldOf(state, state.activeProjectId).project);
      }),

    openReadOnly: (caseId: string) =>
      enqueue(async () => {
        await cases.closeQuietly();
        cases.setViewOnly(caseId, true);
        const state = await cases.openCaseIntoStore(caseId, "read-only");
        return read(state, heldOf(state, state.activeProjectId).project);
      }),

    closeForQuit: () => {
      wait.beginQuit();
      return enqueue(async () => {
        if (!wait.quitting()) return false;
        const open = cases.current();
        if (!open) return true;
        return cases.closeStoreCase(open.id, true);
      });
    },

    stageExportFile: (exportId: string, fileName: string, finalPath: string, bytes: Uint8Array) =>
      enqueue(() => stageExportFile(exportId, fileName, finalPath, bytes)),

    hearingSetFolders: () =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        return projectsOf(state).flatMap((project) =>
          recordsOf(project.hearingSetVersions).flatMap((version) => {
            if (typeof version.folderPath !== "string" || !version.folderPath.includes("/")) return [];
            return [{ projectId: project.id, folder: version.folderPath.slice(0, version.folderPath.lastIndexOf("/")) }];
          }),
        );
      }),

    readCaseFile: (path: string, sha256: string | null) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        return bridge.readCaseFile(state.id, path, sha256);
      }),

    hasExistingExportFiles: (folder: string) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        return bridge.readCaseFile(state.id, `${folder}/manifest.json`, null).then(
          () => true,
          () => false,
        );
      }),

    readProductionPageMap: (revisionId: string) =>
      enqueue(async () => {
        const state = await cases.currentOpen();
        return bridge.productionPageMap(state.id, revisionId);
      }),

    /** The Bates labels the shell keeps for source pages of a revision; none without an open case. */
    batesLabelsForSourcePages: async (revisionId: string, documentId: string, startPage: number, endPage: number) => {
      const open = cases.current();
      if (!open) return [] as string[];
      return bridge.batesLabelsForSourcePages(open.id, revisionId, documentId, startPage, endPage);
    },

    // ---- This store's case files ----------------------------------------------------------------

    readHeldBytes: (value: HeldBytes | ArrayBuffer) => readHeldBytes(value, reader),
    /** A copy of a tree with every handle replaced by its bytes, for handing to a worker. */
    resolveCaseFiles: <T>(value: T) => resolveCaseFiles(value, reader),
    readThumbnail: (handle: CaseFileHandle, page: number) => readThumbnail(handle, page, reader),
    /** Drops every case file's bytes held in memory, after a large export. */
    emptyCaseFileCache: () => resetCaseFileCache(),
    storeThumbnail: (handle: CaseFileHandle, page: number, bytes: Uint8Array) => storeThumbnail(handle, page, bytes, writer),

    // ---- Direct ---------------------------------------------------------------------------------

    reset: async () => {
      await queue.drained();
      await cases.closeQuietly();
      cases.forget();
      cases.stagedExports.clear();
    },
    setCaseSetupHandler: (handler: CaseSetupHandler | null) => {
      setupHandler = handler;
    },
    currentCase: (): CaseInfo | null => {
      const open = cases.current();
      return open ? { ...open.info } : null;
    },
    linkProblems: () => linkProblemsOf(cases.current()),
    setListeners: (next: CaseStoreListeners) => {
      listeners = next;
    },
    markReady: () => markReadyNow(),
    setViewOnlyCases: (ids: Iterable<string>) => cases.setViewOnlyCases(ids),
    access: (): CaseAccess | null => cases.current()?.access ?? null,
    stopWaitingForRelease: () => wait.stopWaiting(),
    cancelQuit: () => wait.cancelQuit(),
    /** True while an operation is queued or running (a save may be between its writes and its commit). */
    busy: queue.busy,
    /** Resolves once nothing is queued or running. */
    whenIdle: queue.whenIdle,
    discardStagedExport: (exportId: string) => {
      cases.stagedExports.delete(exportId);
    },
  };
}

export type DesktopCaseStore = ReturnType<typeof createDesktopCaseStore>;
