/**
 * Writing a project as one self-contained backup file: every byte block it needs read into memory,
 * the project checked as the reader will check it, the JSON object built member by member and
 * encoded as UTF-8. The writer refuses what the reader would refuse, so a written backup can
 * always be restored: its own output goes through the reader's structure and budget checks.
 */

import { cloneBatesLedger, normalizeBatesSettings, type Packet, type PacketItem, type PacketRecord } from "@/builders";
import {
  isRecord,
  MAX_BACKUP_BYTES,
  MAX_BACKUP_DECODED_BYTES,
  MAX_BACKUP_EXPORT_RECORDS,
  MAX_BACKUP_SOURCES,
  MAX_BACKUP_STAMPS,
  MAX_PACKET_OUTPUT_PAGES,
  needsProcessingWorker,
  processFileTask,
  recordsOf,
} from "@/engine";
import { encodeBase64 } from "./base64";
import { heldByteLength, isCaseFileHandle, type HeldBytes } from "./held-bytes";
import {
  BACKUP_ARTIFACT_TOO_LARGE_MESSAGE,
  FILE_STILL_IN_CASE_MESSAGE,
  InvalidProjectBackupError,
  MISSING_LINKED_ORIGINAL_NOTE,
  MULTI_PART_PRODUCTION_BACKUP_MESSAGE,
  PACKET_BACKUP_TOO_LARGE_MESSAGE,
  PROJECT_BACKUP_FORMAT,
  PROJECT_BACKUP_VERSION,
  PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE,
  refuseBackup,
} from "./project-backup-format";
import {
  assertBackupJsonShape,
  assertBackupPacketRefs,
  assertBackupPacketSize,
  assertDecodedBackupBudget,
  backupExhibits,
  backupPrep,
  peekBackupPacketItemCount,
} from "./project-backup-reader";

type Raw = Record<string, unknown>;

/** What a backup is made from: the members of a project record it carries. */
export interface BackupProject {
  name: string;
  sequence: number;
  stamps: unknown[];
  sources?: unknown[] | null;
  packet?: unknown;
  exports?: unknown[] | null;
  productionRevisions?: unknown[] | null;
  batesLedger?: unknown;
  notes?: unknown;
  tasks?: unknown;
  exhibits?: unknown;
  documentOrder?: unknown;
  documentFolders?: unknown;
}

export interface ProjectBackupFile {
  format: typeof PROJECT_BACKUP_FORMAT;
  formatVersion: number;
  exportedAtIso: string;
  project: Raw;
}

/** Reads held bytes (a case file handle through the case store). */
export type HeldBytesReader = (value: HeldBytes | ArrayBuffer) => Promise<Uint8Array>;

const isBytes = (value: unknown): value is Uint8Array | ArrayBuffer => value instanceof Uint8Array || value instanceof ArrayBuffer;
const present = (value: unknown): boolean => value !== undefined && value !== null;

function partCount(record: Raw): number {
  return recordsOf(record.parts).length;
}

function assertSinglePart(project: BackupProject): void {
  for (const record of [...recordsOf(project.exports), ...recordsOf(project.productionRevisions)]) {
    if (partCount(record) > 1) refuseBackup(MULTI_PART_PRODUCTION_BACKUP_MESSAGE);
  }
}

/** The payloads a stamp carries of its own: only when its `sourceId` names no source of the project. */
function ownPayload(stamp: Raw, sourceIds: ReadonlySet<string>): Raw | null {
  const id = typeof stamp.sourceId === "string" ? stamp.sourceId : "";
  return !sourceIds.has(id) && isRecord(stamp.sourcePayload) ? stamp.sourcePayload : null;
}

function printableBlocks(printable: unknown): unknown[] {
  if (!isRecord(printable)) return [];
  return [isRecord(printable.image) ? printable.image.bytes : undefined, isRecord(printable.pdf) ? printable.pdf.bytes : undefined];
}

/** Every byte block the backup will hold, in the order the file holds them. */
function byteBlocks(project: BackupProject): unknown[] {
  const sources = recordsOf(project.sources);
  const sourceIds = new Set(sources.map((source) => String(source.id)));
  const blocks: unknown[] = [];
  for (const source of sources) {
    if (isRecord(source.original)) blocks.push(source.original.bytes);
    blocks.push(...printableBlocks(source.printable));
  }
  for (const stamp of recordsOf(project.stamps)) {
    blocks.push(stamp.pdfBytes, ...printableBlocks(ownPayload(stamp, sourceIds)));
  }
  for (const record of recordsOf(project.exports)) {
    blocks.push(record.pdfBytes ?? recordsOf(record.parts)[0]?.pdfBytes, record.companionIndexBytes);
  }
  return blocks.filter(present);
}

