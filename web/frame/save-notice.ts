/**
 * The save notice: what became of the last save of a download (saved, refused, failed), one at a
 * time in page memory; a new notice replaces the one showing.
 */

import { errorText } from "@/engine";

import { refusedFolder, shellBridge } from "./shell-bridge";

export type SaveNotice =
  | { kind: "saved"; name: string; path: string; caseId?: string; several?: boolean }
  | { kind: "refused"; name: string; folder: string; bytes: Uint8Array; startIn: string | null }
  | { kind: "failed"; name: string; message: string };

let notice: SaveNotice | null = null;
const listeners = new Set<() => void>();

function setNotice(next: SaveNotice | null): void {
  notice = next;
  for (const listener of listeners) listener();
}

export function currentSaveNotice(): SaveNotice | null {
  return notice;
}

export function subscribeSaveNotice(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function closeSaveNotice(): void {
  setNotice(null);
}

/** Files a screen wrote into the case folder itself: "are saved in" that folder. */
export function noticeFilesSavedInCase({ name, path, caseId }: { name: string; path: string; caseId?: string }): void {
  setNotice({ kind: "saved", name, path, caseId, several: true });
}

function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

type SaveDownload = (name: string, bytes: Uint8Array, folder?: string | null) => Promise<string | null>;

/** Saves through the shell's Save panel and sets the notice; startIn is the export kind. */
export async function saveThroughMac(
  bytes: Uint8Array,
  name: string,
  startIn: string | null,
  save: SaveDownload = (n, b, f) => shellBridge().saveDownload(n, b, f),
): Promise<void> {
  try {
    const path = await save(name, bytes, startIn);
    if (!path) {
      setNotice(null);
      return;
    }
    setNotice({ kind: "saved", name: lastSegment(path) || name, path });
  } catch (error) {
    const folder = refusedFolder(error);
    if (folder !== null) {
      setNotice({ kind: "refused", name, folder, bytes, startIn });
      return;
    }
    setNotice({ kind: "failed", name, message: errorText(error, "Tessivane could not save that file.") });
  }
}
