/**
 * The project rows of an opened case turned into the store's working copies. Each row is read on
 * its own: one that does not read is set aside with the reason, and the rest of the case opens.
 * A set-aside row is never written by the page, so saving the other projects leaves it exactly as
 * the case database keeps it.
 *
 * The row's id is the project's id. A record that names another row's project would, once saved,
 * be written over that row, so it is set aside; a record naming no other row (an id changed by the
 * shell before the record was rewritten) takes its row's id.
 */

import { isRecord, nextSequenceFromIds, recordsOf } from "@/engine";
import { normalizeProject, projectTypeOf, type ProjectRecord, type ProjectSummary } from "@/projects";
import { compactPageMaps, fromSavedProject, type FileSlot } from "./saved-project";
import type { HeldProject, SetAsideProject } from "./store-state";

export const UNREADABLE_PROJECT = "That project's record could not be read.";

/** One project row as the open reply lists it. */
export interface ProjectListing {
  id: string;
  name: string;
  type: string;
  archived: boolean;
  updatedAtIso: string;
  recordJson: string;
  revision: number;
}

export interface HeldCase {
  projects: Map<string, HeldProject>;
  setAside: Map<string, SetAsideProject>;
  /** Number of file slots and their total size, for the open's timing line. */
  files: number;
  bytes: number;
}

/** The highest record number and stored sequence the text of a damaged record still shows. */
function nextSequenceInText(text: string): number {
  const ids = text.match(/REC-\d{4}-\d{2}-\d{2}-\d+/g) ?? [];
  const stored = /"sequence"\s*:\s*(\d+)/.exec(text);
  return Math.max(nextSequenceFromIds(ids), stored ? Number(stored[1]) : 1);
}

/** The row's record keyed by the row's id; null when it is no object or claims another row. */
function parsedRecord(listing: ProjectListing, rowIds: ReadonlySet<string>): ProjectRecord | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(listing.recordJson);
  } catch {
    return null;
  }
  if (!isRecord(parsed)) return null;
  if (typeof parsed.id === "string" && parsed.id !== listing.id && rowIds.has(parsed.id)) return null;
  parsed.id = listing.id;
  return parsed as unknown as ProjectRecord;
}

function heldRow(caseId: string, listing: ProjectListing, rowIds: ReadonlySet<string>): HeldProject | null {
  const record = parsedRecord(listing, rowIds);
  if (!record) return null;
  record.caseId = caseId;
  record.type = projectTypeOf(record.type);
  const slots = new Map<string, FileSlot>();
  fromSavedProject(caseId, record, slots);
  normalizeProject(record);
  const persistedRevisions = new Set(
    recordsOf(record.productionRevisions).flatMap((r) => (typeof r.id === "string" ? [r.id] : [])),
  );
  compactPageMaps(record);
  return { project: record, slots, persistedRevisions, revision: listing.revision };
}

function setAsideRow(listing: ProjectListing): SetAsideProject {
  const text = typeof listing.recordJson === "string" ? listing.recordJson : "";
  return {
    id: listing.id,
    name: typeof listing.name === "string" ? listing.name : "",
    type: projectTypeOf(listing.type),
    archived: listing.archived === true,
    updatedAtIso: typeof listing.updatedAtIso === "string" ? listing.updatedAtIso : "",
    nextRecordSequence: nextSequenceInText(text),
    message: UNREADABLE_PROJECT,
  };
}

export function holdProjectRows(caseId: string, listings: readonly ProjectListing[]): HeldCase {
  const rowIds = new Set(listings.map((listing) => listing.id));
  const held: HeldCase = { projects: new Map(), setAside: new Map(), files: 0, bytes: 0 };
  for (const listing of listings) {
    let project: HeldProject | null;
    try {
      project = heldRow(caseId, listing, rowIds);
    } catch {
      // Whatever inside one record fails to load, that row alone is set aside.
      project = null;
    }
    if (!project) {
      held.setAside.set(listing.id, setAsideRow(listing));
      continue;
    }
    for (const slot of project.slots.values()) {
      held.files += 1;
      held.bytes += slot.size;
    }
    held.projects.set(listing.id, project);
  }
  return held;
}

/** The summary row of a set-aside project: what its row still tells, and why it does not open. */
export function setAsideSummary(project: SetAsideProject, caseId: string): ProjectSummary {
  return {
    id: project.id,
    name: project.name,
    stampCount: 0,
    sourceCount: 0,
    exhibitCount: 0,
    openTaskCount: 0,
    updatedAtIso: project.updatedAtIso,
    caseId,
    type: project.type,
    archived: project.archived,
    createdAtIso: "",
    nextRecordSequence: project.nextRecordSequence,
    unreadable: project.message,
  };
}
