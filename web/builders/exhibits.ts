/**
 * Exhibit assignments: which pages a party shows at a hearing under which designation, taken
 * from a project document or from a finalized production revision (then addressed by its page
 * map). Every assignment that is stored passes `createExhibitAssignment`'s checks; a stored list
 * that breaks them is repaired on load by dropping what is invalid. Designations sort the way a
 * reader expects (1, 2, 10, 10A, A, B, Z, AA), not as plain text.
 */

import {
  errorText,
  isRecord,
  MAX_EXHIBIT_ASSIGNMENTS,
  MAX_EXHIBIT_CASE_NAME,
  MAX_EXHIBIT_CASE_NUMBER,
  MAX_EXHIBIT_DESCRIPTION,
  MAX_EXHIBIT_DESIGNATION,
  MAX_EXHIBIT_PARTY,
  MAX_PDF_PAGES,
  DEFAULT_EXHIBIT_LABEL_SIZE,
  ExhibitError,
  exhibitLabelSizeOf,
  isExhibitLabelSize,
  type ExhibitLabelSize,
} from "@/engine";
import type { ProductionPageMapRow, ProductionRevision } from "./production-revisions";

export type ExhibitPlacement = "top-right" | "top-left" | "bottom-right" | "bottom-left";
export type ExhibitColor = "teal" | "light" | "red";
export type { ExhibitLabelSize };
export { ExhibitError };

export interface ExhibitPosition {
  x: number;
  y: number;
}

export interface ExhibitAssignment {
  id: string;
  sourceId: string;
  pageStart: number;
  pageEnd: number;
  designation: string;
  description?: string;
  party: string;
  caseName: string;
  caseNumber: string;
  placement: ExhibitPlacement;
  color: ExhibitColor;
  offsets?: Record<string, ExhibitPosition>;
  labelEveryPage?: true;
  labelSize?: ExhibitLabelSize;
  productionProjectId?: string;
  productionRevisionId?: string;
  productionProjectName?: string;
  productionRevision?: number;
  productionOutputStart?: number;
  productionOutputEnd?: number;
  batesStartLabel?: string | null;
  batesEndLabel?: string | null;
  position?: number;
  createdAtIso: string;
  updatedAtIso: string;
}

export interface ExhibitDraft {
  designation: string;
  description: string;
  party: string;
  caseName: string;
  caseNumber: string;
  placement: ExhibitPlacement;
  color: ExhibitColor;
  labelSize: ExhibitLabelSize;
  labelEveryPage?: boolean;
  offsets?: Record<string, ExhibitPosition>;
}

export const EMPTY_EXHIBIT_DRAFT: Readonly<ExhibitDraft> = Object.freeze({
  designation: "",
  description: "",
  party: "",
  caseName: "",
  caseNumber: "",
  placement: "top-right",
  color: "teal",
  labelSize: DEFAULT_EXHIBIT_LABEL_SIZE,
});

export class StaleExhibitError extends Error {
  constructor(message = "Exhibit labels were updated in another tab. The latest saved copy is shown.") {
    super(message);
    this.name = "StaleExhibitError";
  }
}

const invalid = (message: string) => new ExhibitError("invalid", message);
const limit = (message: string) => new ExhibitError("limit", message);

const ID = /^exh-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$/;
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const PAGE_KEY = /^[1-9][0-9]*$/;
const CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;
const SAMPLE = /\bsample\b/i;
const PLACEMENTS: readonly ExhibitPlacement[] = ["top-right", "top-left", "bottom-right", "bottom-left"];
const COLORS: readonly ExhibitColor[] = ["teal", "light", "red"];
const MAX_PRODUCTION_ID = 120;
const MAX_PRODUCTION_NAME = 80;
const MAX_LABEL = 64;

function isWhole(value: unknown, min: number): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= min;
}

function cut(text: string, max: number): string {
  return Array.from(text).slice(0, max).join("");
}

/** Control and direction characters removed, white space joined, trimmed, cut to the limit. */
export function cleanExhibitText(text: string, max: number): string {
  return cut(text.replace(CONTROLS, "").replace(/\s+/g, " ").trim(), max);
}

function isShare(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;
}

function isIsoTime(value: unknown): value is string {
  return typeof value === "string" && ISO_TIME.test(value) && !Number.isNaN(Date.parse(value));
}

