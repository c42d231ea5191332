/**
 * The desk controller's dependencies in the real page: the project service over the page's case
 * store, the document engine and builders, and the shell. Operations the page cannot do yet
 * refuse, so the action that asked says its own failure sentence.
 */

import {
  buildPacketPdf,
  companionIndexFileName,
  describePacketBuildError,
  exhibitFileName,
  finalizedPacketFileName,
  manifestFileName,
  packetFileName,
  type Packet,
} from "@/builders";
import { bringFileIn, desktopCaseControls, retrySource, type HeldBytes } from "@/case-store";
import {
  buildStampPdfResult,
  hydrateStoredSource,
  loadBundledFontBytes,
  prepareEmbeddedPayload,
  preparedFromProjectSource,
  revokeSource,
  sha256Hex,
  stampDownloadBytes,
  toStoredSource,
  type IntakeServices,
  type ProjectSource,
} from "@/engine";
import {
  desktopStorageAvailable,
  downloadBytes,
  noticeFilesSavedInCase,
  onDesktopDrop,
  setQuitQuestion,
  setQuitWork,
  shellBridge,
  shellLog,
} from "@/frame";
import * as service from "@/projects";
import type { ProjectStore } from "@/projects";
import type { DeskEngine, DeskService, DeskShell, DeskStamp, HearingSetExportResult, LiveVisitDeps, VisitSnapshot } from "./deps";
import { shellBackups } from "./desk-backups";
import { createPageBoxReader, pageSuggestionServices, suggestWhatLine } from "./text-reading";

const NOT_HERE = (): Promise<never> => Promise.reject(new Error(""));
const asDesk = (snapshot: unknown) => snapshot as VisitSnapshot;

/** A store whose change refuses to replace a stored record with the given id. */
function refusingStoredRecord(store: ProjectStore, id: string): ProjectStore {
  return {
    ...store,
    update: (projectId, change, options) =>
      store.update(
        projectId,
        (project, context) => {
          const stamps = Array.isArray(project.stamps) ? project.stamps : [];
          if (stamps.some((stamp) => stamp.id === id)) {
            throw new Error(`${id} is already a record of this case, so this stamp was not kept. Stamp the file again for a new ID.`);
          }
          return change(project, context);
        },
        options,
      ),
  };
}

function exhibitsInput(input: { projectId: string; fontBytes: unknown; preparedBy: string | null }) {
  return {
    projectId: input.projectId,
    fontBytes: input.fontBytes as never,
    ...(input.preparedBy ? { preparedBy: input.preparedBy } : {}),
  };
}

function hearingSetResult(result: Awaited<ReturnType<typeof service.executeHearingSetExport>>): HearingSetExportResult {
  const version = result.version;
  const warnings = (result.manifest as { warnings?: unknown } | undefined)?.warnings;
  return {
    unchanged: result.unchanged === true,
    snapshot: asDesk(result.snapshot),
    version: version.version,
    folder: version.folderPath,
    exhibitCount: version.exhibitCount,
    binderParts: version.binderParts.map((part) => ({ fileName: part.fileName, path: part.filePath })),
    ...(version.exhibitListPdf?.filePath ? { exhibitListPdfPath: version.exhibitListPdf.filePath } : {}),
    warnings: Array.isArray(warnings) ? warnings.filter((w): w is string => typeof w === "string") : [],
  };
}

