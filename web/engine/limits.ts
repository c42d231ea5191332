/**
 * The caps, time budgets and shared refusals that intake, printouts, exhibits, notes, folders and
 * one-file project backups all read. Everything here is a build-time constant or a pure check, so a
 * limit means the same thing on every path that enforces it.
 */

const MIB = 1_048_576;

// Sizes and counts of file data.
export const MAX_FILE_BYTES = 100 * MIB;
export const MAX_RECORD_BYTES = 100 * MIB;
export const MAX_BACKUP_ARTIFACT_BYTES = 100 * MIB;
export const MAX_BACKUP_BYTES = 64 * MIB;
export const MAX_BACKUP_DECODED_BYTES = 32 * MIB;
export const MAX_BACKUP_STAMPS = 250;
export const MAX_BACKUP_SOURCES = 250;
export const MAX_BACKUP_EXHIBITS = 200;
export const MAX_BACKUP_EXPORT_RECORDS = 80;
export const MAX_BACKUP_LEDGER_SERIES = 40;
export const MAX_BACKUP_PAGE_MAP_ENTRIES = 100_000;
export const MAX_BATCH_FILES = 25;
export const MAX_DOCUMENT_CHARS = 400_000;
export const MAX_DOCUMENT_XML_CHARS = 2_000_000;
export const MAX_DOCX_PART_BYTES = 4 * MIB;
export const MAX_PRINTED_DOCUMENT_PAGES = 200;
export const MAX_PDF_PAGES = 2000;
export const MAX_STAMP_PDF_PAGES = MAX_PDF_PAGES + 1;
export const MAX_PACKET_OUTPUT_PAGES = 400;
export const MAX_PROJECT_EXHIBIT_LABELS = 40;
export const MAX_EXHIBIT_ASSIGNMENTS = 200;
export const MAX_EXHIBIT_DESIGNATION = 24;
export const MAX_EXHIBIT_DESCRIPTION = 120;
export const MAX_EXHIBIT_PARTY = 40;
export const MAX_EXHIBIT_CASE_NAME = 80;
export const MAX_EXHIBIT_CASE_NUMBER = 40;
export const MAX_FOLDER_NAME = 80;
export const MAX_PROJECT_FOLDERS = 100;
export const MAX_PROJECT_NOTE_CHARS = 8000;
export const MAX_PROJECT_TASKS = 80;
export const MAX_PROJECT_TASK_TITLE = 200;
export const DEFAULT_PRODUCTION_MAX_PART_BYTES = 25 * MIB;
export const MIN_PRODUCTION_MAX_PART_BYTES = MIB;
export const MIN_PRODUCTION_MAX_PART_MB = 1;

// Pixels and page sizes.
export const MAX_IMAGE_PIXELS = 40_000_000;
export const MAX_PREVIEW_PIXELS = 4_000_000;
export const MAX_PREVIEW_EDGE = 2200;

// Time budgets, in milliseconds.
export const DOCUMENT_PDF_TIMEOUT_MS = 12_000;
export const DOCUMENT_IMAGE_EMBED_TIMEOUT_MS = 8000;
export const HEIC_CONVERSION_TIMEOUT_MS = 12_000;
export const PDF_RASTER_TIMEOUT_MS = 8000;
export const OCR_IMAGE_TIMEOUT_MS = 8000;
export const OCR_PDF_TEXT_TIMEOUT_MS = 8000;

export const FILE_TOO_LARGE_MESSAGE =
  "That file is too large. Use a file under 100 MB, or split it into smaller files.";
export const FILE_TOO_LARGE_TO_PROCESS_MESSAGE =
  "That file is too large to process. Split it into smaller files, then bring each one in.";

/** What a validation error of stored or typed data says about the data: malformed, or over a cap. */
export type ValidationErrorKind = "invalid" | "limit";

/** A limit as the sentences print it: en-US digit grouping, so 8000 reads 8,000. */
export function formatLimit(limit: number): string {
  return limit.toLocaleString("en-US");
}

const MAX_IMAGE_SIDE = 12_000;
const MAX_PDF_PAGE_POINTS = 14_400;

const IMAGE_TOO_LARGE_MESSAGE =
  `That image is too large to process safely. Use an image under ${formatLimit(MAX_IMAGE_SIDE)} px ` +
  "per side and 40 megapixels.";
export const PDF_PAGE_TOO_LARGE_MESSAGE = "That PDF has a page size too large to process safely.";

export function assertImageDimensions(width: number, height: number): void {
  const fits =
    Number.isFinite(width) &&
    Number.isFinite(height) &&
    width >= 1 &&
    height >= 1 &&
    width <= MAX_IMAGE_SIDE &&
    height <= MAX_IMAGE_SIDE &&
    width * height <= MAX_IMAGE_PIXELS;
  if (!fits) throw new Error(IMAGE_TOO_LARGE_MESSAGE);
}

export function assertPdfPageSize(width: number, height: number): void {
  const fits =
    Number.isFinite(width) &&
    Number.isFinite(height) &&
    width > 0 &&
    height > 0 &&
    width <= MAX_PDF_PAGE_POINTS &&
    height <= MAX_PDF_PAGE_POINTS;
  if (!fits) throw new Error(PDF_PAGE_TOO_LARGE_MESSAGE);
}

/** Scale for a first-page preview of a page of `width` by `height` points. */
export function previewScale(width: number, height: number): number {
  assertPdfPageSize(width, height);
  return Math.min(
    1.25,
    MAX_PREVIEW_EDGE / Math.max(width, height),
    Math.sqrt(MAX_PREVIEW_PIXELS / (width * height)),
  );
}

function runStop(stop: () => void): void {
  try {
    stop();
  } catch {
    // The budget's own message is what the caller must see, not a failure of the clean-up.
  }
}

/**
 * Runs slow work within a wall-clock budget. The clock is checked again when the work settles,
 * because a busy main thread can hold the timer back past the budget.
 */
export async function withWallClockBudget<T>(
  work: Promise<T> | (() => Promise<T>),
  ms: number,
  stop: () => void,
  message: string,
): Promise<T> {
  if (!(Number.isFinite(ms) && ms > 0)) {
    // Work already under way fails once stopped; its failure is replaced by the budget's message.
    if (typeof work !== "function") work.catch(() => {});
    runStop(stop);
    throw new Error(message);
  }
  const startedAt = Date.now();
  const overBudget = () => Date.now() - startedAt > ms;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timedOut = false;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(message));
    }, ms);
  });
  const running = typeof work === "function" ? Promise.resolve().then(work) : work;
  try {
    const value = await Promise.race([running, expired]);
    if (!overBudget()) return value;
  } catch (error) {
    if (!timedOut && !overBudget()) throw error;
  } finally {
    clearTimeout(timer);
  }
  runStop(stop);
  throw new Error(message);
}

/** Milliseconds left until `deadline` (a `Date.now()` value), never below 0. */
export function remainingBudget(deadline: number): number {
  return Math.max(0, deadline - Date.now());
}
