/**
 * What the page's case store holds and the errors it answers with. The store keeps the open case
 * and a working copy of each of its projects; these are the shapes both the store and its save
 * work on, and the part of the command client they need.
 */

import type { ShellBridge } from "@/frame/shell-bridge";
import type { CaseBatesRange } from "@/builders";
import type { CaseProduction, ProjectRecord, ProjectSourceData, ProjectSummary, ProjectType } from "@/projects";
import { READ_ONLY_REFUSAL } from "@/frame/shell-bridge";
import type { FileSlot } from "./saved-project";

/** The commands the case store sends; the release status is optional (no wait without it). */
export type CaseStoreBridge = Pick<
  ShellBridge,
  | "appState"
  | "createCase"
  | "openCase"
  | "closeCase"
  | "setActiveProject"
  | "setProjectPositions"
  | "renameCase"
  | "renameCaseFile"
  | "readCaseFile"
  | "readLinked"
  | "writeCaseFile"
  | "commitCase"
  | "productionPageMap"
  | "batesLabelsForSourcePages"
  | "log"
> &
  Partial<Pick<ShellBridge, "releaseStatus">>;

export interface CaseSummary {
  stampCount: number;
  sourceCount: number;
  pageCount: number;
  openTaskCount: number;
  updatedAtIso: string;
}

export interface CaseInfo {
  id: string;
  name: string;
  path: string;
  storageMode: "copy" | "linked";
  syncService: string | null;
  summary: CaseSummary | null;
  missing?: boolean;
  side?: string | null;
}

export interface Checkout {
  computerId: string;
  computerName: string;
  openedAtIso: string;
  releasedAtIso?: string;
  databaseSha256?: string;
}

export type CaseAccess = { readOnly: false } | { readOnly: true; heldBy: Checkout | null };

export interface HeldProject {
  project: ProjectRecord;
  slots: Map<string, FileSlot>;
  persistedRevisions: Set<string>;
  revision: number;
}

/**
 * A project row of the open case that did not read: the page holds no working copy of it and never
 * writes it, so it stays in the case exactly as stored.
 */
export interface SetAsideProject {
  id: string;
  name: string;
  type: ProjectType;
  archived: boolean;
  updatedAtIso: string;
  /** The next record number its stored text shows, so a new record id never repeats one of it. */
  nextRecordSequence: number;
  /** Why it was set aside: the sentence every read of it answers with. */
  message: string;
}

export interface OpenCaseState {
  id: string;
  info: CaseInfo;
  activeProjectId: string | null;
  projects: Map<string, HeldProject>;
  setAside: ReadonlyMap<string, SetAsideProject>;
  access: CaseAccess;
}

export interface StagedMove {
  from: string;
  to: string;
}

/** A known case as a summary row of the project lists. */
export interface CaseSummaryRow {
  id: string;
  name: string;
  stampCount: number;
  sourceCount: number;
  openTaskCount: number;
  updatedAtIso: string;
  exhibitCount: 0;
  caseId: string;
  type: "general";
  archived: false;
}

export interface StoreRead {
  project: ProjectRecord;
  summaries: ProjectSummary[];
  cases?: CaseSummaryRow[];
  caseBatesRanges: CaseBatesRange[];
  caseProductions: CaseProduction[];
  caseSources: ProjectSourceData[];
}

export type TimingReport = (name: string, milliseconds: number, details: Record<string, number>) => void;

export class CaseOpenElsewhereError extends Error {
  readonly caseId: string;
  readonly computerName: string;
  readonly openedAtIso: string;
  readonly arriving: boolean;
  constructor(caseId: string, computerName: string, openedAtIso: string, arriving: boolean) {
    super(
      arriving
        ? `${computerName} closed this case, but its last changes have not reached this computer yet. Wait a minute, then open it again.`
        : `This case is open on ${computerName}. Open a read-only view, or wait until it is closed there.`,
    );
    this.name = "CaseOpenElsewhereError";
    this.caseId = caseId;
    this.computerName = computerName;
    this.openedAtIso = openedAtIso;
    this.arriving = arriving;
  }
}

export class CaseReadOnlyError extends Error {
  constructor(heldBy: Checkout | null = null) {
    super(
      heldBy?.computerName
        ? `This case is open on ${heldBy.computerName}, so it is read-only here. Nothing was changed.`
        : READ_ONLY_REFUSAL,
    );
    this.name = "CaseReadOnlyError";
  }
}

export class CaseSetupCanceledError extends Error {
  constructor() {
    super("No new case was created.");
    this.name = "CaseSetupCanceledError";
  }
}

export function refuseWhenReadOnly(open: OpenCaseState): void {
  if (open.access.readOnly) throw new CaseReadOnlyError(open.access.heldBy);
}
