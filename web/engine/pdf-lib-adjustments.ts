/**
 * Every change the engine makes to the PDF library's own code, behind one install point. They reach
 * into classes and methods the library does not export, so they are written for one release of it:
 * installing them under any other release fails at once, rather than leaving the bound on
 * decompressed data or the parse record silently missing.
 *
 * - the bound (pdf-bound.ts): object and cross-reference streams are decoded through it, page
 *   embedding decodes contents through it, decoders' buffers stay within its room, and a document
 *   that passed it fails to load even when the parser caught the failure itself;
 * - the parse record (pdf-parse-record.ts): where every object, section and pointer was read;
 * - work registered for a document's saves (sealing drops the drawings it replaced).
 */

import pdfLibPackage from "pdf-lib/package.json";
import {
  PDFArray,
  PDFContext,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFObjectStreamParser,
  PDFPageEmbedder,
  PDFParser,
  PDFRawStream,
  PDFRef,
  PDFXRefStreamParser,
  decodePDFRawStream,
} from "pdf-lib";
import { PdfUnpacksTooFarError, boundedDecoderRoom, decodePdfStream, isPdfRefused, joinBytes, type DecodeStreamLike } from "./pdf-bound";
import { beginParseRecord, parseRecordOf, type ObjectOrigin } from "./pdf-parse-record";

/** The release of pdf-lib these adjustments are written for (package.json pins it). */
export const PINNED_PDF_LIB_VERSION = "1.17.1";

const BOUNDED = "__tessivaneBounded";
const TRACKED = "__tessivaneTracked";
const SAVES = "__tessivaneDropsReplaced";

type Marked = { [key: string]: unknown };

/** Fails unless `version` is the release the adjustments are written for. */
export function assertPinnedPdfLib(version: string): void {
  if (version !== PINNED_PDF_LIB_VERSION) {
    throw new Error(`The PDF library is version ${version}; the engine's adjustments of it are written for ${PINNED_PDF_LIB_VERSION}.`);
  }
}

function method<T>(owner: object, name: string): T {
  const found = (owner as Record<string, unknown>)[name];
  if (typeof found !== "function") throw new Error(`The PDF library has no ${name} to adjust.`);
  return found as T;
}

let installed = false;

/** Installs every adjustment once per realm; later calls cost a flag check. */
export function installPdfLibAdjustments(): void {
  if (installed) return;
  assertPinnedPdfLib(pdfLibPackage.version);
  installBound();
  installParseTracking();
  installSaveWork();
  installed = true;
}

// ---- The bound on decompressed data -------------------------------------------------------------

function installBound(): void {
  // The byte-stream class is not exported; a parser made over one byte hands it over, once.
  const byteStreamClass = (PDFParser.forBytesWithOptions(new Uint8Array([0x20])) as unknown as {
    bytes: { constructor: { of(bytes: Uint8Array): unknown; fromPDFRawStream(raw: PDFRawStream): unknown } & Marked };
  }).bytes.constructor;
  if (byteStreamClass[BOUNDED]) return;
  method(byteStreamClass, "fromPDFRawStream");
  byteStreamClass.fromPDFRawStream = (raw: PDFRawStream) => byteStreamClass.of(decodePdfStream(raw));
  byteStreamClass[BOUNDED] = true;

  // Every decoder extends one base class; a Flate stream of nothing reaches its prototype.
  const emptyFlate = Uint8Array.of(0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01);
  const flate = decodePDFRawStream(
    PDFRawStream.of(PDFContext.create().obj({ Filter: "FlateDecode" }) as PDFDict, emptyFlate),
  ) as unknown as object;
  const base = Object.getPrototypeOf(Object.getPrototypeOf(flate)) as {
    ensureBuffer(this: DecodeStreamLike, requested: number): Uint8Array;
  } & Marked;
  const ensureBuffer = method<typeof base.ensureBuffer>(base, "ensureBuffer");
  method(base, "readBlock");
  base.ensureBuffer = function (this: DecodeStreamLike, requested: number): Uint8Array {
    const room = boundedDecoderRoom();
    if (room === null) return ensureBuffer.call(this, requested);
    if (requested <= this.buffer.byteLength) return this.buffer;
    if (requested > room) throw new PdfUnpacksTooFarError();
    let size = this.minBufferLength;
    while (size < requested) size *= 2;
    const grown = new Uint8Array(Math.min(size, room));
    grown.set(this.buffer);
    return (this.buffer = grown);
  };
  base[BOUNDED] = true;

  const embedder = PDFPageEmbedder.prototype as unknown as { decodeContents(contents: PDFArray): Uint8Array } & Marked;
  method(embedder, "decodeContents");
  embedder.decodeContents = function (contents: PDFArray): Uint8Array {
    const parts: Uint8Array[] = [];
    for (let i = 0; i < contents.size(); i++) {
      const stream = contents.lookup(i);
      if (stream instanceof PDFRawStream) parts.push(decodePdfStream(stream));
      else if (stream && typeof (stream as { getUnencodedContents?: unknown }).getUnencodedContents === "function")
        parts.push((stream as unknown as { getUnencodedContents(): Uint8Array }).getUnencodedContents());
      else throw new Error("That PDF has a page whose drawing could not be read.");
      parts.push(Uint8Array.of(0x0a));
    }
    return joinBytes(parts);
  };
  embedder[BOUNDED] = true;

  const parser = PDFParser.prototype as unknown as { parseDocument(): Promise<PDFContext> } & Marked;
  const parseDocument = method<typeof parser.parseDocument>(parser, "parseDocument");
  parser.parseDocument = async function (this: { context: PDFContext }): Promise<PDFContext> {
    let context: PDFContext;
    try {
      context = await parseDocument.call(this);
    } catch (error) {
      if (isPdfRefused(this.context)) throw new PdfUnpacksTooFarError();
      throw error;
    }
    if (isPdfRefused(context)) throw new PdfUnpacksTooFarError();
    return context;
  };
  parser[BOUNDED] = true;
}