export function newExhibitId(): string {
  return `exh-${globalThis.crypto.randomUUID()}`;
}

// ---- Validating one assignment -------------------------------------------------------------------

function textField(raw: Record<string, unknown>, key: string, field: string, max: number): string {
  const value = raw[key];
  if (value === undefined || value === null || value === "") return "";
  if (typeof value !== "string") throw invalid(`The exhibit ${field} must be text.`);
  if (Array.from(value).length > max) throw limit(`Keep the exhibit ${field} under ${max} characters.`);
  return cleanExhibitText(value, max);
}

function checkedOffsets(value: unknown, pageStart: number, pageEnd: number): Record<string, ExhibitPosition> | undefined {
  if (value === undefined) return undefined;
  if (!isRecord(value)) throw invalid("Exhibit page places must be positions on the page.");
  const entries = Object.entries(value);
  if (entries.length > MAX_PDF_PAGES) throw limit("That exhibit has too many page places.");
  const kept: Record<string, ExhibitPosition> = {};
  for (const [key, position] of entries) {
    if (!PAGE_KEY.test(key) || Number(key) > MAX_PDF_PAGES || !isRecord(position) || !isShare(position.x) || !isShare(position.y)) {
      throw invalid("An exhibit page place is not valid.");
    }
    const page = Number(key);
    if (page >= pageStart && page <= pageEnd) kept[key] = { x: position.x, y: position.y };
  }
  return Object.keys(kept).length > 0 ? kept : undefined;
}

function optionalId(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed && Array.from(trimmed).length <= MAX_PRODUCTION_ID ? trimmed : undefined;
}

function optionalLabel(value: unknown): string | null | undefined {
  if (value === null) return null;
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return Array.from(trimmed).length <= MAX_LABEL ? trimmed : undefined;
}

/** The checked assignment; the first rule it breaks raises its sentence. */
export function validateExhibitAssignment(raw: unknown): ExhibitAssignment {
  if (!isRecord(raw)) throw invalid("An exhibit label is missing.");
  if (typeof raw.id !== "string" || !ID.test(raw.id)) throw invalid("An exhibit label has an invalid id.");
  const sourceId = typeof raw.sourceId === "string" ? raw.sourceId.trim() : "";
  if (!sourceId) throw invalid("An exhibit label needs a source file.");
  if (!isWhole(raw.pageStart, 1) || !isWhole(raw.pageEnd, 1)) throw invalid("Enter whole page numbers for the exhibit copy.");
  if (raw.pageStart > raw.pageEnd) throw invalid("The first page must come before the last page.");
  if (typeof raw.designation !== "string" || !cleanExhibitText(raw.designation, MAX_EXHIBIT_DESIGNATION)) {
    throw invalid("Enter an exhibit designation or number.");
  }
  if (Array.from(raw.designation).length > MAX_EXHIBIT_DESIGNATION) {
    throw limit(`Keep the exhibit designation under ${MAX_EXHIBIT_DESIGNATION} characters.`);
  }
  const designation = cleanExhibitText(raw.designation, MAX_EXHIBIT_DESIGNATION);
  const description = textField(raw, "description", "description", MAX_EXHIBIT_DESCRIPTION);
  const party = textField(raw, "party", "party or designation", MAX_EXHIBIT_PARTY);
  const caseName = textField(raw, "caseName", "case name", MAX_EXHIBIT_CASE_NAME);
  const caseNumber = textField(raw, "caseNumber", "case number", MAX_EXHIBIT_CASE_NUMBER);
  if (!PLACEMENTS.includes(raw.placement as ExhibitPlacement)) throw invalid("Choose a supported sticker position.");
  const color = COLORS.includes(raw.color as ExhibitColor) ? (raw.color as ExhibitColor) : "teal";
  if (!isIsoTime(raw.createdAtIso) || !isIsoTime(raw.updatedAtIso)) throw invalid("An exhibit label has an invalid date.");
  if ([designation, party, caseName, caseNumber].some((text) => SAMPLE.test(text))) {
    throw invalid("Live exhibit labels cannot include SAMPLE wording.");
  }
  const offsets = checkedOffsets(raw.offsets, raw.pageStart, raw.pageEnd);

  const out: ExhibitAssignment = {
    id: raw.id,
    sourceId,
    pageStart: raw.pageStart,
    pageEnd: raw.pageEnd,
    designation,
    ...(description ? { description } : {}),
    party,
    caseName,
    caseNumber,
    placement: raw.placement as ExhibitPlacement,
    color,
    createdAtIso: raw.createdAtIso,
    updatedAtIso: raw.updatedAtIso,
  };
  if (offsets) out.offsets = offsets;
  if (raw.labelEveryPage === true) out.labelEveryPage = true;
  if (isExhibitLabelSize(raw.labelSize)) out.labelSize = raw.labelSize;
  const projectId = optionalId(raw.productionProjectId);
  if (projectId) out.productionProjectId = projectId;
  const revisionId = optionalId(raw.productionRevisionId);
  if (revisionId) out.productionRevisionId = revisionId;
  if (typeof raw.productionProjectName === "string") {
    const name = cleanExhibitText(raw.productionProjectName, MAX_PRODUCTION_NAME);
    if (name) out.productionProjectName = name;
  }
  if (isWhole(raw.productionRevision, 1)) out.productionRevision = raw.productionRevision;
  if (isWhole(raw.productionOutputStart, 1)) out.productionOutputStart = raw.productionOutputStart;
  if (isWhole(raw.productionOutputEnd, 1)) out.productionOutputEnd = raw.productionOutputEnd;
  const startLabel = optionalLabel(raw.batesStartLabel);
  if (startLabel !== undefined) out.batesStartLabel = startLabel;
  const endLabel = optionalLabel(raw.batesEndLabel);
  if (endLabel !== undefined) out.batesEndLabel = endLabel;
  if (isWhole(raw.position, 0)) out.position = raw.position;
  return out;
}

