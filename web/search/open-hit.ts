/**
 * Opening one search hit: a case or an archived project opens its case first (the Projects page
 * shows an archived project); any other hit goes to the desk controller, which opens the case, the
 * project and the page in place. Only a hit that opened on the Desk leaves the way back.
 */

import { SEARCH_RETURN_KEY, writeSearchSession } from "./search-session";
import type { SearchHit } from "./search-hits";

export interface OpenHitServices {
  /** The open case's id, or null. */
  openCaseId(): string | null;
  openCase(caseId: string): Promise<boolean>;
  openSearchResult(hit: { caseId: string; projectId?: string; documentId?: string; page?: number }): Promise<boolean>;
  navigate(path: string): void;
  remember?(text: string): void;
}

export async function openSearchHit(hit: SearchHit, query: string, services: OpenHitServices): Promise<boolean> {
  const remember = services.remember ?? ((text: string) => writeSearchSession(SEARCH_RETURN_KEY, text));
  if (hit.kind === "case" || hit.projectArchived) {
    if (hit.caseId !== services.openCaseId() && !(await services.openCase(hit.caseId))) return false;
    if (hit.kind !== "case") {
      services.navigate("/projects/");
      return true;
    }
    remember(query);
    services.navigate("/");
    return true;
  }
  const opened = await services.openSearchResult({
    caseId: hit.caseId,
    ...(hit.projectId !== null ? { projectId: hit.projectId } : {}),
    ...(hit.documentId !== null ? { documentId: hit.documentId } : {}),
    ...(hit.page !== null ? { page: hit.page } : {}),
  });
  if (!opened) return false;
  remember(query);
  services.navigate("/");
  return true;
}
