/**
 * The project service: every change a screen makes to a project, each one read-change-save
 * through the page's project store and answered with a fresh snapshot. The store repairs the
 * record, saves it and writes the history line; the service decides what changes, what is
 * refused and with which sentence. Every check that depends on the stored project runs inside
 * the store's change function, so two calls never act on a copy the other has moved past.
 */

import {
  arrangeProductionPacket,
  assertExhibitAssignments,
  caseSeriesNextNumber,
  clonePacket,
  countPacketOutputPages,
  DEFAULT_BATES_SETTINGS,
  describeSourceInPacketBlock,
  normalizeBatesSettings,
  orderExhibitAssignments,
  packetAllowsUnlimitedPages,
  packetItemsInWalk,
  packetUnmarkedRowCountForSource,
  PacketTooLargeError,
  StaleExhibitError,
  type CaseBatesRange,
  type Packet,
  type PacketRecord,
  type PacketSource,
  type ProductionPageMapRow,
} from "@/builders";
import { isRecord, MAX_EXHIBIT_ASSIGNMENTS, MAX_PACKET_OUTPUT_PAGES, MAX_PROJECT_EXHIBIT_LABELS, recordsOf } from "@/engine";
import {
  applyFolderEdit,
  documentFoldersAfterSourceDelete,
  documentOrderAfterSourceDelete,
  documentOrderAfterSourceSave,
  documentTree,
  documentWalk,
  isFolderChange,
  orderProjectSources,
  storedDocumentFolders,
  type DocumentTree,
  type FolderEdit,
} from "./folders";
import { assertProjectPrep, StaleProjectPrepError, type ProjectTask } from "./prep";
import type { ProjectStore, ProjectStoreChange } from "./project-store";
import {
  cleanProjectName,
  emptyStoredProject,
  newProjectId,
  orderProjects,
  projectTypeOf,
  uniqueProjectName,
  type ProjectPacket,
  type ProjectRecord,
  type ProjectSourceData,
  type ProjectType,
  type StampRecordData,
} from "./record";
import { fromRecord, fromSourceRecord, toSourceRecord } from "./record-conversions";
import { prunedProjectPacket, snapshotOfStoreRead, type VisitSnapshot } from "./visit-snapshot";

const UPDATE_FAILED = "That project could not be updated.";
/** What a read of the visit says when it fails. */
export const VISIT_LOAD_FAILED = "This visit could not be loaded.";
const CREATE_FAILED = "A new project could not be created.";
const ORDER_FAILED = "That order could not be saved.";
const SOURCE_KEEP_FAILED = "That file could not be kept in this project.";
const SOURCE_REMOVE_FAILED = "That file could not be removed from this project.";

export class SourceInUseError extends Error {
  readonly recordIds: string[];
  constructor(message: string, recordIds: string[]) {
    super(message);
    this.name = "SourceInUseError";
    this.recordIds = recordIds;
  }
}

export class SourceInPacketError extends Error {
  readonly unmarkedRowCount: number;
  constructor(unmarkedRowCount: number) {
    super(describeSourceInPacketBlock(unmarkedRowCount));
    this.name = "SourceInPacketError";
    this.unmarkedRowCount = unmarkedRowCount;
  }
}

// ---- Shapes the builders read ------------------------------------------------------------------

/** The project's packet as the builders type it; the record carries it untyped. */
export function packetOf(project: Pick<ProjectRecord, "packet">): Packet {
  const packet = isRecord(project.packet) ? project.packet : {};
  return { ...packet, items: Array.isArray(packet.items) ? packet.items : [] } as Packet;
}

export function stampsOf(project: Pick<ProjectRecord, "stamps">): (StampRecordData & PacketRecord)[] {
  return recordsOf(project.stamps) as (StampRecordData & PacketRecord)[];
}

export function sourcesOf(project: Pick<ProjectRecord, "sources">): (ProjectSourceData & PacketSource)[] {
  return recordsOf(project.sources) as (ProjectSourceData & PacketSource)[];
}

