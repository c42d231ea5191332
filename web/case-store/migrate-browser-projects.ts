/**
 * The one-time move of projects that the pages kept in the browser's own database into case
 * folders. Each project with content gets a recovery copy beside the cases first, then a case of
 * its own, which is read back through a fresh store and compared with the original in the form a
 * save gives both. Projects are read, copied and moved one at a time, so the largest project, not
 * all of them, is what the move holds in memory. A move that fails leaves no case behind and is
 * tried again at the next start.
 */

import { ledgerHasNumberingHistory, markRestoreReview } from "@/builders";
import { errorText, isPlainRecord, isRecord, recordsOf } from "@/engine";
import type { ShellBridge } from "@/frame/shell-bridge";
import {
  backupProjectOf,
  encodeBackup,
  base64Length,
  encodeBase64Into,
  isCaseFileHandle,
  materializeBackupBytes,
  normalizeProject,
  type HeldBytes,
  type ProjectRecord,
} from "@/projects";
import { readBrowserProjects, type BrowserProjectListing, type BrowserProjectReader } from "./browser-database";
import { createDesktopCaseStore } from "./desktop-case-store";
import { compactPageMaps, deepCopy, toSavedProject } from "./saved-project";
import { sha256OfBytes } from "./sha256";
import type { CaseStoreBridge } from "./store-state";

export { BROWSER_DATABASE } from "./browser-database";

export interface MigratedProject {
  legacyId: string;
  caseId: string;
  name: string;
  stampCount: number;
  sourceCount: number;
  exportCount: number;
}

export type MigrationResult =
  | { status: "already-moved" }
  | { status: "nothing-to-move" }
  | { status: "moved"; projects: MigratedProject[]; recoveryPath: string | null }
  | { status: "failed"; message: string };

export type MigrationBridge = CaseStoreBridge &
  Pick<ShellBridge, "appState" | "finishMigration" | "writeRecoveryCopy" | "discardCase" | "closeCase" | "setActiveCase">;

/** The store a project is moved and read back through: a fresh desktop case store each time. */
export type MoveStore = Pick<
  ReturnType<typeof createDesktopCaseStore>,
  "insert" | "update" | "openCase" | "read" | "readHeldBytes" | "readProductionPageMap" | "reset"
>;

const DID_NOT_FINISH = "The move into case folders did not finish.";
const DUMP_FORMAT = "calvenmark-tessivane-recovery-dump";

// ---- Which projects move ----------------------------------------------------------------------

export function hasMovableContent(project: ProjectRecord): boolean {
  return (
    recordsOf(project.stamps).length > 0 ||
    recordsOf(project.sources).length > 0 ||
    recordsOf(project.exports).length > 0 ||
    recordsOf(project.exhibits).length > 0 ||
    recordsOf(project.tasks).length > 0 ||
    (typeof project.notes === "string" && project.notes.trim() !== "")
  );
}

function hasFiles(project: ProjectRecord): boolean {
  return recordsOf(project.sources).length > 0 || recordsOf(project.stamps).length > 0 || recordsOf(project.exports).length > 0;
}

export function recoveryFolderName(date: Date = new Date()): string {
  return `Before the move (${date.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" })})`;
}

export function recoveryFileName(project: { id: string; name: string }): string {
  const cleaned = String(project.name ?? "")
    .replace(/[/\\:*?"<>|]/g, "-")
    .slice(0, 60);
  return `${cleaned.trim() ? cleaned : "Project"} (${project.id}).json`;
}

// ---- Recovery copies --------------------------------------------------------------------------

/** The dump's text in pieces: JSON text, and byte blocks to be written as base64 where they stand. */
function* dumpPieces(value: unknown): Generator<string | Uint8Array> {
  if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
    yield '{"base64":"';
    yield value instanceof ArrayBuffer ? new Uint8Array(value) : value;
    yield '"}';
  } else if (Array.isArray(value)) {
    yield "[";
    for (let i = 0; i < value.length; i += 1) {
      if (i > 0) yield ",";
      const item = value[i];
      if (item === undefined || typeof item === "function") yield "null";
      else yield* dumpPieces(item);
    }
    yield "]";
  } else if (isRecord(value)) {
    yield "{";
    let first = true;
    for (const [key, item] of Object.entries(value)) {
      if (item === undefined || typeof item === "function") continue;
      yield `${first ? "" : ","}${JSON.stringify(key)}:`;
      first = false;
      yield* dumpPieces(item);
    }
    yield "}";
  } else {
    yield JSON.stringify(value) ?? "null";
  }
}

/**
 * The dump of a project as UTF-8 bytes. It is measured first and then written straight into one
 * buffer, so the project's bytes are held once beside their base64 text and no whole text is made.
 */
export function recoveryDump(project: ProjectRecord): Uint8Array {
  const encoder = new TextEncoder();
  const pieces = () => [`{"format":"${DUMP_FORMAT}","version":1,"project":`, ...dumpPieces(project), "}"];
  let size = 0;
  for (const piece of pieces()) size += typeof piece === "string" ? encoder.encode(piece).byteLength : base64Length(piece.byteLength);
  const out = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces()) {
    at = typeof piece === "string" ? at + encoder.encodeInto(piece, out.subarray(at)).written : encodeBase64Into(piece, out, at);
  }
  return out;
}

