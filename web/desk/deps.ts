/**
 * What the desk controller is handed: the project service, the document engine's steps, the
 * shell, a clock and the web storage. Nothing here is reached for from module scope, so Node
 * tests drive the controller with fakes whose replies they release in the order they choose.
 */

import type { ExhibitAssignment, Packet, ProductionPageMapRow } from "@/builders";
import type {
  EmbeddedPayload,
  FontBytes,
  Fingerprint,
  IntakeFile,
  PageKeep,
  PreparedSource,
  ProjectSource,
  RecordMark,
  ShareBox,
  StampFields,
  StampRequest,
  StoredSource,
} from "@/engine";
import type { WhatSuggestion } from "./text-reading";

// ---- Shapes the desk reads ---------------------------------------------------------------------

export type DeskProjectType = "general" | "discovery-production" | "exhibit-set" | string;

export interface DeskProject {
  id: string;
  name: string;
  caseId: string;
  type: DeskProjectType;
  archived: boolean;
}

export interface DeskProjectSummary {
  id: string;
  name: string;
  stampCount?: number;
  sourceCount?: number;
  exhibitCount?: number;
  openTaskCount?: number;
  updatedAtIso?: string;
  caseId?: string;
  type?: DeskProjectType;
  archived?: boolean;
  position?: number;
}

export interface DeskStamp {
  id: string;
  fields: StampFields;
  sourceName?: string;
  kind?: "pdf" | "image";
  createdAtIso?: string;
  pdfBytes?: unknown;
  fingerprint?: Fingerprint;
  pageKeep?: PageKeep | null;
  mark?: RecordMark | null;
  sourcePayload?: Partial<StoredSource>;
  sourceId?: string;
}

export interface DeskExportPart {
  partNumber: number;
  fileName?: string;
  pdfBytes?: unknown;
  path?: string;
  sha256?: string;
}

export interface DeskExport {
  id: string;
  version?: number;
  revision?: number;
  status?: string;
  pages?: { batesLabel?: string | null }[];
  parts?: DeskExportPart[];
  pdfBytes?: unknown;
  companionIndexBytes?: unknown;
  manifestBytes?: unknown;
  manifest?: unknown;
  revisionFolder?: string;
  folderPath?: string;
  packet?: Packet;
}

export interface DeskProductionRevision {
  id: string;
  revision?: number;
  exportId?: string;
  pageMap?: ProductionPageMapRow[];
  reprintOfRevision?: number | null;
  firstBatesLabel?: string | null;
  lastBatesLabel?: string | null;
  [key: string]: unknown;
}

export interface DeskCaseProduction {
  projectId: string;
  projectName?: string;
  revisions: DeskProductionRevision[];
}

/** What the project service answers every load and change with. */
export interface VisitSnapshot {
  stamps: DeskStamp[];
  sequence: number;
  project: DeskProject;
  projects: DeskProjectSummary[];
  cases: DeskProjectSummary[];
  sources: ProjectSource[];
  caseSources?: ProjectSource[];
  packet: Packet;
  exports: DeskExport[];
  productionRevisions: DeskProductionRevision[];
  hearingSetVersions?: unknown[];
  caseProductions?: DeskCaseProduction[];
  batesLedger: unknown;
  caseBatesRanges?: unknown[];
  notes: string;
  tasks: unknown[];
  prepRevision: number;
  exhibits: ExhibitAssignment[];
  exhibitRevision: number;
  documentOrder?: string[] | null;
  documentFolders: unknown | null;
}

export interface ProductionExportResult {
  snapshot: VisitSnapshot;
  job: DeskExport;
  firstPartBytes?: Uint8Array | null;
}

export interface HearingSetExportResult {
  unchanged: boolean;
  snapshot?: VisitSnapshot;
  version: number;
  folder: string;
  exhibitCount: number;
  binderParts: { fileName: string; path?: string }[];
  exhibitListPdfPath?: string;
  warnings?: string[];
}