export interface ExhibitInput {
  sourceId: string;
  pageStart: number;
  pageEnd: number;
  draft: ExhibitDraft;
  production?: Partial<
    Pick<
      ExhibitAssignment,
      | "productionProjectId"
      | "productionRevisionId"
      | "productionProjectName"
      | "productionRevision"
      | "productionOutputStart"
      | "productionOutputEnd"
      | "batesStartLabel"
      | "batesEndLabel"
    >
  >;
  position?: number;
  id?: string;
  now?: string;
}

export function createExhibitAssignment(input: ExhibitInput): ExhibitAssignment {
  const now = input.now ?? new Date().toISOString();
  const { draft } = input;
  return validateExhibitAssignment({
    id: input.id ?? newExhibitId(),
    sourceId: input.sourceId,
    pageStart: input.pageStart,
    pageEnd: input.pageEnd,
    designation: draft.designation,
    description: draft.description,
    party: draft.party,
    caseName: draft.caseName,
    caseNumber: draft.caseNumber,
    placement: draft.placement,
    color: draft.color,
    labelSize: draft.labelSize,
    ...(draft.labelEveryPage ? { labelEveryPage: true } : {}),
    ...(draft.offsets ? { offsets: draft.offsets } : {}),
    ...(input.production ?? {}),
    ...(input.position !== undefined ? { position: input.position } : {}),
    createdAtIso: now,
    updatedAtIso: now,
  });
}

// ---- Production ranges ---------------------------------------------------------------------------

export type ProductionExhibitRange =
  | { mode: "bates"; batesStart: string; batesEnd: string }
  | { mode: "page"; sourceId?: string; pageStart: number; pageEnd: number };

export interface ResolvedProductionRange {
  sourceId: string;
  pageStart: number;
  pageEnd: number;
  productionOutputStart: number;
  productionOutputEnd: number;
  batesStartLabel: string;
  batesEndLabel: string;
  occurrences: ProductionPageMapRow[];
}

function byOutput(rows: readonly ProductionPageMapRow[]): ProductionPageMapRow[] {
  return [...rows].sort((a, b) => a.outputIndex - b.outputIndex);
}

function labelMatches(label: string, text: string): boolean {
  return label.toLowerCase() === text.toLowerCase();
}

function lastDigitsValue(label: string): number | null {
  const runs = label.match(/[0-9]+/g);
  return runs ? Number(runs[runs.length - 1]) : null;
}

function findLabel(rows: readonly ProductionPageMapRow[], text: string, fromEnd: boolean): number {
  const order = fromEnd ? [...rows.keys()].reverse() : [...rows.keys()];
  for (const i of order) if (labelMatches((rows[i] as ProductionPageMapRow).batesLabel, text)) return i;
  if (/^[0-9]+$/.test(text)) {
    const value = Number(text);
    for (const i of order) if (lastDigitsValue((rows[i] as ProductionPageMapRow).batesLabel) === value) return i;
  }
  return -1;
}