/** The records and sources as the builders read them: stamps with their source's printable copy. */
export function presentedInputs(project: Pick<ProjectRecord, "stamps" | "sources">) {
  const sources = sourcesOf(project).map((source) => fromSourceRecord(source));
  const stamps = stampsOf(project).map((stamp) => fromRecord(stamp, sources));
  return { stamps, sources };
}

function packetOptions(store: ProjectStore, project: Pick<ProjectRecord, "type">) {
  return { desktop: store.desktop === true, projectType: projectTypeOf(project.type) };
}

function refuseOversizedPacket(store: ProjectStore, project: ProjectRecord, packet: Packet): void {
  if (packetAllowsUnlimitedPages(packet, packetOptions(store, project))) return;
  if (packet.items.length > MAX_PACKET_OUTPUT_PAGES) throw new PacketTooLargeError();
}

// ---- Reading and updating ----------------------------------------------------------------------

export async function loadVisit(store: ProjectStore, projectId?: string | null): Promise<VisitSnapshot> {
  return snapshotOfStoreRead(await store.read(projectId ?? null, VISIT_LOAD_FAILED));
}

/** One change of one project, answered with the snapshot and the case's summaries. */
export async function updateVisit(
  store: ProjectStore,
  projectId: string,
  change: ProjectStoreChange,
  failure: string = UPDATE_FAILED,
  action = "project-updated",
): Promise<VisitSnapshot> {
  return snapshotOfStoreRead(await store.update(projectId, change, { failure, action }));
}

// ---- Projects and cases ------------------------------------------------------------------------

/** Stores the order with the new project first; a refused order keeps the snapshot as it was. */
async function moveToTop(store: ProjectStore, snapshot: VisitSnapshot): Promise<VisitSnapshot> {
  const ordered = snapshot.projects;
  const id = snapshot.project.id;
  if (ordered.length <= 1 || ordered[0]?.id === id) return snapshot;
  const order = [id, ...ordered.filter((summary) => summary.id !== id).map((summary) => summary.id)];
  try {
    const summaries = await store.reorder(snapshot.project.caseId, order, ORDER_FAILED);
    return { ...snapshot, projects: orderProjects(summaries) };
  } catch {
    return snapshot;
  }
}

export async function createProject(store: ProjectStore, name: string): Promise<VisitSnapshot> {
  const read = await store.insert(
    (rows) => emptyStoredProject(newProjectId(), uniqueProjectName(cleanProjectName(name), rows)),
    { failure: CREATE_FAILED, action: "project-created", kind: "new" },
  );
  return moveToTop(store, snapshotOfStoreRead(read));
}

/** A new discovery production continues the case's last Bates series, or starts with `prefix`. */
function presetProductionBates(project: ProjectRecord, ranges: readonly CaseBatesRange[], prefix: string): void {
  const own = isRecord(project.packet.bates) ? project.packet.bates : {};
  const last = ranges[ranges.length - 1];
  if (last) {
    const next = caseSeriesNextNumber(ranges, project.id, last.prefix, last.suffix);
    if (next.nextNumber <= 0) return;
    const padDigits = next.padDigits ?? last.padDigits;
    project.packet.bates = normalizeBatesSettings({
      ...DEFAULT_BATES_SETTINGS,
      ...own,
      prefix: last.prefix,
      suffix: last.suffix,
      ...(padDigits !== undefined ? { padDigits } : {}),
      start: next.nextNumber,
    });
    return;
  }
  if (prefix) project.packet.bates = normalizeBatesSettings({ ...DEFAULT_BATES_SETTINGS, ...own, prefix });
}

export async function createCaseProject(
  store: ProjectStore,
  caseId: string,
  name: string,
  type: ProjectType | string = "general",
  prefix = "",
): Promise<VisitSnapshot> {
  const read = await store.createInCase(
    caseId,
    (summaries, ranges) => {
      const kind = projectTypeOf(type);
      const project = emptyStoredProject(newProjectId(), uniqueProjectName(cleanProjectName(name), summaries), { type: kind, caseId });
      if (kind === "discovery-production") presetProductionBates(project, ranges, prefix.trim() ? prefix : "");
      return project;
    },
    "project-created",
    CREATE_FAILED,
  );
  return moveToTop(store, snapshotOfStoreRead(read));
}

