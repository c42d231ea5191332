/**
 * The project record: the web interface's unit of work in a case, saved whole as JSON. This file
 * fixes its top-level shape and defaults, the repair applied to every record read from storage
 * (old or hand-edited records must load, so repair drops what is invalid instead of refusing), and
 * the small helpers every project screen uses. The inner shapes of stamps, sources, packets and
 * exports belong to the modules that build them; here they are carried as they are.
 */

import { normalizeBatesSettings, type BatesSettings } from "@/builders";
import { cutToLength, isRecord, MAX_EXHIBIT_ASSIGNMENTS, recordsOf, stripControlCharacters } from "@/engine";
import type { HeldBytes } from "./held-bytes";
import { uuidOrTimeId } from "./ids";
import { coerceDocumentFolders, type StoredDocumentFolders } from "./folders";
import { coerceProjectTasks, normalizeProjectNotes, openTaskCount, type ProjectTask } from "./prep";
import { cloneProductionRevision, fromSourceRecord } from "./record-conversions";

export const PROJECT_TYPES = ["record-packet", "discovery-production", "exhibit-set", "general"] as const;
export type ProjectType = (typeof PROJECT_TYPES)[number];

export const PROJECT_TYPE_LABEL: Record<ProjectType, string> = {
  "record-packet": "Record packet",
  "discovery-production": "Discovery production",
  "exhibit-set": "Hearing set",
  general: "General",
};

export const DEFAULT_PROJECT_ID = "proj-this-visit";
export const DEFAULT_PROJECT_NAME = "This visit";
export const BROWSER_CASE_ID = "case-browser";

const UNTITLED_PROJECT = "Untitled project";
const MAX_PROJECT_NAME = 80;
const UNPOSITIONED = Number.MAX_SAFE_INTEGER;

/** A member owned by another module, carried through unchanged. */
type Carried = Record<string, unknown>;

export interface StampRecordData extends Carried {
  id: string;
  createdAtIso?: string;
  sourceId?: string;
  pdfBytes?: HeldBytes;
}

export interface ProjectSourceData extends Carried {
  id: string;
  fileName?: string;
  importedAtIso?: string;
  original?: (Carried & { bytes?: HeldBytes }) | null;
  printable?: Carried & { kind?: string };
}

export interface ProjectPacket extends Carried {
  items?: unknown[];
  includeIndex?: boolean;
  exportMode?: string;
  workMode?: string;
  splitMode?: string;
  bates?: BatesSettings;
}

export interface ProjectBatesLedger extends Carried {
  series: unknown[];
  restoreReviewRequired: boolean;
}

export interface ProjectRecord {
  id: string;
  name: string;
  createdAtIso: string;
  updatedAtIso: string;
  sequence: number;
  type: ProjectType;
  caseId?: string;
  stamps: StampRecordData[];
  sources: ProjectSourceData[];
  packet: ProjectPacket;
  exports: Carried[];
  productionRevisions: Carried[];
  hearingSetVersions: Carried[];
  batesLedger: ProjectBatesLedger;
  notes: string;
  tasks: ProjectTask[];
  prepRevision: number;
  exhibits: Carried[];
  exhibitRevision: number;
  archivedAtIso?: string;
  position?: number;
  documentFolders?: StoredDocumentFolders;
  documentOrder?: string[];
  /** What the repair on load had to leave out, as sentences for the user; absent when none. */
  reviewNotes?: string[];
}

export interface ProjectSummary {
  id: string;
  name: string;
  stampCount: number;
  sourceCount: number;
  exhibitCount: number;
  openTaskCount: number;
  updatedAtIso: string;
  caseId: string;
  type: ProjectType;
  archived: boolean;
  position?: number;
  createdAtIso: string;
  nextRecordSequence: number;
  /** Why the project's stored record could not be read; absent for every project that reads. */
  unreadable?: string;
}

export function projectTypeOf(type: unknown): ProjectType {
  return PROJECT_TYPES.includes(type as ProjectType) ? (type as ProjectType) : "general";
}

export function newProjectId(): string {
  return uuidOrTimeId("proj-");
}

/**
 * A name as the user typed it, made fit to show: controls and direction overrides removed, line
 * breaks and tabs made spaces (a name is one line), trimmed and cut to 80 characters.
 */
export function cleanProjectName(text: string): string {
  const trimmed = stripControlCharacters(typeof text === "string" ? text : "").replace(/[\t\n\r]/g, " ").trim();
  return trimmed ? cutToLength(trimmed, MAX_PROJECT_NAME) : UNTITLED_PROJECT;
}

export function uniqueProjectName(name: string, projects: readonly { name: string }[]): string {
  const taken = new Set(projects.map((project) => project.name));
  if (!taken.has(name)) return name;
  let n = 2;
  while (taken.has(`${name} ${n}`)) n += 1;
  return `${name} ${n}`;
}

function emptyLedger(): ProjectBatesLedger {
  return { series: [], restoreReviewRequired: false };
}