export function deskServiceOver(store: ProjectStore): DeskService {
  return {
    loadVisit: async (projectId) => asDesk(await service.loadVisit(store, projectId)),
    saveProjectSource: async (source, projectId) => asDesk(await service.saveProjectSource(store, source as never, projectId)),
    deleteProjectSource: async (sourceId, projectId, options) =>
      asDesk(await service.deleteProjectSource(store, sourceId, projectId, options as never)),
    reserveRecordId: (date, projectId) => service.reserveRecordId(store, date, projectId),
    saveStamp: (stamp, options) =>
      service.saveStamp(options.mustBeNew ? refusingStoredRecord(store, stamp.id) : store, stamp as never, options.projectId, options.mustExist),
    deleteStamp: (recordId, projectId) => service.deleteStamp(store, recordId, projectId),
    saveProjectPacket: async (projectId, packet) => asDesk(await service.saveProjectPacket(store, projectId, packet)),
    saveProjectArrangement: async (projectId, input) => asDesk(await service.saveProjectArrangement(store, projectId, input as never)),
    saveProjectExhibits: async (projectId, input) => asDesk(await service.saveProjectExhibits(store, projectId, input as never)),
    saveProjectPrep: async (projectId, input) => asDesk(await service.saveProjectPrep(store, projectId, input as never)),
    readProductionPageMap: (revisionId, projectId) => service.readProductionPageMap(store, revisionId, projectId),
    executeProductionExport: async (input) => {
      const result = await service.executeProductionExport(store, {
        projectId: input.projectId,
        packet: input.packet,
        continuation: input.continuation as never,
        reprint: input.reprint,
        existing: input.existing ?? null,
        fontBytes: input.fontBytes,
        onReserved: (snapshot, record) => input.onReserved(asDesk(snapshot), record as never),
      });
      return { snapshot: asDesk(result.snapshot), job: result.job as never, firstPartBytes: result.downloadBytes ?? null };
    },
    releaseFailedExport: async (projectId, exportId, describe, options) =>
      asDesk(await service.releaseFailedExport(store, projectId, exportId, describe, options)),
    voidReservedExport: async (projectId, exportId) => asDesk(await service.voidReservedExport(store, projectId, exportId)),
    reviewRestoredBates: async (projectId, choice, value) =>
      asDesk(await service.reviewRestoredBates(store, projectId, choice as never, value as never)),
    buildExhibitPdfForAssignment: async (input) => ({
      bytes: (await service.buildExhibitPdfForAssignment(store, input as never)).pdfBytes,
    }),
    executeHearingSetExport: async (input) => hearingSetResult(await service.executeHearingSetExport(store, exhibitsInput(input))),
    executeAllExhibitsExport: async (input) => hearingSetResult(await service.executeAllExhibitsExport(store, exhibitsInput(input))),
    openCaseFromShelf: async (caseId, current) => {
      const snapshot = await service.openCaseFromShelf(store, caseId, current);
      return snapshot ? asDesk(snapshot) : null;
    },
    setActiveProject: async (projectId) => asDesk(await service.setActiveProject(store, projectId)),
    renameProject: async (projectId, name) => asDesk(await service.renameProject(store, projectId, name)),
    renameCase: (caseId, name) => service.renameCase(store, caseId, name),
    createCaseProject: async (caseId, name, type, prefix) => asDesk(await service.createCaseProject(store, caseId, name, type, prefix)),
    createProject: async (name) => asDesk(await service.createProject(store, name)),
    archiveProject: async (caseId, projectId, archive) => asDesk(await service.archiveProject(store, caseId, projectId, archive)),
    reorderProjects: async (caseId, ids) => asDesk(await service.reorderProjects(store, caseId, ids)),
    buildProjectBackup: (projectId) => service.buildProjectBackup(store as never, projectId),
    restoreProjectBackup: async (file) =>
      asDesk(service.snapshotOfStoreRead((await service.restoreProjectBackup(store as never, file)) as never)),
  };
}

/** How a saved document's bytes (case file handles) are read back: through the page's case store. */
function heldReading(): IntakeServices {
  const store = desktopCaseControls();
  return store ? { readHeldBytes: (bytes) => store.readHeldBytes(bytes as HeldBytes) } : {};
}

export function pageDeskEngine(): DeskEngine {
  const boxes = createPageBoxReader();
  const suggestions = pageSuggestionServices();
  return {
    buildProjectSource: (file, existing) => bringFileIn(file, existing),
    retryProjectSource: (source, existing) => retrySource(source, existing),
    preparedFromProjectSource: (source) => preparedFromProjectSource(source, heldReading()),
    hydrateStoredSource: (stored) => hydrateStoredSource(stored, heldReading()),
    revokeSource,
    toStoredSource,
    prepareEmbeddedPayload: (source, keep) => prepareEmbeddedPayload(source as never, keep),
    buildStampPdfResult,
    stampDownloadBytes: (record: DeskStamp) => stampDownloadBytes(record as never),
    suggestWhatLine: (prepared, signal) => suggestWhatLine(prepared, suggestions, signal),
    pageTextBoxes: (bytes, page, signal) => boxes.boxes(bytes, page, { signal }),
    loadFonts: loadBundledFontBytes,
    buildPacketPdf: (packet: Packet, stamps, sources: readonly ProjectSource[], fonts) =>
      buildPacketPdf(packet, stamps as never, sources as never, fonts),
    describePacketBuildError,
    sha256Hex,
    arrangeProject: (arrangement, edit, stamps) => service.arrangeProject(arrangement as never, edit as never, stamps as never),
    exportNames: {
      packetFileName,
      finalizedPacketFileName,
      companionIndexFileName,
      manifestFileName,
      exhibitFileName,
      projectBackupFileName: (name) => service.projectBackupFileName(name),
    },
    fetchSample: (path) => fetch(path),
  };
}

