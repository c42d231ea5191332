/**
 * What the search field sends. The shell counts a query in whole characters (code points) and
 * answers any query outside 2 to 120 of them with an empty reply, so the page counts the same way
 * and never sends such a query: an empty reply would read as "Nothing found" for a search that
 * never ran.
 */

export const MIN_QUERY_CHARACTERS = 2;
export const MAX_QUERY_CHARACTERS = 120;

/** Whole characters: a character outside the Basic Multilingual Plane counts once. */
export function characterCount(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/** The trimmed text when the shell would search it, else null. */
export function searchableQuery(text: string): string | null {
  const trimmed = text.trim();
  const count = characterCount(trimmed);
  return count >= MIN_QUERY_CHARACTERS && count <= MAX_QUERY_CHARACTERS ? trimmed : null;
}
