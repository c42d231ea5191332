/**
 * Files that reach the page from the shell: paths the user dropped on the window or picked in an
 * Open panel, read into browser files. The shell admits a dropped path for reading before it
 * tells the page of the drop, and refuses to read a file over the size limit, so a huge drop never
 * reaches the page's memory; such a file is named among the unreadable ones. A drop of more files
 * than one import takes is read only up to that many: the rest are passed on by name.
 */

import { MAX_BATCH_FILES, MAX_FILE_BYTES } from "@/engine";

import { listenShellDragDrop, shellBridge, type ShellDragDropEvent } from "./shell-bridge";

export type PathReader = (path: string) => Promise<Uint8Array>;

export interface ReadPathsResult {
  files: File[];
  unreadable: string[];
  /** The names of the paths past the limit, never read. */
  skipped: string[];
}

export type DesktopDropMessage =
  | { type: "over" }
  | { type: "leave" }
  | { type: "drop"; files: File[]; unreadable: string[]; skipped: string[] };

const TYPES: Record<string, string> = {
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  heic: "image/heic",
  heif: "image/heif",
  md: "text/markdown",
  txt: "text/plain",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  eml: "message/rfc822",
};

export function inferredFileType(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : (TYPES[name.slice(dot + 1).toLowerCase()] ?? "");
}

const pathOfFile = new WeakMap<File, string>();

/** The path a file read by `readPaths` came from, or null. */
export function pickedPathOf(file: File): string | null {
  return pathOfFile.get(file) ?? null;
}

const defaultReader: PathReader = (path) => shellBridge().readPicked(path);

const nameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/**
 * Reads the first `limit` paths in order; a path that cannot be read, or is over the size limit,
 * is named in unreadable, and the paths past the limit are named in skipped.
 */
export async function readPaths(paths: readonly string[], reader: PathReader = defaultReader, limit = Infinity): Promise<ReadPathsResult> {
  const files: File[] = [];
  const unreadable: string[] = [];
  const skipped = paths.slice(limit).map((path) => nameOf(path) || path);
  for (const path of paths.slice(0, limit)) {
    const name = nameOf(path);
    try {
      const bytes = await reader(path);
      // The shell refuses larger files before reading them; this catches a reader that does not.
      if (bytes.byteLength > MAX_FILE_BYTES) throw new Error("too large");
      const file = new File([bytes as BlobPart], name, { type: inferredFileType(name) });
      pathOfFile.set(file, path);
      files.push(file);
    } catch {
      unreadable.push(name || path);
    }
  }
  return { files, unreadable, skipped };
}

const listeners = new Set<(message: DesktopDropMessage) => void>();

export function onDesktopDrop(listener: (message: DesktopDropMessage) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function tell(message: DesktopDropMessage): void {
  for (const listener of [...listeners]) listener(message);
}

export async function relayShellDragDrop(event: ShellDragDropEvent, reader: PathReader = defaultReader): Promise<void> {
  const paths = Array.isArray(event.paths) ? event.paths.filter((p): p is string => typeof p === "string") : [];
  switch (event.type) {
    case "enter":
      if (paths.length > 0) tell({ type: "over" });
      return;
    case "leave":
      tell({ type: "leave" });
      return;
    case "drop": {
      tell({ type: "leave" });
      if (paths.length === 0) return;
      const { files, unreadable, skipped } = await readPaths(paths, reader, MAX_BATCH_FILES);
      tell({ type: "drop", files, unreadable, skipped });
      return;
    }
    default:
      return;
  }
}

/** Hands the web view's drag-and-drop events to the relay; returns the function that ends it. */
export function listenForDesktopDrops(): () => void {
  return listenShellDragDrop((event) => void relayShellDragDrop(event).catch(() => undefined));
}
