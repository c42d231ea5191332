/**
 * The page's side of a save. A held project's byte fields live in case files; a save writes only
 * the fields whose content changed, one file at a time, then sends one commit with the project
 * JSON and everything that changes with it. Only after the commit are bytes in the working copy
 * swapped for handles, so a failed save leaves the held project exactly as it was.
 */

import { errorText, isRecord, recordsOf } from "@/engine";
import {
  caseFileHandle,
  isCaseFileHandle,
  openTaskCount,
  type HeldBytes,
  type ProjectRecord,
} from "@/projects";
import { rememberCaseBytes } from "./case-file-handle";
import { compactPageMaps, projectByteFields, saveReplacer, toSavedProject, type FileReference, type FileSlot } from "./saved-project";
import { sha256OfBytes } from "./sha256";
import {
  refuseWhenReadOnly,
  type CaseStoreBridge,
  type CaseSummary,
  type HeldProject,
  type OpenCaseState,
  type StagedMove,
  type TimingReport,
} from "./store-state";

const LINKED_NOT_COPIED = "A linked original cannot be copied without reading it.";

export interface SaveContext {
  bridge: CaseStoreBridge;
  stagedExports: Map<string, StagedMove[]>;
  /** Whether `caseId` is still the store's open case. */
  isOpenCase(caseId: string): boolean;
  /** Opens the case again after a failed commit; true when a new state was obtained. */
  reopen(caseId: string): Promise<boolean>;
  /** Puts a case's new summary into the known cases cache. */
  rememberSummary(caseId: string, summary: CaseSummary): void;
  onTiming?: TimingReport;
  log(line: string): void;
}

interface FileRowReply {
  path: string;
  role?: string;
  sha256: string;
  byteSize: number;
}

interface Written {
  key: string;
  preferred: string;
  bytes: Uint8Array;
}

