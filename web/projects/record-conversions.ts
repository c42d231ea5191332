/**
 * Conversions between a project's stored form and the working form its screens use. Byte fields
 * are held bytes: storing copies them, so later edits of the working copy cannot reach what is
 * being saved; reading presents them (array buffers become byte arrays, handles stay handles).
 */

import { copyHeldBytes, isCaseFileHandle, presentHeldBytes } from "./held-bytes";

type Mode = "copy" | "present";
type Tree = Record<string, unknown>;

function isObject(value: unknown): value is Tree {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isPlainObject(value: unknown): value is Tree {
  if (!isObject(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** A deep copy of plain objects and arrays with every byte field copied or presented. */
function heldTree(value: unknown, mode: Mode): unknown {
  if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
    return mode === "copy" ? copyHeldBytes(value) : presentHeldBytes(value);
  }
  if (isCaseFileHandle(value)) return { ...value };
  if (Array.isArray(value)) return value.map((item) => heldTree(item, mode));
  if (!isPlainObject(value)) return value;
  const out: Tree = {};
  for (const [key, item] of Object.entries(value)) out[key] = heldTree(item, mode);
  return out;
}

// ---- Record marks as stored with a stamp ----------------------------------------------------------

const MARK_COLORS = ["teal", "light", "red"];
const MARK_CORNERS = ["top-left", "top-right", "bottom-left", "bottom-right"];
const MARK_SIZES = ["large", "larger"];
const MAX_MARK_PAGES = 2000;
const PAGE_KEY = /^[1-9][0-9]*$/;

function isPageKey(key: string): boolean {
  return PAGE_KEY.test(key) && Number(key) <= MAX_MARK_PAGES;
}

function isShare(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;
}

/** A stored mark with only the members a mark has, or undefined when it is not a valid mark. */
function storedRecordMark(value: unknown): Tree | undefined {
  if (!isObject(value) || !MARK_COLORS.includes(value.color as string) || !isObject(value.pages)) return undefined;
  const pages = Object.entries(value.pages);
  if (pages.length > MAX_MARK_PAGES) return undefined;
  if (!pages.every(([key, corner]) => isPageKey(key) && MARK_CORNERS.includes(corner as string))) return undefined;
  const mark: Tree = { color: value.color, pages: Object.fromEntries(pages) };
  if (value.offsets !== undefined) {
    if (!isObject(value.offsets)) return undefined;
    const offsets = Object.entries(value.offsets);
    if (offsets.length > MAX_MARK_PAGES) return undefined;
    const kept: Tree = {};
    for (const [key, offset] of offsets) {
      if (!isPageKey(key) || !isObject(offset) || !isShare(offset.x) || !isShare(offset.y)) return undefined;
      kept[key] = { x: offset.x, y: offset.y };
    }
    mark.offsets = kept;
  }
  if (MARK_SIZES.includes(value.size as string)) mark.size = value.size;
  return mark;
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
  if (isObject(out.fields)) {
    const zone = typeof out.fields.timeZone === "string" ? out.fields.timeZone : "";
    if (out.fields.happenedTimeZone === undefined) out.fields.happenedTimeZone = zone;
    if (out.fields.savedTimeZone === undefined) out.fields.savedTimeZone = zone;
  }
  if (out.sourcePayload === undefined || out.sourcePayload === null) {
    const source = sources.find((candidate) => candidate.id === out.sourceId);
    if (source?.printable) out.sourcePayload = heldTree(source.printable, "present");
  }
  const mark = storedRecordMark(out.mark);
  if (mark) out.mark = mark;
  else delete out.mark;
  return out as T;
}

function sourceRecord<T extends object>(source: T, mode: Mode): T {
  const out = heldTree(source, mode) as Tree;
  if (!isObject(out.original)) out.original = null;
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
    if (isObject(first) && first.pdfBytes !== undefined && first.pdfBytes !== null) out.pdfBytes = first.pdfBytes;
  }
  return out as T;
}

export function cloneProductionRevision<T extends object>(revision: T): T {
  return heldTree(revision, "present") as T;
}

export function cloneHearingSetVersion<T extends object>(version: T): T {
  return heldTree(version, "present") as T;
}