/** The packet of a new record; a discovery production starts in Bates work with split parts. */
function newPacketFor(type: ProjectType): ProjectPacket {
  if (type !== "discovery-production") return { items: [], includeIndex: true };
  return {
    items: [],
    includeIndex: true,
    exportMode: "bates",
    bates: normalizeBatesSettings(undefined),
    includeStampCovers: false,
    indexPlacement: "companion",
    workMode: "bates",
    splitMode: "by-size",
  };
}

export function emptyStoredProject(
  id: string,
  name: string,
  options: { type?: string; caseId?: string } = {},
): ProjectRecord {
  const now = new Date().toISOString();
  const type = projectTypeOf(options.type ?? "general");
  return {
    id,
    name,
    createdAtIso: now,
    updatedAtIso: now,
    sequence: 1,
    type,
    ...(options.caseId !== undefined ? { caseId: options.caseId } : {}),
    stamps: [],
    sources: [],
    packet: newPacketFor(type),
    exports: [],
    productionRevisions: [],
    hearingSetVersions: [],
    batesLedger: emptyLedger(),
    notes: "",
    tasks: [],
    prepRevision: 0,
    exhibits: [],
    exhibitRevision: 0,
  };
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

const EXHIBIT_ID = /^exh-[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/**
 * Stored exhibits kept while loading: objects with a well-formed id, each id once, at most 200.
 * The exhibit module checks each assignment's fields before anything is drawn or saved.
 */
function storedExhibits(value: unknown): Carried[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const kept: Carried[] = [];
  for (const item of value) {
    if (kept.length >= MAX_EXHIBIT_ASSIGNMENTS) break;
    if (!isRecord(item) || typeof item.id !== "string" || !EXHIBIT_ID.test(item.id) || seen.has(item.id)) continue;
    seen.add(item.id);
    kept.push(item);
  }
  return kept;
}

/** The lists whose elements every reader takes for records, with the words a note uses for them. */
const RECORD_LISTS = [
  ["sources", "documents"],
  ["stamps", "stamped records"],
  ["exports", "exports"],
  ["productionRevisions", "production revisions"],
  ["hearingSetVersions", "hearing-set versions"],
] as const;

function leftOutEntriesNote(count: number, list: string): string {
  return count === 1
    ? `1 entry of this project's ${list} could not be read and was left out.`
    : `${count} entries of this project's ${list} could not be read and were left out.`;
}

/**
 * Drops the elements of the record lists that are not records: one such element would make every
 * read of the case fail. What was dropped is noted in the record's review notes.
 */
function dropUnreadableEntries(r: Record<string, unknown>): void {
  const notes = Array.isArray(r.reviewNotes) ? r.reviewNotes.filter((note): note is string => typeof note === "string") : [];
  for (const [member, words] of RECORD_LISTS) {
    const list = r[member];
    if (!Array.isArray(list)) continue;
    const kept = recordsOf(list);
    if (kept.length === list.length) continue;
    r[member] = kept;
    const note = leftOutEntriesNote(list.length - kept.length, words);
    if (!notes.includes(note)) notes.push(note);
  }
  if (notes.length > 0) r.reviewNotes = notes;
  else delete r.reviewNotes;
}

/**
 * Repairs a record read from storage, in place. `stamps` and `sequence` are left as stored, but
 * for elements of a list that are not records.
 */
export function normalizeProject(record: ProjectRecord): ProjectRecord {
  const r = record as unknown as Record<string, unknown>;
  const type = projectTypeOf(r.type);
  r.type = type;
  if (typeof r.archivedAtIso !== "string" || r.archivedAtIso === "") delete r.archivedAtIso;
  if (!Array.isArray(r.sources)) r.sources = [];
  dropUnreadableEntries(r);
  if (isRecord(r.packet)) {
    if (type === "discovery-production" && r.packet.splitMode === undefined) r.packet.splitMode = "by-size";
  } else {
    r.packet = newPacketFor(type);
  }
  if (!Array.isArray(r.exports)) r.exports = [];
  if (!Array.isArray(r.productionRevisions)) r.productionRevisions = [];
  if (!Array.isArray(r.hearingSetVersions)) r.hearingSetVersions = [];
  if (!isRecord(r.batesLedger)) r.batesLedger = emptyLedger();
  r.notes = normalizeProjectNotes(r.notes);
  r.tasks = coerceProjectTasks(r.tasks);
  r.exhibits = storedExhibits(r.exhibits);
  if (!isCount(r.prepRevision)) r.prepRevision = 0;
  if (!isCount(r.exhibitRevision)) r.exhibitRevision = 0;

  const sourceIds = recordsOf(r.sources).flatMap((source) => (typeof source.id === "string" ? [source.id] : []));
  const folders = coerceDocumentFolders(r.documentFolders, sourceIds);
  if (folders) r.documentFolders = folders;
  else delete r.documentFolders;

  if (Array.isArray(r.documentOrder)) {
    const live = new Set(sourceIds);
    const seen = new Set<string>();
    const order = (r.documentOrder as unknown[]).filter((id): id is string => {
      if (typeof id !== "string" || !live.has(id) || seen.has(id)) return false;
      seen.add(id);
      return true;
    });
    if (order.length > 0) r.documentOrder = order;
    else delete r.documentOrder;
  } else {
    delete r.documentOrder;
  }
  return record;
}

export function touch(record: ProjectRecord): void {
  record.updatedAtIso = new Date().toISOString();
}

type Orderable = { position?: unknown; createdAtIso?: string; name: string };

export function orderProjects<T extends Orderable>(summaries: readonly T[]): T[] {
  const positionOf = (s: T) =>
    typeof s.position === "number" && !Number.isNaN(s.position) ? s.position : UNPOSITIONED;
  return [...summaries].sort(
    (a, b) =>
      positionOf(a) - positionOf(b) ||
      (a.createdAtIso ?? "").localeCompare(b.createdAtIso ?? "") ||
      a.name.localeCompare(b.name),
  );
}

export function newestFirst(
  a: { createdAtIso?: string; id: string },
  b: { createdAtIso?: string; id: string },
): number {
  const at = a.createdAtIso ?? "";
  const bt = b.createdAtIso ?? "";
  if (at !== bt) return at > bt ? -1 : 1;
  if (a.id === b.id) return 0;
  return a.id > b.id ? -1 : 1;
}

export function openFirst<T extends { id: string }>(items: readonly T[], id: string): T[] {
  return [...items.filter((item) => item.id === id), ...items.filter((item) => item.id !== id)];
}

const RECORD_ID = /^REC-\d{4}-\d{2}-\d{2}-(\d+)$/;

function recordNumber(id: unknown): number {
  const match = typeof id === "string" ? RECORD_ID.exec(id) : null;
  return match ? Number(match[1]) : 0;
}

export function toSummary(record: ProjectRecord, caseId?: string): ProjectSummary {
  const stamps = recordsOf<StampRecordData>(record.stamps);
  const highest = stamps.reduce((max, stamp) => Math.max(max, recordNumber(stamp.id)), 0);
  const sequence = typeof record.sequence === "number" && Number.isFinite(record.sequence) ? record.sequence : 1;
  return {
    id: record.id,
    name: record.name,
    stampCount: stamps.length,
    sourceCount: recordsOf(record.sources).length,
    exhibitCount: recordsOf(record.exhibits).length,
    openTaskCount: openTaskCount(recordsOf<ProjectTask>(record.tasks)),
    updatedAtIso: record.updatedAtIso,
    caseId: caseId ?? record.caseId ?? BROWSER_CASE_ID,
    type: projectTypeOf(record.type),
    archived: typeof record.archivedAtIso === "string" && record.archivedAtIso !== "",
    ...(typeof record.position === "number" ? { position: record.position } : {}),
    createdAtIso: record.createdAtIso,
    nextRecordSequence: Math.max(sequence, highest + 1),
  };
}

export function projectContentsLabel(
  summary: Pick<ProjectSummary, "type" | "exhibitCount" | "sourceCount">,
): string {
  if (summary.type === "exhibit-set") {
    return `${summary.exhibitCount} ${summary.exhibitCount === 1 ? "exhibit" : "exhibits"}`;
  }
  return `${summary.sourceCount} ${summary.sourceCount === 1 ? "file" : "files"}`;
}

export function projectSources(record: Partial<ProjectRecord>): ProjectSourceData[] {
  return recordsOf<ProjectSourceData>(record.sources);
}

export function projectExports(record: Partial<ProjectRecord>): Carried[] {
  return recordsOf(record.exports);
}

export function projectProductionRevisions(record: Partial<ProjectRecord>): Carried[] {
  return recordsOf(record.productionRevisions);
}

export function projectHearingSetVersions(record: Partial<ProjectRecord>): Carried[] {
  return recordsOf(record.hearingSetVersions);
}

export interface CaseProduction {
  projectId: string;
  projectName: string;
  revisions: Carried[];
}

export function collectCaseProductions(records: readonly ProjectRecord[]): CaseProduction[] {
  return records.flatMap((record) => {
    const revisions = projectProductionRevisions(record);
    if (revisions.length === 0 && projectTypeOf(record.type) !== "discovery-production") return [];
    return [{ projectId: record.id, projectName: record.name, revisions: revisions.map(cloneProductionRevision) }];
  });
}

export function collectCaseSources(records: readonly ProjectRecord[]): ProjectSourceData[] {
  const seen = new Set<string>();
  const sources: ProjectSourceData[] = [];
  for (const record of records) {
    for (const source of projectSources(record)) {
      if (seen.has(source.id)) continue;
      seen.add(source.id);
      sources.push(fromSourceRecord(source));
    }
  }
  return sources;
}