export async function reorderProjects(store: ProjectStore, caseId: string, ids: readonly string[]): Promise<VisitSnapshot> {
  await store.reorder(caseId, ids, ORDER_FAILED);
  return loadVisit(store);
}

export async function archiveProject(store: ProjectStore, caseId: string, projectId: string, archive = true): Promise<VisitSnapshot> {
  const failure = archive ? "That project could not be archived." : "That project could not be brought back.";
  return snapshotOfStoreRead(await store.archive(caseId, projectId, failure, archive));
}

export async function renameProject(store: ProjectStore, projectId: string, name: string): Promise<VisitSnapshot> {
  return snapshotOfStoreRead(await store.rename(projectId, cleanProjectName(name), "That project could not be renamed."));
}

export async function setActiveProject(store: ProjectStore, projectId: string): Promise<VisitSnapshot> {
  return snapshotOfStoreRead(await store.activate(projectId, "That project could not be opened."));
}

/** Opens another case from a shelf; nothing for the case already open. */
export async function openCaseFromShelf(
  store: ProjectStore,
  caseId: string,
  currentCaseId: string | null,
): Promise<VisitSnapshot | null> {
  if (caseId === currentCaseId) return null;
  return snapshotOfStoreRead(await store.openCase(caseId, "That case could not be opened."));
}

export async function renameCase(store: ProjectStore, caseId: string, name: string) {
  return store.renameCase(caseId, cleanProjectName(name), "That case could not be renamed.");
}

// ---- Sources -----------------------------------------------------------------------------------

function hasPrintablePages(source: ProjectSourceData): boolean {
  const pages = source.pageCount;
  return isRecord(source.printable) && typeof pages === "number" && pages > 0;
}

export async function saveProjectSource(store: ProjectStore, source: ProjectSourceData, projectId: string): Promise<VisitSnapshot> {
  return updateVisit(
    store,
    projectId,
    (project) => {
      const stored = toSourceRecord(source);
      const sources = sourcesOf(project);
      const at = sources.findIndex((entry) => entry.id === source.id);
      project.sources = at >= 0 ? sources.map((entry, i) => (i === at ? stored : entry)) : [...sources, stored];
      const order = documentOrderAfterSourceSave(project.documentOrder, project.sources.map((entry) => entry.id), source.id);
      if (order) project.documentOrder = order;
      else delete project.documentOrder;
      if (project.type !== "discovery-production" || !hasPrintablePages(source)) return;
      const inOrder = orderProjectSources(sourcesOf(project), project.documentOrder);
      const packet = packetOf(project);
      const arranged = arrangeProductionPacket(packet, inOrder, project.documentFolders, stampsOf(project));
      if (packetAllowsUnlimitedPages(arranged, packetOptions(store, project)) || arranged.items.length <= MAX_PACKET_OUTPUT_PAGES) {
        project.packet = arranged as unknown as ProjectPacket;
      }
    },
    SOURCE_KEEP_FAILED,
    `document-added ${source.id}`,
  );
}

function labelsList(ids: readonly string[]): string {
  return ids.join(", ");
}

/** Exhibits of other projects that would lose their file, unless a third project keeps it. */
async function blockingExhibitsElsewhere(store: ProjectStore, sourceId: string, projectId: string) {
  const own = await store.read(projectId, SOURCE_REMOVE_FAILED);
  const others: ProjectRecord[] = [];
  for (const summary of own.summaries) {
    if (summary.id === projectId || summary.unreadable) continue;
    others.push((await store.read(summary.id, SOURCE_REMOVE_FAILED)).project);
  }
  if (others.some((other) => sourcesOf(other).some((source) => source.id === sourceId))) return [];
  return others.flatMap((other) =>
    recordsOf(other.exhibits)
      .filter((exhibit) => exhibit.sourceId === sourceId)
      .map((exhibit) => ({ id: String(exhibit.id), label: `Exhibit ${String(exhibit.designation ?? "")} in ${other.name}` })),
  );
}