// ---- The parse record ---------------------------------------------------------------------------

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

function installParseTracking(): void {
  const parserClass = PDFParser as unknown as { forBytesWithOptions(...args: unknown[]): ParserInternals } & Marked;
  if (parserClass[TRACKED]) return;
  // Where the object being parsed now comes from, and what the last top-level object was, per document.
  const currentOrigin = new WeakMap<PDFContext, ObjectOrigin>();
  const lastKind = new WeakMap<PDFContext, "object" | "object stream" | "cross-reference stream">();

  const forBytes = method<typeof parserClass.forBytesWithOptions>(parserClass, "forBytesWithOptions");
  parserClass.forBytesWithOptions = (...args: unknown[]) => {
    const parser = forBytes.apply(PDFParser, args);
    const context = parser.context;
    const record = beginParseRecord(context);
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

  const parseIndirectObject = method<typeof proto.parseIndirectObject>(proto, "parseIndirectObject");
  proto.parseIndirectObject = async function (this: ParserInternals): Promise<PDFRef> {
    const record = parseRecordOf(this.context);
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

  const crossRef = method<typeof proto.maybeParseCrossRefSection>(proto, "maybeParseCrossRefSection");
  proto.maybeParseCrossRefSection = function (this: ParserInternals) {
    const record = parseRecordOf(this.context);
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
  method(proto, "maybeParseTrailerDict");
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
    const record = parseRecordOf(context);
    for (const key of ["Prev", "XRefStm"]) {
      const at = pointerOf(dict.get(PDFName.of(key)));
      if (record && at !== undefined) record.pointers.push(at);
    }
  };

  const trailer = method<typeof proto.maybeParseTrailer>(proto, "maybeParseTrailer");
  proto.maybeParseTrailer = function (this: ParserInternals) {
    const result = trailer.call(this) as { lastXRefOffset: string } | undefined;
    const record = parseRecordOf(this.context);
    if (record && result) record.pointers.push(Number(result.lastXRefOffset));
    return result;
  };

  const objectStream = PDFObjectStreamParser.prototype as unknown as { parseIntoContext(): Promise<void> };
  const parseObjects = method<typeof objectStream.parseIntoContext>(objectStream, "parseIntoContext");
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
  const parseEntries = method<typeof xrefStream.parseIntoContext>(xrefStream, "parseIntoContext");
  xrefStream.parseIntoContext = function (this: { context: PDFContext; dict: PDFDict }) {
    const entries = parseEntries.call(this) as {
      ref: PDFRef;
      offset: number;
      deleted: boolean;
      inObjectStream: boolean;
    }[];
    lastKind.set(this.context, "cross-reference stream");
    const record = parseRecordOf(this.context);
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
  parserClass[TRACKED] = true;
}

// ---- Work before a save -------------------------------------------------------------------------

const saveWork = new WeakMap<PDFContext, ((document: PDFDocument) => void)[]>();

/** Runs `work` on the document before each of its saves, in the order registered. */
export function beforeEverySave(context: PDFContext, work: (document: PDFDocument) => void): void {
  const list = saveWork.get(context);
  if (list) list.push(work);
  else saveWork.set(context, [work]);
}

function installSaveWork(): void {
  const proto = PDFDocument.prototype as unknown as Marked & { save: PDFDocument["save"] };
  if (proto[SAVES]) return;
  const save = method<PDFDocument["save"]>(proto, "save");
  proto.save = function (this: PDFDocument, ...args: Parameters<PDFDocument["save"]>) {
    for (const work of saveWork.get(this.context) ?? []) work(this);
    return save.apply(this, args);
  };
  proto[SAVES] = true;
}
