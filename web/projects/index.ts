export * from "./held-bytes";
export * from "./record";
export * from "./record-conversions";
export * from "./prep";
export * from "./folders";
export * from "./base64";
export * from "./project-backup-format";
export {
  assertBackupByteLength,
  assertBackupChecksums,
  assertBackupJsonShape,
  assertBackupPacketRefs,
  assertBackupPacketSize,
  assertBackupPdfPageCounts,
  assertDecodedBackupBudget,
  parseProjectBackup,
  peekBackupPacketItemCount,
} from "./project-backup-reader";
export type { CheckedBackupProject, CheckedPrintable, CheckedProjectBackup, CheckedSource, CheckedStamp } from "./project-backup-reader";
export { backupDecodedSize, encodeBackup, encodeProjectBackup, materializeBackupBytes, serializeProjectBackup } from "./project-backup-writer";
export type { BackupProject, HeldBytesReader, ProjectBackupFile } from "./project-backup-writer";
export {
  backupProjectOf,
  buildProjectBackup,
  readProjectBackupFile,
  restoreProjectBackup,
  restoredProjectRecord,
  validateProjectBackup,
} from "./project-backup";
export type { BackupStore } from "./project-backup";
export { projectProcessingOperations } from "./processing-operations";
export * from "./project-store";
export * from "./record-storage";
export * from "./visit-snapshot";
export * from "./project-service";
export * from "./export-operations";
export * from "./exhibit-exports";
