/**
 * A record of how the PDF library read a file's structure: where each object was found, which
 * cross-reference sections were read and what they point at. The renderer reads a file through its
 * cross-reference data while the library reads it front to back; when the two structures disagree,
 * the two programs can show different documents from the same bytes. The library's parser is made
 * to fill the record in pdf-lib-adjustments.ts.
 */

import type { PDFContext } from "pdf-lib";

export type ObjectOrigin = number | "object stream" | "unknown";

export type CrossReferenceEntry =
  | { objectNumber: number; generation: number; kind: "deleted" }
  | { objectNumber: number; generation: number; kind: "object stream"; streamNumber: number }
  | { objectNumber: number; generation: number; kind: "offset"; offset: number };

export interface ParseRecord {
  /** Objects read at the top level of the file: byte offset to object number and generation. */
  topLevel: Map<number, { objectNumber: number; generation: number }>;
  /** Object numbers of the object streams read at the top level. */
  objectStreams: Set<number>;
  /** Where every object the library defines came from, by object number. */
  origins: Map<number, ObjectOrigin>;
  sectionOffsets: Set<number>;
  pointers: number[];
  entries: CrossReferenceEntry[];
  definedTwice: boolean;
}

const records = new WeakMap<PDFContext, ParseRecord>();

export function parseRecordOf(context: PDFContext): ParseRecord | undefined {
  return records.get(context);
}

/** A fresh record for a document about to be parsed (the library's parser fills it in). */
export function beginParseRecord(context: PDFContext): ParseRecord {
  const record = newRecord();
  records.set(context, record);
  return record;
}

function newRecord(): ParseRecord {
  return {
    topLevel: new Map(),
    objectStreams: new Set(),
    origins: new Map(),
    sectionOffsets: new Set(),
    pointers: [],
    entries: [],
    definedTwice: false,
  };
}

/** True when the record shows a structure that any reader following it would read the same way. */
export function readsConsistently(record: ParseRecord): boolean {
  if (record.definedTwice) return false;
  if (record.pointers.length === 0 || record.entries.length === 0) return false;
  for (const pointer of record.pointers) if (!record.sectionOffsets.has(pointer)) return false;
  for (const entry of record.entries) {
    if (entry.kind === "deleted") {
      if (entry.objectNumber !== 0 && record.origins.has(entry.objectNumber)) return false;
    } else if (entry.kind === "object stream") {
      if (record.origins.get(entry.objectNumber) !== "object stream") return false;
      if (!record.objectStreams.has(entry.streamNumber)) return false;
    } else {
      const there = record.topLevel.get(entry.offset);
      if (!there || there.objectNumber !== entry.objectNumber || there.generation !== entry.generation) return false;
    }
  }
  return true;
}