/** The summed size of every byte block the backup would hold, from the sizes already known. */
export function backupDecodedSize(project: BackupProject): number {
  return byteBlocks(project).reduce<number>((sum, block) => sum + (isBytes(block) || isCaseFileHandle(block) ? heldByteLength(block) : 0), 0);
}

function linkedFailure(error: unknown): boolean {
  const message = error instanceof Error ? error.message : "";
  return message.startsWith("missing:") || message.startsWith("changed:");
}

async function readBlock(value: unknown, read: HeldBytesReader): Promise<unknown> {
  if (!present(value)) return value;
  if (isBytes(value)) return value instanceof ArrayBuffer ? new Uint8Array(value) : value;
  if (isCaseFileHandle(value)) return read(value);
  return value;
}

async function readPrintable(printable: unknown, read: HeldBytesReader): Promise<unknown> {
  if (!isRecord(printable)) return printable;
  const out: Raw = { ...printable };
  if (isRecord(printable.image)) out.image = { ...printable.image, bytes: await readBlock(printable.image.bytes, read) };
  if (isRecord(printable.pdf)) out.pdf = { ...printable.pdf, bytes: await readBlock(printable.pdf.bytes, read) };
  return out;
}

/**
 * The project with every byte block read into memory. Nothing is read when the sizes already
 * known are over the budget: a project of a gigabyte is refused without reading it. An original
 * left in its folder that is missing or changed is left out and named in `missing`.
 */
export async function materializeBackupBytes(
  project: BackupProject,
  missing: string[],
  read: HeldBytesReader = async (value) => {
    if (isCaseFileHandle(value)) refuseBackup(FILE_STILL_IN_CASE_MESSAGE);
    return value instanceof ArrayBuffer ? new Uint8Array(value) : value;
  },
): Promise<BackupProject> {
  assertSinglePart(project);
  if (backupDecodedSize(project) > MAX_BACKUP_DECODED_BYTES) refuseBackup(BACKUP_ARTIFACT_TOO_LARGE_MESSAGE);
  const sources: Raw[] = [];
  for (const source of recordsOf(project.sources)) {
    const out: Raw = { ...source, printable: await readPrintable(source.printable, read) };
    if (isRecord(source.original)) {
      try {
        out.original = { ...source.original, bytes: await readBlock(source.original.bytes, read) };
      } catch (error) {
        if (!isRecord(source.link) || !linkedFailure(error)) throw error;
        out.original = null;
        missing.push(String(source.fileName ?? ""));
        const notes = Array.isArray(source.reviewNotes) ? source.reviewNotes : [];
        out.reviewNotes = [...notes, MISSING_LINKED_ORIGINAL_NOTE];
      }
    }
    sources.push(out);
  }
  const stamps: Raw[] = [];
  for (const stamp of recordsOf(project.stamps)) {
    stamps.push({
      ...stamp,
      pdfBytes: await readBlock(stamp.pdfBytes, read),
      ...(present(stamp.sourcePayload) ? { sourcePayload: await readPrintable(stamp.sourcePayload, read) } : {}),
    });
  }
  const exports: Raw[] = [];
  for (const record of recordsOf(project.exports)) {
    const pdf = record.pdfBytes ?? recordsOf(record.parts)[0]?.pdfBytes;
    exports.push({
      ...record,
      ...(present(pdf) ? { pdfBytes: await readBlock(pdf, read) } : {}),
      ...(present(record.companionIndexBytes) ? { companionIndexBytes: await readBlock(record.companionIndexBytes, read) } : {}),
    });
  }
  return { ...project, sources, stamps, exports };
}

// ---- The backup object ----------------------------------------------------------------------------

function base64Of(value: unknown): string | undefined {
  if (!present(value)) return undefined;
  if (isCaseFileHandle(value)) refuseBackup(FILE_STILL_IN_CASE_MESSAGE);
  if (value instanceof ArrayBuffer) return encodeBase64(new Uint8Array(value));
  if (value instanceof Uint8Array) return encodeBase64(value);
  refuseBackup();
}

function writtenPrintable(printable: unknown): Raw | undefined {
  if (!isRecord(printable)) return undefined;
  const image = isRecord(printable.image) ? printable.image : null;
  const pdf = isRecord(printable.pdf) ? printable.pdf : null;
  return {
    kind: printable.kind,
    fileName: printable.fileName,
    origin: printable.origin,
    emailImportIncomplete: printable.emailImportIncomplete,
    image: image ? { format: image.format, width: image.width, height: image.height, bytes: base64Of(image.bytes) } : undefined,
    pdf: pdf ? { pageCount: pdf.pageCount, bytes: base64Of(pdf.bytes) } : undefined,
  };
}

