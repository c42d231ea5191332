/**
 * Copying pages of a user's PDF into a PDF we write. Each page is sanitised first (actions, media,
 * attachments and unused resources removed), and before a mark is drawn on it the page's own
 * drawing is sealed so that nothing it does can reach the mark.
 */

import {
  PDFArray,
  PDFContentStream,
  PDFContext,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFPage,
  PDFRawStream,
  PDFRef,
  PDFStream,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
} from "pdf-lib";
import { assertPdfPageSize } from "./limits";
import { decodePdfStream } from "./pdf-bound";
import { beforeEverySave, installPdfLibAdjustments } from "./pdf-lib-adjustments";
import { appearanceEscapes, pageDrawingIsBalanced } from "./pdf-drawing-scan";
import { loadPdfForReading, wordedPdfWork } from "./pdf-reading";

export const PAGE_UNREADABLE_MESSAGE =
  "A page of this PDF could not be read, so nothing was saved. Print the file to PDF from another app, then use the printout.";
export const PAGE_NOT_PREPARED_MESSAGE =
  "A page of this PDF could not be prepared for its mark, so nothing was saved. Print the file to PDF from another app, then use the printout.";
export const STRAY_PAGES_MESSAGE =
  "This PDF carries pages that were left out, so it was not saved. Print the file to PDF from another app, then import the printout.";
export const SEALED_PAGE_NAME = "TVNSealedPage";
/** What sanitising, sealing and the stray-page check fail with. */
export const PDF_PAGE_SENTENCES: readonly string[] = [PAGE_UNREADABLE_MESSAGE, PAGE_NOT_PREPARED_MESSAGE, STRAY_PAGES_MESSAGE];
export const FLATTENED_ANNOTATION_PREFIX = "TVNAnnot";

const REMOVED_SUBTYPES = new Set(["FileAttachment", "Movie", "Screen", "Sound", "RichMedia", "3D"]);
const ACTION_KEYS = ["A", "AA", "JS", "Launch", "Rendition"];
const LINK_KEYS = ["Dest", "P", "Parent", "Popup", "IRT", "PA"];
const KEPT_ANNOTATION_KEYS = new Set(
  (
    "Type Subtype Rect Contents NM M F AP AS Border C StructParent OC ca CA BM Lang T RC CreationDate RT Subj IT " +
    "ExData A AA H QuadPoints BS DA Q DS CL BE RD LE L IC LL LLE Cap LLO CP Measure CO Vertices Path Name Sy " +
    "InkList Open State StateModel MK FT TU TM Ff V DV RV Opt MaxLen TI I Lock SV RO OverlayText Repeat FixedPrint"
  ).split(" "),
);
const REMOVED_PAGE_KEYS = ["AA", "AF", "B", "SeparationInfo", "DPart", "PresSteps"];
const RESOURCE_CATEGORIES = ["ExtGState", "ColorSpace", "Pattern", "Shading", "XObject", "Font", "Properties"];

const N = (name: string) => PDFName.of(name);

function resolve(context: PDFContext, value: PDFObject | undefined): PDFObject | undefined {
  return value instanceof PDFRef ? context.lookup(value) : value;
}

function nameOf(value: PDFObject | undefined): string | undefined {
  return value instanceof PDFName ? value.decodeText() : undefined;
}

// ---- Reading streams ----------------------------------------------------------------------------

/** A stream's decoded bytes, predictors included; bounded like every other read of the file. */
export function streamBytesForReading(stream: PDFStream): Uint8Array {
  installPdfLibAdjustments();
  if (stream instanceof PDFRawStream) return decodePdfStream(stream);
  if (stream instanceof PDFContentStream) return stream.getUnencodedContents();
  const unencoded = (stream as { getUnencodedContents?: () => Uint8Array }).getUnencodedContents;
  if (typeof unencoded === "function") return unencoded.call(stream);
  return stream.getContents();
}

