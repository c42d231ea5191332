/**
 * The scanner of page drawing instructions. A drawing that restores more graphics states than it
 * saved reaches into whatever drew it: a page (or a glyph, a form, an appearance) could undo the
 * clipping and transform that the application sets around it and so hide the marks drawn over it.
 * The non-strict scan only follows the save depth; the strict scan also allows only plain content
 * operators and well-formed operands, because sealed pages are drawn inside a form of our own.
 */

import { PDFArray, PDFContext, PDFDict, PDFDocument, PDFName, PDFObject, PDFRawStream, PDFRef, PDFStream } from "pdf-lib";
import { PdfUnpacksTooFarError, decodePdfStream } from "./pdf-bound";

const MAX_FORM_NESTING = 12;

const CONTENT_OPERATORS = new Set(
  (
    "b B b* B* BDC BMC BT BX c cm CS cs d d0 d1 Do DP EMC ET EX f F f* G g gs h i j J K k l m M MP n q Q re RG rg " +
    "ri s S SC sc SCN scn sh T* Tc Td TD Tf Tj TJ TL Tm Tr Ts Tw Tz v w W W* y ' \""
  ).split(" "),
);

const WHITE = new Uint8Array(256);
for (const b of [0, 9, 10, 12, 13, 32]) WHITE[b] = 1;
const DELIMITER = new Uint8Array(256);
for (const ch of "()<>[]{}/%") DELIMITER[ch.charCodeAt(0)] = 1;
const HEX = new Uint8Array(256);
for (const ch of "0123456789abcdefABCDEF") HEX[ch.charCodeAt(0)] = 1;

type Token =
  | { t: "op"; v: string }
  | { t: "name"; v: string }
  | { t: "operand" }
  | { t: "open"; v: "[" | "<<" }
  | { t: "close"; v: "]" | ">>" }
  | { t: "inline-image" }
  | { t: "bad" };

const NUMBER_FORM = /^[+-]?(\d+\.?\d*|\.\d+)$/;
const latin1 = new TextDecoder("latin1");

/** Splits drawing bytes into tokens; `bad` marks what the strict scan refuses. */
function* tokens(bytes: Uint8Array): Generator<Token> {
  const n = bytes.length;
  let i = 0;
  const word = (start: number): number => {
    let j = start;
    while (j < n && !WHITE[bytes[j]!] && !DELIMITER[bytes[j]!]) j++;
    return j;
  };
  while (i < n) {
    const b = bytes[i]!;
    if (WHITE[b]) {
      i++;
      continue;
    }
    if (b === 0x25 /* % */) {
      while (i < n && bytes[i]! !== 10 && bytes[i]! !== 13) i++;
      continue;
    }
    if (b === 0x28 /* ( */) {
      let level = 1;
      i++;
      while (i < n && level > 0) {
        const c = bytes[i]!;
        if (c === 0x5c) i += 2;
        else {
          if (c === 0x28) level++;
          else if (c === 0x29) level--;
          i++;
        }
      }
      yield level === 0 ? { t: "operand" } : { t: "bad" };
      continue;
    }
    if (b === 0x3c /* < */) {
      if (bytes[i + 1]! === 0x3c) {
        i += 2;
        yield { t: "open", v: "<<" };
        continue;
      }
      let j = i + 1;
      let ok = true;
      while (j < n && bytes[j]! !== 0x3e) {
        if (!HEX[bytes[j]!] && !WHITE[bytes[j]!]) ok = false;
        j++;
      }
      if (j >= n) ok = false;
      i = j + 1;
      yield ok ? { t: "operand" } : { t: "bad" };
      continue;
    }
    if (b === 0x3e /* > */) {
      if (bytes[i + 1]! === 0x3e) {
        i += 2;
        yield { t: "close", v: ">>" };
      } else {
        i++;
        yield { t: "bad" };
      }
      continue;
    }
    if (b === 0x5b || b === 0x5d) {
      i++;
      yield b === 0x5b ? { t: "open", v: "[" } : { t: "close", v: "]" };
      continue;
    }
    if (b === 0x2f /* / */) {
      const end = word(i + 1);
      const name = latin1.decode(bytes.subarray(i + 1, end));
      i = end;
      yield { t: "name", v: name };
      continue;
    }
    if (DELIMITER[b]) {
      i++;
      yield { t: "bad" };
      continue;
    }
    const end = word(i);
    const text = latin1.decode(bytes.subarray(i, end));
    i = end;
    const first = text.charCodeAt(0);
    if (first === 0x2b || first === 0x2d || first === 0x2e || (first >= 0x30 && first <= 0x39)) {
      yield NUMBER_FORM.test(text) ? { t: "operand" } : { t: "bad" };
    } else if (text === "true" || text === "false" || text === "null") {
      yield { t: "operand" };
    } else if (text === "BI") {
      // Skip the inline image: up to "ID" between white space, then up to "EI" after white space.
      let j = i;
      while (j + 2 < n && !(WHITE[bytes[j]!] && bytes[j + 1]! === 0x49 && bytes[j + 2]! === 0x44 && (j + 3 >= n || WHITE[bytes[j + 3]!]))) j++;
      j += 3;
      while (j + 2 < n && !(WHITE[bytes[j]!] && bytes[j + 1]! === 0x45 && bytes[j + 2]! === 0x49 && (j + 3 >= n || WHITE[bytes[j + 3]!] || DELIMITER[bytes[j + 3]!]))) j++;
      i = Math.min(n, j + 3);
      yield { t: "inline-image" };
    } else {
      yield { t: "op", v: text };
    }
  }
}

