/**
 * What the project service needs of the page's project store. The store itself (the desktop case
 * store in the application) lives above this area; the service is handed one and sees only this
 * shape, so it can be driven by any store that keeps these promises: one queued operation at a
 * time, a change function applied to a repaired copy, and a fresh read after every change.
 */

import type { CaseBatesRange } from "@/builders";
import type { CaseFileHandle, HeldBytes } from "./held-bytes";
import type { CaseProduction, ProjectRecord, ProjectSourceData, ProjectSummary } from "./record";

/** A known case as a row of the project shelves. */
export type ShelfRow = Pick<
  ProjectSummary,
  "id" | "name" | "stampCount" | "sourceCount" | "openTaskCount" | "updatedAtIso" | "exhibitCount" | "caseId" | "type" | "archived"
>;

/** What every read and change of the store answers with. */
export interface ProjectStoreRead {
  project: ProjectRecord;
  summaries: ProjectSummary[];
  cases?: readonly ShelfRow[];
  caseBatesRanges: readonly CaseBatesRange[];
  caseProductions: readonly CaseProduction[];
  caseSources: readonly ProjectSourceData[];
}

/** What a change function may read besides the project: the case as the store sees it now. */
export interface ProjectChangeContext {
  caseSummaries: ProjectSummary[];
  /** The other projects of the case as the store holds them now; read them, never change them. */
  otherProjects?: () => readonly ProjectRecord[];
}

export type ProjectStoreChange = (project: ProjectRecord, context: ProjectChangeContext) => void | Promise<void>;

export interface ProjectStoreUpdateOptions {
  failure?: string;
  action: string;
  summaries?: boolean;
}

export interface ProjectStore {
  /** True for the desktop case store: the page runs in the application, over a case folder. */
  readonly desktop?: boolean;
  /** The project, or the active one; `failure` stands for a project the case does not hold. */
  read(projectId?: string | null, failure?: string): Promise<ProjectStoreRead>;
  update(projectId: string, change: ProjectStoreChange, options: ProjectStoreUpdateOptions): Promise<ProjectStoreRead>;
  insert(
    build: (cases: ShelfRow[]) => ProjectRecord | Promise<ProjectRecord>,
    options: { failure?: string; action: string; kind: "new" | "restored" | "migrated" },
  ): Promise<ProjectStoreRead>;
  createInCase(
    caseId: string,
    build: (summaries: ProjectSummary[], ranges: CaseBatesRange[]) => ProjectRecord | Promise<ProjectRecord>,
    action: string,
    failure?: string,
  ): Promise<ProjectStoreRead>;
  reorder(caseId: string, order: readonly string[], failure: string): Promise<ProjectSummary[]>;
  archive(caseId: string, projectId: string, failure: string, archived?: boolean): Promise<ProjectStoreRead>;
  activate(projectId: string, failure: string): Promise<ProjectStoreRead>;
  openCase(caseId: string, failure: string): Promise<ProjectStoreRead>;
  rename(projectId: string, name: string, failure: string): Promise<ProjectStoreRead>;
  renameCase(caseId: string, name: string, failure: string): Promise<unknown>;
  /** Writes an export file into Staging; the handle names its final place. */
  stageExportFile(exportId: string, fileName: string, finalPath: string, bytes: Uint8Array): Promise<CaseFileHandle>;
  discardStagedExport(exportId: string): void;
  /** The hearing-set folders every project of the open case already uses. */
  hearingSetFolders(): Promise<{ projectId: string; folder: string }[]>;
  readCaseFile(path: string, sha256: string | null): Promise<Uint8Array>;
  hasExistingExportFiles(folder: string): Promise<boolean>;
  /** The shell's page-map rows of a revision (its reply form, checked by the caller). */
  readProductionPageMap(revisionId: string): Promise<unknown[]>;
  readHeldBytes(value: HeldBytes | ArrayBuffer): Promise<Uint8Array>;
  /** Drops the bytes of case files held in memory (after a large export). */
  emptyCaseFileCache?(): void;
}
