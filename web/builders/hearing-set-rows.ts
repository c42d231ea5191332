/**
 * What a hearing set lists: one row per exhibit in natural order (its description, Bates range and
 * pages), the case fields its documents carry, and the digest of everything that goes into an
 * export, so that exporting an unchanged set again makes no new version.
 */

import { sha256Hex } from "@/engine";
import { orderExhibitAssignments, type ExhibitAssignment } from "./exhibits";
import type { ProductionPageMapRow } from "./production-revisions";

export interface ExhibitListRow {
  exhibitId: string;
  designation: string;
  exhibit: string;
  description: string;
  batesRange: string;
  batesStartLabel: string | null;
  batesEndLabel: string | null;
  pages: string;
  pageStart: number;
  pageEnd: number;
  pageCount: number;
}

export interface HearingSetSource {
  id: string;
  fileName: string;
}

/** A document exhibit's carried production labels: the label of each of its source pages. */
export type CarriedBatesPages = readonly { sourcePage: number; batesLabel: string }[];

export interface HearingSetCaseFields {
  caseName: string;
  caseNumber: string;
  party: string;
}

const NONE = "\u2014";
const isProduction = (exhibit: ExhibitAssignment) => Boolean(exhibit.productionRevisionId);

function describedBy(exhibit: ExhibitAssignment, source: HearingSetSource | undefined): string {
  const own = (exhibit.description ?? "").trim();
  if (own) return own;
  const name = (source?.fileName ?? "")
    .replace(/\.[^./\\]*$/, "")
    .replace(/\((?:sample|sample data only)\)/gi, "")
    .replace(/\s+/g, " ")
    .trim();
  return name || NONE;
}

export function batesRangeText(start: string | null | undefined, end: string | null | undefined): string {
  const first = (start ?? "").trim();
  const last = (end ?? "").trim();
  if (!first && !last) return NONE;
  if (first && last && first !== last) return `${first}\u2013${last}`;
  return first || last;
}

function labelsOf(
  exhibit: ExhibitAssignment,
  occurrences: readonly ProductionPageMapRow[],
  carried: CarriedBatesPages | undefined,
): { start: string | null; end: string | null; shown: boolean } {
  if (isProduction(exhibit)) {
    const start = occurrences[0]?.batesLabel ?? exhibit.batesStartLabel ?? null;
    const end = occurrences[occurrences.length - 1]?.batesLabel ?? exhibit.batesEndLabel ?? start;
    return { start, end, shown: true };
  }
  const inside = [...(carried ?? [])]
    .filter((page) => page.sourcePage >= exhibit.pageStart && page.sourcePage <= exhibit.pageEnd && page.batesLabel)
    .sort((a, b) => a.sourcePage - b.sourcePage);
  if (inside.length === 0) return { start: null, end: null, shown: false };
  return { start: inside[0]!.batesLabel, end: inside[inside.length - 1]!.batesLabel, shown: true };
}

/** One row per exhibit, in natural order. */
export function exhibitListRows(
  exhibits: readonly ExhibitAssignment[],
  sources: readonly HearingSetSource[],
  occurrences: Readonly<Record<string, readonly ProductionPageMapRow[]>> = {},
  carriedBates: Readonly<Record<string, CarriedBatesPages>> = {},
): ExhibitListRow[] {
  const byId = new Map(sources.map((source) => [source.id, source] as const));
  return orderExhibitAssignments(exhibits).map((exhibit) => {
    const rows = occurrences[exhibit.id] ?? [];
    const labels = labelsOf(exhibit, rows, carriedBates[exhibit.id]);
    const pageCount = rows.length > 0 ? rows.length : Math.max(1, exhibit.pageEnd - exhibit.pageStart + 1);
    const documents = new Set(rows.map((row) => row.sourceId)).size;
    const pages =
      documents > 1
        ? `${pageCount} pages in ${documents} documents`
        : pageCount === 1
          ? `${exhibit.pageStart} (1)`
          : `${exhibit.pageStart}\u2013${exhibit.pageEnd} (${pageCount})`;
    return {
      exhibitId: exhibit.id,
      designation: exhibit.designation,
      exhibit: `Exhibit ${exhibit.designation}`,
      description: describedBy(exhibit, byId.get(exhibit.sourceId)),
      batesRange: labels.shown ? batesRangeText(labels.start, labels.end) : NONE,
      batesStartLabel: labels.start ?? null,
      batesEndLabel: labels.end ?? null,
      pages,
      pageStart: exhibit.pageStart,
      pageEnd: exhibit.pageEnd,
      pageCount,
    };
  });
}

/** The case fields of the first exhibit (natural order) that has any. */
export function hearingSetCaseFields(exhibits: readonly ExhibitAssignment[]): HearingSetCaseFields {
  const first = orderExhibitAssignments(exhibits).find(
    (exhibit) => exhibit.caseName.trim() || exhibit.caseNumber.trim() || exhibit.party.trim(),
  );
  return { caseName: first?.caseName ?? "", caseNumber: first?.caseNumber ?? "", party: first?.party ?? "" };
}

export interface HearingSetCarried {
  exhibitId: string;
  stamps: readonly unknown[];
  bates: { revisionId: string; pages: CarriedBatesPages } | null;
}

export interface HearingSetDigestInput {
  name: string;
  maxPartBytes: number;
  exhibits: readonly ExhibitAssignment[];
  preparedBy?: string;
  /** The document exhibits that carry stamps or Bates labels. */
  carried?: readonly HearingSetCarried[];
  /** The SHA-256 of each exhibit document's printable copy, by source id: a changed file is a changed set. */
  documents?: Readonly<Record<string, string>>;
}

function withoutTimes(exhibit: ExhibitAssignment): Record<string, unknown> {
  const { createdAtIso: _created, updatedAtIso: _updated, ...rest } = exhibit;
  return Object.fromEntries(Object.entries(rest).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

/** Lower-case hex SHA-256 of what an export of the set is made from. */
export function hearingSetInputDigest(input: HearingSetDigestInput): Promise<string> {
  const preparedBy = (input.preparedBy ?? "").trim();
  const carried = (input.carried ?? []).map((entry) => `${entry.exhibitId}:${JSON.stringify({ stamps: entry.stamps, bates: entry.bates })}`);
  const documents = Object.entries(input.documents ?? {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const text = JSON.stringify({
    name: input.name,
    maxPartBytes: input.maxPartBytes,
    exhibits: orderExhibitAssignments(input.exhibits).map(withoutTimes),
    ...(preparedBy ? { preparedBy } : {}),
    ...(carried.length > 0 ? { carried } : {}),
    ...(documents.length > 0 ? { documents: Object.fromEntries(documents) } : {}),
  });
  return sha256Hex(new TextEncoder().encode(text));
}
