/**
 * The desk's small pure helpers: page and zoom clamps, range checks and their texts, record and
 * exhibit lookups by page, page lists in sentences, the batch limit text and the unapplied-change
 * test. They take plain values and return plain values; none stores anything.
 */

import { labeledPacketPages, packetPreviewPages, type Packet, type PacketRecord, type PacketSource } from "@/builders";
import type { ExhibitAssignment } from "@/builders";
import {
  MAX_BATCH_FILES,
  allPages,
  normalizedFields,
  parsePageKeep,
  type PageKeep,
  type PreparedSource,
  type RecordMark,
  type StampFields,
} from "@/engine";

export type DeskTool = "record" | "bates" | "exhibit";

export const LIVE_TOOL_TABS: readonly { id: DeskTool; label: string }[] = [
  { id: "record", label: "Record" },
  { id: "bates", label: "Bates" },
  { id: "exhibit", label: "Exhibit" },
];

export const NOTES_AND_TASKS_ENABLED = false;
export const OPEN_WORKBENCH_ENABLED = false;

export interface SampleFile {
  path: string;
  name: string;
  type: string;
}

function sample(path: string, type: string): SampleFile {
  return { path, name: path.slice(path.lastIndexOf("/") + 1), type };
}

export const SAMPLE_IMAGE = sample("/examples/sample-text-message.png", "image/png");
export const SAMPLE_PDF = sample("/examples/sample-school-notice.pdf", "application/pdf");
export const SAMPLE_MARKDOWN = sample("/examples/sample-pickup-note.md", "text/markdown");
export const SAMPLE_DOCX = sample(
  "/examples/sample-pickup-note.docx",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
);
export const SAMPLE_EMAIL = sample("/examples/sample-pickup-note.eml", "message/rfc822");
export const SAMPLE_FILES: readonly SampleFile[] = [SAMPLE_IMAGE, SAMPLE_PDF, SAMPLE_MARKDOWN, SAMPLE_DOCX, SAMPLE_EMAIL];

export const EMPTY_DROP_MESSAGE =
  "That drop did not include a file. Use Choose files or a sample. A remote preview often cannot receive a drag from your computer.";
export const MAIL_DROP_MESSAGE =
  "That mail app did not hand the message to this page. For email with pictures, print to PDF in your mail app and check the pictures. Use .eml for text-heavy saves. Save the file first, then drop it here or use Choose files.";

// ---- Pages and ranges --------------------------------------------------------------------------

const isWhole = (n: unknown): n is number => typeof n === "number" && Number.isInteger(n);

export function sourcePageCount(x: unknown): number {
  if (!x || typeof x !== "object") return 0;
  const value = x as { kind?: unknown; pdf?: { pageCount?: unknown } | null; image?: unknown; pageCount?: unknown };
  if (value.kind === "pdf") return typeof value.pdf?.pageCount === "number" ? value.pdf.pageCount : 0;
  if (value.kind === "image") return 1;
  return typeof value.pageCount === "number" ? value.pageCount : 0;
}

export function clampPage(page: number, total: number): number {
  if (!(total >= 1) || !isWhole(page) || page < 1) return 1;
  return Math.min(page, total);
}

export function clampZoom(z: number): number {
  if (typeof z !== "number" || !Number.isFinite(z)) return 100;
  return Math.min(120, Math.max(80, Math.round(z / 10) * 10));
}

export function pageJumpTarget(text: string, total: number, current: number): number | null {
  if (!isWhole(total) || total < 1) return null;
  const trimmed = String(text ?? "").trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const page = Number(trimmed);
  return page >= 1 && page <= total && page !== current ? page : null;
}

export function resolveKeep(source: PreparedSource | null, start: string, end: string): PageKeep | string | null {
  if (source?.kind !== "pdf") return null;
  return parsePageKeep(sourcePageCount(source), start, end);
}

export function deskRangeError(source: PreparedSource | null, start: string, end: string): string | null {
  if (!source) return "Import or open a file first.";
  const total = sourcePageCount(source);
  if (total < 1) return "That file has no pages to label.";
  if (source.kind !== "pdf") return null;
  const keep = parsePageKeep(total, start, end);
  if (typeof keep !== "string") return null;
  if (keep === "Page range must be whole numbers.") return "Enter whole page numbers.";
  if (keep.startsWith("Use page numbers from")) return `Use pages 1–${total}.`;
  if (keep === "The first kept page must be at or before the last.") return "The first page must come before the last page.";
  return keep;
}

function typedWhole(text: string): number | null {
  const trimmed = String(text ?? "").trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return n >= 1 ? n : null;
}

export function deskRangeValues(source: PreparedSource | null, start: string, end: string): { start: number; end: number; total: number } {
  const count = sourcePageCount(source);
  const total = source?.kind === "pdf" ? Math.max(1, count) : 1;
  if (source?.kind === "pdf") {
    const keep = parsePageKeep(count, start, end);
    if (typeof keep !== "string") return { start: keep.start, end: keep.end, total };
  }
  return { start: typedWhole(start) ?? 1, end: typedWhole(end) ?? Math.max(1, count), total };
}

export function deskDocumentPageKeep(source: PreparedSource | null, mode: "keep" | "mint", existing: PageKeep | null | undefined): PageKeep | null {
  if (mode === "keep") return existing ?? null;
  return source?.kind === "pdf" ? allPages(sourcePageCount(source)) : null;
}