function writtenSource(source: Raw): Raw {
  const original = isRecord(source.original) ? source.original : null;
  return {
    id: source.id,
    fileName: source.fileName,
    origin: source.origin,
    importedAtIso: source.importedAtIso,
    status: source.status,
    error: source.error,
    reviewNotes: source.reviewNotes,
    original: original
      ? { bytes: base64Of(original.bytes), mimeType: original.mimeType, byteSize: original.byteSize, sha256: original.sha256 }
      : null,
    printable: writtenPrintable(source.printable),
    pageCount: source.pageCount,
    emailImportIncomplete: source.emailImportIncomplete,
    extractedText: source.extractedText,
    duplicateOf: source.duplicateOf,
  };
}

function writtenStamp(stamp: Raw, sourceIds: ReadonlySet<string>): Raw {
  const payload = ownPayload(stamp, sourceIds);
  return {
    id: stamp.id,
    fields: stamp.fields,
    sourceName: stamp.sourceName,
    kind: stamp.kind,
    createdAtIso: stamp.createdAtIso,
    pdfBytes: base64Of(stamp.pdfBytes),
    fingerprint: stamp.fingerprint,
    pageKeep: stamp.pageKeep,
    mark: stamp.mark,
    sourceId: stamp.sourceId,
    sourcePayload: payload ? writtenPrintable(payload) : undefined,
  };
}

function writtenItem(item: PacketItem): Raw {
  if (item.kind === "record") return { id: item.id, kind: "record", recordId: item.recordId };
  return { id: item.id, kind: "source-pages", sourceId: item.sourceId, start: item.start, end: item.end };
}

function writtenPacket(packet: Packet): Raw {
  return {
    includeIndex: packet.includeIndex !== false,
    items: packet.items.map(writtenItem),
    workMode: packet.workMode,
    exportMode: packet.exportMode,
    includeStampCovers: packet.includeStampCovers,
    indexPlacement: packet.indexPlacement,
    numberGeneratedPages: packet.numberGeneratedPages,
    productionOrder: packet.productionOrder,
    splitMode: packet.splitMode,
    maxPartBytes: packet.maxPartBytes,
    bates: packet.bates ? normalizeBatesSettings(packet.bates) : undefined,
    takenOut: Array.isArray(packet.takenOut) && packet.takenOut.length > 0 ? [...packet.takenOut] : undefined,
  };
}

function packetOf(value: unknown): Packet {
  if (value === undefined || value === null) return { items: [], includeIndex: true };
  if (!isRecord(value) || !Array.isArray(value.items)) refuseBackup();
  return value as unknown as Packet;
}

function writtenExport(record: Raw): Raw {
  return {
    id: record.id,
    version: record.version,
    revision: record.revision,
    revisionId: record.revisionId,
    status: record.status,
    createdAtIso: record.createdAtIso,
    updatedAtIso: record.updatedAtIso,
    finalizedAtIso: record.finalizedAtIso,
    packet: writtenPacket(packetOf(record.packet)),
    pages: record.pages,
    batesSettings: record.batesSettings,
    seriesKey: record.seriesKey,
    rangeStart: record.rangeStart,
    rangeEnd: record.rangeEnd,
    reprintOfRevision: record.reprintOfRevision,
    continuation: record.continuation,
    pdfBytes: base64Of(record.pdfBytes),
    pdfSha256: record.pdfSha256,
    companionIndexBytes: base64Of(record.companionIndexBytes),
    companionIndexSha256: record.companionIndexSha256,
    manifest: record.manifest,
    warnings: record.warnings,
    error: record.error,
  };
}

/** A deep copy of a production revision without the bytes of its parts (the export holds them). */
function writtenRevision(revision: Raw): Raw {
  const copy = JSON.parse(JSON.stringify({ ...revision, parts: undefined })) as Raw;
  copy.parts = recordsOf(revision.parts).map(({ pdfBytes: _bytes, ...part }) => JSON.parse(JSON.stringify(part)) as Raw);
  return copy;
}

function writtenFolders(value: unknown): Raw | undefined {
  if (!isRecord(value) || !Array.isArray(value.folders) || value.folders.length === 0) return undefined;
  const folders = recordsOf(value.folders).map((folder) => (folder.open === false ? { id: folder.id, name: folder.name, open: false } : { id: folder.id, name: folder.name }));
  const folderOf = Object.fromEntries(Object.entries(isRecord(value.folderOf) ? value.folderOf : {}).filter(([, folder]) => typeof folder === "string" && folder !== ""));
  return { folders, folderOf };
}

