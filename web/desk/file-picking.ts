/**
 * Files chosen or dropped on the desk: the shell's Open window, the files a browser drop carries,
 * and what a drop on the page amounts to. In the shell the web view's own drop event carries no
 * files (the shell reads the dropped paths and relays them itself), so that event is left to the
 * relay: answering it with "did not include a file" would contradict the import that follows.
 */

import { looksLikeEmailText, MAX_BATCH_FILES } from "@/engine";
import { inferredFileType, linkedIntake, pickedPathOf, readPaths, setLinkedIntake, type PathReader, type ReadPathsResult } from "@/frame";

import { EMPTY_DROP_MESSAGE, MAIL_DROP_MESSAGE } from "./helpers";
import type { IncomingFile, UnreadFile } from "./intake-actions";

export const PICK_FILES_TITLE = "Add documents to this case";


/** The frame's path table and type guess under the names the desk uses. */
export const filePathOf = pickedPathOf;
export const inferredMimeType = inferredFileType;
export const linkedIntakeEnabled = linkedIntake;
export { setLinkedIntake };

export const DROPPED_MESSAGE_NAME = "dropped-message.eml";

export interface PickShell {
  pickFiles(title: string): Promise<unknown[]>;
  readPicked: PathReader;
}

/**
 * The Open window's first 25 files read into browser files; files that could not be read are left
 * out, and the rest are named in skipped, never read.
 */
export async function pickDesktopFiles(shell: PickShell): Promise<ReadPathsResult> {
  const reply = await shell.pickFiles(PICK_FILES_TITLE);
  const paths = (Array.isArray(reply) ? reply : [])
    .map((item) => (item && typeof item === "object" ? (item as { path?: unknown }).path : undefined))
    .filter((path): path is string => typeof path === "string" && path.length > 0);
  return readPaths(paths, (path) => shell.readPicked(path), MAX_BATCH_FILES);
}

/**
 * What an import is handed of paths read up to the limit. When some were skipped, the unreadable
 * ones keep their places in the batch by name, and the skipped ones follow by name, so the overflow
 * sentence names exactly the skipped ones.
 */
export function incomingOfRead(read: { files: readonly File[]; unreadable?: readonly string[]; skipped?: readonly string[] }): IncomingFile[] {
  const skipped = read.skipped ?? [];
  if (skipped.length === 0) return [...read.files];
  const unread = (name: string): UnreadFile => ({ name, unread: true });
  return [...read.files, ...(read.unreadable ?? []).map(unread), ...skipped.map(unread)];
}

/** The part of a DataTransfer the drop helpers read; every member may be missing or throw. */
export interface DropData {
  files?: ArrayLike<File> | null;
  items?: ArrayLike<{ kind: string; type: string; getAsFile(): File | null; getAsString?(callback: (text: string) => void): void }> | null;
  types?: ArrayLike<string> | readonly string[] | null;
  getData?(type: string): string;
  dropEffect?: string;
}

function attempt<T>(read: () => T, fallback: T): T {
  try {
    return read() ?? fallback;
  } catch {
    return fallback;
  }
}

function typesOf(data: DropData): string[] {
  return attempt(() => Array.from(data.types ?? []).map(String), [] as string[]);
}

export function isFileDrag(data: DropData | null | undefined): boolean {
  if (!data) return false;
  return typesOf(data).some((type) => {
    const lower = type.toLowerCase();
    return type === "Files" || lower.includes("rfc822") || lower.includes("/eml") || lower.includes("apple.mail");
  });
}

export function setCopyDropEffect(data: DropData | null | undefined): void {
  try {
    if (data) data.dropEffect = "copy";
  } catch {
    // Some browsers refuse to set it outside dragover; the drop still works.
  }
}

function messageFile(text: string): File {
  return new File([text], DROPPED_MESSAGE_NAME, { type: "message/rfc822" });
}

function stringOf(item: { getAsString?(callback: (text: string) => void): void }): Promise<string> {
  return new Promise((resolve) => {
    try {
      if (!item.getAsString) return resolve("");
      item.getAsString((text) => resolve(typeof text === "string" ? text : ""));
    } catch {
      resolve("");
    }
  });
}

const MAIL_TYPES = ["message/rfc822", "application/eml", "text/rfc822-headers", "text/plain"];

/** The files of a drop; reading never fails, unreadable data counts as empty. */
export async function filesFromDataTransfer(data: DropData | null | undefined): Promise<File[]> {
  if (!data) return [];
  const dropped = attempt(() => Array.from(data.files ?? []).filter((file) => file.size > 0), [] as File[]);
  if (dropped.length > 0) return dropped;
  const items = attempt(() => Array.from(data.items ?? []), [] as NonNullable<DropData["items"]>[number][]);
  const fromItems = items
    .filter((item) => item.kind === "file")
    .map((item) => attempt(() => item.getAsFile(), null))
    .filter((file): file is File => file !== null && file.size > 0);
  if (fromItems.length > 0) return fromItems;
  for (const type of MAIL_TYPES) {
    const text = attempt(() => data.getData?.(type) ?? "", "");
    if (text && looksLikeEmailText(text)) return [messageFile(text)];
  }
  for (const item of items) {
    const type = String(item.type ?? "").toLowerCase();
    if (item.kind !== "string" || !(type.includes("rfc822") || type.includes("/eml"))) continue;
    const text = await stringOf(item);
    if (text && looksLikeEmailText(text)) return [messageFile(text)];
  }
  return [];
}

export type PageDrop = { kind: "files"; files: File[] } | { kind: "empty"; message: string } | { kind: "relayed" };

/**
 * What a drop on the page (or the drop zone) amounts to. In the shell the files arrive through the
 * shell's relay, never through the web view's event; a browser drop brings its own files.
 */
export async function pageDrop(data: DropData | null | undefined, inShell: boolean): Promise<PageDrop> {
  if (inShell) return { kind: "relayed" };
  const fileDrag = isFileDrag(data);
  const files = await filesFromDataTransfer(data);
  if (files.length > 0) return { kind: "files", files };
  return { kind: "empty", message: fileDrag ? MAIL_DROP_MESSAGE : EMPTY_DROP_MESSAGE };
}
