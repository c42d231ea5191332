/**
 * A stamped record's identifier, its typed fields with their checks, and how its dates read. A
 * date-only field is a calendar date: it is never turned into a time, so no time zone can move it
 * to the day before.
 */

export const WHO_MAX = 80;
export const WHAT_MAX = 200;

export const COMMON_TIME_ZONES = [
  "America/New_York",
  "America/Chicago",
  "America/Denver",
  "America/Los_Angeles",
  "America/Anchorage",
  "Pacific/Honolulu",
  "America/Phoenix",
  "UTC",
] as const;

export interface StampFields {
  happenedOn: string;
  happenedTime: string;
  happenedTimeZone: string;
  savedOn: string;
  savedTime: string;
  savedTimeZone: string;
  who: string;
  what: string;
  /** The one zone of records made before each date had its own. */
  timeZone?: string;
}

const RECORD_ID = /^REC-\d{4}-\d{2}-\d{2}-(\d+)$/;
const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const ISO_TIME = /^(\d{2}):(\d{2})$/;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const pad2 = (n: number) => String(n).padStart(2, "0");

// ---- Identifiers --------------------------------------------------------------------------------

/** "REC-", the day, and the number padded to at least three digits. */
export function nextRecordId(date: Date | string, sequence: number): string {
  if (!Number.isInteger(sequence) || sequence < 1) throw new Error("Sequence must be a positive integer.");
  const day = typeof date === "string" ? date : formatStampDate(date);
  return `REC-${day}-${String(sequence).padStart(3, "0")}`;
}

export function sequenceFromId(id: unknown): number {
  const match = typeof id === "string" ? RECORD_ID.exec(id) : null;
  return match ? Number(match[1]) : 0;
}

export function nextSequenceFromIds(ids: Iterable<unknown>): number {
  let max = 0;
  for (const id of ids) max = Math.max(max, sequenceFromId(id));
  return max + 1;
}

// ---- Dates ------------------------------------------------------------------------------------

export function isIsoDate(text: unknown): text is string {
  const match = typeof text === "string" ? ISO_DATE.exec(text) : null;
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  // Day 0 of the next month is the last day of this one; UTC keeps it free of the local zone.
  return day <= new Date(Date.UTC(year, month, 0)).getUTCDate();
}

export function isIsoTime(text: unknown): text is string {
  const match = typeof text === "string" ? ISO_TIME.exec(text) : null;
  return !!match && Number(match[1]) <= 23 && Number(match[2]) <= 59;
}

/** The local date of a moment, YYYY-MM-DD. */
export function formatStampDate(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** A plain date as it stands; a time as its local date; unreadable text as its first 10 characters. */
export function localDateFromIso(text: string): string {
  if (ISO_DATE.test(text)) return text;
  const time = text ? new Date(text) : new Date();
  if (Number.isNaN(time.getTime())) return text ? text.slice(0, 10) : formatStampDate(new Date());
  return formatStampDate(time);
}

function formatDateShort(date: string): string {
  if (!isIsoDate(date)) return date;
  const [year, month, day] = date.split("-").map(Number) as [number, number, number];
  return `${MONTHS[month - 1]} ${day}, ${year}`;
}

function formatTime12(time: string): string {
  if (!isIsoTime(time)) return time;
  const [hours, minutes] = time.split(":").map(Number) as [number, number];
  return `${hours % 12 === 0 ? 12 : hours % 12}:${pad2(minutes)} ${hours < 12 ? "AM" : "PM"}`;
}

/** "Apr 8, 2026, 8:15 PM, America/Chicago", each part only when given. */
export function formatFieldWhen(date: string, time = "", zone = ""): string {
  const parts = [formatDateShort(date)];
  if (time.trim()) parts.push(formatTime12(time.trim()));
  if (zone.trim()) parts.push(zone.trim());
  return parts.join(", ");
}

export function detectedTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
}

// ---- Fields -----------------------------------------------------------------------------------

export function emptyStampFields(day: string): StampFields {
  return { happenedOn: day, happenedTime: "", happenedTimeZone: "", savedOn: day, savedTime: "", savedTimeZone: "", who: "", what: "" };
}

export function freshDateFields(day: string): Pick<StampFields, "happenedOn" | "happenedTime" | "happenedTimeZone" | "savedOn" | "savedTime" | "savedTimeZone"> {
  return { happenedOn: day, happenedTime: "", happenedTimeZone: "", savedOn: day, savedTime: "", savedTimeZone: "" };
}

const collapsed = (text: unknown, max: number) =>
  [...String(text ?? "").replace(/\s+/g, " ").trim()].slice(0, max).join("");
const trimmed = (text: unknown) => String(text ?? "").trim();

/** The zone a date is read in: its own, else the old single zone. */
export function fieldZone(fields: Partial<StampFields>, which: "happened" | "saved"): string {
  const own = which === "happened" ? fields.happenedTimeZone : fields.savedTimeZone;
  return trimmed(own) || trimmed(fields.timeZone);
}

export function normalizedFields(fields: StampFields): StampFields {
  return {
    happenedOn: fields.happenedOn,
    happenedTime: trimmed(fields.happenedTime),
    happenedTimeZone: fieldZone(fields, "happened"),
    savedOn: fields.savedOn,
    savedTime: trimmed(fields.savedTime),
    savedTimeZone: fieldZone(fields, "saved"),
    who: collapsed(fields.who, WHO_MAX),
    what: collapsed(fields.what, WHAT_MAX),
  };
}

/** The first thing keeping the fields from being stamped, or null. */
export function stampReadyReason(fields: StampFields): string | null {
  if (!isIsoDate(fields.happenedOn)) return "Enter the date this happened.";
  if (!isIsoDate(fields.savedOn)) return "Enter the date you saved this file.";
  if (trimmed(fields.happenedTime) && !isIsoTime(trimmed(fields.happenedTime)))
    return "Happened time must look like 20:15, or leave it blank.";
  if (trimmed(fields.savedTime) && !isIsoTime(trimmed(fields.savedTime)))
    return "Saved time must look like 20:15, or leave it blank.";
  if (!trimmed(fields.who)) return "Add who is in it, or who sent it.";
  if (!trimmed(fields.what)) return "Add a one-line what.";
  return null;
}

/** The current fields, with every field the user left at its default set back to the previous value. */
export function restoreUntypedFields<T extends object>(current: T, defaults: T, previous: T): T {
  const out = { ...current };
  for (const key of Object.keys(current) as (keyof T)[]) {
    if (current[key] === defaults[key] && key in previous) out[key] = previous[key];
  }
  return out;
}

/** Dates still on the old day move to the new day; anything else stays as it is. */
export function rollDatesForward<T extends { happenedOn: string; savedOn: string }>(fields: T, oldDay: string, newDay: string): T {
  const happened = fields.happenedOn === oldDay;
  const saved = fields.savedOn === oldDay;
  if (!happened && !saved) return fields;
  return { ...fields, ...(happened ? { happenedOn: newDay } : {}), ...(saved ? { savedOn: newDay } : {}) };
}
