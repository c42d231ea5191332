/**
 * Small pure helpers of the desk's lists and page stage: document titles and status texts, the
 * Bates status line, which marks a page shows, and the workbench's book tones.
 */

import { normalizeMarkColor, type RecordMark, type RecordMarkColor, type RecordMarkOffset, type RecordMarkPlacement } from "@/engine";

// ---- Documents --------------------------------------------------------------------------------

// A letter that follows a letter, digit, mark or apostrophe is inside a word; any other letter
// starts one ("01.final" gives "01.Final", "client's" stays "Client's", "émile" gives "Émile").
const WORD_START = /(^|[^\p{L}\p{M}\p{N}'\u2019])(\p{L})/gu;

export function titleFromFileName(name: string): string {
  const trimmed = String(name ?? "").trim();
  const dot = trimmed.lastIndexOf(".");
  const stem = dot >= 0 ? trimmed.slice(0, dot) : trimmed;
  const spaced = stem
    .replace(/[_-]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (spaced) return spaced.replace(WORD_START, (_all, before: string, letter: string) => before + letter.toLocaleUpperCase());
  return trimmed || "Untitled file";
}

export function liveSourceStatusLabel(document: { status?: string; error?: string | null }): string {
  if (document.status === "failed") return String(document.error ?? "").trim() || "Could not import";
  if (document.status === "needs-review") return "Needs review";
  return "Ready";
}

/** "3 pgs", "1 pg". */
export function pageCountText(pages: number): string {
  return `${pages} ${pages === 1 ? "pg" : "pgs"}`;
}

// ---- Records on a page -------------------------------------------------------------------------

interface StampOnPage {
  id: string;
  sourceId?: string;
  mark?: RecordMark | null;
}

const covers = (stamp: StampOnPage, page: number) => Boolean(stamp.mark?.pages?.[String(page)]);

/** The open record first when its mark covers the page, then the document's other records that do. */
export function fileStampsOnPage<T extends StampOnPage>(stamps: readonly T[], open: T | null, sourceId: string | null | undefined, page: number): T[] {
  const out: T[] = [];
  if (open && covers(open, page)) out.push(open);
  if (!sourceId) return out;
  for (const stamp of stamps) if (stamp.id !== open?.id && stamp.sourceId === sourceId && covers(stamp, page)) out.push(stamp);
  return out;
}

// ---- Bates status ------------------------------------------------------------------------------

export type BatesExportState = "finalized" | "reserved" | "draft";

/** JSON with object keys sorted at every level; a missing value is written as undefined. */
export function canonicalJson(value: unknown): string {
  if (value === undefined) return "undefined";
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "undefined";
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  const record = value as Record<string, unknown>;
  return `{${Object.keys(record)
    .sort()
    .map((key) => `${JSON.stringify(key)}:${canonicalJson(record[key])}`)
    .join(",")}}`;
}

interface ExportLike {
  status?: string;
  packet?: unknown;
  createdAtIso?: string;
  version?: number;
}

function newestFirst<T extends ExportLike>(exports: readonly T[]): T[] {
  return exports
    .map((item, at) => ({ item, at }))
    .sort(
      (a, b) =>
        (b.item.createdAtIso ?? "").localeCompare(a.item.createdAtIso ?? "") || (b.item.version ?? 0) - (a.item.version ?? 0) || b.at - a.at,
    )
    .map(({ item }) => item);
}

export function deskBatesExportState(exports: readonly ExportLike[], packet: unknown): BatesExportState {
  const wanted = canonicalJson(packet);
  for (const job of newestFirst(exports)) {
    if (job.status !== "reserved" && job.status !== "finalized") continue;
    if (canonicalJson(job.packet) === wanted) return job.status;
  }
  return "draft";
}

export function deskBatesStatus(input: {
  hasFile: boolean;
  rangeError: string | null;
  label: string | null;
  applied: boolean;
  exportState: BatesExportState;
}): string {
  if (!input.hasFile) return "Bates did not run: load a file first.";
  if (input.rangeError && !input.label) return `Bates did not run: ${input.rangeError}`;
  if (input.label) {
    if (input.exportState === "finalized") return `Bates finalized on this page: ${input.label}.`;
    if (input.exportState === "reserved") return `Bates reserved on this page: ${input.label}.`;
    return `Bates applied on this page: ${input.label}. Draft in this packet until you finalize.`;
  }
  return input.applied ? "Bates ran, but this page is not in the packet range." : "Bates is selected. Apply to stamp this page.";
}

// ---- Marks shown on a page ---------------------------------------------------------------------

export interface ExhibitOnPage {
  designation?: string;
  placement?: RecordMarkPlacement;
  color?: unknown;
  pageOffsets?: Record<string, RecordMarkOffset>;
}

export interface ShownExhibit<T> {
  exhibit: T;
  placement: RecordMarkPlacement | undefined;
  color: RecordMarkColor;
  offset: RecordMarkOffset | undefined;
  editable: boolean;
}

export function deskPageMarkVisibility<T extends ExhibitOnPage>(input: {
  openStamp: StampOnPage | null;
  page: number;
  pageBatesLabel: string | null;
  savedExhibit: T | null;
  exhibitDraftPreview: T | null;
  exhibitDraftInRange: boolean;
  exhibitDraftPlacement: RecordMarkPlacement | undefined;
  exhibitDraftColor: unknown;
  exhibitDraftOffset: RecordMarkOffset | undefined;
  selectedTool: string;
}): { record: boolean; bates: boolean; exhibit: ShownExhibit<T> | null } {
  const record = Boolean(input.openStamp && covers(input.openStamp, input.page));
  const bates = Boolean(input.pageBatesLabel);
  let exhibit: ShownExhibit<T> | null = null;
  const draft = input.exhibitDraftPreview;
  const saved = input.savedExhibit;
  if (input.selectedTool === "exhibit" && input.exhibitDraftInRange && draft) {
    exhibit = {
      exhibit: draft,
      placement: input.exhibitDraftPlacement,
      color: normalizeMarkColor(input.exhibitDraftColor),
      offset: input.exhibitDraftOffset,
      editable: true,
    };
  } else if (saved) {
    const sameDesignation = Boolean(draft?.designation) && draft?.designation === saved.designation;
    const own = saved.pageOffsets?.[String(input.page)];
    const offset = own ?? (sameDesignation ? input.exhibitDraftOffset : undefined);
    const placement = offset || !sameDesignation ? saved.placement : input.exhibitDraftPlacement;
    exhibit = { exhibit: saved, placement, color: normalizeMarkColor(saved.color), offset, editable: false };
  }
  return { record, bates, exhibit };
}

export const BOOK_TONES = ["navy", "stone", "teal", "taupe", "gray", "charcoal"] as const;
export type BookTone = (typeof BOOK_TONES)[number];

export function bookToneForIndex(index: number): BookTone {
  const at = ((Math.trunc(index) % BOOK_TONES.length) + BOOK_TONES.length) % BOOK_TONES.length;
  return BOOK_TONES[at] ?? "navy";
}
