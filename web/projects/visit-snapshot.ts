/**
 * The snapshot of one project that the desk and the project screens hold: the record as the
 * screens read it (stamps and sources presented, exhibits in exhibit order, the packet without
 * rows whose record or source is gone) with the case-wide lists the store gave beside it. Built
 * fresh after every load and change, so no screen keeps a copy the store has moved past.
 */

import {
  cloneBatesLedger,
  coerceExhibitAssignments,
  emptyBatesLedger,
  EMPTY_PACKET,
  orderExhibitAssignments,
  prunePacketByIds,
  type BatesLedger,
  type CaseBatesRange,
  type ExhibitAssignment,
} from "@/builders";
import { recordsOf } from "@/engine";
import { documentTree, documentWalk, orderProjectSources, sortByWalk, type StoredDocumentFolders } from "./folders";
import { cloneProjectTasks, type ProjectTask } from "./prep";
import type { ProjectStoreRead, ShelfRow } from "./project-store";
import {
  BROWSER_CASE_ID,
  newestFirst,
  normalizeProject,
  orderProjects,
  projectTypeOf,
  toSummary,
  type CaseProduction,
  type ProjectPacket,
  type ProjectRecord,
  type ProjectSourceData,
  type ProjectSummary,
  type ProjectType,
  type StampRecordData,
} from "./record";
import {
  cloneHearingSetVersion,
  cloneProductionRevision,
  fromExportRecord,
  fromRecord,
  fromSourceRecord,
} from "./record-conversions";

type Carried = Record<string, unknown>;

export interface VisitSnapshot {
  stamps: StampRecordData[];
  sequence: number;
  project: { id: string; name: string; caseId: string; type: ProjectType; archived: boolean };
  projects: ProjectSummary[];
  cases: ShelfRow[];
  sources: ProjectSourceData[];
  caseSources: ProjectSourceData[];
  packet: ProjectPacket;
  exports: Carried[];
  productionRevisions: Carried[];
  hearingSetVersions: Carried[];
  caseProductions: CaseProduction[];
  batesLedger: BatesLedger;
  caseBatesRanges: CaseBatesRange[];
  notes: string;
  tasks: ProjectTask[];
  prepRevision: number;
  exhibits: ExhibitAssignment[];
  exhibitRevision: number;
  documentOrder: string[] | null;
  documentFolders: StoredDocumentFolders | null;
}

export interface VisitSnapshotInput {
  project: ProjectRecord;
  summaries?: readonly ProjectSummary[];
  cases?: readonly ShelfRow[];
  caseBatesRanges?: readonly CaseBatesRange[];
  caseProductions?: readonly CaseProduction[];
  caseSources?: readonly ProjectSourceData[];
}

/** The record's sources in the document walk: its order, then its folders. */
export function walkedSources<T extends { id: string; importedAtIso?: string }>(
  sources: readonly T[],
  record: Pick<ProjectRecord, "documentOrder" | "documentFolders">,
): T[] {
  const ordered = orderProjectSources(sources, record.documentOrder);
  const walk = documentWalk(
    documentTree(
      ordered.map((source) => source.id),
      record.documentFolders,
    ),
  );
  return sortByWalk(ordered, walk);
}

/** The packet pruned to the records and sources the project still has. */
export function prunedProjectPacket(record: Pick<ProjectRecord, "packet" | "stamps" | "sources">): ProjectPacket {
  const recordIds = new Set(recordsOf<StampRecordData>(record.stamps).map((stamp) => stamp.id));
  const sourceIds = new Set(recordsOf<ProjectSourceData>(record.sources).map((source) => source.id));
  return prunePacketByIds((record.packet ?? { ...EMPTY_PACKET }) as ProjectPacket, recordIds, sourceIds);
}

function byNewestThenName(a: ShelfRow, b: ShelfRow): number {
  const at = a.updatedAtIso ?? "";
  const bt = b.updatedAtIso ?? "";
  if (at !== bt) return at > bt ? -1 : 1;
  return a.name.localeCompare(b.name);
}

export function buildVisitSnapshot(input: VisitSnapshotInput): VisitSnapshot {
  const record = normalizeProject(input.project);
  const sources = walkedSources(recordsOf<ProjectSourceData>(record.sources), record).map((source) => fromSourceRecord(source));
  const stamps = recordsOf<StampRecordData>(record.stamps)
    .map((stamp) => fromRecord(stamp, sources))
    .sort(newestFirst);
  const summary = toSummary(record);
  const projects = orderProjects(input.summaries ?? []);
  const hasOrder = Array.isArray(record.documentOrder) && record.documentOrder.length > 0;
  const folders = record.documentFolders ?? null;
  return {
    stamps,
    sequence: summary.nextRecordSequence,
    project: {
      id: record.id,
      name: record.name,
      caseId: record.caseId ?? BROWSER_CASE_ID,
      type: projectTypeOf(record.type),
      archived: typeof record.archivedAtIso === "string" && record.archivedAtIso !== "",
    },
    projects,
    cases: [...(input.cases && input.cases.length > 0 ? input.cases : projects)].sort(byNewestThenName),
    sources,
    caseSources: input.caseSources ? input.caseSources.map((source) => fromSourceRecord(source)) : sources,
    packet: prunedProjectPacket(record),
    exports: recordsOf(record.exports).map((entry) => fromExportRecord(entry)),
    productionRevisions: recordsOf(record.productionRevisions).map((revision) => cloneProductionRevision(revision)),
    hearingSetVersions: recordsOf(record.hearingSetVersions).map((version) => cloneHearingSetVersion(version)),
    caseProductions: (input.caseProductions ?? []).map((production) => ({
      ...production,
      revisions: production.revisions.map((revision) => cloneProductionRevision(revision)),
    })),
    batesLedger: record.batesLedger ? cloneBatesLedger(record.batesLedger) : emptyBatesLedger(),
    caseBatesRanges: (input.caseBatesRanges ?? []).map((range) => ({ ...range })),
    notes: typeof record.notes === "string" ? record.notes : "",
    tasks: cloneProjectTasks(record.tasks ?? []),
    prepRevision: record.prepRevision ?? 0,
    exhibits: orderExhibitAssignments(coerceExhibitAssignments(record.exhibits)),
    exhibitRevision: record.exhibitRevision ?? 0,
    documentOrder: hasOrder || folders ? sources.map((source) => source.id) : null,
    documentFolders: folders,
  };
}

export function snapshotOfStoreRead(result: ProjectStoreRead): VisitSnapshot {
  return buildVisitSnapshot({
    project: result.project,
    summaries: result.summaries,
    cases: result.cases,
    caseBatesRanges: result.caseBatesRanges,
    caseProductions: result.caseProductions,
    caseSources: result.caseSources,
  });
}