function roleOf(path: string): "original" | "export" | "case-data" {
  if (path.startsWith("Originals/")) return "original";
  if (path.startsWith("Exports/")) return "export";
  return "case-data";
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** The counts shown in case lists, with `next` in place of its held version. */
export function caseSummaryOf(open: OpenCaseState, next: ProjectRecord): CaseSummary {
  const projects = [next, ...[...open.projects.values()].map((held) => held.project).filter((p) => p.id !== next.id)];
  const pagesBySource = new Map<string, number>();
  let stampCount = 0;
  let openTasks = 0;
  let updatedAtIso = next.updatedAtIso ?? "";
  for (const project of projects) {
    stampCount += recordsOf(project.stamps).length;
    openTasks += openTaskCount(Array.isArray(project.tasks) ? project.tasks : []);
    if (typeof project.updatedAtIso === "string" && project.updatedAtIso > updatedAtIso) updatedAtIso = project.updatedAtIso;
    for (const source of recordsOf(project.sources)) {
      const id = typeof source.id === "string" ? source.id : "";
      if (!pagesBySource.has(id)) pagesBySource.set(id, numberOr(source.pageCount, 0));
    }
  }
  let pageCount = 0;
  for (const pages of pagesBySource.values()) pageCount += pages;
  return { stampCount, sourceCount: pagesBySource.size, pageCount, openTaskCount: openTasks, updatedAtIso };
}

function documentRows(next: ProjectRecord, slots: ReadonlyMap<string, FileSlot>) {
  return recordsOf(next.sources).map((source) => {
    const id = String(source.id ?? "");
    const link = isRecord(source.link) ? source.link : null;
    const original = isRecord(source.original) ? source.original : null;
    const slot = slots.get(`original:${id}`);
    const linkStatus = typeof link?.status === "string" ? link.status : "ok";
    return {
      id,
      fileName: typeof source.fileName === "string" ? source.fileName : "",
      storage: link ? "linked" : "copy",
      location: link ? String(link.path ?? "") : (slot?.path ?? null),
      sha256: (original?.sha256 as string | undefined) ?? (link?.sha256 as string | undefined) ?? null,
      byteSize: (original?.byteSize as number | undefined) ?? (link?.byteSize as number | undefined) ?? null,
      pageCount: numberOr(source.pageCount, 0),
      status: linkStatus !== "ok" ? linkStatus : typeof source.status === "string" ? source.status : "ready",
      importedAt: typeof source.importedAtIso === "string" ? source.importedAtIso : "",
    };
  });
}

function revisionIds(project: ProjectRecord): string[] {
  return recordsOf(project.productionRevisions).flatMap((r) => (typeof r.id === "string" ? [r.id] : []));
}

/** What one save did, for its timing line. */
interface SaveCounts {
  hashedBytes: number;
  writtenBytes: number;
  files: number;
  renamed: number;
}

export async function saveHeldProject(
  ctx: SaveContext,
  open: OpenCaseState,
  held: HeldProject,
  next: ProjectRecord,
  action: string,
  clearRestoreReview = false,
): Promise<void> {
  refuseWhenReadOnly(open);
  const started = Date.now();
  const caseId = open.id;
  const counts: SaveCounts = { hashedBytes: 0, writtenBytes: 0, files: 0, renamed: 0 };
  const slots = new Map<string, FileSlot>();
  const written: Written[] = [];
  const raw = new Map<string, Uint8Array>();

  const writeSlot = async (key: string, value: HeldBytes, preferred: string, keep: boolean): Promise<FileReference> => {
    const before = held.slots.get(key);
    if (isCaseFileHandle(value)) {
      if (value.linked) throw new Error(LINKED_NOT_COPIED);
      const path = before && before.sha256 === value.sha256 ? before.path : value.path;
      slots.set(key, { path, sha256: value.sha256, size: value.size, keep });
      return { $file: path, sha256: value.sha256, size: value.size };
    }
    const hashed = await sha256OfBytes(value, (n) => (counts.hashedBytes += n));
    raw.set(key, value);
    if (before && before.sha256 === hashed) {
      slots.set(key, { ...before, keep });
      return { $file: before.path, sha256: before.sha256, size: before.size };
    }
    const reply = (await ctx.bridge.writeCaseFile(caseId, preferred, value, hashed, false)) as FileRowReply;
    counts.writtenBytes += value.byteLength;
    counts.files += 1;
    written.push({ key, preferred, bytes: value });
    slots.set(key, { path: reply.path, sha256: reply.sha256, size: reply.byteSize, keep });
    return { $file: reply.path, sha256: reply.sha256, size: reply.byteSize };
  };

  const saved = await toSavedProject(next, writeSlot, held.persistedRevisions);
  const projectJson = JSON.stringify(saved, saveReplacer);

  const files = [...slots.values()].map((slot) => ({
    path: slot.path,
    role: roleOf(slot.path),
    sha256: slot.sha256,
    byteSize: slot.size,
  }));
  const newPaths = new Set(files.map((file) => file.path));
  const otherPaths = new Set<string>();
  for (const [id, other] of open.projects) {
    if (id === next.id) continue;
    for (const slot of other.slots.values()) otherPaths.add(slot.path);
  }
  const removals: { path: string; keep: boolean }[] = [];
  for (const slot of held.slots.values()) {
    if (newPaths.has(slot.path) || otherPaths.has(slot.path) || removals.some((r) => r.path === slot.path)) continue;
    removals.push({ path: slot.path, keep: slot.keep });
  }
  const committedMoves = new Map<string, StagedMove[]>();
  for (const [exportId, moves] of ctx.stagedExports) {
    const carried = moves.filter((move) => newPaths.has(move.to));
    if (carried.length > 0) committedMoves.set(exportId, carried);
  }
  const stagedMoves = [...committedMoves.values()].flat();
  const summary = caseSummaryOf(open, next);
  const firstWord = action.split(" ")[0] ?? action;

  let revision: number;
  try {
    revision = await ctx.bridge.commitCase({
      caseId,
      projectJson,
      summary,
      documents: documentRows(next, slots),
      files,
      events: [{ action: firstWord, detail: action }],
      removals,
      clearRestoreReview,
      ...(stagedMoves.length > 0 ? { stagedMoves } : {}),
    });
  } catch (failure) {
    if (ctx.isOpenCase(caseId)) {
      const renewed = await ctx.reopen(caseId).catch(() => false);
      if (renewed) ctx.stagedExports.clear();
    }
    throw failure;
  }

  for (const [exportId, moves] of committedMoves) {
    const left = (ctx.stagedExports.get(exportId) ?? []).filter((move) => !moves.includes(move));
    if (left.length > 0) ctx.stagedExports.set(exportId, left);
    else ctx.stagedExports.delete(exportId);
  }
  const persistedRevisions = new Set([...held.persistedRevisions, ...revisionIds(next)]);

  try {
    const removedPaths = new Set(removals.map((removal) => removal.path));
    for (const file of written) {
      const slot = slots.get(file.key);
      if (!slot || slot.path === file.preferred || !removedPaths.has(file.preferred)) continue;
      if ([...slots.values()].some((s) => s.path === file.preferred)) continue;
      await ctx.bridge.renameCaseFile(caseId, slot.path, file.preferred);
      slots.set(file.key, { ...slot, path: file.preferred });
      counts.renamed += 1;
    }
    swapBytesForHandles(caseId, next, slots, raw);
    compactPageMaps(next);
  } catch (failure) {
    ctx.log(`post-commit cleanup warning: ${errorText(failure, String(failure))}`);
  }

  open.projects.set(next.id, { project: next, slots, persistedRevisions, revision });
  open.info = { ...open.info, summary };
  ctx.rememberSummary(caseId, summary);
  try {
    ctx.onTiming?.("save", Date.now() - started, { ...counts });
  } catch (failure) {
    ctx.log(`post-commit timing warning: ${errorText(failure, String(failure))}`);
  }
}

/** After a commit the working copy keeps handles, not a second copy of what is saved. */
function swapBytesForHandles(
  caseId: string,
  next: ProjectRecord,
  slots: ReadonlyMap<string, FileSlot>,
  raw: ReadonlyMap<string, Uint8Array>,
): void {
  for (const { holder, field, key } of projectByteFields(next)) {
    const value = holder[field];
    if (!(value instanceof Uint8Array || value instanceof ArrayBuffer)) continue;
    const slot = slots.get(key);
    if (!slot) continue;
    const handle = caseFileHandle({ caseId, path: slot.path, sha256: slot.sha256, size: slot.size });
    const bytes = raw.get(key) ?? (value instanceof ArrayBuffer ? new Uint8Array(value) : value);
    rememberCaseBytes(handle, bytes);
    holder[field] = handle;
  }
  for (const source of recordsOf(next.sources)) {
    const link = source.link as Record<string, unknown> | undefined;
    const original = source.original as Record<string, unknown> | undefined;
    if (!link || !original || slots.has(`original:${String(source.id)}`)) continue;
    if (isCaseFileHandle(original.bytes)) continue;
    original.bytes = caseFileHandle({
      caseId,
      path: String(link.path ?? ""),
      sha256: typeof link.sha256 === "string" ? link.sha256 : "",
      size: typeof link.byteSize === "number" ? link.byteSize : 0,
      linked: true,
    });
  }
  for (const record of recordsOf(next.exports)) {
    const first = recordsOf(record.parts)[0];
    if ((record.pdfBytes instanceof Uint8Array || record.pdfBytes instanceof ArrayBuffer) && first && isCaseFileHandle(first.pdfBytes)) {
      record.pdfBytes = first.pdfBytes;
    }
  }
}
