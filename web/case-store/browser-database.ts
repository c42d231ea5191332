/**
 * The browser's own project database, as the pages kept it when they ran in an ordinary browser:
 * "calvenmark-oskavel", version 5, with the stores `stamps` (records of the oldest layout),
 * `meta` and `projects`. The browser store opens it for use, upgrading older layouts; the desktop
 * application only reads it, never creating or upgrading it, one project at a time.
 */

import { nextSequenceFromIds } from "@/engine";
import {
  DEFAULT_PROJECT_ID,
  DEFAULT_PROJECT_NAME,
  emptyStoredProject,
  normalizeProject,
  type ProjectRecord,
} from "@/projects";

export const BROWSER_DATABASE = "calvenmark-oskavel";
export const BROWSER_DATABASE_VERSION = 5;
export const ACTIVE_PROJECT_KEY = "active-project-id";
const NEXT_SEQUENCE_KEY = "next-sequence";

export const STORAGE_UNAVAILABLE = "Local visit storage is unavailable in this browser.";
export const STORAGE_OPEN_FAILED = "Local visit storage could not open.";
export const STORAGE_BLOCKED = "Local visit storage is blocked by another tab.";
export const BROWSER_PROJECTS_UNREADABLE = "The browser projects could not be read.";

export type Idb = Pick<IDBFactory, "open" | "deleteDatabase"> & Partial<Pick<IDBFactory, "databases">>;

export function requestDone<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error);
    transaction.onerror = () => reject(transaction.error);
  });
}

/** The project the oldest layout's records become: "This visit", numbered on after them. */
export function projectFromOldStamps(stamps: readonly unknown[], storedNext: unknown): ProjectRecord {
  const project = emptyStoredProject(DEFAULT_PROJECT_ID, DEFAULT_PROJECT_NAME);
  const records = stamps.filter((stamp): stamp is { id: string } => typeof stamp === "object" && stamp !== null);
  project.stamps = records as unknown as ProjectRecord["stamps"];
  const stored = typeof storedNext === "number" && Number.isSafeInteger(storedNext) && storedNext > 0 ? storedNext : 1;
  project.sequence = Math.max(stored, nextSequenceFromIds(records.map((stamp) => stamp.id)));
  return normalizeProject(project);
}

function metaValue(entry: unknown): unknown {
  return typeof entry === "object" && entry !== null ? (entry as { value?: unknown }).value : undefined;
}

// ---- Reading for the move ---------------------------------------------------------------------

/** The browser's projects, listed by id and read one at a time; `close` lets the database go. */
export interface BrowserProjectListing {
  ids: string[];
  activeProjectId: string | null;
  read(id: string): Promise<ProjectRecord | null>;
  close(): void;
}

export type BrowserProjectReader = () => Promise<BrowserProjectListing>;

const NONE: BrowserProjectListing = { ids: [], activeProjectId: null, read: async () => null, close: () => undefined };

/**
 * Opens the database as it is, without a version; null when opening would create it. The creation
 * is aborted, and the empty database some web views keep listed after that is deleted again.
 */
