/**
 * Handles for bytes kept in the case folder, and the bounded cache of bytes read through them.
 *
 * A saved project holds no file bytes in memory: each byte field holds a handle naming the file
 * (or the linked original) with the SHA-256 and size the case saved. Bytes are read on demand
 * through the reader the caller hands in (the case store's, which asks the shell), and the most
 * recently read stay in one cache of at most 48 MiB for the whole page, so that paging through a
 * document does not ask the shell again.
 */

import { isPlainRecord } from "@/engine";
import {
  caseFileHandle,
  copyHeldBytes,
  handleSizeToCheck,
  heldByteLength,
  isCaseFileHandle,
  presentHeldBytes,
  type CaseFileHandle,
  type HeldBytes,
} from "@/projects";

export { caseFileHandle, copyHeldBytes, heldByteLength, isCaseFileHandle, presentHeldBytes };
export type { CaseFileHandle, HeldBytes };

export type CaseFileReader = (handle: CaseFileHandle) => Promise<Uint8Array>;
export type CaseFileWriter = (caseId: string, path: string, bytes: Uint8Array) => Promise<unknown>;

export const CASE_FILE_CACHE_LIMIT_BYTES = 50_331_648;

const NO_READER_MESSAGE = "That file could not be read.";
const THUMBNAILS_FOLDER = "Case data (managed by Tessivane)/Thumbnails";

// ---- The cache ----------------------------------------------------------------------------------

interface CacheEntry {
  caseId: string;
  /** The cache's own copy: never handed out, so no reader can transfer or change it. */
  bytes: Uint8Array;
  size: number;
}

// A Map keeps insertion order, so its first key is always the least recently used.
const cache = new Map<string, CacheEntry>();
let cachedTotal = 0;
const pendingReads = new Map<string, Promise<Uint8Array>>();

function cacheKey(handle: CaseFileHandle): string {
  return `${handle.caseId}\u0000${handle.path}\u0000${handle.sha256}`;
}

function dropEntry(key: string): void {
  const entry = cache.get(key);
  if (!entry) return;
  cache.delete(key);
  cachedTotal -= entry.size;
}

function cachedEntry(key: string): CacheEntry | null {
  const entry = cache.get(key);
  if (!entry) return null;
  cache.delete(key);
  cache.set(key, entry);
  return entry;
}

/** Keeps `owned` in the cache; the caller hands it over and must not keep or share it. */
function keepInCache(handle: CaseFileHandle, owned: Uint8Array): void {
  const size = owned.byteLength;
  if (size === 0 || size > CASE_FILE_CACHE_LIMIT_BYTES) return;
  const key = cacheKey(handle);
  if (cachedEntry(key)) return;
  for (const oldest of cache.keys()) {
    if (cachedTotal + size <= CASE_FILE_CACHE_LIMIT_BYTES) break;
    dropEntry(oldest);
  }
  cache.set(key, { caseId: handle.caseId, bytes: owned, size });
  cachedTotal += size;
}

/** Caches a copy of `bytes`: the caller's array stays the caller's to change or transfer. */
export function rememberCaseBytes(handle: CaseFileHandle, bytes: Uint8Array): void {
  const size = bytes.byteLength;
  if (size === 0 || size > CASE_FILE_CACHE_LIMIT_BYTES) return;
  if (cachedEntry(cacheKey(handle))) return;
  keepInCache(handle, bytes.slice());
}

export function forgetCaseFiles(caseId: string): void {
  for (const [key, entry] of [...cache]) {
    if (entry.caseId === caseId) dropEntry(key);
  }
  for (const key of [...pendingReads.keys()]) {
    if (key.startsWith(`${caseId}\u0000`)) pendingReads.delete(key);
  }
}

export function resetCaseFileCache(): void {
  cache.clear();
  cachedTotal = 0;
  pendingReads.clear();
}

// ---- Reading held bytes -------------------------------------------------------------------------

