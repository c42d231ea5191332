/**
 * The case operations the project shelves offer, over the page's case store, with the sentences
 * the shelves show when they fail.
 */

import { cleanProjectName } from "@/projects";
import type { DesktopCaseStore } from "./desktop-case-store";

/** Opens another case from a shelf; nothing for the case already open. */
export async function openCaseFromShelf(store: DesktopCaseStore, caseId: string, currentCaseId: string | null) {
  if (caseId === currentCaseId) return null;
  return store.openCase(caseId, "That case could not be opened.");
}

export async function renameCase(store: DesktopCaseStore, caseId: string, name: string) {
  return store.renameCase(caseId, cleanProjectName(name), "That case could not be renamed.");
}
