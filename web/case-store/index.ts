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
  storeThumbnail,
  thumbnailPath,
} from "./case-file-handle";
export type { CaseFileHandle, CaseFileReader, CaseFileWriter, HeldBytes } from "./case-file-handle";
export { shellCaseFileReader } from "./shell-case-file-reader";
export type { CaseFileClient, LinkedReadFailure, ShellCaseFileReaderOptions } from "./shell-case-file-reader";
export {
  CASE_DATA_FOLDER,
  compactPageMaps,
  deepCopy,
  fromSavedProject,
  safeCaseFileName,
  saveReplacer,
  STAGING_FOLDER,
  toSavedProject,
} from "./saved-project";
export type { FileReference, FileSlot, LinkedReference, WriteSlot } from "./saved-project";
export { caseSummaryOf, saveHeldProject } from "./save-held-project";
export { createDesktopCaseStore } from "./desktop-case-store";
export type {
  CaseSetupAnswer,
  CaseSetupHandler,
  CaseSetupRequest,
  CaseStoreListeners,
  ChangeContext,
  DesktopCaseStore,
  DesktopCaseStoreOptions,
  LinkProblem,
  ProjectChange,
  ReleaseWaitState,
} from "./desktop-case-store";
export { CaseOpenElsewhereError, CaseReadOnlyError, CaseSetupCanceledError } from "./store-state";
export type {
  CaseAccess,
  CaseInfo,
  CaseStoreBridge,
  CaseSummary,
  CaseSummaryRow,
  Checkout,
  HeldProject,
  OpenCaseState,
  SetAsideProject,
  StagedMove,
  StoreRead,
} from "./store-state";
export {
  DeletedStampError,
  deleteStamp,
  openCaseFromShelf,
  renameCase,
  reserveRecordId,
  saveStamp,
  stampStorageBytes,
  upsertSessionStamp,
} from "@/projects";
export { desktopCaseControls, resolveWorkerArgumentsThrough } from "./page-store";
export { BROWSER_DATABASE, migrateBrowserProjects } from "./migrate-browser-projects";
export type { MigratedProject, MigrationBridge, MigrationResult } from "./migrate-browser-projects";
export { openBrowserDatabase, readBrowserProjects } from "./browser-database";
export type { BrowserProjectListing, BrowserProjectReader } from "./browser-database";
export { createBrowserProjectStore } from "./browser-project-store";
export type { BrowserProjectStore } from "./browser-project-store";
export { CaseSetupForm, homePartOf, syncServiceOfPath } from "./case-setup-form";
export type { CaseSetupFormProps, CaseSetupSettings } from "./case-setup-form";
export { friendlyPath } from "@/frame";
export { bringFileIn, caseIntakeServices, retrySource } from "./intake-services";
export type { CaseIntakeOptions } from "./intake-services";
