/**
 * The bound on decompressed data inside the PDF library. A small hostile file can hold streams that
 * inflate to gigabytes; every stream the engine decodes (object and cross-reference streams while
 * parsing, page contents, forms, appearances and glyphs afterwards) is decoded block by block,
 * counted against one budget per loaded document, and the decoder's buffer may not grow past what
 * is left (plus 1 MiB). The library is made to call this in pdf-lib-adjustments.ts.
 */

import {
  PDFArray,
  PDFContext,
  PDFDict,
  PDFName,
  PDFNumber,
  PDFRawStream,
  decodePDFRawStream,
} from "pdf-lib";

export const PDF_UNPACKS_TOO_FAR_MESSAGE =
  "This PDF unpacks to far more data than its size suggests, so Tessivane will not open it. Print it to PDF from another app, then use the printout.";

export const PDF_DECODE_LIMIT_BYTES = 134_217_728;
const CHUNK_BYTES = 1_048_576;

interface BoundState {
  count: number;
  refused: boolean;
  /** Streams already counted, with their decoded length: decoding one again costs nothing more. */
  decoded: WeakMap<PDFRawStream, number>;
}

const states = new WeakMap<PDFContext, BoundState>();

function stateOf(context: PDFContext): BoundState {
  let state = states.get(context);
  if (!state) {
    state = { count: 0, refused: false, decoded: new WeakMap() };
    states.set(context, state);
  }
  return state;
}

export class PdfUnpacksTooFarError extends Error {
  constructor() {
    super(PDF_UNPACKS_TOO_FAR_MESSAGE);
    this.name = "PdfUnpacksTooFarError";
  }
}

/** True once a document has passed its bound: every later read and load of it fails. */
export function isPdfRefused(context: PDFContext): boolean {
  return states.get(context)?.refused ?? false;
}

/** Bytes decoded so far for a document (for tests and the benchmark). */
export function decodedByteCount(context: PDFContext): number {
  return states.get(context)?.count ?? 0;
}

// The room the decoder's buffer may grow into while a bounded read runs; null outside one. Decoding
// is synchronous, so one value serves every document.
let activeRoom: number | null = null;

/** The library's decoder of a filtered stream (a class it does not export). */
export interface DecodeStreamLike {
  buffer: Uint8Array;
  bufferLength: number;
  minBufferLength: number;
  eof: boolean;
  readBlock(): void;
}

export function isDecodeStream(stream: unknown): stream is DecodeStreamLike {
  return typeof stream === "object" && stream !== null && "bufferLength" in stream;
}

function refuse(state: BoundState): never {
  state.refused = true;
  throw new PdfUnpacksTooFarError();
}

/** The room a decoder's buffer may grow into while a bounded read runs, or null outside one. */
export function boundedDecoderRoom(): number | null {
  return activeRoom;
}

/**
 * The decoded bytes of a stream, counted against its document's bound, with a PNG or TIFF predictor
 * undone. Fails with `PDF_UNPACKS_TOO_FAR_MESSAGE` once the document's total passes the bound. The
 * decoder is driven one block at a time, so a small stream costs a small buffer; the library's
 * adjustments (installed when a document is loaded for reading) keep its buffer within the room.
 */
export function decodePdfStream(raw: PDFRawStream): Uint8Array {
  const state = stateOf(raw.dict.context);
  if (state.refused) throw new PdfUnpacksTooFarError();
  const known = state.decoded.get(raw);
  const stream = decodePDFRawStream(raw) as unknown;
  if (!isDecodeStream(stream)) {
    if (known === undefined) {
      state.count += raw.contents.length;
      state.decoded.set(raw, raw.contents.length);
      if (state.count > PDF_DECODE_LIMIT_BYTES) refuse(state);
    }
    return undoPredictor(raw.contents, raw.dict);
  }
  const outer = activeRoom;
  activeRoom = (known ?? PDF_DECODE_LIMIT_BYTES - state.count) + CHUNK_BYTES;
  try {
    while (!stream.eof) {
      const before = stream.bufferLength;
      stream.readBlock();
      if (known === undefined) {
        state.count += stream.bufferLength - before;
        if (state.count > PDF_DECODE_LIMIT_BYTES) refuse(state);
      } else if (stream.bufferLength > known) {
        refuse(state);
      }
    }
  } catch (error) {
    if (error instanceof PdfUnpacksTooFarError) state.refused = true;
    throw error;
  } finally {
    activeRoom = outer;
  }
  if (known === undefined) state.decoded.set(raw, stream.bufferLength);
  return undoPredictor(stream.buffer.subarray(0, stream.bufferLength), raw.dict);
}

