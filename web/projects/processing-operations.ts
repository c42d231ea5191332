/**
 * The project area's operations in the file-processing worker's table: decoding and checking a
 * one-file backup, and encoding one. The worker's entry joins them to the engine's own, which
 * sits below this area and cannot name them.
 */

import { validateProjectBackupHere } from "./project-backup-reader";
import { encodeBackup } from "./project-backup-writer";

export const projectProcessingOperations = {
  validateProjectBackup: validateProjectBackupHere,
  encodeBackup,
};