function openExisting(idb: Idb): Promise<IDBDatabase | null> {
  return new Promise((resolve, reject) => {
    let creating = false;
    const request = idb.open(BROWSER_DATABASE);
    request.onupgradeneeded = () => {
      creating = true;
      request.transaction?.abort();
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = (event) => {
      if (!creating) {
        reject(request.error);
        return;
      }
      event.preventDefault();
      const removal = idb.deleteDatabase(BROWSER_DATABASE);
      removal.onsuccess = removal.onerror = () => resolve(null);
    };
    request.onblocked = () => reject(new Error(STORAGE_BLOCKED));
  });
}

async function readOne<T>(db: IDBDatabase, store: string, key: IDBValidKey): Promise<T | undefined> {
  const transaction = db.transaction(store, "readonly");
  return (await requestDone(transaction.objectStore(store).get(key))) as T | undefined;
}

/**
 * The browser's projects for the move. Without IndexedDB, or when the browser lists its databases
 * and this one is not among them, there are none; a database of the oldest layout gives the one
 * project its records make.
 */
export async function readBrowserProjects(idb: Idb | undefined = globalThis.indexedDB): Promise<BrowserProjectListing> {
  if (!idb) return NONE;
  try {
    if (typeof idb.databases === "function") {
      const listed = await idb.databases();
      if (!listed.some((entry) => entry.name === BROWSER_DATABASE)) return NONE;
    }
    const db = await openExisting(idb);
    if (!db) return NONE;
    const stores = db.objectStoreNames;
    const activeOf = async () => {
      if (!stores.contains("meta")) return null;
      const value = metaValue(await readOne(db, "meta", ACTIVE_PROJECT_KEY));
      return typeof value === "string" ? value : null;
    };
    if (!stores.contains("projects")) {
      if (!stores.contains("stamps")) {
        db.close();
        return NONE;
      }
      const count = await requestDone(db.transaction("stamps", "readonly").objectStore("stamps").count());
      if (count === 0) {
        db.close();
        return NONE;
      }
      return {
        ids: [DEFAULT_PROJECT_ID],
        activeProjectId: DEFAULT_PROJECT_ID,
        read: async (id) => {
          if (id !== DEFAULT_PROJECT_ID) return null;
          const stamps = await requestDone(db.transaction("stamps", "readonly").objectStore("stamps").getAll());
          const next = stores.contains("meta") ? metaValue(await readOne(db, "meta", NEXT_SEQUENCE_KEY)) : undefined;
          return projectFromOldStamps(stamps, next);
        },
        close: () => db.close(),
      };
    }
    const keys = await requestDone(db.transaction("projects", "readonly").objectStore("projects").getAllKeys());
    const activeProjectId = await activeOf();
    return {
      ids: keys.filter((key): key is string => typeof key === "string"),
      activeProjectId,
      read: async (id) => {
        const found = await readOne<ProjectRecord>(db, "projects", id);
        return found && typeof found === "object" ? normalizeProject(found) : null;
      },
      close: () => db.close(),
    };
  } catch {
    throw new Error(BROWSER_PROJECTS_UNREADABLE);
  }
}

// ---- Opening for use --------------------------------------------------------------------------

let opened: Promise<IDBDatabase> | null = null;

function upgrade(db: IDBDatabase, transaction: IDBTransaction, oldVersion: number): void {
  for (const [name, keyPath] of [
    ["stamps", "id"],
    ["meta", "key"],
    ["projects", "id"],
  ] as const) {
    if (!db.objectStoreNames.contains(name)) db.createObjectStore(name, { keyPath });
  }
  if (oldVersion >= 3 || oldVersion === 0) return;
  const stamps = transaction.objectStore("stamps");
  const meta = transaction.objectStore("meta");
  const all = stamps.getAll();
  all.onsuccess = () => {
    const next = meta.get(NEXT_SEQUENCE_KEY);
    next.onsuccess = () => {
      const project = projectFromOldStamps(all.result, metaValue(next.result));
      transaction.objectStore("projects").put(project);
      meta.put({ key: ACTIVE_PROJECT_KEY, value: project.id });
      stamps.clear();
    };
  };
}

async function ensureDefaultProject(db: IDBDatabase): Promise<void> {
  const transaction = db.transaction(["projects", "meta"], "readwrite");
  const projects = transaction.objectStore("projects");
  const count = await requestDone(projects.count());
  if (count === 0) {
    projects.put(emptyStoredProject(DEFAULT_PROJECT_ID, DEFAULT_PROJECT_NAME));
    transaction.objectStore("meta").put({ key: ACTIVE_PROJECT_KEY, value: DEFAULT_PROJECT_ID });
  }
  await transactionDone(transaction);
}

/**
 * The database for the browser store, opened once per page and reused. A failure is kept: every
 * later operation fails with it until the page is loaded again.
 */
export function openBrowserDatabase(idb: Idb | undefined = globalThis.indexedDB): Promise<IDBDatabase> {
  if (opened) return opened;
  opened = (async () => {
    if (!idb) throw new Error(STORAGE_UNAVAILABLE);
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = idb.open(BROWSER_DATABASE, BROWSER_DATABASE_VERSION);
      request.onupgradeneeded = (event) => {
        if (request.transaction) upgrade(request.result, request.transaction, event.oldVersion);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(new Error(STORAGE_OPEN_FAILED));
      request.onblocked = () => reject(new Error(STORAGE_BLOCKED));
    });
    db.onversionchange = () => {
      db.close();
      opened = null;
    };
    await ensureDefaultProject(db).catch(() => {
      throw new Error(STORAGE_OPEN_FAILED);
    });
    return db;
  })();
  return opened;
}

/** Closes the database and deletes it; a blocked deletion is waited out. */
export async function resetBrowserDatabase(idb: Idb | undefined = globalThis.indexedDB): Promise<void> {
  const current = opened;
  opened = null;
  if (current) await current.then((db) => db.close(), () => undefined);
  if (!idb) throw new Error("Local visit storage could not reset.");
  await new Promise<void>((resolve, reject) => {
    const request = idb.deleteDatabase(BROWSER_DATABASE);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(new Error("Local visit storage could not reset."));
  });
}