/** The project service as the desk calls it: one operation per user action. */
export interface DeskService {
  loadVisit(projectId?: string | null): Promise<VisitSnapshot>;
  saveProjectSource(source: ProjectSource, projectId: string): Promise<VisitSnapshot>;
  deleteProjectSource(sourceId: string, projectId: string, options: { dropUnmarkedPacketRows?: boolean }): Promise<VisitSnapshot>;
  reserveRecordId(date: Date, projectId: string): Promise<string>;
  /** `mustBeNew`: the record was numbered here, not by the store, and must not replace a stored one. */
  saveStamp(stamp: DeskStamp, options: { mustExist: boolean; mustBeNew?: boolean; projectId: string }): Promise<unknown>;
  deleteStamp(recordId: string, projectId: string): Promise<unknown>;
  saveProjectPacket(projectId: string, packet: Packet): Promise<VisitSnapshot>;
  saveProjectArrangement(projectId: string, input: { edit: unknown; packet?: Packet }): Promise<VisitSnapshot>;
  saveProjectExhibits(projectId: string, input: { exhibits: ExhibitAssignment[]; expectedRevision: number }): Promise<VisitSnapshot>;
  saveProjectPrep(projectId: string, input: { notes: string; tasks: unknown[]; expectedRevision: number }): Promise<VisitSnapshot>;
  readProductionPageMap(revisionId: string, projectId?: string): Promise<ProductionPageMapRow[]>;
  executeProductionExport(input: {
    projectId: string;
    packet: Packet;
    continuation: string;
    reprint: string;
    existing?: DeskExport | null;
    fontBytes: FontBytes;
    onReserved(snapshot: VisitSnapshot, record: DeskExport): void;
  }): Promise<ProductionExportResult>;
  releaseFailedExport(
    projectId: string,
    exportId: string,
    describe: (released: boolean) => string,
    options: { keepRange: boolean },
  ): Promise<VisitSnapshot>;
  voidReservedExport(projectId: string, exportId: string): Promise<VisitSnapshot>;
  reviewRestoredBates(projectId: string, choice: string, value: unknown): Promise<VisitSnapshot>;
  buildExhibitPdfForAssignment(input: {
    projectId: string;
    assignment: ExhibitAssignment;
    source?: ProjectSource | null;
    fontBytes?: FontBytes;
  }): Promise<{ bytes: Uint8Array }>;
  executeHearingSetExport(input: { projectId: string; fontBytes: FontBytes; preparedBy: string | null }): Promise<HearingSetExportResult>;
  executeAllExhibitsExport(input: { projectId: string; fontBytes: FontBytes; preparedBy: string | null }): Promise<HearingSetExportResult>;
  openCaseFromShelf(caseId: string, current: string | null): Promise<VisitSnapshot | null>;
  setActiveProject(projectId: string): Promise<VisitSnapshot>;
  renameProject(projectId: string, name: string): Promise<VisitSnapshot>;
  renameCase(caseId: string, name: string): Promise<unknown>;
  createCaseProject(caseId: string, name: string, type: string, prefix: string): Promise<VisitSnapshot>;
  createProject(name: string): Promise<VisitSnapshot>;
  archiveProject(caseId: string, projectId: string, archive?: boolean): Promise<VisitSnapshot>;
  reorderProjects(caseId: string, ids: readonly string[]): Promise<VisitSnapshot>;
  buildProjectBackup(projectId: string): Promise<{ bytes: Uint8Array; missing: string[]; fileName?: string }>;
  restoreProjectBackup(file: Blob): Promise<VisitSnapshot>;
}

/** The document engine's steps the desk runs. */
export interface DeskEngine {
  buildProjectSource(file: IntakeFile, existing: readonly ProjectSource[]): Promise<ProjectSource>;
  retryProjectSource(source: ProjectSource, existing: readonly ProjectSource[]): Promise<ProjectSource>;
  preparedFromProjectSource(source: ProjectSource): Promise<PreparedSource>;
  hydrateStoredSource(stored: StoredSource): Promise<PreparedSource>;
  revokeSource(prepared: PreparedSource): void;
  toStoredSource(prepared: PreparedSource): StoredSource;
  prepareEmbeddedPayload(source: PreparedSource, keep?: PageKeep | null): Promise<EmbeddedPayload>;
  buildStampPdfResult(request: StampRequest): Promise<{ pdfBytes: Uint8Array; fingerprint: Fingerprint }>;
  stampDownloadBytes(record: DeskStamp): Promise<Uint8Array>;
  suggestWhatLine(prepared: PreparedSource, signal: AbortSignal): Promise<WhatSuggestion>;
  pageTextBoxes(bytes: Uint8Array, page: number, signal: AbortSignal): Promise<ShareBox[]>;
  loadFonts(): Promise<FontBytes>;
  buildPacketPdf(packet: Packet, stamps: readonly DeskStamp[], sources: readonly ProjectSource[], fonts: FontBytes): Promise<Uint8Array>;
  describePacketBuildError(error: unknown): string;
  sha256Hex(bytes: Uint8Array): Promise<string>;
  /** Applies a document-list edit to the tree and packet (the project service's pure step). */
  arrangeProject(
    arrangement: { tree: unknown; packet: Packet },
    edit: unknown,
    stamps: readonly DeskStamp[],
  ): { tree: unknown; packet: Packet };
  exportNames: {
    packetFileName(projectName: string): string;
    finalizedPacketFileName(projectName: string, version: number): string;
    companionIndexFileName(projectName: string, version: number): string;
    manifestFileName(projectName: string, version: number): string;
    exhibitFileName(assignment: ExhibitAssignment): string;
    projectBackupFileName(projectName: string): string;
  };
  fetchSample(path: string): Promise<{ ok: boolean; arrayBuffer(): Promise<ArrayBuffer> }>;
}