export interface ScanResult {
  depth: number;
  escapes: boolean;
  textBalanced: boolean;
  failed: boolean;
}

/** What one scan keeps across the streams it follows: remembered forms, checked fonts, the document. */
export class ScanContext {
  readonly forms = new Map<string, ScanResult>();
  readonly checkedFonts = new Set<PDFObject>();
  private readonly ids = new WeakMap<object, number>();
  private nextId = 1;
  constructor(readonly context: PDFContext) {}
  idOf(value: object | undefined): number {
    if (!value) return 0;
    let id = this.ids.get(value);
    if (!id) {
      id = this.nextId++;
      this.ids.set(value, id);
    }
    return id;
  }
}

function lookup(context: PDFContext, value: PDFObject | undefined): PDFObject | undefined {
  return value instanceof PDFRef ? context.lookup(value) : value;
}

function dictIn(context: PDFContext, dict: PDFDict | undefined, key: string): PDFDict | undefined {
  const value = dict ? lookup(context, dict.get(PDFName.of(key))) : undefined;
  return value instanceof PDFDict ? value : undefined;
}

function streamDict(stream: PDFObject | undefined): PDFDict | undefined {
  return stream instanceof PDFStream ? stream.dict : undefined;
}

/** Decoded bytes of a stream, or null when it cannot be decoded (the bound's refusal passes on). */
function decoded(stream: PDFObject | undefined): Uint8Array | null {
  if (!(stream instanceof PDFRawStream)) {
    if (stream instanceof PDFStream) {
      try {
        return (stream as unknown as { getUnencodedContents(): Uint8Array }).getUnencodedContents();
      } catch {
        return null;
      }
    }
    return null;
  }
  try {
    return decodePdfStream(stream);
  } catch (error) {
    if (error instanceof PdfUnpacksTooFarError) throw error;
    return null;
  }
}

/** True when some Type 3 font of these resources has a glyph whose drawing escapes or cannot be read. */
function type3FontsEscape(resources: PDFDict | undefined, scan: ScanContext): boolean {
  const fonts = dictIn(scan.context, resources, "Font");
  if (!fonts) return false;
  for (const [, value] of fonts.entries()) {
    const font = lookup(scan.context, value);
    if (!(font instanceof PDFDict) || font.get(PDFName.of("Subtype")) !== PDFName.of("Type3")) continue;
    // Marked before its glyphs are scanned: fonts may name each other in a cycle.
    if (scan.checkedFonts.has(font)) continue;
    scan.checkedFonts.add(font);
    const procs = dictIn(scan.context, font, "CharProcs");
    if (!procs) continue;
    const own = dictIn(scan.context, font, "Resources") ?? resources;
    for (const [, proc] of procs.entries()) {
      const bytes = decoded(lookup(scan.context, proc));
      if (!bytes) return true;
      const result = scanDrawing(bytes, own, 0, 0, false, scan);
      if (result.failed || result.escapes) return true;
    }
  }
  return false;
}