function rangeOf(occurrences: ProductionPageMapRow[]): ResolvedProductionRange {
  const first = occurrences[0] as ProductionPageMapRow;
  const last = occurrences[occurrences.length - 1] as ProductionPageMapRow;
  const lastOfSource = [...occurrences].reverse().find((row) => row.sourceId === first.sourceId) as ProductionPageMapRow;
  return {
    sourceId: first.sourceId,
    pageStart: first.sourcePage,
    pageEnd: lastOfSource.sourcePage,
    productionOutputStart: first.outputIndex,
    productionOutputEnd: last.outputIndex,
    batesStartLabel: first.batesLabel,
    batesEndLabel: last.batesLabel,
    occurrences,
  };
}

export function resolveProductionExhibitRange(
  pageMap: readonly ProductionPageMapRow[],
  range: ProductionExhibitRange,
): ResolvedProductionRange {
  const rows = byOutput(pageMap);
  if (rows.length === 0) throw invalid("That production revision has no numbered pages.");
  if (range.mode === "bates") {
    const start = (range.batesStart ?? "").trim();
    const end = (range.batesEnd ?? "").trim();
    if (!start || !end) throw invalid("Enter the first and last Bates labels for this exhibit.");
    const from = findLabel(rows, start, false);
    const to = findLabel(rows, end, true);
    if (from < 0 || to < 0) throw invalid(`Bates range ${start}\u2013${end} is not in this production revision.`);
    if (from > to) throw invalid("The first Bates label must come before the last Bates label.");
    return rangeOf(rows.slice(from, to + 1));
  }
  const sourceId = range.sourceId ?? (rows[0] as ProductionPageMapRow).sourceId;
  const mine = rows.filter((row) => row.sourceId === sourceId);
  if (mine.length === 0) throw invalid("That file is not in the chosen production revision.");
  if (!isWhole(range.pageStart, 1) || !isWhole(range.pageEnd, 1)) throw invalid("Enter whole page numbers for the exhibit copy.");
  if (range.pageStart > range.pageEnd) throw invalid("The first page must come before the last page.");
  const inside = mine.filter((row) => row.sourcePage >= range.pageStart && row.sourcePage <= range.pageEnd);
  const pages = mine.map((row) => row.sourcePage);
  if (
    inside.length === 0 ||
    (inside[0] as ProductionPageMapRow).sourcePage !== range.pageStart ||
    (inside[inside.length - 1] as ProductionPageMapRow).sourcePage !== range.pageEnd
  ) {
    throw invalid(`Use pages ${Math.min(...pages)}\u2013${Math.max(...pages)} from that production revision.`);
  }
  const from = (inside[0] as ProductionPageMapRow).outputIndex;
  const to = (inside[inside.length - 1] as ProductionPageMapRow).outputIndex;
  return rangeOf(rows.filter((row) => row.outputIndex >= from && row.outputIndex <= to));
}

function isProductionExhibit(assignment: ExhibitAssignment): boolean {
  return Boolean(assignment.productionRevisionId);
}

export function productionExhibitOccurrences(
  assignment: ExhibitAssignment,
  pageMap: readonly ProductionPageMapRow[],
): ProductionPageMapRow[] {
  const start = assignment.productionOutputStart;
  const end = assignment.productionOutputEnd;
  if (start !== undefined && end !== undefined) {
    return byOutput(pageMap.filter((row) => row.outputIndex >= start && row.outputIndex <= end));
  }
  try {
    return resolveProductionExhibitRange(pageMap, {
      mode: "page",
      sourceId: assignment.sourceId,
      pageStart: assignment.pageStart,
      pageEnd: assignment.pageEnd,
    }).occurrences;
  } catch {
    return [];
  }
}

export interface ProductionExhibitInput {
  revision: ProductionRevision;
  pageMap?: readonly ProductionPageMapRow[];
  range: ProductionExhibitRange;
  draft: ExhibitDraft;
  productionProjectId?: string;
  productionProjectName?: string;
  position?: number;
  id?: string;
  now?: string;
}