export type DownloadFolder = "Packets" | "Productions" | "Hearing sets" | "Stamped records";

export interface DeskCaseStore {
  currentCase(): { id: string; name: string; path?: string } | null;
  access(): { readOnly?: boolean } | null;
  forget(): Promise<unknown>;
}

export interface DeskBackups {
  backupCaseToChosenFolder(caseId: string, onInside?: (caseName: string) => Promise<boolean>): Promise<DeskBackupResult | null>;
  caseBackups(caseId: string): Promise<DeskBackupListing[]>;
  chooseBackupInFinder(caseId: string | null): Promise<{ path: string; caseName?: string; createdAtIso?: string; sameCaseId?: string | null } | null>;
  replaceCaseFromBackup(caseId: string, path: string): Promise<{ id: string; name: string; path: string } | null>;
  restoreNewCaseFromBackup(path: string): Promise<{ id: string; name: string; path: string } | null>;
  switchCaseToCopies(caseId: string): Promise<unknown>;
  switchToCopiesNotice(result: unknown): { title: string; message: string; names: string[] } | null;
  revealPath(path: string): Promise<unknown>;
}

export interface DeskBackupResult {
  path: string;
  fileCount: number;
  totalBytes: number;
  seconds: number;
  skipped: string[];
}

export interface DeskBackupListing {
  path: string;
  createdAtIso: string;
  fileCount?: number;
  pageCount?: number;
  found: boolean;
}

export interface DeskDropMessage {
  type: "over" | "leave" | "drop";
  files?: File[];
  unreadable?: string[];
  /** The names of dropped files past one import's limit, never read. */
  skipped?: string[];
}

/** What the desk needs of the shell and the page around it. */
export interface DeskShell {
  /** The page runs inside the desktop application. */
  desktop: boolean;
  log(line: string): void;
  readCaseFile(caseId: string, path: string, sha256?: string | null): Promise<Uint8Array>;
  deleteRemoved(caseId: string, name: string): Promise<unknown>;
  setActiveCase(caseId: string): Promise<unknown>;
  appState(): Promise<{ casesRoot?: string; backupsRoot?: string }>;
  chooseFolder(title: string, startIn?: string | null): Promise<string | null>;
  inspectCaseFolder(path: string): Promise<unknown>;
  addCaseFolder(path: string): Promise<{ id: string }>;
  reveal(target: { caseId?: string | null; path?: string | null }): Promise<unknown>;
  download(bytes: Uint8Array, fileName: string, folder?: DownloadFolder): Promise<unknown>;
  noticeFilesSavedInCase(what: string, path: string): void;
  reloadPage(): void;
  caseStore: DeskCaseStore | null;
  backups: DeskBackups | null;
  setQuitWork(work: (() => Promise<void>) | null): void;
  setQuitQuestion(question: (() => (() => Promise<boolean>) | null) | null): void;
  onDesktopDrop(listener: (message: DeskDropMessage) => void): () => void;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface ChannelLike {
  postMessage(message: unknown): void;
  close(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export interface DeskFirm {
  side: string | null;
  attorneyName?: string;
  firmName?: string;
  batesLetters?: string;
}

export interface LiveVisitDeps {
  service: DeskService;
  engine: DeskEngine;
  shell: DeskShell;
  clock?: { now(): Date };
  local?: StorageLike | null;
  session?: StorageLike | null;
  channel?: (name: string) => ChannelLike | null;
  firm?: () => DeskFirm;
  random?: () => number;
  /** The window whose drag events the desk follows; none in Node tests. */
  window?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
}
