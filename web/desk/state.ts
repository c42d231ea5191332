/**
 * The desk's state as screens read it: every member with its value before the first snapshot
 * arrives. Bookkeeping that no screen shows (chains, tokens, counters) lives in the controller.
 */

import { EMPTY_PACKET, emptyExhibitDraft, type ExhibitAssignment, type ExhibitDraft, type Packet, type PacketItem } from "@/builders";
import { emptyStampFields, type PreparedSource, type ProjectSource, type RecordMarkPlacement, type StampFields } from "@/engine";
import type {
  DeskCaseProduction,
  DeskExport,
  DeskProductionRevision,
  DeskProject,
  DeskProjectSummary,
  DeskStamp,
} from "./deps";
import type { DeskTool } from "./helpers";

export type OcrState =
  | { state: "idle" }
  | { state: "reading" }
  | { state: "suggested"; text: string; note: string }
  | { state: "empty"; note: string };

export interface ConfirmRequestState {
  title: string;
  message: unknown;
  confirmLabel: string;
  cancelLabel?: string;
  destructive?: boolean;
  noticeOnly?: boolean;
}

export interface RestoreRequestState {
  caseName: string;
  backups: { path: string; createdAtIso: string; fileCount?: number; pageCount?: number; found: boolean }[];
}

export interface SkippedDuplicates {
  files: File[];
  names: string[];
  opened: string | null;
}

export interface KeyedMessage {
  key: string;
  message: string;
}

export const DEFAULT_PROJECT: DeskProject = {
  id: "proj-this-visit",
  name: "This visit",
  caseId: "case-browser",
  type: "general",
  archived: false,
};

export interface DeskState {
  visitReady: boolean;
  project: DeskProject;
  projects: DeskProjectSummary[];
  cases: DeskProjectSummary[];
  stamps: DeskStamp[];
  sources: ProjectSource[];
  caseSources: ProjectSource[];
  documentFolders: unknown | null;
  documentOrderRevision: number;
  packet: Packet;
  packetExports: DeskExport[];
  productionRevisions: DeskProductionRevision[];
  hearingSetVersions: unknown[];
  caseProductions: DeskCaseProduction[];
  caseBatesRanges: unknown[];
  batesLedger: unknown;
  reprintChoice: "reprint" | "new-numbers";
  batesContinuation: "continue" | "reviewed-start" | "new-series";
  packetUndo: Packet[];
  pendingSort: { by: "filename" | "entered"; items: PacketItem[] } | null;
  notes: string;
  tasks: unknown[];
  prepStatus: string | null;
  exhibits: ExhibitAssignment[];
  exhibitDraft: ExhibitDraft;
  currentExhibitId: string | null;
  exhibitSourceMode: "document" | "production";
  exhibitProductionProjectId: string;
  exhibitProductionRevisionId: string;
  exhibitRangeMode: "page" | "bates";
  exhibitBatesStart: string;
  exhibitBatesEnd: string;
  exhibitPageStart: string;
  exhibitPageEnd: string;
  /** The documents the chosen production revision's page map uses (a hearing set in production mode). */
  productionPageMapSourceIds: string[] | null;
  source: PreparedSource | null;
  currentSourceId: string | null;
  currentId: string | null;
  reopened: boolean;
  fields: StampFields;
  ocr: OcrState;
  pageStart: string;
  pageEnd: string;
  recordPageStart: string;
  recordPageEnd: string;
  recordMarkColor: "teal" | "light" | "red";
  recordMarkSize: "standard" | "large" | "larger";
  recordPlacements: Record<string, RecordMarkPlacement>;
  recordOffsets: Record<string, { x: number; y: number }>;
  selectedTool: DeskTool;
  sessionApplied: DeskTool | null;
  currentPage: number;
  zoom: number;
  deskView: "library" | "open";
  pageOver: boolean;
  isPreparing: boolean;
  isStamping: boolean;
  isDeleting: boolean;
  isBuildingExhibit: boolean;
  isExportingHearingSet: boolean;
  isExportingPacket: boolean;
  savingProjectOrder: boolean;
  persistenceError: string | null;
  sourceError: string | null;
  stampNotice: string | null;
  exhibitStatus: string | null;
  skippedDuplicates: SkippedDuplicates | null;
  confirmRequest: ConfirmRequestState | null;
  restoreRequest: RestoreRequestState | null;
  localDate: string;
  /** The last refused or finished Apply, each with the key of the inputs it was for. */
  applyRefusal: KeyedMessage | null;
  workResult: KeyedMessage | null;
  /** Bumped whenever `sourceRevision` would be: the stage reads it to redraw. */
  sourceRevision: number;
}

/** The record tool's page range and mark as a newly opened document starts them. */
export function freshRecordMark(): Pick<
  DeskState,
  "recordPageStart" | "recordPageEnd" | "recordMarkColor" | "recordMarkSize" | "recordPlacements" | "recordOffsets"
> {
  return { recordPageStart: "1", recordPageEnd: "1", recordMarkColor: "teal", recordMarkSize: "standard", recordPlacements: {}, recordOffsets: {} };
}

export function freshFields(day: string): StampFields {
  return emptyStampFields(day);
}

export function initialDeskState(day = ""): DeskState {
  return {
    visitReady: false,
    project: { ...DEFAULT_PROJECT },
    projects: [
      {
        id: DEFAULT_PROJECT.id,
        name: DEFAULT_PROJECT.name,
        stampCount: 0,
        sourceCount: 0,
        exhibitCount: 0,
        openTaskCount: 0,
        updatedAtIso: "",
        caseId: DEFAULT_PROJECT.caseId,
        type: "general",
        archived: false,
      },
    ],
    cases: [],
    stamps: [],
    sources: [],
    caseSources: [],
    documentFolders: null,
    documentOrderRevision: 0,
    packet: { ...EMPTY_PACKET, items: [] },
    packetExports: [],
    productionRevisions: [],
    hearingSetVersions: [],
    caseProductions: [],
    caseBatesRanges: [],
    batesLedger: null,
    reprintChoice: "reprint",
    batesContinuation: "continue",
    packetUndo: [],
    pendingSort: null,
    notes: "",
    tasks: [],
    prepStatus: null,
    exhibits: [],
    exhibitDraft: emptyExhibitDraft(),
    currentExhibitId: null,
    exhibitSourceMode: "document",
    exhibitProductionProjectId: "",
    exhibitProductionRevisionId: "",
    exhibitRangeMode: "page",
    exhibitBatesStart: "",
    exhibitBatesEnd: "",
    exhibitPageStart: "",
    exhibitPageEnd: "",
    productionPageMapSourceIds: null,
    source: null,
    currentSourceId: null,
    currentId: null,
    reopened: false,
    fields: freshFields(day),
    ocr: { state: "idle" },
    pageStart: "",
    pageEnd: "",
    ...freshRecordMark(),
    selectedTool: "record",
    sessionApplied: null,
    currentPage: 1,
    zoom: 100,
    deskView: "library",
    pageOver: false,
    isPreparing: false,
    isStamping: false,
    isDeleting: false,
    isBuildingExhibit: false,
    isExportingHearingSet: false,
    isExportingPacket: false,
    savingProjectOrder: false,
    persistenceError: null,
    sourceError: null,
    stampNotice: null,
    exhibitStatus: null,
    skippedDuplicates: null,
    confirmRequest: null,
    restoreRequest: null,
    localDate: day,
    applyRefusal: null,
    workResult: null,
    sourceRevision: 0,
  };
}
