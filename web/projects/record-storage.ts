/**
 * Keeping stamped records in a project through the case store. A record identifier must be unique
 * in the whole case, so the next number is read from every project of the case and taken in the
 * same queued store operation that saves it: two reservations, for one project or two, can never
 * see the same highest number.
 */

import { prunePacketByIds } from "@/builders";
import { MAX_RECORD_BYTES, formatStampDate, nextRecordId, nextSequenceFromIds } from "@/engine";
import { heldByteLength } from "./held-bytes";
import type { ProjectStore } from "./project-store";
import type { ProjectRecord, StampRecordData } from "./record";

const RESERVE_FAILED = "Could not reserve a record ID.";
const TOO_LARGE = "This stamp is too large to keep. The PDF can still be downloaded.";

export class DeletedStampError extends Error {
  constructor(message = "That record was deleted from this visit. Drop a file to stamp a new record.") {
    super(message);
    this.name = "DeletedStampError";
  }
}

function stampsOf(project: ProjectRecord): StampRecordData[] {
  return Array.isArray(project.stamps) ? project.stamps : [];
}

function prunePacket(project: ProjectRecord): void {
  const recordIds = new Set(stampsOf(project).map((stamp) => stamp.id));
  const sourceIds = new Set((Array.isArray(project.sources) ? project.sources : []).map((source) => source.id));
  project.packet = prunePacketByIds(project.packet, recordIds, sourceIds);
}

/** The next record identifier of the case, taken for `projectId`. */
export async function reserveRecordId(store: ProjectStore, date: Date, projectId: string): Promise<string> {
  let reserved = "";
  await store.update(
    projectId,
    (project, { caseSummaries }) => {
      const caseWide = caseSummaries.reduce((max, summary) => Math.max(max, summary.nextRecordSequence), 1);
      const own = typeof project.sequence === "number" && Number.isFinite(project.sequence) ? project.sequence : 1;
      const sequence = Math.max(caseWide, own, nextSequenceFromIds(stampsOf(project).map((stamp) => stamp.id)));
      reserved = nextRecordId(formatStampDate(date), sequence);
      project.sequence = sequence + 1;
    },
    { failure: RESERVE_FAILED, action: "record-id-reserved", summaries: false },
  );
  return reserved;
}

export function stampStorageBytes(record: StampRecordData): number {
  let size = record.pdfBytes ? heldByteLength(record.pdfBytes) : 0;
  if (!record.sourceId) {
    const payload = record.sourcePayload as { image?: { bytes?: unknown }; pdf?: { bytes?: unknown } } | undefined;
    const bytes = payload?.image?.bytes ?? payload?.pdf?.bytes;
    if (bytes instanceof Uint8Array || (typeof bytes === "object" && bytes !== null)) size += heldByteLength(bytes as Uint8Array);
  }
  return size;
}

export function upsertSessionStamp<T extends { id: string }>(list: readonly T[], record: T): T[] {
  return [record, ...list.filter((item) => item.id !== record.id)];
}

export async function saveStamp(
  store: ProjectStore,
  record: StampRecordData,
  projectId: string,
  mustExist = false,
) {
  if (stampStorageBytes(record) > MAX_RECORD_BYTES) throw new Error(TOO_LARGE);
  return store.update(
    projectId,
    (project) => {
      const stamps = stampsOf(project);
      if (mustExist && !stamps.some((stamp) => stamp.id === record.id)) throw new DeletedStampError();
      project.stamps = upsertSessionStamp(stamps, record);
      project.sequence = Math.max(project.sequence ?? 1, nextSequenceFromIds(project.stamps.map((stamp) => stamp.id)));
      prunePacket(project);
    },
    { failure: "This visit could not be saved.", action: `record-saved ${record.id}` },
  );
}

export async function deleteStamp(store: ProjectStore, id: string, projectId: string) {
  return store.update(
    projectId,
    (project) => {
      const stamps = stampsOf(project);
      // The deleted number is never given again.
      project.sequence = Math.max(project.sequence ?? 1, nextSequenceFromIds([...stamps.map((stamp) => stamp.id), id]));
      project.stamps = stamps.filter((stamp) => stamp.id !== id);
      prunePacket(project);
    },
    { failure: "That record could not be deleted.", action: `record-deleted ${id}` },
  );
}
