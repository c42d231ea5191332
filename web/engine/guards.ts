/**
 * Guards for values read from storage, a worker or the shell, and the text of a failure. Every
 * area reads untyped JSON somewhere; one set of guards keeps them agreeing on what counts as a
 * record: an object that is not an array.
 */

/** An object that is not an array (class instances and byte arrays included). */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A record made by a literal or by JSON: copies walk into these and share everything else. */
export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  if (!isRecord(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * The elements of a list that are records; none when the value is not a list. What each record
 * holds is still the caller's to check: `T` only names the shape the caller expects.
 */
export function recordsOf<T extends object = Record<string, unknown>>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isRecord) as T[]) : [];
}

/**
 * The text a failure carries: the message of an error (or of any thrown object that has one);
 * `fallback` when there is none or it is empty. A thrown bare text is not taken: libraries throw
 * those (pako does), and the shell's own texts become errors where its replies arrive.
 */
export function errorText(error: unknown, fallback = ""): string {
  const message = isRecord(error) ? error.message : undefined;
  return typeof message === "string" && message ? message : fallback;
}
