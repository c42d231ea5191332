/**
 * A record of how the PDF library read a file's structure: where each object was found, which
 * cross-reference sections were read and what they point at. The renderer reads a file through its
 * cross-reference data while the library reads it front to back; when the two structures disagree,
 * the two programs can show different documents from the same bytes.
 */

import { PDFContext, PDFDict, PDFName, PDFNumber, PDFObject, PDFObjectStreamParser, PDFParser, PDFRef, PDFXRefStreamParser } from "pdf-lib";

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

const MARKER = "__tessivaneTracked";
const records = new WeakMap<PDFContext, ParseRecord>();
// Where the object being parsed now comes from, per document.
const currentOrigin = new WeakMap<PDFContext, ObjectOrigin>();
const lastKind = new WeakMap<PDFContext, "object" | "object stream" | "cross-reference stream">();

export function parseRecordOf(context: PDFContext): ParseRecord | undefined {
  return records.get(context);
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

interface ParserInternals {
  context: PDFContext;
  bytes: { offset(): number };
  skipWhitespaceAndComments(): void;
  matchKeyword(keyword: number[]): boolean;
  parseDict(): PDFDict;
}

function pointerOf(value: PDFObject | undefined): number | undefined {
  return value instanceof PDFNumber ? value.asNumber() : undefined;
}

/** Installs the tracking into the library's parser once per realm. */
export function installParseTracking(): void {
  const parserClass = PDFParser as unknown as {
    forBytesWithOptions(...args: unknown[]): ParserInternals;
  } & { [MARKER]?: true };
  if (parserClass[MARKER]) return;
  parserClass[MARKER] = true;

  const forBytes = parserClass.forBytesWithOptions;
  parserClass.forBytesWithOptions = (...args: unknown[]) => {
    const parser = forBytes.apply(PDFParser, args);
    const context = parser.context;
    const record = newRecord();
    records.set(context, record);
    const assign = context.assign.bind(context);
    context.assign = (ref: PDFRef, object: PDFObject) => {
      if (record.origins.has(ref.objectNumber)) record.definedTwice = true;
      record.origins.set(ref.objectNumber, currentOrigin.get(context) ?? "unknown");
      assign(ref, object);
    };
    return parser;
  };

  const proto = PDFParser.prototype as unknown as {
    parseIndirectObject(): Promise<PDFRef>;
    maybeParseCrossRefSection(): unknown;
    maybeParseTrailerDict(): void;
    maybeParseTrailer(): unknown;
  };

  const parseIndirectObject = proto.parseIndirectObject;
  proto.parseIndirectObject = async function (this: ParserInternals): Promise<PDFRef> {
    const record = records.get(this.context);
    if (!record) return parseIndirectObject.call(this);
    this.skipWhitespaceAndComments();
    const offset = this.bytes.offset();
    currentOrigin.set(this.context, offset);
    lastKind.set(this.context, "object");
    try {
      const ref = await parseIndirectObject.call(this);
      record.topLevel.set(offset, { objectNumber: ref.objectNumber, generation: ref.generationNumber });
      const kind = lastKind.get(this.context);
      if (kind === "object stream") record.objectStreams.add(ref.objectNumber);
      if (kind === "cross-reference stream") record.sectionOffsets.add(offset);
      return ref;
    } finally {
      currentOrigin.set(this.context, "unknown");
    }
  };

  const crossRef = proto.maybeParseCrossRefSection;
  proto.maybeParseCrossRefSection = function (this: ParserInternals) {
    const record = records.get(this.context);
    this.skipWhitespaceAndComments();
    const offset = this.bytes.offset();
    const section = crossRef.call(this) as
      | { subsections: { ref: PDFRef; offset: number; deleted: boolean }[][] }
      | undefined;
    if (record && section) {
      record.sectionOffsets.add(offset);
      for (const subsection of section.subsections) {
        for (const e of subsection) {
          const base = { objectNumber: e.ref.objectNumber, generation: e.ref.generationNumber };
          record.entries.push(e.deleted ? { ...base, kind: "deleted" } : { ...base, kind: "offset", offset: e.offset });
        }
      }
    }
    return section;
  };

  // Parsed here in full (as the library does) so that Prev and XRefStm can be kept.
  const trailerKeyword = [...new TextEncoder().encode("trailer")];
  proto.maybeParseTrailerDict = function (this: ParserInternals) {
    this.skipWhitespaceAndComments();
    if (!this.matchKeyword(trailerKeyword)) return;
    this.skipWhitespaceAndComments();
    const dict = this.parseDict();
    const context = this.context;
    context.trailerInfo = {
      Root: dict.get(PDFName.of("Root")) || context.trailerInfo.Root,
      Encrypt: dict.get(PDFName.of("Encrypt")) || context.trailerInfo.Encrypt,
      Info: dict.get(PDFName.of("Info")) || context.trailerInfo.Info,
      ID: dict.get(PDFName.of("ID")) || context.trailerInfo.ID,
    };
    const record = records.get(context);
    for (const key of ["Prev", "XRefStm"]) {
      const at = pointerOf(dict.get(PDFName.of(key)));
      if (record && at !== undefined) record.pointers.push(at);
    }
  };

  const trailer = proto.maybeParseTrailer;
  proto.maybeParseTrailer = function (this: ParserInternals) {
    const result = trailer.call(this) as { lastXRefOffset: string } | undefined;
    const record = records.get(this.context);
    if (record && result) record.pointers.push(Number(result.lastXRefOffset));
    return result;
  };

  const objectStream = PDFObjectStreamParser.prototype as unknown as { parseIntoContext(): Promise<void> };
  const parseObjects = objectStream.parseIntoContext;
  objectStream.parseIntoContext = async function (this: { context: PDFContext }) {
    const context = this.context;
    lastKind.set(context, "object stream");
    const outer = currentOrigin.get(context);
    currentOrigin.set(context, "object stream");
    try {
      await parseObjects.call(this);
    } finally {
      currentOrigin.set(context, outer ?? "unknown");
    }
  };

  const xrefStream = PDFXRefStreamParser.prototype as unknown as { parseIntoContext(): unknown[] };
  const parseEntries = xrefStream.parseIntoContext;
  xrefStream.parseIntoContext = function (this: { context: PDFContext; dict: PDFDict }) {
    const entries = parseEntries.call(this) as {
      ref: PDFRef;
      offset: number;
      deleted: boolean;
      inObjectStream: boolean;
    }[];
    lastKind.set(this.context, "cross-reference stream");
    const record = records.get(this.context);
    if (record) {
      const prev = pointerOf(this.dict.get(PDFName.of("Prev")));
      if (prev !== undefined) record.pointers.push(prev);
      for (const e of entries) {
        const base = { objectNumber: e.ref.objectNumber, generation: e.ref.generationNumber };
        if (e.deleted) record.entries.push({ ...base, kind: "deleted" });
        else if (e.inObjectStream) record.entries.push({ ...base, generation: 0, kind: "object stream", streamNumber: e.offset });
        else record.entries.push({ ...base, kind: "offset", offset: e.offset });
      }
    }
    return entries;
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