function contentStreams(context: PDFContext, page: PDFDict): (PDFStream | null)[] | null {
  const contents = resolve(context, page.get(N("Contents")));
  if (contents === undefined) return null;
  if (contents instanceof PDFStream) return [contents];
  if (contents instanceof PDFArray) {
    return contents.asArray().map((item) => {
      const stream = resolve(context, item);
      return stream instanceof PDFStream ? stream : null;
    });
  }
  return [];
}

// ---- Pruning resources --------------------------------------------------------------------------

const DELIMITERS = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);
const isWhite = (b: number) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09 || b === 0x0c || b === 0x00;

/** Every name written in drawing bytes, with #xx escapes undone. */
function namesIn(bytes: Uint8Array, into: Set<string> = new Set()): Set<string> {
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] !== 0x2f) continue;
    let j = i + 1;
    let name = "";
    while (j < bytes.length && !isWhite(bytes[j]!) && !DELIMITERS.has(bytes[j]!)) {
      const b = bytes[j]!;
      if (b === 0x23 && j + 2 < bytes.length + 0) {
        const hex = String.fromCharCode(bytes[j + 1] ?? 0, bytes[j + 2] ?? 0);
        if (/^[0-9a-fA-F]{2}$/.test(hex)) {
          name += String.fromCharCode(parseInt(hex, 16));
          j += 3;
          continue;
        }
      }
      name += String.fromCharCode(b);
      j++;
    }
    into.add(name);
    i = j - 1;
  }
  return into;
}

function readOrFail(stream: PDFStream, message: string): Uint8Array {
  try {
    return streamBytesForReading(stream);
  } catch {
    throw new Error(message);
  }
}

/**
 * A copy of `resources` holding only the entries the drawing names. Forms, patterns and Type 3
 * fonts are followed: each is marked visited before it is descended into, since real files hold
 * cycles of fonts and patterns that name each other.
 */
function prunedResources(context: PDFContext, resources: PDFDict, bytes: Uint8Array, visited: Set<PDFObject>): PDFDict {
  const names = namesIn(bytes);
  const out = context.obj({}) as PDFDict;
  const procSet = resources.get(N("ProcSet"));
  if (procSet !== undefined) out.set(N("ProcSet"), procSet);
  const kept = new Map<string, PDFDict>();
  let changed = true;
  while (changed) {
    changed = false;
    for (const category of RESOURCE_CATEGORIES) {
      const source = resolve(context, resources.get(N(category)));
      if (!(source instanceof PDFDict)) continue;
      let copy = kept.get(category);
      for (const [key, value] of source.entries()) {
        if (!names.has(key.decodeText()) || copy?.has(key)) continue;
        if (!copy) kept.set(category, (copy = context.obj({}) as PDFDict));
        copy.set(key, value);
        changed = true;
        const item = resolve(context, value);
        if (!item || visited.has(item)) continue;
        visited.add(item);
        if (item instanceof PDFStream && (category === "XObject" || category === "Pattern")) {
          if (category === "XObject" && nameOf(item.dict.get(N("Subtype"))) !== "Form") continue;
          const own = resolve(context, item.dict.get(N("Resources")));
          const drawing = readOrFail(item, PAGE_UNREADABLE_MESSAGE);
          if (own instanceof PDFDict) item.dict.set(N("Resources"), prunedResources(context, own, drawing, visited));
          else namesIn(drawing, names);
        } else if (item instanceof PDFDict && category === "Font" && nameOf(item.get(N("Subtype"))) === "Type3") {
          const procs = resolve(context, item.get(N("CharProcs")));
          const glyphs: Uint8Array[] = [];
          if (procs instanceof PDFDict) {
            for (const [, proc] of procs.entries()) {
              const stream = resolve(context, proc);
              if (stream instanceof PDFStream) glyphs.push(readOrFail(stream, PAGE_UNREADABLE_MESSAGE));
            }
          }
          const own = resolve(context, item.get(N("Resources")));
          if (own instanceof PDFDict) {
            const all = new Uint8Array(glyphs.reduce((n, g) => n + g.length + 1, 0));
            let at = 0;
            for (const g of glyphs) {
              all.set(g, at);
              at += g.length + 1;
              all[at - 1] = 0x0a;
            }
            item.set(N("Resources"), prunedResources(context, own, all, visited));
          } else for (const g of glyphs) namesIn(g, names);
        } else if (item instanceof PDFDict && category === "Pattern") {
          // A shading pattern draws nothing of its own.
        }
      }
    }
  }
  for (const category of RESOURCE_CATEGORIES) {
    const copy = kept.get(category);
    if (copy && copy.entries().length) out.set(N(category), copy);
  }
  return out;
}