export function createProductionExhibitAssignment(input: ProductionExhibitInput): ExhibitAssignment {
  const rows = input.pageMap && input.pageMap.length > 0 ? input.pageMap : (input.revision.pageMap ?? []);
  const resolved = resolveProductionExhibitRange(rows, input.range);
  return createExhibitAssignment({
    sourceId: resolved.sourceId,
    pageStart: resolved.pageStart,
    pageEnd: resolved.pageEnd,
    draft: input.draft,
    production: {
      productionProjectId: input.productionProjectId ?? input.revision.projectId,
      productionRevisionId: input.revision.id,
      productionProjectName: input.productionProjectName,
      productionRevision: input.revision.revision,
      productionOutputStart: resolved.productionOutputStart,
      productionOutputEnd: resolved.productionOutputEnd,
      batesStartLabel: resolved.batesStartLabel,
      batesEndLabel: resolved.batesEndLabel,
    },
    position: input.position,
    id: input.id,
    now: input.now,
  });
}

function narrowedTo(assignment: ExhibitAssignment, occurrences: ProductionPageMapRow[], now: string): ExhibitAssignment {
  const range = rangeOf(occurrences);
  const next: ExhibitAssignment = {
    ...assignment,
    sourceId: range.sourceId,
    pageStart: range.pageStart,
    pageEnd: range.pageEnd,
    productionOutputStart: range.productionOutputStart,
    productionOutputEnd: range.productionOutputEnd,
    batesStartLabel: range.batesStartLabel,
    batesEndLabel: range.batesEndLabel,
    updatedAtIso: now,
  };
  return withOffsetsInside(next);
}

function withOffsetsInside(assignment: ExhibitAssignment): ExhibitAssignment {
  if (!assignment.offsets) return assignment;
  const kept = Object.fromEntries(
    Object.entries(assignment.offsets).filter(([key]) => Number(key) >= assignment.pageStart && Number(key) <= assignment.pageEnd),
  );
  const next: ExhibitAssignment = { ...assignment, offsets: kept };
  if (Object.keys(kept).length === 0) delete next.offsets;
  return next;
}

export function switchExhibitToRevision(
  assignment: ExhibitAssignment,
  revision: ProductionRevision,
  maps: { currentPageMap: readonly ProductionPageMapRow[]; newPageMap?: readonly ProductionPageMapRow[] },
  now: string = new Date().toISOString(),
): ExhibitAssignment {
  const current = productionExhibitOccurrences(assignment, maps.currentPageMap);
  const rows = maps.newPageMap && maps.newPageMap.length > 0 ? maps.newPageMap : (revision.pageMap ?? []);
  const index = new Map<string, ProductionPageMapRow>();
  for (const row of byOutput(rows)) {
    const key = `${row.sourceId}\u0000${row.sourcePage}`;
    if (!index.has(key)) index.set(key, row);
  }
  const found = current.map((row) => index.get(`${row.sourceId}\u0000${row.sourcePage}`));
  const together =
    found.length > 0 &&
    found.every((row, i) => row !== undefined && (i === 0 || row.outputIndex === (found[i - 1] as ProductionPageMapRow).outputIndex + 1));
  if (!together) {
    throw invalid(
      `This exhibit's pages are not together in Revision ${revision.revision}, so it stays on Revision ${assignment.productionRevision ?? 1}.`,
    );
  }
  const next = narrowedTo(assignment, found as ProductionPageMapRow[], now);
  return { ...next, productionRevisionId: revision.id, productionRevision: revision.revision };
}

export interface CaseProductionRevisions {
  projectId: string;
  projectName?: string;
  revisions: readonly Pick<ProductionRevision, "revision" | "reprintOfRevision">[];
}

export function newerRevisionForExhibit(
  assignment: ExhibitAssignment,
  caseProductions: readonly CaseProductionRevisions[],
):
  | { projectId: string; projectName: string; currentRevision: number; latestRevision: number; note: string }
  | undefined {
  const current = assignment.productionRevision;
  if (!assignment.productionProjectId || current === undefined) return undefined;
  const production = caseProductions.find((p) => p.projectId === assignment.productionProjectId);
  if (!production) return undefined;
  const latest = production.revisions
    .filter((r) => r.reprintOfRevision === undefined && typeof r.revision === "number")
    .reduce((max, r) => Math.max(max, r.revision), 0);
  if (latest <= current) return undefined;
  const name = production.projectName || assignment.productionProjectName || "Production";
  return {
    projectId: production.projectId,
    projectName: name,
    currentRevision: current,
    latestRevision: latest,
    note: `A newer revision (Revision ${latest}) exists for ${name}. This exhibit stays on Revision ${current} unless you switch it.`,
  };
}

