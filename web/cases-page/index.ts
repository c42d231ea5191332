export { LiveCases } from "./live-cases";
export type { CasesVisit, LiveCasesProps } from "./live-cases";
export { caseFoldersOf, caseListKey, caseRowLine, casesInPageOrder, createCaseFolderReader } from "./cases-page";
export type { CaseFolder, CaseFolderReader, CaseRow } from "./cases-page";