// ---- Sanitising ---------------------------------------------------------------------------------

function holdsReference(context: PDFContext, value: PDFObject | undefined, depth = 0): boolean {
  if (value instanceof PDFRef) return true;
  if (depth > 64) return true;
  if (value instanceof PDFArray) return value.asArray().some((v) => holdsReference(context, v, depth + 1));
  if (value instanceof PDFDict) return value.values().some((v) => holdsReference(context, v, depth + 1));
  if (value instanceof PDFStream) return holdsReference(context, value.dict, depth + 1);
  return false;
}

export function sanitizePdfPage(document: PDFDocument, page: PDFPage): void {
  installPdfLibAdjustments();
  const context = document.context;
  const node = page.node;
  const visited = new Set<PDFObject>();

  const parts: Uint8Array[] = [];
  for (const stream of contentStreams(context, node) ?? []) {
    if (stream) parts.push(readOrFail(stream, PAGE_UNREADABLE_MESSAGE));
  }
  const annots = resolve(context, node.get(N("Annots")));
  if (annots instanceof PDFArray) {
    for (const item of annots.asArray()) {
      const annotation = resolve(context, item);
      if (!(annotation instanceof PDFDict)) continue;
      const ap = resolve(context, annotation.get(N("AP")));
      if (!(ap instanceof PDFDict)) continue;
      for (const entry of ap.values()) {
        const value = resolve(context, entry);
        const streams = value instanceof PDFStream ? [value] : value instanceof PDFDict ? value.values().map((v) => resolve(context, v)) : [];
        for (const stream of streams) {
          if (!(stream instanceof PDFStream) || visited.has(stream)) continue;
          visited.add(stream);
          const drawing = readOrFail(stream, PAGE_UNREADABLE_MESSAGE);
          const own = resolve(context, stream.dict.get(N("Resources")));
          if (own instanceof PDFDict) stream.dict.set(N("Resources"), prunedResources(context, own, drawing, visited));
          else parts.push(drawing);
        }
      }
    }
  }
  const joined = joinWithNewlines(parts);
  const present = node.getInheritableAttribute(N("Resources"));
  const resources = resolve(context, present);
  if (resources instanceof PDFDict) node.set(N("Resources"), prunedResources(context, resources, joined, visited));
  else if (present !== undefined) node.set(N("Resources"), context.obj({}));

  for (const key of REMOVED_PAGE_KEYS) node.delete(N(key));
  sanitizeAnnotations(context, node);
}

function sanitizeAnnotations(context: PDFContext, node: PDFDict): void {
  const entry = node.get(N("Annots"));
  const annots = resolve(context, entry);
  if (entry === undefined) return;
  if (!(annots instanceof PDFArray)) {
    node.delete(N("Annots"));
    return;
  }
  for (let i = annots.size() - 1; i >= 0; i--) {
    const annotation = resolve(context, annots.get(i));
    if (!(annotation instanceof PDFDict)) {
      annots.remove(i);
      continue;
    }
    const subtype = nameOf(annotation.get(N("Subtype")));
    if (subtype && REMOVED_SUBTYPES.has(subtype)) {
      annots.remove(i);
      continue;
    }
    const chain = new Set<PDFDict>();
    for (let at: PDFObject | undefined = annotation; at instanceof PDFDict && !chain.has(at); ) {
      chain.add(at);
      for (const key of ACTION_KEYS) at.delete(N(key));
      at = resolve(context, at.get(N("Parent")));
    }
    for (const key of LINK_KEYS) annotation.delete(N(key));
    for (const [key, value] of annotation.entries()) {
      if (!KEPT_ANNOTATION_KEYS.has(key.decodeText()) && holdsReference(context, value)) annotation.delete(key);
    }
    if (resolve(context, annotation.get(N("V"))) instanceof PDFDict) annotation.delete(N("V"));
  }
}