// ---- Natural order --------------------------------------------------------------------------------

type Run = { kind: "digits" | "letters" | "other"; text: string };

function runsOf(text: string): Run[] {
  return (text.match(/[0-9]+|[A-Za-z]+|[^0-9A-Za-z]+/g) ?? []).map((part) => ({
    kind: /^[0-9]/.test(part) ? "digits" : /^[A-Za-z]/.test(part) ? "letters" : "other",
    text: part,
  }));
}

function compareDigits(a: string, b: string): number {
  const av = BigInt(a);
  const bv = BigInt(b);
  if (av !== bv) return av < bv ? -1 : 1;
  return a.length - b.length;
}

function compareText(a: string, b: string): number {
  const al = a.toLowerCase();
  const bl = b.toLowerCase();
  if (al !== bl) return al < bl ? -1 : 1;
  // Same letters: upper case first.
  return a === b ? 0 : a < b ? -1 : 1;
}

const letterWeight = (run: string) => Math.min(run.length, 4);

function compareRuns(a: string, b: string): number {
  const ra = runsOf(a);
  const rb = runsOf(b);
  for (let i = 0; i < Math.min(ra.length, rb.length); i += 1) {
    const x = ra[i] as Run;
    const y = rb[i] as Run;
    let order: number;
    if (x.kind === "digits" && y.kind === "digits") order = compareDigits(x.text, y.text);
    else if (x.kind === "digits" || y.kind === "digits") order = x.kind === "digits" ? -1 : 1;
    else if (x.kind === "letters" && y.kind === "letters" && letterWeight(x.text) !== letterWeight(y.text)) {
      order = letterWeight(x.text) - letterWeight(y.text);
    } else order = compareText(x.text, y.text);
    if (order !== 0) return order;
  }
  return ra.length - rb.length;
}

export function compareExhibitDesignations(a: string, b: string): number {
  const x = a.trim();
  const y = b.trim();
  if (x === y) return 0;
  const xd = /^[0-9]/.test(x);
  const yd = /^[0-9]/.test(y);
  if (xd !== yd) return xd ? -1 : 1;
  return compareRuns(x, y);
}

function compareExhibits(a: ExhibitAssignment, b: ExhibitAssignment): number {
  const ap = a.position !== undefined;
  const bp = b.position !== undefined;
  if (ap && bp && a.position !== b.position) return (a.position as number) - (b.position as number);
  if (ap !== bp) return ap ? -1 : 1;
  return (
    compareExhibitDesignations(a.designation, b.designation) ||
    a.pageStart - b.pageStart ||
    (a.createdAtIso === b.createdAtIso ? 0 : a.createdAtIso < b.createdAtIso ? -1 : 1) ||
    (a.id === b.id ? 0 : a.id < b.id ? -1 : 1)
  );
}

function copyExhibit(assignment: ExhibitAssignment): ExhibitAssignment {
  const copy = { ...assignment };
  if (assignment.offsets) {
    copy.offsets = Object.fromEntries(Object.entries(assignment.offsets).map(([k, v]) => [k, { ...v }]));
  }
  return copy;
}

export function cloneExhibitAssignments(list: readonly ExhibitAssignment[]): ExhibitAssignment[] {
  return list.map(copyExhibit);
}

export function orderExhibitAssignments(list: readonly ExhibitAssignment[]): ExhibitAssignment[] {
  return cloneExhibitAssignments(list).sort(compareExhibits);
}

// ---- Editing ----------------------------------------------------------------------------------------

export function upsertExhibitAssignment(list: readonly ExhibitAssignment[], assignment: ExhibitAssignment): ExhibitAssignment[] {
  const replaced = list.find((entry) => entry.id === assignment.id);
  const next = copyExhibit(assignment);
  if (next.position === undefined && list.some((entry) => entry.position !== undefined)) {
    next.position =
      replaced?.position ?? list.reduce((max, entry) => (entry.position !== undefined ? Math.max(max, entry.position + 1) : max), 0);
  }
  return orderExhibitAssignments([...list.filter((entry) => entry.id !== assignment.id), next]);
}

export function deleteExhibitAssignment(list: readonly ExhibitAssignment[], id: string): ExhibitAssignment[] {
  return orderExhibitAssignments(list.filter((entry) => entry.id !== id));
}

