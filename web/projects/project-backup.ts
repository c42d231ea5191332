/**
 * The one-file project backup as the page uses it: reading a chosen file, validating it (in the
 * file-processing worker when the page has one), building a backup of a stored project and
 * restoring one as a new project. The format itself is fixed in project-backup-format.ts, its
 * writer and reader beside it.
 */

import { emptyBatesLedger, ledgerHasNumberingHistory, markRestoreReview } from "@/builders";
import { needsProcessingWorker, nextSequenceFromIds, processFileTask, recordsOf } from "@/engine";
import { newProjectId, newestFirst, emptyStoredProject, uniqueProjectName, type ProjectRecord } from "./record";
import { fromExportRecord, fromRecord, fromSourceRecord, toRecord, toSourceRecord, cloneProductionRevision } from "./record-conversions";
import type { HeldBytes } from "./held-bytes";
import { VISIT_LOAD_FAILED } from "./project-service";
import {
  assertBackupByteLength,
  assertBackupPacketRefs,
  validateProjectBackupHere,
  type CheckedBackupProject,
  type CheckedProjectBackup,
} from "./project-backup-reader";
import { encodeBackup, materializeBackupBytes, type BackupProject } from "./project-backup-writer";
import { INVALID_BACKUP_MESSAGE, InvalidProjectBackupError } from "./project-backup-format";

type Raw = Record<string, unknown>;

/** The bytes of a chosen file: refused as too large above 64 MiB, as unreadable when empty. */
export async function readProjectBackupFile(file: Blob): Promise<Uint8Array> {
  assertBackupByteLength(file.size);
  return new Uint8Array(await file.arrayBuffer());
}

/** The parsed, checked backup; in the worker when the page uses one. */
export async function validateProjectBackup(input: Uint8Array | Blob): Promise<CheckedProjectBackup> {
  if (!needsProcessingWorker()) return validateProjectBackupHere(input);
  const bytes = input instanceof Uint8Array ? input : await readProjectBackupFile(input);
  assertBackupByteLength(bytes.byteLength);
  try {
    return await processFileTask<CheckedProjectBackup>("validateProjectBackup", [bytes]);
  } catch (error) {
    throw new InvalidProjectBackupError(error instanceof Error && error.message ? error.message : undefined);
  }
}

// ---- Writing a stored project ---------------------------------------------------------------------

/** What building and restoring a backup need of the page's project store. */
export interface BackupStore {
  read(projectId?: string | null, failure?: string): Promise<{ project: ProjectRecord; summaries: { name: string }[] }>;
  readProductionPageMap(revisionId: string): Promise<unknown[]>;
  readHeldBytes(value: HeldBytes | ArrayBuffer): Promise<Uint8Array>;
  insert(
    build: (cases: { name: string }[]) => ProjectRecord | Promise<ProjectRecord>,
    options: { failure?: string; action: string; kind: "new" | "restored" | "migrated" },
  ): Promise<unknown>;
}

/** The members of a project a backup carries, as the project screens hold them. */
export function backupProjectOf(project: ProjectRecord): BackupProject {
  const sources = recordsOf(project.sources).map((source) => fromSourceRecord(source));
  const stamps = recordsOf<{ id: string; createdAtIso?: string }>(project.stamps)
    .map((stamp) => fromRecord(stamp, sources as { id: string; printable?: unknown }[]))
    .sort(newestFirst);
  return {
    name: project.name,
    sequence: Math.max(typeof project.sequence === "number" ? project.sequence : 1, nextSequenceFromIds(stamps.map((s) => s.id))),
    stamps,
    sources,
    packet: project.packet ?? null,
    exports: recordsOf(project.exports).map((record) => fromExportRecord(record)),
    productionRevisions: recordsOf(project.productionRevisions).map((revision) => cloneProductionRevision(revision)),
    batesLedger: project.batesLedger ?? null,
    notes: project.notes ?? "",
    tasks: project.tasks ?? [],
    exhibits: project.exhibits ?? [],
    documentOrder: project.documentOrder ?? null,
    documentFolders: project.documentFolders ?? null,
  };
}