function joinWithNewlines(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length + 1, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
    out[at++] = 0x0a;
  }
  return out;
}

/** Loads `bytes`, sanitises the chosen pages and appends copies of them to `target` in order. */
export async function copySanitizedPages(
  target: PDFDocument,
  bytes: Uint8Array,
  pageIndices: readonly number[] | null | undefined,
  openMessage: string,
  rangeMessage: string = openMessage,
): Promise<PDFPage[]> {
  let source: PDFDocument;
  let count: number;
  try {
    source = await loadPdfForReading(bytes);
    count = source.getPageCount();
  } catch {
    throw new Error(openMessage);
  }
  const indices = pageIndices ? [...pageIndices] : Array.from({ length: count }, (_, i) => i);
  for (const index of indices) if (!Number.isInteger(index) || index < 0 || index >= count) throw new Error(rangeMessage);
  return wordedPdfWork(
    openMessage,
    async () => {
      const done = new Set<number>();
      for (const index of indices) {
        if (done.has(index)) continue;
        done.add(index);
        const page = source.getPage(index);
        for (const box of [page.getMediaBox(), page.getCropBox()]) assertPdfPageSize(box.width, box.height);
        sanitizePdfPage(source, page);
      }
      const copies = await target.copyPages(source, indices);
      return copies.map((page) => target.addPage(page));
    },
    PDF_PAGE_SENTENCES,
  );
}

/**
 * The objects that resource dictionaries name as marked-content property lists. Some writers give
 * those a `Type` of `Page`; no reader takes them for pages.
 */
function propertyListRefs(context: PDFContext): Set<PDFRef> {
  const found = new Set<PDFRef>();
  const seen = new Set<PDFObject>();
  const visit = (value: PDFObject | undefined, depth: number) => {
    if (depth > 64 || value === undefined || seen.has(value)) return;
    seen.add(value);
    if (value instanceof PDFStream) visit(value.dict, depth + 1);
    else if (value instanceof PDFArray) for (const item of value.asArray()) visit(item, depth + 1);
    else if (value instanceof PDFDict) {
      const properties = resolve(context, value.get(N("Properties")));
      if (properties instanceof PDFDict) for (const item of properties.values()) if (item instanceof PDFRef) found.add(item);
      for (const item of value.values()) if (!(item instanceof PDFRef)) visit(item, depth + 1);
    }
  };
  for (const [, object] of context.enumerateIndirectObjects()) visit(object, 0);
  return found;
}

export function assertNoStrayPages(document: PDFDocument): void {
  const context = document.context;
  const tree = new Set(document.getPages().map((page) => page.ref));
  let lists: Set<PDFRef> | null = null;
  let pages = 0;
  for (const [ref, object] of context.enumerateIndirectObjects()) {
    if (!(object instanceof PDFDict) || nameOf(object.get(N("Type"))) !== "Page") continue;
    if (!tree.has(ref) && (lists ??= propertyListRefs(context)).has(ref)) continue;
    pages++;
  }
  if (pages > document.getPageCount()) throw new Error(STRAY_PAGES_MESSAGE);
}

// ---- Sealing ------------------------------------------------------------------------------------

const replacedStreams = new WeakMap<PDFContext, Set<PDFRef>>();

/** The content streams sealing replaced in a document, dropped at its next save unless still in use. */
function replacedIn(context: PDFContext): Set<PDFRef> {
  let replaced = replacedStreams.get(context);
  if (!replaced) {
    const set = (replaced = new Set<PDFRef>());
    replacedStreams.set(context, set);
    beforeEverySave(context, (document) => dropReplaced(document, set));
  }
  return replaced;
}

