/**
 * Handles for bytes kept in the case folder, and the bounded cache of bytes read through them.
 *
 * A saved project holds no file bytes in memory: each byte field holds a handle naming the file
 * (or the linked original) with the SHA-256 and size the case saved. Bytes are read on demand
 * through the reader the page's case store registers, and the most recently read stay in a cache
 * of at most 48 MiB so that paging through a document does not ask the shell again.
 */

export interface CaseFileHandle {
  kind: "case-file";
  caseId: string;
  /** Below the case folder, or the absolute path of a linked original. */
  path: string;
  /** Lower-case hex, or empty for no check. */
  sha256: string;
  /** Bytes, or 0 for no check. */
  size: number;
  linked: boolean;
}

/** A byte field of the project model: the bytes themselves, or the handle of a saved file. */
export type HeldBytes = Uint8Array | CaseFileHandle;

export type CaseFileReader = (handle: CaseFileHandle) => Promise<Uint8Array>;
export type CaseFileWriter = (caseId: string, path: string, bytes: Uint8Array) => Promise<unknown>;

export const CASE_FILE_CACHE_LIMIT_BYTES = 50_331_648;

const NO_READER_MESSAGE = "That file could not be read.";
const THUMBNAILS_FOLDER = "Case data (managed by Tessivane)/Thumbnails";

let reader: CaseFileReader | null = null;
let writer: CaseFileWriter | null = null;

export function setCaseFileReader(fn: CaseFileReader | null): void {
  reader = fn;
}

export function setCaseFileWriter(fn: CaseFileWriter | null): void {
  writer = fn;
}

export function caseFileHandle(fields: {
  caseId: string;
  path: string;
  sha256?: string;
  size?: number;
  linked?: boolean;
}): CaseFileHandle {
  return {
    kind: "case-file",
    caseId: fields.caseId,
    path: fields.path,
    sha256: fields.sha256 ?? "",
    size: fields.size ?? 0,
    linked: fields.linked ?? false,
  };
}

export function isCaseFileHandle(value: unknown): value is CaseFileHandle {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return v.kind === "case-file" && typeof v.path === "string" && typeof v.caseId === "string";
}

// ---- The cache ----------------------------------------------------------------------------------

interface CacheEntry {
  caseId: string;
  bytes: Uint8Array;
  /** The length when cached: a buffer handed to a worker by transfer is detached and reads empty. */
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

function cachedBytes(key: string): Uint8Array | null {
  const entry = cache.get(key);
  if (!entry) return null;
  if (entry.bytes.byteLength !== entry.size) {
    dropEntry(key);
    return null;
  }
  cache.delete(key);
  cache.set(key, entry);
  return entry.bytes;
}

export function rememberCaseBytes(handle: CaseFileHandle, bytes: Uint8Array): void {
  const size = bytes.byteLength;
  if (size === 0 || size > CASE_FILE_CACHE_LIMIT_BYTES) return;
  const key = cacheKey(handle);
  if (cachedBytes(key)) return;
  for (const oldest of cache.keys()) {
    if (cachedTotal + size <= CASE_FILE_CACHE_LIMIT_BYTES) break;
    dropEntry(oldest);
  }
  cache.set(key, { caseId: handle.caseId, bytes, size });
  cachedTotal += size;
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

async function readThroughReader(handle: CaseFileHandle): Promise<Uint8Array> {
  if (!reader) throw new Error(NO_READER_MESSAGE);
  const bytes = await reader(handle);
  if (handle.size !== 0 && bytes.byteLength !== handle.size) {
    throw new Error(`${handle.path} is not the file this case saved.`);
  }
  return bytes;
}

export async function readHeldBytes(value: HeldBytes | ArrayBuffer): Promise<Uint8Array> {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (!isCaseFileHandle(value)) return value;
  const key = cacheKey(value);
  const hit = cachedBytes(key);
  if (hit) return hit;
  // Two views asking for one file at once share a single read.
  const pending = pendingReads.get(key);
  if (pending) return pending;
  const read = readThroughReader(value);
  pendingReads.set(key, read);
  try {
    const bytes = await read;
    // A case forgotten while the read ran must not have its bytes cached again.
    if (pendingReads.get(key) === read) rememberCaseBytes(value, bytes);
    return bytes;
  } finally {
    if (pendingReads.get(key) === read) pendingReads.delete(key);
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

async function resolveTree(value: unknown): Promise<unknown> {
  if (isCaseFileHandle(value)) return readHeldBytes(value);
  if (Array.isArray(value)) {
    let copy: unknown[] | null = null;
    for (let i = 0; i < value.length; i += 1) {
      const item: unknown = value[i];
      const resolved = await resolveTree(item);
      if (resolved !== item && !copy) copy = value.slice(0, i);
      if (copy) copy.push(resolved);
    }
    return copy ?? value;
  }
  if (!isPlainObject(value)) return value;
  let copy: Record<string, unknown> | null = null;
  const entries = Object.entries(value);
  for (let i = 0; i < entries.length; i += 1) {
    const [name, item] = entries[i] as [string, unknown];
    const resolved = await resolveTree(item);
    if (resolved !== item && !copy) copy = Object.fromEntries(entries.slice(0, i));
    if (copy) copy[name] = resolved;
  }
  return copy ?? value;
}

/**
 * A copy of a tree of plain objects and arrays with every handle replaced by its bytes; subtrees
 * without handles come back as the same objects. Used before handing data to a worker.
 */
export async function resolveCaseFiles<T>(value: T): Promise<T> {
  return (await resolveTree(value)) as T;
}

export function copyHeldBytes(value: HeldBytes | ArrayBuffer): HeldBytes {
  if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
  if (isCaseFileHandle(value)) return { ...value };
  return value.slice();
}

export function presentHeldBytes(value: HeldBytes | ArrayBuffer): HeldBytes {
  return value instanceof ArrayBuffer ? new Uint8Array(value) : value;
}

export function heldByteLength(value: HeldBytes | ArrayBuffer): number {
  return isCaseFileHandle(value) ? value.size : value.byteLength;
}

// ---- Stored page pictures -----------------------------------------------------------------------

export function thumbnailPath(sha256: string, page: number): string {
  return `${THUMBNAILS_FOLDER}/${sha256}-p${page}.jpg`;
}

/** The stored picture of a page, or null when there is none to read. */
export async function readThumbnail(handle: CaseFileHandle, page: number): Promise<Uint8Array | null> {
  if (!handle.sha256 || !reader) return null;
  try {
    return await reader(caseFileHandle({ caseId: handle.caseId, path: thumbnailPath(handle.sha256, page) }));
  } catch {
    return null;
  }
}

export async function storeThumbnail(handle: CaseFileHandle, page: number, bytes: Uint8Array): Promise<void> {
  if (!writer || !handle.sha256 || bytes.byteLength === 0) return;
  await writer(handle.caseId, thumbnailPath(handle.sha256, page), bytes);
}
