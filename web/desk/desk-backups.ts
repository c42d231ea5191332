/**
 * The desk's backups are the page's backup operations (`@/backups`), in the shape the desk
 * controller calls. Once the shell has restored or replaced a case, a failed follow-up is logged
 * there and the restore still answers, so the desk reloads instead of reporting a failed restore.
 */

import { createBackupOperations, type BackupShell } from "@/backups";
import { shellLog } from "@/frame";
import type { DeskBackups, StorageLike } from "./deps";

/** The backups over the shell; `forget` makes the page's case store drop its state. */
export function shellBackups(
  shell: BackupShell,
  options: { local?: StorageLike | null; forget?: () => Promise<unknown>; log?: (line: string) => void } = {},
): DeskBackups {
  const operations = createBackupOperations({
    shell,
    forget: options.forget ?? (async () => undefined),
    log: options.log ?? shellLog,
    local: options.local ?? null,
  });
  return {
    backupCaseToChosenFolder: operations.backupCaseToChosenFolder,
    caseBackups: operations.caseBackups,
    chooseBackupInFinder: operations.chooseBackupInFinder,
    replaceCaseFromBackup: operations.replaceCaseFromBackup,
    restoreNewCaseFromBackup: operations.restoreNewCaseFromBackup,
    switchCaseToCopies: operations.switchCaseToCopies,
    switchToCopiesNotice: operations.switchToCopiesNotice,
    revealPath: operations.revealPath,
  };
}