function dropReplaced(document: PDFDocument, replaced: Set<PDFRef>): void {
  if (!replaced.size) return;
  const context = document.context;
  const inUse = new Set<PDFRef>();
  for (const page of document.getPages()) {
    const contents = page.node.get(N("Contents"));
    if (contents instanceof PDFRef) inUse.add(contents);
    const array = resolve(context, contents);
    if (array instanceof PDFArray) for (const item of array.asArray()) if (item instanceof PDFRef) inUse.add(item);
  }
  for (const ref of replaced) {
    const stream = context.lookup(ref);
    if (inUse.has(ref) || (stream instanceof PDFStream && stream.dict.has(N("Subtype")))) continue;
    context.delete(ref);
  }
  replaced.clear();
}

export function sealPageForMarks(page: PDFPage): void {
  installPdfLibAdjustments();
  const node = page.node;
  const context = node.context;
  const streams = contentStreams(context, node);
  if (streams === null) return;
  const parts = streams.map((stream) => (stream ? readOrFail(stream, PAGE_NOT_PREPARED_MESSAGE) : new Uint8Array()));
  const joined = joinWithNewlines(parts);
  const found = resolve(context, node.getInheritableAttribute(N("Resources")));
  const resources = found instanceof PDFDict ? found : undefined;
  // The library would wrap the drawing in q and Q itself when it first draws; sealing decides that.
  if (!(found === undefined || resources)) node.set(N("Resources"), context.obj({}));
  (node as unknown as { autoNormalizeCTM: boolean }).autoNormalizeCTM = false;
  node.normalize();
  let balanced: boolean;
  try {
    balanced = pageDrawingIsBalanced(joined, resources, context);
  } catch {
    balanced = false;
  }
  if (balanced) {
    const start = context.register(context.stream("q"));
    const end = context.register(context.stream("Q"));
    node.wrapContentStreams(start, end);
    return;
  }
  const media = page.getMediaBox();
  const formEntries: Record<string, unknown> = {
    Type: "XObject",
    Subtype: "Form",
    BBox: [media.x, media.y, media.x + media.width, media.y + media.height],
  };
  if (resources) formEntries.Resources = resources;
  const form = context.register(context.flateStream(joined, formEntries as never));
  const replaced = replacedIn(context);
  const contents = node.get(N("Contents"));
  if (contents instanceof PDFRef) replaced.add(contents);
  const array = resolve(context, contents);
  if (array instanceof PDFArray) for (const item of array.asArray()) if (item instanceof PDFRef) replaced.add(item);
  node.set(
    N("Resources"),
    context.obj({ Font: {}, XObject: { [SEALED_PAGE_NAME]: form }, ExtGState: {} }),
  );
  node.set(N("Contents"), context.obj([context.register(context.stream(`q /${SEALED_PAGE_NAME} Do Q`))]));
}