const FAILED: ScanResult = { depth: 0, escapes: false, textBalanced: false, failed: true };

function scanDrawing(
  bytes: Uint8Array,
  resources: PDFDict | undefined,
  startDepth: number,
  level: number,
  strict: boolean,
  scan: ScanContext,
): ScanResult {
  if (type3FontsEscape(resources, scan)) return { depth: startDepth, escapes: true, textBalanced: true, failed: false };
  let depth = startDepth;
  let inText = false;
  let textBalanced = true;
  const open: ("[" | "<<")[] = [];
  let operands = 0;
  let lastName: string | null = null;
  for (const token of tokens(bytes)) {
    switch (token.t) {
      case "bad":
      case "inline-image":
        if (strict) return FAILED;
        continue;
      case "open":
        open.push(token.v);
        operands++;
        continue;
      case "close":
        if (open.pop() !== (token.v === "]" ? "[" : "<<") && strict) return FAILED;
        continue;
      case "name":
        lastName = token.v;
        operands++;
        continue;
      case "operand":
        operands++;
        continue;
    }
    const op = token.v;
    if (strict) {
      if (open.length > 0 || !CONTENT_OPERATORS.has(op)) return FAILED;
    } else if (open.length > 0) {
      open.length = 0;
    }
    if (op === "q") depth++;
    else if (op === "Q") {
      depth--;
      if (depth < 0) return { depth, escapes: true, textBalanced, failed: false };
    } else if (op === "BT") {
      if (inText) textBalanced = false;
      inText = true;
    } else if (op === "ET") {
      if (!inText) textBalanced = false;
      inText = false;
    } else if (op === "Do" && lastName !== null) {
      const xobjects = dictIn(scan.context, resources, "XObject");
      const form = xobjects ? lookup(scan.context, xobjects.get(PDFName.of(lastName))) : undefined;
      const dict = streamDict(form);
      if (dict && dict.get(PDFName.of("Subtype")) === PDFName.of("Form")) {
        if (level + 1 > MAX_FORM_NESTING) return FAILED;
        const formResources = dictIn(scan.context, dict, "Resources") ?? resources;
        const key = `${scan.idOf(form)}:${scan.idOf(formResources)}:${depth}:${level}:${strict}`;
        let result = scan.forms.get(key);
        if (!result) {
          const formBytes = decoded(form);
          result = formBytes ? scanDrawing(formBytes, formResources, depth + 1, level + 1, strict, scan) : FAILED;
          scan.forms.set(key, result);
        }
        if (result.failed) return FAILED;
        if (result.escapes) return { depth, escapes: true, textBalanced, failed: false };
        if (strict && (result.depth !== depth + 1 || !result.textBalanced)) return FAILED;
        depth = result.depth - 1;
      }
    }
    operands = 0;
    lastName = null;
  }
  if (inText) textBalanced = false;
  if (strict && (open.length > 0 || operands > 0)) return FAILED;
  return { depth, escapes: false, textBalanced, failed: false };
}

/** True when a page's drawing passes the strict scan and ends at depth 0 with balanced text objects. */
export function pageDrawingIsBalanced(bytes: Uint8Array, resources: PDFDict | undefined, context: PDFContext | ScanContext): boolean {
  const scan = context instanceof ScanContext ? context : new ScanContext(context);
  const result = scanDrawing(bytes, resources, 0, 0, true, scan);
  return !result.failed && !result.escapes && result.depth === 0 && result.textBalanced;
}

