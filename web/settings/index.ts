export {
  CASE_SIDES,
  CASE_SIDE_LABEL,
  CaseSideField,
  FirmProfileButton,
  FirmProfileProvider,
  asCaseSide,
  sideDesignationStyle,
  sideNote,
  sidePartyLabel,
  useFirmProfile,
} from "./firm-profile";
export type { CaseSide, FirmProfile, FirmProfileContextValue } from "./firm-profile";
export { msUntilLocalMidnight, useLocalDate } from "./local-date";
