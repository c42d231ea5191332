export * from "./shell-bridge";
export { cn } from "./cn";
export { Button, buttonVariants } from "./ui/button";
export type { ButtonProps } from "./ui/button";
export { Label } from "./ui/label";
export { Alert, AlertDescription, AlertTitle } from "./ui/alert";
export { BrandMark } from "./ui/brand-mark";
export {
  LIVE_PROJECTS_PATH,
  currentPath,
  friendlyPath,
  isActiveEntry,
  legacyProjectRedirect,
  liveProjectHref,
  navEntriesFor,
  parentOfPath,
  projectIdFromSearch,
} from "./paths";
export {
  DesktopCaseContext,
  DesktopCaseGate,
  DesktopGateOverlay,
  OtherCasePicker,
  checkCaseAgain,
  markViewOnlyCase,
  openCaseHere,
  openedWhen,
  provideGateServices,
  readViewOnlyCases,
  useCaseReadOnly,
  useDesktopCase,
} from "./desktop-case";
export type {
  CaseAccess,
  CaseInfo,
  CaseSetupFormInputs,
  DesktopCaseContextValue,
  ElsewhereReport,
  GateCaseSetupAnswer,
  GateCaseSetupRequest,
  GateOverlay,
  GateServices,
  GateStore,
  LinkProblem,
  OverlayHandlers,
} from "./desktop-case";
export {
  DesktopGateSheet,
  MigrationNotice,
  SettingsResetNotice,
  migratedLine,
  migrationText,
  settingsResetText,
} from "./startup-notices";
export type { MigrationRecord, SettingsReset } from "./startup-notices";
export { ReleaseWaitSheet, releaseWaitStatus } from "./release-wait-sheet";
export type { ReleaseWait } from "./release-wait-sheet";
export { finishWorkBeforeQuit, handleQuitRequest, quitQuestion, setQuitQuestion, setQuitWork } from "./quit";
export type { QuitHandshake, QuitShell, QuitStore } from "./quit";
export {
  inferredFileType,
  listenForDesktopDrops,
  onDesktopDrop,
  pickedPathOf,
  readPaths,
  relayShellDragDrop,
} from "./drop-relay";
export type { DesktopDropMessage, PathReader, ReadPathsResult } from "./drop-relay";
export { linkedIntake, setLinkedIntake } from "./linked-intake";
export { ReadOnlyCaseBanner, ReadOnlyFence } from "./read-only";
export { LiveDeskShell } from "./live-desk-shell";
export { LegacyProjectLinkForwarder } from "./legacy-link-forwarder";
export { ConfirmDialog, ModalDialog } from "./modal-dialog";
export type { ConfirmAnswer, ConfirmRequest, ModalDialogProps } from "./modal-dialog";
export { AGREEMENT_KEY, AGREEMENT_VERSION, WELCOME_SEEN_KEY, showWelcomeNotice } from "./welcome-state";
export { WelcomeNotice } from "./welcome-notice";
export {
  closeSaveNotice,
  currentSaveNotice,
  noticeFilesSavedInCase,
  saveThroughMac,
  subscribeSaveNotice,
} from "./save-notice";
export type { SaveNotice } from "./save-notice";
export { SavedFileNotice } from "./saved-file-notice";
export { dataUrlToBytes, downloadBytes, stampFileName } from "./downloads";
export { PRODUCT_VERSION } from "./about";
export { AboutDialog } from "./about-dialog";
export { OpenSourceCredits } from "./open-source-credits";
export { UpdateNotice, UpdateStatusLine, useUpdateState } from "./update-notice";
export { checkForUpdate, dismissUpdate, installFoundUpdate } from "./update-store";
export type { UpdateInfo, UpdateState } from "./update-store";