/** True when an appearance stream restores more states than it saved, or cannot be scanned. */
export function appearanceEscapes(stream: PDFStream, context: PDFContext | ScanContext): boolean {
  const scan = context instanceof ScanContext ? context : new ScanContext(context);
  const bytes = decoded(stream);
  if (!bytes) return true;
  const result = scanDrawing(bytes, dictIn(scan.context, stream.dict, "Resources"), 0, 0, false, scan);
  return result.failed || result.escapes;
}

/** The appearance streams of an annotation: each entry a stream or a dictionary of streams. */
export function appearanceStreams(context: PDFContext, annotation: PDFDict): PDFStream[] {
  const out: PDFStream[] = [];
  const ap = dictIn(context, annotation, "AP");
  if (!ap) return out;
  for (const [, entry] of ap.entries()) {
    const value = lookup(context, entry);
    if (value instanceof PDFStream) out.push(value);
    else if (value instanceof PDFDict) {
      for (const [, state] of value.entries()) {
        const stream = lookup(context, state);
        if (stream instanceof PDFStream) out.push(stream);
      }
    }
  }
  return out;
}

function annotationsOf(context: PDFContext, page: PDFDict): PDFDict[] {
  const annots = lookup(context, page.get(PDFName.of("Annots")));
  if (!(annots instanceof PDFArray)) return [];
  const out: PDFDict[] = [];
  for (let i = 0; i < annots.size(); i++) {
    const a = lookup(context, annots.get(i));
    if (a instanceof PDFDict) out.push(a);
  }
  return out;
}

/**
 * Walks every stream a page draws (its contents, the forms and tiling patterns reachable from its
 * resources, the appearances of its annotations), each resource dictionary and stream once, and
 * calls `visitResources` for each resource dictionary and `visitStream` for each stream.
 */
function walkPage(
  context: PDFContext,
  page: PDFDict,
  resources: PDFDict | undefined,
  visitResources: (resources: PDFDict) => boolean,
  visitStream: (stream: PDFObject) => void,
): boolean {
  const seenResources = new Set<PDFDict>();
  const seenStreams = new Set<PDFObject>();
  const queue: PDFDict[] = [];
  const push = (dict: PDFDict | undefined) => {
    if (dict && !seenResources.has(dict)) {
      seenResources.add(dict);
      queue.push(dict);
    }
  };
  const stream = (value: PDFObject | undefined) => {
    if (!value || seenStreams.has(value)) return;
    seenStreams.add(value);
    visitStream(value);
    push(dictIn(context, streamDict(value), "Resources"));
  };
  const contents = lookup(context, page.get(PDFName.of("Contents")));
  if (contents instanceof PDFArray) for (let i = 0; i < contents.size(); i++) stream(lookup(context, contents.get(i)));
  else stream(contents);
  push(resources);
  for (const annotation of annotationsOf(context, page)) for (const ap of appearanceStreams(context, annotation)) stream(ap);
  while (queue.length) {
    const current = queue.shift() as PDFDict;
    if (visitResources(current)) return true;
    for (const category of ["XObject", "Pattern"]) {
      const dict = dictIn(context, current, category);
      if (!dict) continue;
      for (const [, value] of dict.entries()) {
        const target = lookup(context, value);
        const d = streamDict(target);
        if (d && (category === "Pattern" || d.get(PDFName.of("Subtype")) === PDFName.of("Form"))) stream(target);
      }
    }
  }
  return false;
}

/**
 * The 1-based number of the first page whose Type 3 glyph procedures escape their drawing state, or
 * null. Every content, form, pattern and appearance stream the walk reaches is decoded on the way,
 * so a document whose drawing unpacks past the bound is refused here rather than when it is copied.
 */
export function firstPageWithEscapingGlyphs(document: PDFDocument): number | null {
  const context = document.context;
  const pages = document.getPages();
  for (let i = 0; i < pages.length; i++) {
    const scan = new ScanContext(context);
    const node = pages[i]!.node;
    const escapes = walkPage(
      context,
      node,
      node.Resources(),
      (resources) => type3FontsEscape(resources, scan),
      (stream) => {
        decoded(stream);
      },
    );
    if (escapes) return i + 1;
  }
  return null;
}