async function readThroughReader(handle: CaseFileHandle, reader: CaseFileReader | null): Promise<Uint8Array> {
  if (!reader) throw new Error(NO_READER_MESSAGE);
  const bytes = await reader(handle);
  const size = handleSizeToCheck(handle);
  if (size !== 0 && bytes.byteLength !== size) {
    throw new Error(`${handle.path} is not the file this case saved.`);
  }
  return bytes;
}

/**
 * The bytes of a held field. For a handle every caller gets its own copy, from the cache or from
 * one shared read, so a reader that transfers or edits what it got harms no other holder. Without
 * a reader (no case store, as in an ordinary browser) a handle cannot be read.
 */
export async function readHeldBytes(value: HeldBytes | ArrayBuffer, reader: CaseFileReader | null): Promise<Uint8Array> {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (!isCaseFileHandle(value)) return value;
  const key = cacheKey(value);
  const hit = cachedEntry(key);
  if (hit) return hit.bytes.slice();
  // Two views asking for one file at once share a single read.
  let read = pendingReads.get(key);
  if (!read) {
    const started = readThroughReader(value, reader);
    read = started;
    pendingReads.set(key, started);
    started.then(
      (bytes) => {
        // A case forgotten while the read ran must not have its bytes cached again.
        if (pendingReads.get(key) !== started) return;
        pendingReads.delete(key);
        keepInCache(value, bytes);
      },
      () => {
        if (pendingReads.get(key) === started) pendingReads.delete(key);
      },
    );
  }
  return (await read).slice();
}

async function resolveTree(value: unknown, reader: CaseFileReader | null): Promise<unknown> {
  if (isCaseFileHandle(value)) return readHeldBytes(value, reader);
  if (Array.isArray(value)) {
    let copy: unknown[] | null = null;
    for (let i = 0; i < value.length; i += 1) {
      const item: unknown = value[i];
      const resolved = await resolveTree(item, reader);
      if (resolved !== item && !copy) copy = value.slice(0, i);
      if (copy) copy.push(resolved);
    }
    return copy ?? value;
  }
  if (!isPlainRecord(value)) return value;
  let copy: Record<string, unknown> | null = null;
  const entries = Object.entries(value);
  for (let i = 0; i < entries.length; i += 1) {
    const [name, item] = entries[i] as [string, unknown];
    const resolved = await resolveTree(item, reader);
    if (resolved !== item && !copy) copy = Object.fromEntries(entries.slice(0, i));
    if (copy) copy[name] = resolved;
  }
  return copy ?? value;
}

/**
 * A copy of a tree of plain objects and arrays with every handle replaced by its bytes; subtrees
 * without handles come back as the same objects. Used before handing data to a worker.
 */
export async function resolveCaseFiles<T>(value: T, reader: CaseFileReader | null): Promise<T> {
  return (await resolveTree(value, reader)) as T;
}

// ---- Stored page pictures -----------------------------------------------------------------------

export function thumbnailPath(sha256: string, page: number): string {
  return `${THUMBNAILS_FOLDER}/${sha256}-p${page}.jpg`;
}

/** The stored picture of a page, or null when there is none to read. */
export async function readThumbnail(handle: CaseFileHandle, page: number, reader: CaseFileReader | null): Promise<Uint8Array | null> {
  if (!handle.sha256 || !reader) return null;
  try {
    return await reader(caseFileHandle({ caseId: handle.caseId, path: thumbnailPath(handle.sha256, page) }));
  } catch {
    return null;
  }
}

export async function storeThumbnail(
  handle: CaseFileHandle,
  page: number,
  bytes: Uint8Array,
  writer: CaseFileWriter | null,
): Promise<void> {
  if (!writer || !handle.sha256 || bytes.byteLength === 0) return;
  await writer(handle.caseId, thumbnailPath(handle.sha256, page), bytes);
}
