/**
 * The order of a project's documents and the named folders they are grouped in. The record stores
 * only `documentOrder` and `documentFolders`; screens work on the tree built from them, and every
 * edit goes through `applyFolderEdit`, which refuses an edit made against a list that has changed
 * meanwhile (another window, a finished import) instead of guessing where the user meant.
 */

import { cutToLength, isRecord, MAX_FOLDER_NAME, MAX_PROJECT_FOLDERS } from "@/engine";
import { uuidOrTimeId } from "./ids";

export { MAX_FOLDER_NAME, MAX_PROJECT_FOLDERS };

export interface StoredDocumentFolder {
  id: string;
  name: string;
  open?: false;
}

export interface StoredDocumentFolders {
  folders: StoredDocumentFolder[];
  folderOf: Record<string, string>;
}

export interface DocumentTreeFolder {
  id: string;
  name: string;
  open?: false;
  sourceIds: string[];
}

export interface DocumentTree {
  folders: DocumentTreeFolder[];
  loose: string[];
}

export type FolderEdit =
  | { kind: "move-document"; sourceId: string; to: { folderId: string | null; index: number } }
  | { kind: "move-folder"; folderId: string; toIndex: number }
  | { kind: "create-folder"; folderId: string; name: string }
  | { kind: "rename-folder"; folderId: string; name: string }
  | { kind: "delete-folder"; folderId: string }
  | { kind: "set-folder-open"; folderId: string; open: boolean };

export type DocumentLaneRow =
  | { kind: "folder"; folderId: string; name: string; count: number; open: boolean }
  | { kind: "loose"; count: number }
  | { kind: "document"; sourceId: string; folderId: string | null };

export const DOCUMENT_FOLDER_VIEWS = ["library-desk", "open-workbench", "projects", "working"] as const;
export type DocumentFolderView = (typeof DOCUMENT_FOLDER_VIEWS)[number];

export class StaleDocumentOrderError extends Error {
  constructor(message: string = "The document list changed. Try that again.") {
    super(message);
    this.name = "StaleDocumentOrderError";
  }
}

const INVALID_FOLDER_ID = "That folder could not be made. Try again.";
const FOLDER_ID = /^fld-[A-Za-z0-9_-]{1,80}$/;
// Direction overrides go too: a folder name is text the user types.
const DIRECTION_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;
const SPACE_OR_CONTROL_RUN = /[\s\u0000-\u001f\u007f-\u009f]+/g;

export function isFolderId(value: unknown): value is string {
  return typeof value === "string" && FOLDER_ID.test(value);
}

export function newFolderId(): string {
  return uuidOrTimeId("fld-");
}

export function folderName(text: string): string {
  const joined = text.replace(DIRECTION_CONTROLS, "").replace(SPACE_OR_CONTROL_RUN, " ").trim();
  return cutToLength(joined, MAX_FOLDER_NAME).trimEnd();
}

// ---- Document order ------------------------------------------------------------------------------

interface OrderedSource {
  id: string;
  importedAtIso?: string;
}

function byImportThenId(a: OrderedSource, b: OrderedSource): number {
  const at = a.importedAtIso ?? "";
  const bt = b.importedAtIso ?? "";
  if (at !== bt) return at < bt ? -1 : 1;
  if (a.id === b.id) return 0;
  return a.id < b.id ? -1 : 1;
}

export function orderProjectSources<T extends OrderedSource>(
  sources: readonly T[],
  order?: readonly string[] | null,
): T[] {
  const byDefault = [...sources].sort(byImportThenId);
  if (!Array.isArray(order) || order.length === 0) return byDefault;
  const place = new Map<string, number>();
  order.forEach((id, index) => {
    if (!place.has(id)) place.set(id, index);
  });
  const named = byDefault.filter((source) => place.has(source.id));
  named.sort((a, b) => (place.get(a.id) as number) - (place.get(b.id) as number));
  return [...named, ...byDefault.filter((source) => !place.has(source.id))];
}