export async function deleteProjectSource(
  store: ProjectStore,
  sourceId: string,
  projectId: string,
  options: { dropUnmarkedPacketRows?: boolean } = {},
): Promise<VisitSnapshot> {
  const blocking = await blockingExhibitsElsewhere(store, sourceId, projectId);
  if (blocking.length > 0) {
    const which = blocking.length === 1 ? "that exhibit" : "those exhibits";
    throw new SourceInUseError(
      `This file is labeled ${labelsList(blocking.map((b) => b.label))}. Removing it would leave ${which} without its file. Delete ${which} there first, or keep the file in this project.`,
      blocking.map((b) => b.id),
    );
  }
  return updateVisit(
    store,
    projectId,
    (project) => {
      const users = [
        ...stampsOf(project).filter((stamp) => stamp.sourceId === sourceId).map((stamp) => stamp.id),
        ...recordsOf(project.exhibits).filter((exhibit) => exhibit.sourceId === sourceId).map((exhibit) => String(exhibit.id)),
      ];
      if (users.length > 0) {
        throw new SourceInUseError(
          `This file is used by ${labelsList(users)}. Removing it would leave those records or exhibit labels without their original file. Delete those items first, or keep the file in this project.`,
          users,
        );
      }
      const packet = packetOf(project);
      const unmarked = packetUnmarkedRowCountForSource(packet, sourceId);
      if (unmarked > 0) {
        if (!options.dropUnmarkedPacketRows) throw new SourceInPacketError(unmarked);
        const items = packet.items.filter((item) => !(item.kind === "source-pages" && item.sourceId === sourceId));
        project.packet = { ...project.packet, items };
      }
      project.sources = sourcesOf(project).filter((source) => source.id !== sourceId);
      const order = documentOrderAfterSourceDelete(project.documentOrder, sourceId);
      if (order) project.documentOrder = order;
      else delete project.documentOrder;
      const folders = documentFoldersAfterSourceDelete(project.documentFolders, sourceId);
      if (folders) project.documentFolders = folders;
      else delete project.documentFolders;
    },
    SOURCE_REMOVE_FAILED,
    `document-removed ${sourceId}`,
  );
}

// ---- Notes, tasks, exhibits ----------------------------------------------------------------------

export async function saveProjectPrep(
  store: ProjectStore,
  projectId: string,
  input: { notes: unknown; tasks: unknown; expectedRevision: number },
): Promise<VisitSnapshot> {
  const checked = assertProjectPrep(input.notes, input.tasks);
  return updateVisit(store, projectId, (project) => {
    if ((project.prepRevision ?? 0) !== input.expectedRevision) throw new StaleProjectPrepError();
    project.notes = checked.notes;
    project.tasks = checked.tasks.map((task): ProjectTask => ({ ...task }));
    project.prepRevision = input.expectedRevision + 1;
  });
}

export async function saveProjectExhibits(
  store: ProjectStore,
  projectId: string,
  input: { exhibits: unknown; expectedRevision: number },
): Promise<VisitSnapshot> {
  const read = await store.read(projectId, UPDATE_FAILED);
  const ownIds = new Set(sourcesOf(read.project).map((source) => source.id));
  const caseOthers = read.caseSources.filter((source) => !ownIds.has(source.id));
  return updateVisit(store, projectId, (project) => {
    if ((project.exhibitRevision ?? 0) !== input.expectedRevision) throw new StaleExhibitError();
    const hearingSet = project.type === "exhibit-set";
    const usable = hearingSet ? [...sourcesOf(project), ...caseOthers] : sourcesOf(project);
    const pageCounts = usable.map((source) => ({
      id: source.id,
      pageCount: typeof source.pageCount === "number" ? source.pageCount : undefined,
    }));
    const checked = assertExhibitAssignments(input.exhibits, pageCounts, hearingSet ? MAX_EXHIBIT_ASSIGNMENTS : MAX_PROJECT_EXHIBIT_LABELS);
    project.exhibits = orderExhibitAssignments(checked) as unknown as Record<string, unknown>[];
    project.exhibitRevision = input.expectedRevision + 1;
  });
}