function inertShell(): DeskShell {
  return {
    desktop: false,
    log: () => undefined,
    readCaseFile: NOT_HERE,
    deleteRemoved: NOT_HERE,
    setActiveCase: NOT_HERE,
    appState: async () => ({}),
    chooseFolder: async () => null,
    inspectCaseFolder: NOT_HERE,
    addCaseFolder: NOT_HERE,
    reveal: NOT_HERE,
    download: NOT_HERE,
    noticeFilesSavedInCase: () => undefined,
    reloadPage: () => undefined,
    caseStore: null,
    backups: null,
    setQuitWork: () => undefined,
    setQuitQuestion: () => undefined,
    onDesktopDrop: () => () => undefined,
  };
}

export function pageDeskShell(): DeskShell {
  const desktop = desktopStorageAvailable();
  const bridge = desktop ? shellBridge() : null;
  const store = desktopCaseControls();
  const refuse = NOT_HERE;
  return {
    desktop,
    log: (line) => shellLog(line),
    readCaseFile: (caseId, path, sha256) => (bridge ? bridge.readCaseFile(caseId, path, sha256) : refuse()),
    deleteRemoved: (caseId, name) => (bridge ? bridge.deleteRemoved(caseId, name) : refuse()),
    setActiveCase: (caseId) => (bridge ? bridge.setActiveCase(caseId) : refuse()),
    appState: async () => ((bridge ? await bridge.appState() : {}) ?? {}) as { casesRoot?: string },
    chooseFolder: async (title, startIn) => (bridge ? ((await bridge.chooseFolder(title, startIn)) as string | null) : null),
    inspectCaseFolder: (path) => (bridge ? bridge.inspectCaseFolder(path) : refuse()),
    addCaseFolder: async (path) => (bridge ? ((await bridge.addCaseFolder(path)) as { id: string }) : refuse()),
    reveal: (target) => (bridge ? bridge.reveal(target as never) : refuse()),
    download: async (bytes, fileName, folder) => downloadBytes(bytes, fileName, folder ?? null),
    noticeFilesSavedInCase: (name, path) => {
      const caseId = store?.currentCase()?.id;
      noticeFilesSavedInCase({ name, path, ...(caseId ? { caseId } : {}) });
    },
    reloadPage: () => window.location.reload(),
    caseStore: store
      ? {
          currentCase: () => store.currentCase() as { id: string; name: string; path?: string } | null,
          access: () => store.access() as { readOnly?: boolean } | null,
          forget: () => store.forget(),
        }
      : null,
    backups: bridge
      ? shellBackups(bridge, { local: safeStorage(() => window.localStorage), ...(store ? { forget: () => store.forget() } : {}) })
      : null,
    setQuitWork,
    setQuitQuestion,
    // A case open read-only here takes no dropped files: the drop is not passed on.
    onDesktopDrop: (listener) =>
      onDesktopDrop((message) => {
        if (store?.access()?.readOnly === true) return;
        listener(message as never);
      }),
  };
}

/** A service that refuses everything: the page outside the application, or rendered ahead of time. */
export function refusingDeskService(): DeskService {
  return new Proxy({} as DeskService, { get: () => NOT_HERE });
}

/** Everything the page's desk controller is handed. Outside the application every save refuses. */
export function pageDeskDeps(firm: LiveVisitDeps["firm"]): LiveVisitDeps {
  if (typeof window === "undefined") {
    return { service: refusingDeskService(), engine: pageDeskEngine(), shell: { ...inertShell(), desktop: false }, ...(firm ? { firm } : {}) };
  }
  const store = desktopCaseControls();
  return {
    service: store ? deskServiceOver(store as unknown as ProjectStore) : refusingDeskService(),
    engine: pageDeskEngine(),
    shell: pageDeskShell(),
    local: safeStorage(() => window.localStorage),
    session: safeStorage(() => window.sessionStorage),
    window,
    ...(firm ? { firm } : {}),
  };
}

function safeStorage(get: () => Storage): Storage | null {
  try {
    return get();
  } catch {
    return null;
  }
}
