/**
 * Cleaning of text the user types before it is stored: control characters and the invisible
 * direction overrides (which can make a name read differently from what it holds) are removed, and
 * text is cut to its field's limit without ever splitting a surrogate pair. A lone surrogate would
 * make the saved JSON unreadable to the shell, whose JSON reader refuses it.
 */

// C0 controls except tab, line feed and carriage return; DEL and the C1 controls; the embedding,
// override and isolate controls of bidirectional text.
const CONTROL_AND_DIRECTION = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;
const WHITE_SPACE_RUN = /\s+/g;

/** The text without control and direction-override characters; tabs and line breaks stay. */
export function stripControlCharacters(text: string): string {
  return text.replace(CONTROL_AND_DIRECTION, "");
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * At most `max` UTF-16 code units of `text`, cut on a whole character: a high surrogate left at the
 * end (its pair cut off, or already alone) is dropped.
 */
export function cutToLength(text: string, max: number): string {
  let cut = text.length > max ? text.slice(0, Math.max(0, max)) : text;
  if (cut.length > 0 && isHighSurrogate(cut.charCodeAt(cut.length - 1))) cut = cut.slice(0, -1);
  return cut;
}

/** One-line text: controls removed, every run of white space made one space, trimmed, cut to `max`. */
export function cleanSingleLine(text: string, max: number): string {
  return cutToLength(stripControlCharacters(text).replace(WHITE_SPACE_RUN, " ").trim(), max);
}
