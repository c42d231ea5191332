/**
 * The shell's search reply as the screen reads it, and every text the screen shows for it: kind
 * names, the place and action of a hit, the groups by case and the sentences around them.
 */

import { isRecord, recordsOf } from "@/engine";

export type HitKind = "case" | "project" | "file" | "record" | "exhibit" | "bates";

export interface SearchHit {
  kind: HitKind;
  caseId: string;
  caseName: string;
  projectId: string | null;
  projectName: string | null;
  projectArchived: boolean;
  label: string;
  text: string | null;
  fileName: string | null;
  documentId: string | null;
  page: number | null;
  revision: number | null;
}

export interface SkippedCase {
  caseId: string;
  caseName: string;
  reason: string;
}

export interface SearchResults {
  hits: SearchHit[];
  skipped: SkippedCase[];
  truncated: boolean;
}

export const KIND_NAME: Record<HitKind, string> = {
  case: "Case",
  project: "Project",
  file: "File",
  record: "Record",
  exhibit: "Exhibit",
  bates: "Bates",
};

const KINDS = new Set<string>(Object.keys(KIND_NAME));

const textOrNull = (value: unknown) => (typeof value === "string" ? value : null);
const wholeOrNull = (value: unknown) => (typeof value === "number" && Number.isInteger(value) ? value : null);

/** The reply, with anything the screen could not show left out. */
export function readSearchResults(reply: unknown): SearchResults {
  const body = isRecord(reply) ? reply : {};
  const hits: SearchHit[] = [];
  for (const hit of recordsOf(body.hits)) {
    if (typeof hit.kind !== "string" || !KINDS.has(hit.kind)) continue;
    if (typeof hit.caseId !== "string" || typeof hit.label !== "string") continue;
    hits.push({
      kind: hit.kind as HitKind,
      caseId: hit.caseId,
      caseName: textOrNull(hit.caseName) ?? "",
      projectId: textOrNull(hit.projectId),
      projectName: textOrNull(hit.projectName),
      projectArchived: hit.projectArchived === true,
      label: hit.label,
      text: textOrNull(hit.text),
      fileName: textOrNull(hit.fileName),
      documentId: textOrNull(hit.documentId),
      page: wholeOrNull(hit.page),
      revision: wholeOrNull(hit.revision),
    });
  }
  const skipped = recordsOf(body.skipped).map((s) => ({
    caseId: textOrNull(s.caseId) ?? "",
    caseName: textOrNull(s.caseName) ?? "",
    reason: textOrNull(s.reason) ?? "",
  }));
  return { hits, skipped, truncated: body.truncated === true };
}

function projectText(hit: SearchHit): string | null {
  if (hit.projectName === null) return null;
  let text = hit.projectName;
  if (hit.revision !== null) text += `, version ${hit.revision}`;
  if (hit.projectArchived) text += " (archived)";
  return text;
}

function fileText(hit: SearchHit): string | null {
  if (hit.fileName !== null) return hit.page !== null ? `${hit.fileName}, page ${hit.page}` : hit.fileName;
  return hit.page !== null ? `page ${hit.page}` : null;
}

/** Where the hit is, in a few words; empty when there is nothing to say. */
export function hitPlaceText(hit: SearchHit): string {
  if (hit.kind === "case") return "The case";
  if (hit.kind === "project") return hit.projectArchived ? "Archived project" : "Project";
  if (hit.kind === "file") return projectText(hit) ?? "";
  return [hit.text, fileText(hit), projectText(hit)].filter((part): part is string => !!part).join(" · ");
}

/** What pressing the hit does. */
export function hitActionText(hit: SearchHit): string {
  if (hit.kind === "case") return "Open the case";
  if (hit.projectArchived) return "Show in Projects";
  if (hit.page !== null) return `Open page ${hit.page}`;
  if (hit.documentId !== null) return "Open the file";
  return "Open the project";
}

export interface HitGroup {
  caseId: string;
  caseName: string;
  hits: SearchHit[];
}

/** The hits by case, the groups in the order their first hit appears. */
export function groupHitsByCase(hits: readonly SearchHit[]): HitGroup[] {
  const groups = new Map<string, HitGroup>();
  for (const hit of hits) {
    let group = groups.get(hit.caseId);
    if (!group) {
      group = { caseId: hit.caseId, caseName: hit.caseName, hits: [] };
      groups.set(hit.caseId, group);
    }
    group.hits.push(hit);
  }
  return [...groups.values()];
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function resultStatusText(results: SearchResults): string {
  return plural(results.hits.length, "result", "results");
}

export function resultSummaryText(results: SearchResults, query: string): string {
  if (results.hits.length === 0) return `Nothing found for “${query}”.`;
  return `${plural(results.hits.length, "result", "results")} for “${query}”. Click one to open it.`;
}

export const TRUNCATED_TEXT = "More matched than one search shows. Add a word or a number to narrow it.";

export function skippedCaseText(skipped: SkippedCase): string {
  return `${skipped.caseName} was not searched. ${skipped.reason}`;
}