export function moveExhibitAssignment(list: readonly ExhibitAssignment[], id: string, delta: number): ExhibitAssignment[] {
  const ordered = orderExhibitAssignments(list);
  const from = ordered.findIndex((entry) => entry.id === id);
  const to = from + delta;
  if (from < 0 || !Number.isInteger(delta) || to < 0 || to >= ordered.length) return ordered;
  const [moved] = ordered.splice(from, 1);
  ordered.splice(to, 0, moved as ExhibitAssignment);
  return ordered.map((entry, position) => ({ ...entry, position }));
}

export function removeExhibitPage(
  list: readonly ExhibitAssignment[],
  id: string,
  page: number,
  production?: { pageMap: readonly ProductionPageMapRow[]; sourceId?: string },
  now: string = new Date().toISOString(),
): ExhibitAssignment[] {
  const assignment = list.find((entry) => entry.id === id);
  if (!assignment) return orderExhibitAssignments(list);
  const others = list.filter((entry) => entry.id !== id);
  const result = (...kept: ExhibitAssignment[]) => orderExhibitAssignments([...others, ...kept]);

  if (isProductionExhibit(assignment)) {
    if (!production) throw invalid("The production page map is needed to remove a page from this exhibit.");
    const occurrences = productionExhibitOccurrences(assignment, production.pageMap);
    if (occurrences.length === 0) {
      throw invalid("This exhibit's pages could not be read from its production, so the page was not removed.");
    }
    const sourceId = production.sourceId ?? assignment.sourceId;
    const at = occurrences.findIndex((row) => row.sourceId === sourceId && row.sourcePage === page);
    if (at < 0) return orderExhibitAssignments(list);
    if (occurrences.length === 1) return result();
    if (at === 0) return result(narrowedTo(assignment, occurrences.slice(1), now));
    if (at === occurrences.length - 1) return result(narrowedTo(assignment, occurrences.slice(0, -1), now));
    const before = narrowedTo(assignment, occurrences.slice(0, at), now);
    const after = narrowedTo({ ...assignment, id: newExhibitId(), createdAtIso: now }, occurrences.slice(at + 1), now);
    delete after.position;
    return result(before, after);
  }

  if (page < assignment.pageStart || page > assignment.pageEnd) return orderExhibitAssignments(list);
  if (assignment.pageStart === assignment.pageEnd) return result();
  const touched = { ...assignment, updatedAtIso: now };
  if (page === assignment.pageStart) return result(withOffsetsInside({ ...touched, pageStart: page + 1 }));
  if (page === assignment.pageEnd) return result(withOffsetsInside({ ...touched, pageEnd: page - 1 }));
  const before = withOffsetsInside({ ...touched, pageEnd: page - 1 });
  const after = createExhibitAssignment({
    sourceId: assignment.sourceId,
    pageStart: page + 1,
    pageEnd: assignment.pageEnd,
    draft: draftFromExhibit(assignment),
    now,
  });
  return result(before, after);
}

// ---- Lists ------------------------------------------------------------------------------------------

export function exhibitPageCount(assignment: ExhibitAssignment): number {
  if (assignment.productionOutputStart !== undefined && assignment.productionOutputEnd !== undefined) {
    return Math.max(1, assignment.productionOutputEnd - assignment.productionOutputStart + 1);
  }
  return Math.max(1, assignment.pageEnd - assignment.pageStart + 1);
}

export function assertExhibitAssignments(
  list: unknown,
  sources: readonly { id: string; pageCount?: number }[],
  max: number = MAX_EXHIBIT_ASSIGNMENTS,
): ExhibitAssignment[] {
  if (!Array.isArray(list)) throw invalid("Exhibit labels must be a list.");
  if (list.length > max) throw limit(`A project can keep at most ${max} exhibit labels.`);
  const pageCounts = new Map(sources.map((source) => [source.id, source.pageCount ?? 0] as const));
  const seen = new Set<string>();
  return list.map((raw) => {
    const assignment = validateExhibitAssignment(raw);
    if (seen.has(assignment.id)) throw invalid("Exhibit labels must use unique ids.");
    seen.add(assignment.id);
    const production = isProductionExhibit(assignment);
    const pageCount = pageCounts.get(assignment.sourceId);
    if (pageCount === undefined) {
      if (!production) throw invalid("An exhibit label points at a file that is not in this project.");
      return assignment;
    }
    if (assignment.pageEnd > pageCount && !(production && exhibitPageCount(assignment) > pageCount)) {
      throw invalid(`Use pages 1\u2013${pageCount} for that exhibit copy.`);
    }
    return assignment;
  });
}