// ---- Predictors -----------------------------------------------------------------------------------

function lastFilterParams(dict: PDFDict): PDFDict | undefined {
  const filter = dict.lookup(PDFName.of("Filter"));
  const params = dict.lookup(PDFName.of("DecodeParms"));
  let name: unknown = filter;
  let own: unknown = params;
  if (filter instanceof PDFArray) {
    const last = filter.size() - 1;
    name = last >= 0 ? filter.lookup(last) : undefined;
    own = params instanceof PDFArray && last >= 0 && last < params.size() ? params.lookup(last) : undefined;
  }
  if (name !== PDFName.of("FlateDecode") && name !== PDFName.of("LZWDecode")) return undefined;
  return own instanceof PDFDict ? own : undefined;
}

function numberIn(dict: PDFDict, key: string, fallback: number): number {
  const value = dict.lookup(PDFName.of(key));
  return value instanceof PDFNumber ? value.asNumber() : fallback;
}

/** Undoes the PNG (10 and above) or 8-bit TIFF (2) predictor that the stream's parameters name. */
export function undoPredictor(bytes: Uint8Array, dict: PDFDict): Uint8Array {
  const params = lastFilterParams(dict);
  if (!params) return bytes;
  const predictor = numberIn(params, "Predictor", 1);
  if (predictor < 2) return bytes;
  const colors = Math.max(1, numberIn(params, "Colors", 1));
  const bits = Math.max(1, numberIn(params, "BitsPerComponent", 8));
  const columns = Math.max(1, numberIn(params, "Columns", 1));
  const pixelBytes = Math.max(1, Math.ceil((colors * bits) / 8));
  const rowBytes = Math.ceil((colors * bits * columns) / 8);
  if (predictor === 2) {
    if (bits !== 8) return bytes;
    const out = bytes.slice();
    for (let row = 0; row + rowBytes <= out.length; row += rowBytes) {
      for (let i = pixelBytes; i < rowBytes; i++) out[row + i] = ((out[row + i] ?? 0) + (out[row + i - pixelBytes] ?? 0)) & 0xff;
    }
    return out;
  }
  const rows = Math.floor(bytes.length / (rowBytes + 1));
  const out = new Uint8Array(rows * rowBytes);
  for (let r = 0; r < rows; r++) {
    const type = bytes[r * (rowBytes + 1)] ?? 0;
    const src = r * (rowBytes + 1) + 1;
    const dst = r * rowBytes;
    const up = dst - rowBytes;
    for (let i = 0; i < rowBytes; i++) {
      const raw = bytes[src + i] ?? 0;
      const left = i >= pixelBytes ? (out[dst + i - pixelBytes] ?? 0) : 0;
      const above = r > 0 ? (out[up + i] ?? 0) : 0;
      const upperLeft = r > 0 && i >= pixelBytes ? (out[up + i - pixelBytes] ?? 0) : 0;
      let value = raw;
      if (type === 1) value = raw + left;
      else if (type === 2) value = raw + above;
      else if (type === 3) value = raw + ((left + above) >> 1);
      else if (type === 4) {
        const p = left + above - upperLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - above);
        const pc = Math.abs(p - upperLeft);
        value = raw + (pa <= pb && pa <= pc ? left : pb <= pc ? above : upperLeft);
      }
      out[dst + i] = value & 0xff;
    }
  }
  return out;
}

export function joinBytes(parts: Uint8Array[]): Uint8Array {
  let length = 0;
  for (const part of parts) length += part.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