// ---- Flattening annotations ---------------------------------------------------------------------

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function rectFromCorners(a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

export function rotatedTextRect(x: number, y: number, width: number, size: number, degrees: number): Rect {
  const radians = (degrees * Math.PI) / 180;
  const cos = Math.round(Math.cos(radians) * 1e9) / 1e9;
  const sin = Math.round(Math.sin(radians) * 1e9) / 1e9;
  const corners = [
    [0, -size / 4],
    [width, -size / 4],
    [0, size],
    [width, size],
  ].map(([cx, cy]) => ({ x: x + cx! * cos - cy! * sin, y: y + cx! * sin + cy! * cos }));
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  return rectFromCorners({ x: Math.min(...xs), y: Math.min(...ys) }, { x: Math.max(...xs), y: Math.max(...ys) });
}

function numbers(context: PDFContext, value: PDFObject | undefined, count: number): number[] | null {
  const array = resolve(context, value);
  if (!(array instanceof PDFArray) || array.size() !== count) return null;
  const out: number[] = [];
  for (const item of array.asArray()) {
    const n = resolve(context, item);
    if (!(n instanceof PDFNumber) || !Number.isFinite(n.asNumber())) return null;
    out.push(n.asNumber());
  }
  return out;
}

function normalAppearance(context: PDFContext, annotation: PDFDict): PDFStream | null {
  const ap = resolve(context, annotation.get(N("AP")));
  if (!(ap instanceof PDFDict)) return null;
  const normal = resolve(context, ap.get(N("N")));
  if (normal instanceof PDFStream) return normal;
  if (normal instanceof PDFDict) {
    const state = annotation.get(N("AS"));
    const chosen = state instanceof PDFName ? resolve(context, normal.get(state)) : undefined;
    if (chosen instanceof PDFStream) return chosen;
  }
  return null;
}

/** Removes the annotations under the rectangles, drawing the visible ones into the page first. */
export function flattenAnnotationsUnder(page: PDFPage, rectangles: readonly Rect[]): void {
  const node = page.node;
  const context = node.context;
  const entry = node.get(N("Annots"));
  const found = resolve(context, entry);
  if (!(found instanceof PDFArray) || found.size() === 0 || rectangles.length === 0) return;
  // A shared array is copied so that other pages keep their annotations.
  const annots = entry instanceof PDFRef ? (context.obj(found.asArray()) as PDFArray) : found;
  if (annots !== found) node.set(N("Annots"), annots);
  const drawn: { stream: PDFStream; rect: number[] }[] = [];
  for (let i = annots.size() - 1; i >= 0; i--) {
    const annotation = resolve(context, annots.get(i));
    const rect = annotation instanceof PDFDict ? numbers(context, annotation.get(N("Rect")), 4) : null;
    if (!rect || !(annotation instanceof PDFDict)) {
      annots.remove(i);
      continue;
    }
    const [x1, y1, x2, y2] = [Math.min(rect[0]!, rect[2]!), Math.min(rect[1]!, rect[3]!), Math.max(rect[0]!, rect[2]!), Math.max(rect[1]!, rect[3]!)];
    const overlaps = rectangles.some((r) => x1 < r.x + r.width && r.x < x2 && y1 < r.y + r.height && r.y < y2);
    if (!overlaps) continue;
    annots.remove(i);
    const flags = resolve(context, annotation.get(N("F")));
    const f = flags instanceof PDFNumber ? flags.asNumber() : 0;
    const stream = normalAppearance(context, annotation);
    if (stream && (f & 2) === 0 && (f & 32) === 0) drawn.unshift({ stream, rect: [x1, y1, x2, y2] });
  }
  for (const { stream, rect } of drawn) {
    if (appearanceEscapes(stream, context)) continue;
    const bbox = numbers(context, stream.dict.get(N("BBox")), 4);
    if (!bbox) continue;
    const m = numbers(context, stream.dict.get(N("Matrix")), 6) ?? [1, 0, 0, 1, 0, 0];
    const corners = [
      [bbox[0]!, bbox[1]!],
      [bbox[2]!, bbox[1]!],
      [bbox[0]!, bbox[3]!],
      [bbox[2]!, bbox[3]!],
    ].map(([x, y]) => [m[0]! * x! + m[2]! * y! + m[4]!, m[1]! * x! + m[3]! * y! + m[5]!]);
    const bx = Math.min(...corners.map((c) => c[0]!));
    const by = Math.min(...corners.map((c) => c[1]!));
    const bw = Math.max(...corners.map((c) => c[0]!)) - bx;
    const bh = Math.max(...corners.map((c) => c[1]!)) - by;
    if (!(bw > 0) || !(bh > 0)) continue;
    stream.dict.set(N("Type"), N("XObject"));
    stream.dict.set(N("Subtype"), N("Form"));
    const ref = context.getObjectRef(stream) ?? context.register(stream);
    const name = node.newXObject(FLATTENED_ANNOTATION_PREFIX, ref);
    const sx = (rect[2]! - rect[0]!) / bw;
    const sy = (rect[3]! - rect[1]!) / bh;
    page.pushOperators(
      pushGraphicsState(),
      concatTransformationMatrix(sx, 0, 0, sy, rect[0]! - bx * sx, rect[1]! - by * sy),
      drawObject(name),
      popGraphicsState(),
    );
  }
  if (annots.size() === 0) node.delete(N("Annots"));
}
