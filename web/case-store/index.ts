export {
  CASE_FILE_CACHE_LIMIT_BYTES,
  caseFileHandle,
  copyHeldBytes,
  forgetCaseFiles,
  heldByteLength,
  isCaseFileHandle,
  presentHeldBytes,
  readHeldBytes,
  readThumbnail,
  rememberCaseBytes,
  resetCaseFileCache,
  resolveCaseFiles,
  setCaseFileReader,
  setCaseFileWriter,
  storeThumbnail,
  thumbnailPath,
} from "./case-file-handle";
export type { CaseFileHandle, CaseFileReader, CaseFileWriter, HeldBytes } from "./case-file-handle";
export { shellCaseFileReader } from "./shell-case-file-reader";
export type { CaseFileClient, LinkedReadFailure, ShellCaseFileReaderOptions } from "./shell-case-file-reader";
