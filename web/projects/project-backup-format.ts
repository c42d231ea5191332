/**
 * The one-file project backup: its fixed names, the sentences of every refusal, the file name a
 * backup is saved under, and the cleaning of file names read back from one. The writer
 * (project-backup-writer.ts) and the reader (project-backup-reader.ts) both build on this.
 */

export const PROJECT_BACKUP_FORMAT = "calvenmark-oskavel-project";
export const PROJECT_BACKUP_VERSION = 6;
export const ACCEPTED_BACKUP_VERSIONS: readonly number[] = [1, 2, 3, 4, 5, 6];

export const INVALID_BACKUP_MESSAGE = "That backup file could not be read. Nothing in this browser was changed.";
export const PACKET_BACKUP_MISMATCH_MESSAGE =
  "That backup's packet list does not match the records and files in the backup. Nothing in this browser was changed.";
export const PACKET_BACKUP_PAGE_COUNT_MESSAGE =
  "That backup's PDF page counts do not match the files in the backup. Nothing in this browser was changed.";
export const PACKET_BACKUP_TOO_LARGE_MESSAGE = "That backup's packet has too many pages. Nothing in this browser was changed.";
export const BACKUP_FILE_TOO_LARGE_MESSAGE = "That backup file is too large. Nothing in this browser was changed.";
export const BACKUP_CHECKSUM_MESSAGE =
  "That backup's file checksums do not match its contents. Nothing in this browser was changed.";
export const BACKUP_TOO_MANY_ITEMS_MESSAGE =
  "That backup lists more files than this browser will restore. Nothing in this browser was changed.";
export const BACKUP_ARTIFACT_TOO_LARGE_MESSAGE =
  "That backup contains a file that is too large to restore. Nothing in this browser was changed.";
export const PREP_BACKUP_INVALID_MESSAGE = "That backup's notes or tasks could not be read. Nothing in this browser was changed.";
export const PREP_BACKUP_LIMIT_MESSAGE =
  "That backup's notes or tasks exceed what this browser will restore. Nothing in this browser was changed.";
export const EXHIBIT_BACKUP_INVALID_MESSAGE =
  "That backup's exhibit labels could not be read. Nothing in this browser was changed.";
export const EXHIBIT_BACKUP_LIMIT_MESSAGE =
  "That backup's exhibit labels exceed what this browser will restore. Nothing in this browser was changed.";
export const PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE =
  "This project is too large for a one-file backup. In the Tessivane app, use Back up case, which has no size limit.";
export const MULTI_PART_PRODUCTION_BACKUP_MESSAGE =
  "This project includes a multi-part production that cannot be saved in a one-file backup. In the Tessivane app, use Back up case to back up the complete case folder.";
export const FILE_STILL_IN_CASE_MESSAGE = "That file is still in the case folder. Nothing was backed up.";

export const MISSING_LINKED_ORIGINAL_NOTE =
  "The original was missing or changed in its folder when this backup was made, so it is not in the backup.";

/** Every refusal of a backup, when it is written or read; the message is the sentence shown. */
export class InvalidProjectBackupError extends Error {
  constructor(message: string = INVALID_BACKUP_MESSAGE) {
    super(message);
    this.name = "InvalidProjectBackupError";
  }
}

export function refuseBackup(message: string = INVALID_BACKUP_MESSAGE): never {
  throw new InvalidProjectBackupError(message);
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** "oskavel-{slug}-{local year-month-day}.json". */
export function projectBackupFileName(name: string, date: Date = new Date()): string {
  const slug =
    String(name ?? "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 40) || "project";
  return `oskavel-${slug}-${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}.json`;
}

const RESTORED_NAME_DROPPED = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff/\\()<>[\]{}%]/g;
const MAX_RESTORED_NAME = 120;

/** A file name read from a backup, made fit to show and to save under. */
export function sanitizeRestoredFileName(text: string): string {
  const cleaned = String(text ?? "")
    .replace(RESTORED_NAME_DROPPED, "")
    .replace(/\s+/g, " ")
    .trim();
  return Array.from(cleaned).slice(0, MAX_RESTORED_NAME).join("") || "file";
}
