/**
 * Bates labels of a source's pages in a production revision. A revision whose page map is at
 * hand answers from memory; a saved revision's rows live in the case database, so the answer then
 * comes from the lookup the caller hands in (the case store's query of the shell on the open
 * case). Each page map is indexed once, however many pages are asked about.
 */

import type { ProductionPageMapRow, ProductionRevision } from "./production-revisions";

export type RevisionPageMapLookup = (revisionId: string, sourceId: string, startPage: number, endPage: number) => Promise<string[]>;

/** Labels found at once, which awaited give the complete answer. */
export type PendingLabels = string[] & PromiseLike<string[]>;

const indexes = new WeakMap<readonly ProductionPageMapRow[], Map<string, string>>();

function pageKey(sourceId: string, page: number): string {
  return `${sourceId}\u0000${page}`;
}

/** The label of the first row of each source page, built once per page map. */
function firstLabels(rows: readonly ProductionPageMapRow[]): Map<string, string> {
  let index = indexes.get(rows);
  if (!index) {
    index = new Map();
    for (const row of rows) {
      const key = pageKey(row.sourceId, row.sourcePage);
      if (!index.has(key)) index.set(key, row.batesLabel);
    }
    indexes.set(rows, index);
  }
  return index;
}

function pending(now: string[], later: () => Promise<string[]>): PendingLabels {
  const list = now as PendingLabels;
  // Not enumerable, so the list still reads, copies and compares as a plain list.
  Object.defineProperty(list, "then", {
    enumerable: false,
    value: (resolve?: (value: string[]) => unknown, reject?: (reason: unknown) => unknown) =>
      later().then((labels) => [...labels]).then(resolve, reject),
  });
  return list;
}

export function batesLabelsForSourcePages(
  revision: Pick<ProductionRevision, "id" | "pageMap"> | string,
  sourceId: string,
  startPage: number,
  endPage: number,
  savedLookup: RevisionPageMapLookup | null = null,
): PendingLabels {
  const rows = typeof revision === "string" ? undefined : revision.pageMap;
  if (rows && rows.length > 0) {
    const index = firstLabels(rows);
    const labels: string[] = [];
    for (let page = startPage; page <= endPage; page += 1) {
      const label = index.get(pageKey(sourceId, page));
      if (label !== undefined) labels.push(label);
    }
    return pending(labels, async () => [...labels]);
  }
  const id = typeof revision === "string" ? revision : revision.id;
  const lookup = savedLookup;
  if (!lookup || !id) return pending([], async () => []);
  return pending([], () => lookup(id, sourceId, startPage, endPage));
}
