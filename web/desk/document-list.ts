/**
 * The document list's pure parts: row keys, where a drag lands, the edits of a drop and of the
 * keyboard, and making a new folder. The views and the pointer handling are in document-list-view.
 */

import {
  MAX_PROJECT_FOLDERS,
  newFolderId,
  nextFolderName,
  placeAtLaneSlot,
  stepDocument,
  stepFolder,
  type DocumentLaneRow,
  type DocumentTree,
  type FolderEdit,
} from "@/projects";

/** Pointer travel before a press becomes a drag. */
export const DRAG_START_PIXELS = 4;
export const DOCUMENT_ROW_ESTIMATE = 88;

export function laneKey(row: DocumentLaneRow): string {
  if (row.kind === "document") return `document:${row.sourceId}`;
  if (row.kind === "folder") return `folder:${row.folderId}`;
  return "loose";
}

/** The index among the other rows: the first whose middle lies after the pointer, else after the last. */
export function dropIndex(middles: readonly number[], pointer: number): number {
  const at = middles.findIndex((middle) => middle > pointer);
  return at < 0 ? middles.length : at;
}

/**
 * The edit of dropping the row `key` at `index` among the lane's other rows. The index is already
 * counted without the dragged row, so it is the slot in the lane without it as it stands.
 */
export function dropEdit(lane: readonly DocumentLaneRow[], key: string, index: number): FolderEdit | null {
  const dragged = lane.find((row) => laneKey(row) === key);
  if (!dragged || dragged.kind === "loose") return null;
  const others = lane.filter((row) => laneKey(row) !== key);
  if (dragged.kind === "folder") {
    const toIndex = others.slice(0, index).filter((row) => row.kind === "folder").length;
    return { kind: "move-folder", folderId: dragged.folderId, toIndex };
  }
  return { kind: "move-document", sourceId: dragged.sourceId, to: placeAtLaneSlot(others, index) };
}

/** Alt or Command with an arrow key moves a document or a folder one step. */
export function keyboardEdit(
  tree: DocumentTree,
  row: DocumentLaneRow,
  event: { key: string; altKey: boolean; metaKey: boolean },
): FolderEdit | null {
  if (!event.altKey && !event.metaKey) return null;
  const step = event.key === "ArrowUp" || event.key === "ArrowLeft" ? -1 : event.key === "ArrowDown" || event.key === "ArrowRight" ? 1 : 0;
  if (step === 0) return null;
  if (row.kind === "document") return stepDocument(tree, row.sourceId, step);
  if (row.kind === "folder") return stepFolder(tree, row.folderId, step);
  return null;
}

export function canCreateFolder(tree: DocumentTree, disabled: boolean): boolean {
  return !disabled && tree.folders.length < MAX_PROJECT_FOLDERS;
}

export function createFolderEdit(tree: DocumentTree, disabled: boolean): Extract<FolderEdit, { kind: "create-folder" }> | null {
  if (!canCreateFolder(tree, disabled)) return null;
  return { kind: "create-folder", folderId: newFolderId(), name: nextFolderName(tree) };
}

export function fileCountText(count: number): string {
  return `${count} ${count === 1 ? "file" : "files"}`;
}