/** Pages in a sentence: "page 3", "pages 3–5", "pages 1, 3 and 7". */
export function pageListText(pages: Iterable<number>): string {
  const list = [...new Set(pages)].sort((a, b) => a - b);
  if (list.length === 0) return "pages";
  if (list.length === 1) return `page ${list[0]}`;
  const consecutive = list.every((page, i) => i === 0 || page === list[i - 1]! + 1);
  if (consecutive) return `pages ${list[0]}–${list[list.length - 1]}`;
  return `pages ${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
}

/** The overflow sentence of a batch over the limit; only names are read, never bytes. */
export function batchOverflowMessage(files: readonly { name: string }[]): string | null {
  if (files.length <= MAX_BATCH_FILES) return null;
  const skipped = files.slice(MAX_BATCH_FILES);
  const names = skipped
    .slice(0, 5)
    .map((file) => String(file.name ?? "").slice(0, 120))
    .join(", ");
  const more = skipped.length > 5 ? `, and ${skipped.length - 5} more` : "";
  return `Import up to 25 files at a time. Skipped: ${names}${more}. Import the skipped files in a later batch.`;
}

// ---- Documents and records ---------------------------------------------------------------------

export function mergeProjectSources<T extends { id: string }>(list: readonly T[], added: readonly T[]): T[] {
  const out = [...list];
  const place = new Map(out.map((item, i) => [item.id, i] as const));
  for (const item of added) {
    const at = place.get(item.id);
    if (at !== undefined) out[at] = item;
    else {
      place.set(item.id, out.length);
      out.push(item);
    }
  }
  return out;
}

export interface DeskStampLike {
  id: string;
  sourceId?: string;
  createdAtIso?: string;
  mark?: RecordMark | null;
  fields?: StampFields;
}

export function fileRecord<T extends DeskStampLike>(stamps: readonly T[], sourceId: string | null | undefined): T | null {
  if (!sourceId) return null;
  let best: T | null = null;
  for (const stamp of stamps) {
    if (stamp.sourceId !== sourceId) continue;
    if (!best || (stamp.createdAtIso ?? "") < (best.createdAtIso ?? "")) best = stamp;
  }
  return best;
}

function markedPages(mark: RecordMark | null | undefined): number[] {
  return Object.keys(mark?.pages ?? {})
    .map(Number)
    .filter((n) => isWhole(n) && n >= 1);
}

export function fileStampedPages(stamps: readonly DeskStampLike[], record: DeskStampLike): number[] {
  const pages = new Set(markedPages(record.mark));
  if (record.sourceId) {
    for (const stamp of stamps) if (stamp.sourceId === record.sourceId) for (const p of markedPages(stamp.mark)) pages.add(p);
  }
  return [...pages].sort((a, b) => a - b);
}

export function oskavelMatchesDesk(input: {
  stamp: DeskStampLike | null;
  fields: StampFields;
  recordPageStart: string;
  recordPageEnd: string;
}): boolean {
  const { stamp } = input;
  if (!stamp?.mark || !stamp.fields) return false;
  const a = normalizedFields(stamp.fields) as unknown as Record<string, unknown>;
  const b = normalizedFields(input.fields) as unknown as Record<string, unknown>;
  for (const key of Object.keys({ ...a, ...b })) if (a[key] !== b[key]) return false;
  const start = typedWhole(input.recordPageStart);
  const end = typedWhole(input.recordPageEnd);
  if (start === null || end === null || end < start) return false;
  for (let page = start; page <= end; page++) if (!stamp.mark.pages?.[String(page)]) return false;
  return true;
}

export function unappliedDeskChange(input: {
  selectedTool: DeskTool;
  hasSource: boolean;
  canApply: boolean;
  openStamp: DeskStampLike | null;
  fields: StampFields;
  whatTyped: boolean;
  exhibitEdited: boolean;
}): "record" | "exhibit" | null {
  if (!input.canApply) return null;
  if (input.selectedTool === "exhibit") return input.exhibitEdited ? "exhibit" : null;
  if (input.selectedTool !== "record" || !input.hasSource) return null;
  if (input.openStamp?.fields) {
    const a = normalizedFields(input.openStamp.fields) as unknown as Record<string, unknown>;
    const b = normalizedFields(input.fields) as unknown as Record<string, unknown>;
    return Object.keys({ ...a, ...b }).some((key) => a[key] !== b[key]) ? "record" : null;
  }
  if (input.fields.who.trim()) return "record";
  if (input.whatTyped && input.fields.what.trim()) return "record";
  return null;
}

// ---- Exhibits and Bates on a page --------------------------------------------------------------

export function exhibitLabelForPage(exhibits: readonly ExhibitAssignment[], sourceId: string | null | undefined, page: number): ExhibitAssignment | null {
  if (!sourceId) return null;
  return (
    exhibits.find(
      (e) => e.sourceId === sourceId && (e.labelEveryPage ? page >= e.pageStart && page <= e.pageEnd : page === e.pageStart),
    ) ?? null
  );
}

export function exhibitAssignmentForPage(
  exhibits: readonly ExhibitAssignment[],
  sourceId: string | null | undefined,
  page: number,
): ExhibitAssignment | null {
  if (!sourceId) return null;
  return exhibits.find((e) => e.sourceId === sourceId && page >= e.pageStart && page <= e.pageEnd) ?? null;
}

export function batesLabelForSourcePage(
  packet: Packet,
  records: readonly PacketRecord[],
  sources: readonly PacketSource[],
  sourceId: string | null | undefined,
  page: number,
  previewOptions?: Parameters<typeof packetPreviewPages>[3],
): string | null {
  if (!sourceId) return null;
  let pages: { sourceId?: string; sourcePage?: number; batesLabel?: string | null }[];
  try {
    pages = previewOptions
      ? packetPreviewPages(packet, records, sources, previewOptions).pages
      : labeledPacketPages(packet, records, sources);
  } catch {
    return null;
  }
  for (const p of pages) if (p.sourceId === sourceId && p.sourcePage === page && p.batesLabel) return p.batesLabel;
  return null;
}
