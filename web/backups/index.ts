export { backupWhen, formatBytes, parentFolder, switchToCopiesNotice } from "./backup-text";
export type { SwitchNotice, SwitchResult } from "./backup-text";
export { createBackupOperations, insideCase, LAST_BACKUP_FOLDER_KEY } from "./backup-operations";
export type { BackupDeps, BackupInspection, BackupListing, BackupOperations, BackupResult, BackupShell, RestoredCase } from "./backup-operations";
export { RestoreBackupDialog } from "./restore-backup-dialog";
export type { RestoreBackupAnswer, RestoreBackupRequest } from "./restore-backup-dialog";