/** Checks a project in memory as the reader will, and builds the backup object. */
export function serializeProjectBackup(project: BackupProject, exportedAtIso: string = new Date().toISOString()): ProjectBackupFile {
  const packet = packetOf(project.packet);
  if (packet.items.length > MAX_PACKET_OUTPUT_PAGES) refuseBackup(PACKET_BACKUP_TOO_LARGE_MESSAGE);
  const sources = recordsOf(project.sources);
  const stamps = recordsOf(project.stamps);
  const sourceIds = new Set(sources.map((source) => String(source.id)));
  const withPayloads = stamps.map((stamp) => {
    const id = typeof stamp.sourceId === "string" ? stamp.sourceId : "";
    const payload = ownPayload(stamp, sourceIds) ?? sources.find((source) => source.id === id)?.printable;
    return { ...stamp, sourcePayload: payload } as unknown as PacketRecord;
  });
  assertBackupPacketRefs(packet, stamps as { id: string }[], sources as { id: string }[]);
  assertBackupPacketSize(packet, withPayloads, sources as { id: string }[]);
  if (backupDecodedSize(project) > MAX_BACKUP_DECODED_BYTES) refuseBackup(BACKUP_ARTIFACT_TOO_LARGE_MESSAGE);
  assertSinglePart(project);
  const exports = recordsOf(project.exports);
  const revisions = recordsOf(project.productionRevisions);
  if (stamps.length > MAX_BACKUP_STAMPS || sources.length > MAX_BACKUP_SOURCES) refuseBackup(PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE);
  if (exports.length > MAX_BACKUP_EXPORT_RECORDS || revisions.length > MAX_BACKUP_EXPORT_RECORDS) {
    refuseBackup(PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE);
  }
  const prep = backupPrep(project.notes ?? "", project.tasks ?? []);
  const exhibits = backupExhibits(project.exhibits ?? [], sources as { id: string; pageCount?: number }[]);
  const order = Array.isArray(project.documentOrder) && project.documentOrder.length > 0 ? [...project.documentOrder] : undefined;

  return {
    format: PROJECT_BACKUP_FORMAT,
    formatVersion: PROJECT_BACKUP_VERSION,
    exportedAtIso,
    project: {
      name: project.name,
      sequence: project.sequence,
      sources: sources.map(writtenSource),
      stamps: stamps.map((stamp) => writtenStamp(stamp, sourceIds)),
      packet: writtenPacket(packet),
      exports: exports.map(writtenExport),
      productionRevisions: revisions.length > 0 ? revisions.map(writtenRevision) : undefined,
      batesLedger: cloneBatesLedger(project.batesLedger),
      notes: prep.notes,
      tasks: prep.tasks,
      exhibits,
      documentOrder: order,
      documentFolders: writtenFolders(project.documentFolders),
    },
  };
}

/**
 * The file's bytes: the JSON text and a line feed. The text must pass the reader's own structure
 * and budget checks; one the reader would refuse is refused here, as too large for one file.
 */
export function encodeProjectBackup(backup: ProjectBackupFile): Uint8Array {
  const text = `${JSON.stringify(backup)}\n`;
  if (text.length > MAX_BACKUP_BYTES) refuseBackup(PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE);
  try {
    assertBackupJsonShape(text);
    const items = peekBackupPacketItemCount(text);
    if (items !== null && items > MAX_PACKET_OUTPUT_PAGES) refuseBackup();
    assertDecodedBackupBudget(backup.project);
  } catch (error) {
    if (error instanceof InvalidProjectBackupError) refuseBackup(PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE);
    throw error;
  }
  const bytes = new TextEncoder().encode(text);
  if (bytes.byteLength > MAX_BACKUP_BYTES) refuseBackup(PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE);
  return bytes;
}

function encodeHere(project: BackupProject, exportedAtIso?: string): Uint8Array {
  return encodeProjectBackup(serializeProjectBackup(project, exportedAtIso));
}

/** The worker operation "encodeBackup": a project with its bytes in memory, to the file's bytes. */
export function encodeBackup(project: BackupProject, exportedAtIso?: string): Promise<Uint8Array> {
  if (needsProcessingWorker()) {
    return processFileTask<Uint8Array>("encodeBackup", [project, exportedAtIso ?? null]).catch((error: unknown) => {
      throw new InvalidProjectBackupError(error instanceof Error && error.message ? error.message : undefined);
    });
  }
  return Promise.resolve(encodeHere(project, exportedAtIso ?? undefined));
}