// ---- The document arrangement --------------------------------------------------------------------

export interface ProjectArrangement {
  tree: DocumentTree;
  packet: Packet;
}

/** An edit of the folders; a change of folders takes the packet's rows to the new walk. */
export function arrangeProject(arrangement: ProjectArrangement, edit: FolderEdit, stamps: readonly PacketRecord[]): ProjectArrangement {
  const tree = applyFolderEdit(arrangement.tree, edit);
  if (tree === arrangement.tree) return arrangement;
  if (!isFolderChange(arrangement.tree, tree)) return { tree, packet: arrangement.packet };
  const items = packetItemsInWalk(arrangement.packet.items, documentWalk(tree), stamps);
  return { tree, packet: items === arrangement.packet.items ? arrangement.packet : { ...arrangement.packet, items } };
}

export async function saveProjectArrangement(
  store: ProjectStore,
  projectId: string,
  input: { edit: FolderEdit; packet?: Packet | null },
): Promise<VisitSnapshot> {
  return updateVisit(store, projectId, (project) => {
    const given = input.packet ? clonePacket(packetOf({ packet: input.packet as unknown as ProjectPacket })) : null;
    if (given) refuseOversizedPacket(store, project, given);
    const stamps = stampsOf(project);
    const sources = orderProjectSources(sourcesOf(project), project.documentOrder);
    const tree = documentTree(
      sources.map((source) => source.id),
      project.documentFolders,
    );
    const pruned = packetOf({ packet: prunedProjectPacket({ ...project, packet: (given ?? project.packet) as ProjectPacket }) });
    const arranged = arrangeProject({ tree, packet: pruned }, input.edit, stamps);
    const walk = documentWalk(arranged.tree);
    if (walk.length > 0) project.documentOrder = walk;
    else delete project.documentOrder;
    const folders = storedDocumentFolders(arranged.tree);
    if (folders) project.documentFolders = folders;
    else delete project.documentFolders;

    const folderChange = isFolderChange(tree, arranged.tree);
    const productionMoved = project.type === "discovery-production" && arranged.tree !== tree && !folderChange;
    let packet = arranged.packet;
    if (productionMoved) {
      const items = packetItemsInWalk(packet.items, walk, stamps);
      if (items !== packet.items) packet = { ...packet, items };
    }
    if (given || folderChange || productionMoved) {
      const presented = presentedInputs(project);
      countPacketOutputPages(packet, presented.stamps, presented.sources, packetOptions(store, project));
      project.packet = packet as unknown as ProjectPacket;
    }
  });
}

// ---- Production page maps --------------------------------------------------------------------------

function pageMapRows(value: unknown): ProductionPageMapRow[] {
  return recordsOf(value) as unknown as ProductionPageMapRow[];
}

/** The page map of a revision: the shell's rows when it keeps them, else the project's own copy. */
export async function readProductionPageMap(
  store: ProjectStore,
  revisionId: string,
  projectId?: string | null,
): Promise<ProductionPageMapRow[]> {
  const shellRows = pageMapRows(await store.readProductionPageMap(revisionId));
  if (shellRows.length > 0) return shellRows;
  const read = await store.read(projectId ?? null, VISIT_LOAD_FAILED);
  const own = recordsOf(read.project.productionRevisions).find((revision) => revision.id === revisionId);
  const elsewhere = read.caseProductions.flatMap((production) => production.revisions).find((revision) => revision.id === revisionId);
  const revision = own ?? elsewhere;
  return revision ? pageMapRows(revision.pageMap).map((row) => ({ ...row })) : [];
}