/** The file's bytes and the names of originals that were left out. */
export async function buildProjectBackup(store: BackupStore, projectId: string): Promise<{ bytes: Uint8Array; missing: string[] }> {
  const read = await store.read(projectId, VISIT_LOAD_FAILED);
  const project = backupProjectOf(read.project);
  const revisions = recordsOf(project.productionRevisions);
  for (const revision of revisions) {
    if (recordsOf(revision.pageMap).length > 0 || typeof revision.id !== "string") continue;
    revision.pageMap = await store.readProductionPageMap(revision.id);
  }
  const missing: string[] = [];
  const inMemory = await materializeBackupBytes(project, missing, (value) => store.readHeldBytes(value));
  return { bytes: await encodeBackup(inMemory), missing };
}

// ---- Restoring ------------------------------------------------------------------------------------

function revisionIdFor(projectId: string, revision: unknown, fallback: number): string {
  return `rev-${projectId}-${typeof revision === "number" ? revision : fallback}`;
}

/** The record of a checked backup, stored as a new project named "{name} (restored)". */
export function restoredProjectRecord(checked: CheckedBackupProject, taken: readonly { name: string }[], id: string = newProjectId()): ProjectRecord {
  const record = emptyStoredProject(id, uniqueProjectName(`${checked.name} (restored)`, taken));
  const stamps = [...checked.stamps].sort(newestFirst).map((stamp) => toRecord(stamp as unknown as Raw));
  record.stamps = stamps as ProjectRecord["stamps"];
  record.sources = checked.sources.map((source) => toSourceRecord(source as unknown as Raw)) as ProjectRecord["sources"];
  record.sequence = Math.max(checked.sequence, nextSequenceFromIds(checked.stamps.map((stamp) => stamp.id)));
  record.packet = structuredClone(checked.packet) as ProjectRecord["packet"];
  record.exports = checked.exports.map((raw, index) => {
    const copy = structuredClone(raw);
    if (raw.revisionId !== undefined || raw.revision !== undefined) {
      copy.revisionId = revisionIdFor(id, raw.revision ?? raw.version, index + 1);
    }
    return copy;
  });
  record.productionRevisions = checked.productionRevisions.map((raw, index) => ({
    ...structuredClone(raw),
    id: revisionIdFor(id, raw.revision, index + 1),
    projectId: id,
  }));
  record.notes = checked.notes;
  record.tasks = checked.tasks.map((task) => ({ ...task }));
  record.prepRevision = 0;
  record.exhibits = structuredClone(checked.exhibits) as unknown as ProjectRecord["exhibits"];
  record.exhibitRevision = 0;
  if (checked.documentOrder && checked.documentOrder.length > 0) record.documentOrder = [...checked.documentOrder];
  if (checked.documentFolders) record.documentFolders = structuredClone(checked.documentFolders);
  const ledger = checked.batesLedger ?? emptyBatesLedger();
  record.batesLedger = (ledgerHasNumberingHistory(ledger, record.exports) ? markRestoreReview(ledger) : structuredClone(ledger)) as ProjectRecord["batesLedger"];
  return record;
}

/** Validates a backup and stores it as a new project; in the application, a new case of its own. */
export async function restoreProjectBackup(store: BackupStore, file: Uint8Array | Blob): Promise<unknown> {
  const checked = (await validateProjectBackup(file)).project;
  checked.stamps.sort(newestFirst);
  assertBackupPacketRefs(checked.packet, checked.stamps, checked.sources);
  return store.insert((taken) => restoredProjectRecord(checked, taken), {
    failure: INVALID_BACKUP_MESSAGE,
    action: "project-restored",
    kind: "restored",
  });
}