/**
 * The recovery copy of a project: a one-file backup when the format can hold it, else the dump.
 * The backup carries the project's own last change as its time, so a second attempt at the move
 * writes the same bytes and the shell keeps the copy it already has.
 */
export async function recoveryCopy(project: ProjectRecord): Promise<Uint8Array> {
  const copy = normalizeProject(deepCopy(project));
  try {
    const inMemory = await materializeBackupBytes(backupProjectOf(copy), []);
    return await encodeBackup(inMemory, copy.updatedAtIso || undefined);
  } catch {
    return recoveryDump(copy);
  }
}

// ---- The moved form and the comparison ------------------------------------------------------

/**
 * The project as its case will hold it. One case per project splits a browser case's Bates series,
 * so a ledger that has numbered anything is marked for review, as a restore marks it.
 */
export function movedForm(project: ProjectRecord): ProjectRecord {
  const copy = normalizeProject(deepCopy(project));
  for (const source of recordsOf(copy.sources)) delete source.link;
  if (ledgerHasNumberingHistory(copy.batesLedger, copy.exports)) {
    copy.batesLedger = markRestoreReview(copy.batesLedger) as unknown as ProjectRecord["batesLedger"];
  }
  return copy;
}

type ReadBytes = (value: HeldBytes | ArrayBuffer) => Promise<Uint8Array>;

/** The saved form of a project with every byte block named by its SHA-256, read from where it is. */
async function savedForm(project: ProjectRecord, read: ReadBytes): Promise<Record<string, unknown>> {
  const copy = normalizeProject(deepCopy(project));
  delete copy.caseId;
  const saved = await toSavedProject(copy, async (_key, value) => {
    if (isCaseFileHandle(value)) {
      // The case store reads a file only when it still has the SHA-256 the case saved for it.
      const size = (await read(value)).byteLength;
      const hex = size === value.size ? value.sha256 : "unread";
      return { $file: `sha256:${hex}`, sha256: hex, size };
    }
    const bytes = value instanceof Uint8Array ? value : new Uint8Array(value as ArrayBuffer);
    const hex = await sha256OfBytes(bytes);
    return { $file: `sha256:${hex}`, sha256: hex, size: bytes.byteLength };
  });
  return compactPageMaps(saved);
}

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : canonical(item)));
  if (!isPlainRecord(value)) return value;
  if (typeof value.$file === "string" && value.$file.startsWith("sha256:")) return value.$file;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) {
    const item = value[key];
    if (item === undefined || key === "updatedAtIso" || key === "link") continue;
    out[key] = canonical(item);
  }
  return out;
}

const PAGE_MAP_FIELDS = ["outputIndex", "sourceId", "sourcePage", "batesLabel", "partNumber", "partFileName", "folderId"];

function pageMapText(rows: unknown): string {
  return JSON.stringify(
    recordsOf(rows).map((row) => PAGE_MAP_FIELDS.flatMap((field) => (typeof row[field] === "string" || typeof row[field] === "number" ? [[field, row[field]]] : []))),
  );
}

/** What a moved project must match, kept without the original's bytes: their SHA-256 stands in. */
export interface ExpectedMove {
  keys: string[];
  saved: Record<string, unknown>;
  pageMaps: [string, string][];
}

export async function expectedMove(original: ProjectRecord): Promise<ExpectedMove> {
  const pageMaps = recordsOf(original.productionRevisions).flatMap((revision): [string, string][] =>
    recordsOf(revision.pageMap).length > 0 && typeof revision.id === "string" ? [[revision.id, pageMapText(revision.pageMap)]] : [],
  );
  const saved = canonical(await savedForm(original, async (value) => (value instanceof Uint8Array ? value : new Uint8Array(0))));
  return { keys: Object.keys(original), saved: saved as Record<string, unknown>, pageMaps };
}

/** Null when the moved project matches what was expected, else the reason. */
export async function compareMoved(
  expected: ExpectedMove,
  moved: ProjectRecord,
  readMoved: ReadBytes,
  movedPageMap: (revisionId: string) => Promise<unknown[]>,
): Promise<string | null> {
  const mismatch = (key?: string) => `the moved case does not match the original${key ? ` (${key})` : ""}.`;
  // Page maps are kept by the shell once saved: the original's rows against the shell's.
  for (const [revisionId, rows] of expected.pageMaps) {
    if (rows !== pageMapText(await movedPageMap(revisionId))) return mismatch("productionRevisions");
  }
  const left = expected.saved;
  const right = canonical(await savedForm(moved, readMoved)) as Record<string, unknown>;
  if (JSON.stringify(left) === JSON.stringify(right)) return null;
  for (const key of [...expected.keys, ...Object.keys(moved)]) {
    if (JSON.stringify(left[key]) !== JSON.stringify(right[key])) return mismatch(key);
  }
  return mismatch();
}