export function coerceExhibitAssignments(list: unknown): ExhibitAssignment[] {
  if (!Array.isArray(list)) return [];
  const kept: ExhibitAssignment[] = [];
  const seen = new Set<string>();
  for (const raw of list) {
    if (kept.length >= MAX_EXHIBIT_ASSIGNMENTS) break;
    try {
      const assignment = validateExhibitAssignment(raw);
      if (seen.has(assignment.id)) continue;
      seen.add(assignment.id);
      kept.push(assignment);
    } catch {
      // A stored exhibit that breaks the rules is dropped, never refused, so the project loads.
    }
  }
  return kept;
}

export function exhibitHeading(assignment: Pick<ExhibitAssignment, "designation">): string {
  return `EXHIBIT ${assignment.designation}`;
}

export function exhibitPreviewKicker(assignment: Pick<ExhibitAssignment, "party">): string {
  return (assignment.party ?? "").trim();
}

export function removingPageNeedsConfirm(assignment: ExhibitAssignment): boolean {
  return assignment.labelEveryPage !== true && exhibitPageCount(assignment) > 1;
}

const designationKey = (text: string) => text.trim().replace(/\s+/g, " ").toUpperCase();

export function designationClash(
  list: readonly ExhibitAssignment[],
  designation: string,
  current?: ExhibitAssignment | null,
): ExhibitAssignment | undefined {
  const key = designationKey(designation);
  if (!key || (current && designationKey(current.designation) === key)) return undefined;
  return orderExhibitAssignments(list).find((entry) => entry.id !== current?.id && designationKey(entry.designation) === key);
}

export function designationClashQuestion(
  designation: string,
  existing: ExhibitAssignment,
  source?: string,
): { title: string; message: string; confirmLabel: string } {
  const shown = designation.trim().replace(/\s+/g, " ");
  let where: string;
  if (isProductionExhibit(existing)) {
    where = `${existing.productionProjectName || "a production"} Revision ${existing.productionRevision ?? 1}`;
    const start = existing.batesStartLabel;
    const end = existing.batesEndLabel;
    if (start) where += `, ${!end || end === start ? start : `${start}\u2013${end}`}`;
  } else {
    const pages =
      existing.pageStart === existing.pageEnd ? `page ${existing.pageStart}` : `pages ${existing.pageStart}\u2013${existing.pageEnd}`;
    where = source ? `${source}, ${pages}` : pages;
  }
  return {
    title: `Exhibit ${shown} is already used`,
    message: `This project already has Exhibit ${existing.designation} (${where}). Two exhibits with one designation print the same label and are hard to tell apart in the exhibit list.`,
    confirmLabel: `Save a second Exhibit ${shown}`,
  };
}

export function emptyExhibitDraft(): ExhibitDraft {
  return { ...EMPTY_EXHIBIT_DRAFT };
}

export function draftFromExhibit(assignment: ExhibitAssignment): ExhibitDraft {
  const draft: ExhibitDraft = {
    designation: assignment.designation,
    description: assignment.description ?? "",
    party: assignment.party,
    caseName: assignment.caseName,
    caseNumber: assignment.caseNumber,
    placement: assignment.placement,
    color: assignment.color,
    labelSize: exhibitLabelSizeOf(assignment),
  };
  if (assignment.labelEveryPage) draft.labelEveryPage = true;
  if (assignment.offsets) draft.offsets = Object.fromEntries(Object.entries(assignment.offsets).map(([k, v]) => [k, { ...v }]));
  return draft;
}

/** Why the exhibit tool cannot apply its draft yet, or undefined when it can. */
export function exhibitReadyReason(state: { hasFile: boolean; rangeError?: string | null; draft: ExhibitDraft }): string | undefined {
  if (!state.hasFile) return "Open a retained file first.";
  if (state.rangeError) return state.rangeError;
  try {
    createExhibitAssignment({ sourceId: "src-ready", pageStart: 1, pageEnd: 1, draft: state.draft });
    return undefined;
  } catch (error) {
    return errorText(error, "Enter an exhibit designation.");
  }
}
