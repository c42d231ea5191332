/**
 * The Cases page's logic without React: the order of the rows, the line under each name, and the
 * folder paths from the shell's application state. Reading that state opens every known case's
 * database, so it is read again only when the set of cases or their names change (not at every
 * save), the latest reply wins, and rows find their folder by case id.
 */

import { isRecord, recordsOf } from "@/engine";
import { openFirst } from "@/projects";

export interface CaseRow {
  id: string;
  name: string;
  sourceCount: number;
  stampCount: number;
  updatedAtIso: string;
}

const byName = new Intl.Collator("en-US", { sensitivity: "base" });

/** Sorted by name (US English, ignoring case and accents), the open case first. */
export function casesInPageOrder<T extends CaseRow>(cases: readonly T[], openCaseId: string | null): T[] {
  const sorted = [...cases].sort((a, b) => byName.compare(a.name, b.name));
  return openCaseId ? openFirst(sorted, openCaseId) : sorted;
}

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const mediumDate = new Intl.DateTimeFormat("en-US", { dateStyle: "medium" });

/** "{n} projects · {files} · {records} · changed {date}"; projects only for the open case. */
export function caseRowLine(row: CaseRow, projectCount: number | null): string {
  let line = projectCount !== null ? `${count(projectCount, "project", "projects")} · ` : "";
  line += `${count(row.sourceCount, "file", "files")} · ${count(row.stampCount, "record", "records")}`;
  if (row.updatedAtIso !== "") {
    const when = new Date(row.updatedAtIso);
    line += ` · changed ${Number.isNaN(when.getTime()) ? "" : mediumDate.format(when)}`;
  }
  return line;
}

export interface CaseFolder {
  path: string;
  missing: boolean;
}

/** The folders of the application state's cases, by id. */
export function caseFoldersOf(appState: unknown): Map<string, CaseFolder> {
  const folders = new Map<string, CaseFolder>();
  const cases = isRecord(appState) ? recordsOf(appState.cases) : [];
  for (const info of cases) {
    if (typeof info.id !== "string" || typeof info.path !== "string") continue;
    folders.set(info.id, { path: info.path, missing: info.missing === true });
  }
  return folders;
}

/** What a re-read depends on: the cases and their names, not their counts or times. */
export function caseListKey(cases: readonly { id: string; name: string }[]): string {
  return JSON.stringify(cases.map((c) => [c.id, c.name]));
}

export interface CaseFolderReader {
  /** The cases may have changed: read again when their ids or names did. */
  follow(cases: readonly { id: string; name: string }[]): void;
  dispose(): void;
}

export function createCaseFolderReader(
  readAppState: () => Promise<unknown>,
  onFolders: (folders: Map<string, CaseFolder>) => void,
): CaseFolderReader {
  let key: string | null = null;
  let request = 0;
  let disposed = false;
  return {
    follow(cases) {
      const next = caseListKey(cases);
      if (disposed || next === key) return;
      key = next;
      const mine = ++request;
      readAppState().then(
        (state) => {
          if (!disposed && mine === request) onFolders(caseFoldersOf(state));
        },
        () => {
          // the list shows no paths
        },
      );
    },
    dispose() {
      disposed = true;
    },
  };
}
