/**
 * Conversions between a project's stored form and the working form its screens use. Byte fields
 * are held bytes: storing copies them, so later edits of the working copy cannot reach what is
 * being saved; reading presents them (array buffers become byte arrays, handles stay handles).
 */

import { isPlainRecord, isRecord, normalizeRecordMark } from "@/engine";
import { copyHeldBytes, isCaseFileHandle, presentHeldBytes } from "./held-bytes";

type Mode = "copy" | "present";
type Tree = Record<string, unknown>;

/** A deep copy of plain objects and arrays with every byte field copied or presented. */
function heldTree(value: unknown, mode: Mode): unknown {
  if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
    return mode === "copy" ? copyHeldBytes(value) : presentHeldBytes(value);
  }
  if (isCaseFileHandle(value)) return { ...value };
  if (Array.isArray(value)) return value.map((item) => heldTree(item, mode));
  if (!isPlainRecord(value)) return value;
  const out: Tree = {};
  for (const [key, item] of Object.entries(value)) out[key] = heldTree(item, mode);
  return out;
}

// ---- Stamps, sources, exports, revisions, versions -----------------------------------------------

/** The stored form of a stamp; a stamp tied to a source keeps no copy of the source's file. */
export function toRecord<T extends object>(stamp: T): T {
  const out = heldTree(stamp, "copy") as Tree;
  if ((stamp as Tree).sourceId) delete out.sourcePayload;
  return out as T;
}

export function fromRecord<T extends object>(
  stamp: T,
  sources: readonly { id: string; printable?: unknown }[],
): T {
  const out = heldTree(stamp, "present") as Tree;
  if (isRecord(out.fields)) {
    const zone = typeof out.fields.timeZone === "string" ? out.fields.timeZone : "";
    if (out.fields.happenedTimeZone === undefined) out.fields.happenedTimeZone = zone;
    if (out.fields.savedTimeZone === undefined) out.fields.savedTimeZone = zone;
  }
  if (out.sourcePayload === undefined || out.sourcePayload === null) {
    const source = sources.find((candidate) => candidate.id === out.sourceId);
    if (source?.printable) out.sourcePayload = heldTree(source.printable, "present");
  }
  const mark = normalizeRecordMark(out.mark);
  if (mark) out.mark = mark;
  else delete out.mark;
  return out as T;
}

function sourceRecord<T extends object>(source: T, mode: Mode): T {
  const out = heldTree(source, mode) as Tree;
  if (!isRecord(out.original)) out.original = null;
  return out as T;
}

export function toSourceRecord<T extends object>(source: T): T {
  return sourceRecord(source, "copy");
}

export function fromSourceRecord<T extends object>(source: T): T {
  return sourceRecord(source, "present");
}

export function toExportRecord<T extends object>(record: T): T {
  return heldTree(record, "copy") as T;
}

/** The working form of an export; a split production shows its first part as its PDF. */
export function fromExportRecord<T extends object>(record: T): T {
  const out = heldTree(record, "present") as Tree;
  if (out.pdfBytes === undefined || out.pdfBytes === null) {
    const first = Array.isArray(out.parts) ? (out.parts[0] as unknown) : undefined;
    if (isRecord(first) && first.pdfBytes !== undefined && first.pdfBytes !== null) out.pdfBytes = first.pdfBytes;
  }
  return out as T;
}

export function cloneProductionRevision<T extends object>(revision: T): T {
  return heldTree(revision, "present") as T;
}

export function cloneHearingSetVersion<T extends object>(version: T): T {
  return heldTree(version, "present") as T;
}
