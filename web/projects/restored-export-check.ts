/**
 * The check of an export record read from a one-file backup, refused as a backup: its pages, its
 * own manifest and its file hashes must agree, so a restored export never claims files or numbers
 * it does not hold.
 */

import { assertRestoredExportBundle, EXPORT_BUNDLE_MISMATCH_MESSAGE } from "@/builders";
import { refuseBackup } from "./project-backup-format";

export function checkRestoredExportBundle(record: Record<string, unknown>): void {
  try {
    assertRestoredExportBundle(record);
  } catch (error) {
    if (error instanceof Error && error.message === EXPORT_BUNDLE_MISMATCH_MESSAGE) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    throw error;
  }
}