// ---- The move -----------------------------------------------------------------------------------

interface AppStateLike {
  migration?: unknown;
  cases?: { id: string }[];
}

function migrated(project: ProjectRecord): MigratedProject {
  return {
    legacyId: project.id,
    caseId: project.id,
    name: project.name,
    stampCount: recordsOf(project.stamps).length,
    sourceCount: recordsOf(project.sources).length,
    exportCount: recordsOf(project.exports).length,
  };
}

async function readOrFail(listing: BrowserProjectListing, id: string): Promise<ProjectRecord> {
  const project = await listing.read(id);
  if (!project) throw new Error(DID_NOT_FINISH);
  return project;
}

/**
 * Moves one project into a case of its own and checks it there; the stores are let go either way.
 * The original is let go once its case is written: the check needs only what it must match.
 */
async function moveOne(
  bridge: MigrationBridge,
  makeStore: (bridge: MigrationBridge) => MoveStore,
  readOriginal: () => Promise<ProjectRecord>,
  progress: (line: string) => void,
): Promise<MigratedProject> {
  let original: ProjectRecord | null = await readOriginal();
  const { id, name } = original;
  progress(`Moving ${name} into its case folder…`);
  const summary = migrated(original);
  const moving = movedForm(original);
  const expected = await expectedMove(moving);
  const files = hasFiles(original);
  original = null;
  const mover = makeStore(bridge);
  const failure = `${name} could not be moved into a case folder.`;
  try {
    const read = await mover.insert(() => moving, { failure, action: "migrated-from-browser", kind: "migrated" });
    // A project without files is stored whole when its case is made, with no save of the move's
    // own; one is made, so the case's history shows what made it.
    if (read.project.id === id && !files) {
      await mover.update(id, () => undefined, { failure, action: "migrated-from-browser", summaries: false });
    }
  } catch (error) {
    void bridge.log(`migration: ${errorText(error, String(error))}`).catch(() => undefined);
    throw new Error(failure);
  } finally {
    await mover.reset().catch(() => undefined);
  }
  progress(`Checking ${name} against the original…`);
  const checker = makeStore(bridge);
  try {
    let moved: ProjectRecord;
    try {
      await checker.openCase(id, `${name} could not be reopened.`);
      moved = (await checker.read(id)).project;
    } catch {
      throw new Error(`${name} could not be reopened.`);
    }
    const reason = await compareMoved(expected, moved, (value) => checker.readHeldBytes(value), (revisionId) =>
      checker.readProductionPageMap(revisionId),
    );
    if (reason) throw new Error(`${name}: ${reason}`);
  } finally {
    await checker.reset().catch(() => undefined);
  }
  return summary;
}

export async function migrateBrowserProjects(
  bridge: MigrationBridge,
  reader: BrowserProjectReader = readBrowserProjects,
  progress: (line: string) => void = () => undefined,
  makeStore: (bridge: MigrationBridge) => MoveStore = (b) => createDesktopCaseStore(b),
): Promise<MigrationResult> {
  const state = (await bridge.appState()) as AppStateLike;
  if (state.migration) return { status: "already-moved" };
  progress("Looking for projects from earlier versions…");
  const listing = await reader();
  try {
    const kept: { id: string; name: string }[] = [];
    for (const id of listing.ids) {
      const project = await listing.read(id);
      if (project && hasMovableContent(project)) kept.push({ id: project.id, name: project.name });
    }
    if (kept.length === 0) {
      await bridge.finishMigration(null, []);
      return { status: "nothing-to-move" };
    }

    const folder = recoveryFolderName();
    let recoveryPath: string | null = null;
    for (const { id, name } of kept) {
      progress(`Saving a recovery copy of ${name}…`);
      const bytes = await recoveryCopy(await readOrFail(listing, id));
      const saved = await bridge.writeRecoveryCopy(folder, recoveryFileName({ id, name }), bytes);
      recoveryPath = saved.slice(0, Math.max(0, saved.lastIndexOf("/"))) || saved;
    }

    const active = listing.activeProjectId;
    const order = [...kept.filter((p) => p.id !== active), ...kept.filter((p) => p.id === active)];
    const known = new Set((state.cases ?? []).map((c) => c.id));
    const started: string[] = [];
    const moved: MigratedProject[] = [];
    try {
      for (const { id } of order) {
        // A case of this id is what an earlier attempt left half-made.
        if (known.has(id)) await bridge.discardCase(id);
        started.push(id);
        moved.push(await moveOne(bridge, makeStore, () => readOrFail(listing, id), progress));
      }
    } catch (error) {
      for (const id of started) {
        await bridge.closeCase(id).catch(() => undefined);
        await bridge.discardCase(id).catch(() => undefined);
      }
      return { status: "failed", message: errorText(error, DID_NOT_FINISH) };
    }

    await bridge.finishMigration(recoveryPath, moved);
    if (active && moved.some((p) => p.caseId === active)) await bridge.setActiveCase(active);
    return { status: "moved", projects: moved, recoveryPath };
  } finally {
    listing.close();
  }
}
