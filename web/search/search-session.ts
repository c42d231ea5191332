/**
 * The two session keys of the search: the text of a hit just opened (the Desk offers the way back
 * while it is there) and the text to put back into the field. Storage failures never reach the
 * screen: a failed read is no value, a failed write is dropped.
 */

export const SEARCH_RETURN_KEY = "tessivane:search-return";
export const SEARCH_RESTORE_KEY = "tessivane:search-restore";

export type SessionKey = typeof SEARCH_RETURN_KEY | typeof SEARCH_RESTORE_KEY;

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readSearchSession(key: SessionKey): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores the text, or removes the key for null. */
export function writeSearchSession(key: SessionKey, text: string | null): void {
  try {
    const store = storage();
    if (!store) return;
    if (text === null) store.removeItem(key);
    else store.setItem(key, text);
  } catch {
    // the way back is a convenience only
  }
}