function uniqueCurrent(order: readonly string[], current: ReadonlySet<string>): string[] {
  const seen = new Set<string>();
  return order.filter((id) => {
    if (!current.has(id) || seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

/** An empty stored order counts as no order, so saving into it leaves the member absent. */
export function documentOrderAfterSourceSave(
  order: readonly string[] | null | undefined,
  sourceIds: Iterable<string>,
  savedId: string,
): string[] | null {
  if (!Array.isArray(order) || order.length === 0) return null;
  const current = new Set(sourceIds);
  const next = uniqueCurrent(order, current);
  if (current.has(savedId) && !next.includes(savedId)) next.push(savedId);
  return next.length > 0 ? next : null;
}

export function documentOrderAfterSourceDelete(
  order: readonly string[] | null | undefined,
  sourceId: string,
): string[] | null {
  if (!Array.isArray(order) || order.length === 0) return null;
  const next = order.filter((id) => id !== sourceId);
  return next.length > 0 ? next : null;
}

export function documentFoldersAfterSourceDelete(
  folders: StoredDocumentFolders | null | undefined,
  sourceId: string,
): StoredDocumentFolders | null {
  if (!folders) return null;
  const ids = new Set(folders.folders.map((folder) => folder.id));
  const folderOf: Record<string, string> = {};
  for (const [source, folder] of Object.entries(folders.folderOf)) {
    if (source !== sourceId && ids.has(folder)) folderOf[source] = folder;
  }
  return { folders: folders.folders.map((folder) => ({ ...folder })), folderOf };
}

/** The repair applied when a record is loaded: what breaks the rules is dropped, never refused. */
export function coerceDocumentFolders(value: unknown, sourceIds: Iterable<string>): StoredDocumentFolders | null {
  if (!isRecord(value) || !Array.isArray(value.folders)) return null;
  const folders: StoredDocumentFolder[] = [];
  const ids = new Set<string>();
  for (const item of value.folders as unknown[]) {
    if (folders.length >= MAX_PROJECT_FOLDERS) break;
    if (!isRecord(item) || !isFolderId(item.id) || ids.has(item.id) || typeof item.name !== "string") continue;
    const name = folderName(item.name);
    if (!name) continue;
    ids.add(item.id);
    folders.push(item.open === false ? { id: item.id, name, open: false } : { id: item.id, name });
  }
  if (folders.length === 0) return null;
  const current = new Set(sourceIds);
  const folderOf: Record<string, string> = {};
  if (isRecord(value.folderOf)) {
    for (const [source, folder] of Object.entries(value.folderOf)) {
      if (current.has(source) && typeof folder === "string" && ids.has(folder)) folderOf[source] = folder;
    }
  }
  return { folders, folderOf };
}

// ---- The working tree ----------------------------------------------------------------------------

export function documentTree(
  sourceIds: Iterable<string>,
  folders: StoredDocumentFolders | null | undefined,
): DocumentTree {
  const treeFolders: DocumentTreeFolder[] = [];
  const byId = new Map<string, DocumentTreeFolder>();
  for (const folder of folders?.folders ?? []) {
    if (byId.has(folder.id)) continue;
    const node: DocumentTreeFolder =
      folder.open === false
        ? { id: folder.id, name: folder.name, open: false, sourceIds: [] }
        : { id: folder.id, name: folder.name, sourceIds: [] };
    byId.set(folder.id, node);
    treeFolders.push(node);
  }
  const loose: string[] = [];
  const placed = new Set<string>();
  const folderOf = folders?.folderOf ?? {};
  for (const id of sourceIds) {
    if (placed.has(id)) continue;
    placed.add(id);
    const mapped = Object.hasOwn(folderOf, id) ? folderOf[id] : undefined;
    const folder = mapped === undefined ? undefined : byId.get(mapped);
    if (folder) folder.sourceIds.push(id);
    else loose.push(id);
  }
  return { folders: treeFolders, loose };
}

export function documentWalk(tree: DocumentTree): string[] {
  return [...tree.folders.flatMap((folder) => folder.sourceIds), ...tree.loose];
}

export function storedDocumentFolders(tree: DocumentTree): StoredDocumentFolders | null {
  if (tree.folders.length === 0) return null;
  const folderOf: Record<string, string> = {};
  const folders = tree.folders.map((folder) => {
    for (const id of folder.sourceIds) folderOf[id] = folder.id;
    return folder.open === false
      ? { id: folder.id, name: folder.name, open: false as const }
      : { id: folder.id, name: folder.name };
  });
  return { folders, folderOf };
}

export function sortByWalk<T extends { id: string }>(items: readonly T[], walk: readonly string[]): T[] {
  const place = new Map<string, number>();
  walk.forEach((id, index) => {
    if (!place.has(id)) place.set(id, index);
  });
  const rank = (item: T) => place.get(item.id) ?? Number.POSITIVE_INFINITY;
  // Array sort is stable, so ties keep their original order.
  return [...items].sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    return ra === rb ? 0 : ra < rb ? -1 : 1;
  });
}

export function nextFolderName(tree: DocumentTree): string {
  const taken = new Set(tree.folders.map((folder) => folder.name));
  let n = 1;
  while (taken.has(folderName(`Folder ${n}`))) n += 1;
  return folderName(`Folder ${n}`);
}

// ---- Edits ---------------------------------------------------------------------------------------

function wholeIndex(value: unknown): number {
  return typeof value === "number" && !Number.isNaN(value) ? Math.trunc(value) : 0;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function copyTree(tree: DocumentTree): DocumentTree {
  return {
    folders: tree.folders.map((folder) => ({ ...folder, sourceIds: [...folder.sourceIds] })),
    loose: [...tree.loose],
  };
}

function listOf(tree: DocumentTree, folderId: string | null): string[] | undefined {
  if (folderId === null) return tree.loose;
  return tree.folders.find((folder) => folder.id === folderId)?.sourceIds;
}

function listHolding(tree: DocumentTree, sourceId: string): { folderId: string | null; list: string[] } | null {
  for (const folder of tree.folders) {
    if (folder.sourceIds.includes(sourceId)) return { folderId: folder.id, list: folder.sourceIds };
  }
  return tree.loose.includes(sourceId) ? { folderId: null, list: tree.loose } : null;
}

function folderIndex(tree: DocumentTree, folderId: string): number {
  const index = tree.folders.findIndex((folder) => folder.id === folderId);
  if (index < 0) throw new StaleDocumentOrderError();
  return index;
}

/** The tree after one edit: the same object when nothing changes, else a new tree. */
export function applyFolderEdit(tree: DocumentTree, edit: FolderEdit): DocumentTree {
  switch (edit.kind) {
    case "move-document": {
      const from = listHolding(tree, edit.sourceId);
      const target = listOf(tree, edit.to.folderId);
      if (!from || !target) throw new StaleDocumentOrderError();
      const sameList = from.list === target;
      const index = clamp(wholeIndex(edit.to.index), 0, sameList ? target.length - 1 : target.length);
      const current = from.list.indexOf(edit.sourceId);
      if (sameList && index === current) return tree;
      const next = copyTree(tree);
      const nextFrom = listOf(next, from.folderId) as string[];
      nextFrom.splice(current, 1);
      (listOf(next, edit.to.folderId) as string[]).splice(index, 0, edit.sourceId);
      return next;
    }
    case "move-folder": {
      const current = folderIndex(tree, edit.folderId);
      const index = clamp(wholeIndex(edit.toIndex), 0, tree.folders.length - 1);
      if (index === current) return tree;
      const next = copyTree(tree);
      const [moved] = next.folders.splice(current, 1);
      next.folders.splice(index, 0, moved as DocumentTreeFolder);
      return next;
    }
    case "create-folder": {
      // The load repair drops a folder whose id breaks the rule, taking its documents' places
      // with it, so such a folder is refused here instead of vanishing at the next open.
      if (!isFolderId(edit.folderId)) throw new Error(INVALID_FOLDER_ID);
      if (tree.folders.some((folder) => folder.id === edit.folderId)) throw new StaleDocumentOrderError();
      if (tree.folders.length >= MAX_PROJECT_FOLDERS) return tree;
      const name = folderName(edit.name) || nextFolderName(tree);
      const next = copyTree(tree);
      next.folders.push({ id: edit.folderId, name, sourceIds: [] });
      return next;
    }
    case "rename-folder": {
      const index = folderIndex(tree, edit.folderId);
      const name = folderName(edit.name);
      if (!name || name === tree.folders[index]?.name) return tree;
      const next = copyTree(tree);
      (next.folders[index] as DocumentTreeFolder).name = name;
      return next;
    }
    case "delete-folder": {
      const index = folderIndex(tree, edit.folderId);
      const next = copyTree(tree);
      const [removed] = next.folders.splice(index, 1);
      next.loose = [...(removed as DocumentTreeFolder).sourceIds, ...next.loose];
      return next;
    }
    case "set-folder-open": {
      const index = folderIndex(tree, edit.folderId);
      const isOpen = tree.folders[index]?.open !== false;
      if (isOpen === edit.open) return tree;
      const next = copyTree(tree);
      const folder = next.folders[index] as DocumentTreeFolder;
      if (edit.open) delete folder.open;
      else folder.open = false;
      return next;
    }
  }
}

function folderOfEach(tree: DocumentTree): Map<string, string | null> {
  const map = new Map<string, string | null>();
  for (const folder of tree.folders) for (const id of folder.sourceIds) map.set(id, folder.id);
  for (const id of tree.loose) map.set(id, null);
  return map;
}

/** Whether an edit changed the order or the grouping; renaming, opening and closing do not. */
export function isFolderChange(before: DocumentTree, after: DocumentTree): boolean {
  if (before === after) return false;
  if (before.folders.length === 0 && after.folders.length === 0) return false;
  const walkBefore = documentWalk(before);
  const walkAfter = documentWalk(after);
  if (walkBefore.length !== walkAfter.length) return true;
  if (walkBefore.some((id, index) => walkAfter[index] !== id)) return true;
  const was = folderOfEach(before);
  for (const [id, folder] of folderOfEach(after)) {
    const previous = was.get(id);
    if (folder !== null && previous !== folder) return true;
    if (folder === null && previous !== null && previous !== undefined) return true;
  }
  return false;
}

// ---- Rows of the document list -------------------------------------------------------------------

export function documentLaneForView(
  view: string,
  tree: DocumentTree,
  selectedId?: string | null,
): DocumentLaneRow[] {
  if (!DOCUMENT_FOLDER_VIEWS.includes(view as DocumentFolderView)) {
    throw new Error("Unknown document folder view.");
  }
  const rows: DocumentLaneRow[] = [];
  for (const folder of tree.folders) {
    const open = folder.open !== false;
    rows.push({ kind: "folder", folderId: folder.id, name: folder.name, count: folder.sourceIds.length, open });
    const shown = open ? folder.sourceIds : folder.sourceIds.filter((id) => id === selectedId);
    for (const sourceId of shown) rows.push({ kind: "document", sourceId, folderId: folder.id });
  }
  if (tree.folders.length > 0) rows.push({ kind: "loose", count: tree.loose.length });
  for (const sourceId of tree.loose) rows.push({ kind: "document", sourceId, folderId: null });
  return rows;
}

/** Where a drop between rows lands: the list (null for loose documents) and the index in it. */
export function placeAtLaneSlot(
  rows: readonly DocumentLaneRow[],
  slot: number,
): { folderId: string | null; index: number } {
  const at = clamp(wholeIndex(slot), 0, rows.length);
  const headOf = (row: DocumentLaneRow) => (row.kind === "folder" ? row.folderId : null);
  for (let i = at - 1; i >= 0; i -= 1) {
    const row = rows[i] as DocumentLaneRow;
    if (row.kind === "document") continue;
    const index = rows.slice(i + 1, at).filter((r) => r.kind === "document").length;
    return { folderId: headOf(row), index };
  }
  const firstHead = rows.find((row) => row.kind !== "document");
  if (firstHead) return { folderId: headOf(firstHead), index: 0 };
  return { folderId: null, index: rows.slice(0, at).filter((r) => r.kind === "document").length };
}

/** The edit that moves a document one step up (negative `step`) or down, across list borders. */
export function stepDocument(
  tree: DocumentTree,
  sourceId: string,
  step: number,
): Extract<FolderEdit, { kind: "move-document" }> | null {
  const lists: { folderId: string | null; ids: string[] }[] = [
    ...tree.folders.map((folder) => ({ folderId: folder.id, ids: folder.sourceIds })),
    { folderId: null, ids: tree.loose },
  ];
  const listIndex = lists.findIndex((list) => list.ids.includes(sourceId));
  const list = lists[listIndex];
  if (!list) return null;
  const index = list.ids.indexOf(sourceId);
  const move = (folderId: string | null, to: number) => ({
    kind: "move-document" as const,
    sourceId,
    to: { folderId, index: to },
  });
  if (step < 0) {
    if (index > 0) return move(list.folderId, index - 1);
    const previous = lists[listIndex - 1];
    return previous ? move(previous.folderId, previous.ids.length) : null;
  }
  if (index < list.ids.length - 1) return move(list.folderId, index + 1);
  const following = lists[listIndex + 1];
  return following ? move(following.folderId, 0) : null;
}

export function stepFolder(
  tree: DocumentTree,
  folderId: string,
  step: number,
): Extract<FolderEdit, { kind: "move-folder" }> | null {
  const index = tree.folders.findIndex((folder) => folder.id === folderId);
  const toIndex = index + step;
  if (index < 0 || toIndex < 0 || toIndex >= tree.folders.length) return null;
  return { kind: "move-folder", folderId, toIndex };
}
