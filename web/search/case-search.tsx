"use client";

import { Search } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";

import { openSearchHit, type OpenHitServices } from "./open-hit";
import {
  groupHitsByCase,
  hitActionText,
  hitPlaceText,
  KIND_NAME,
  readSearchResults,
  resultStatusText,
  resultSummaryText,
  skippedCaseText,
  TRUNCATED_TEXT,
  type SearchHit,
  type SearchResults,
} from "./search-hits";
import { searchableQuery } from "./search-query";
import { createSearchRunner, type SearchRunner } from "./search-runner";
import { readSearchSession, SEARCH_RESTORE_KEY, writeSearchSession } from "./search-session";

/** What the search needs of the desk controller and the router. */
export interface CaseSearchServices extends Omit<OpenHitServices, "openCaseId" | "remember"> {
  busy: boolean;
  /** The open case's id, or null. */
  openCaseId: string | null;
  runAfterProjectRename(action: () => unknown): void;
  /** The shell's search (the command client's `searchCases`). */
  searchCases(query: string): Promise<unknown>;
}

const PLACEHOLDER = "A name, a record, an exhibit, or a Bates number like SMITH-000105";
const HINT =
  "Finds case, project, and file names, records, exhibit numbers and descriptions, and Bates numbers. It does not search the words inside pages.";

export function CaseSearch({ services }: { services: CaseSearchServices }) {
  const [text, setText] = useState("");
  const [answer, setAnswer] = useState<{ results: SearchResults; query: string } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const latest = useRef(services);
  latest.current = services;
  const runner = useRef<SearchRunner | null>(null);

  useEffect(() => {
    const search = createSearchRunner<SearchResults>({
      search: async (query) =>
        readSearchResults(await latest.current.searchCases(query)),
      onResults: (results, query) => {
        setAnswer({ results, query });
        setProblem(null);
      },
      onFailure: (message) => {
        setAnswer(null);
        setProblem(message);
      },
    });
    runner.current = search;
    const restored = readSearchSession(SEARCH_RESTORE_KEY);
    let restore: ReturnType<typeof setTimeout> | null = null;
    if (restored) {
      writeSearchSession(SEARCH_RESTORE_KEY, null);
      restore = setTimeout(() => change(restored), 0);
    }
    return () => {
      if (restore) clearTimeout(restore);
      search.dispose();
      runner.current = null;
    };
  }, []);

  const textNow = useRef(text);
  textNow.current = text;

  const change = (next: string) => {
    setText(next);
    runner.current?.setText(next);
  };

  // One function for the life of the field, so the shown results need not draw again at each key.
  const [open] = useState(() => (hit: SearchHit) => {
    const query = textNow.current.trim();
    latest.current.runAfterProjectRename(() =>
      openSearchHit(hit, query, {
        openCaseId: () => latest.current.openCaseId,
        openCase: (id) => latest.current.openCase(id),
        openSearchResult: (h) => latest.current.openSearchResult(h),
        navigate: (path) => latest.current.navigate(path),
      }),
    );
  });

  const shown = searchableQuery(text) !== null ? answer : null;
  return (
    <section className="case-search mt-8" aria-labelledby="case-search-heading" data-testid="case-search">
      <h2 id="case-search-heading" className="font-heading text-xl font-semibold text-navy">
        Search all cases
      </h2>
      <div className="mt-3 flex max-w-2xl items-center gap-2 rounded border border-input bg-white px-3 focus-within:ring-2 focus-within:ring-ring">
        <Search className="size-4 text-teal" aria-hidden="true" />
        <input
          type="search"
          className="h-10 w-full bg-transparent text-navy outline-none"
          aria-label="Search all cases"
          placeholder={PLACEHOLDER}
          autoComplete="off"
          spellCheck={false}
          value={text}
          onChange={(event) => change(event.target.value)}
          data-testid="case-search-field"
        />
      </div>
      <p className="mt-2 max-w-2xl text-sm text-ink">{HINT}</p>
      {problem && (
        <p className="mt-3 text-destructive" role="alert" data-testid="case-search-problem">
          {problem}
        </p>
      )}
      <p className="sr-only" role="status">
        {shown ? resultStatusText(shown.results) : ""}
      </p>
      {shown && <SearchAnswer results={shown.results} query={shown.query} busy={services.busy} onOpen={open} />}
    </section>
  );
}

const SearchAnswer = memo(function SearchAnswer({
  results,
  query,
  busy,
  onOpen,
}: {
  results: SearchResults;
  query: string;
  busy: boolean;
  onOpen: (hit: SearchHit) => void;
}) {
  return (
    <div className="mt-4" data-testid="case-search-results">
      <p className="text-navy" data-testid="case-search-summary">
        {resultSummaryText(results, query)}
      </p>
      {groupHitsByCase(results.hits).map((group) => (
        <section key={group.caseId} className="mt-4" aria-label={group.caseName} data-testid="case-search-group">
          <h3 className="font-heading text-lg text-navy">{group.caseName}</h3>
          <ul className="mt-2 grid gap-2">
            {group.hits.map((hit, index) => (
              <li key={index}>
                <button
                  type="button"
                  className="flex w-full flex-wrap items-baseline gap-x-3 gap-y-1 rounded border border-border bg-card px-3 py-2 text-left text-sm hover:bg-secondary focus-visible:ring-2 focus-visible:ring-ring outline-none disabled:opacity-50"
                  disabled={busy}
                  onClick={() => onOpen(hit)}
                  data-testid="case-search-hit"
                >
                  <span className="text-xs uppercase tracking-wide text-teal">{KIND_NAME[hit.kind]}</span>
                  <span className="font-semibold text-navy">{hit.label}</span>
                  <span className="text-ink">{hitPlaceText(hit)}</span>
                  <span className="ml-auto inline-flex items-center gap-1 text-teal">
                    {hitActionText(hit)}
                    <span aria-hidden="true"> →</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
      {results.truncated && <p className="mt-4 text-sm text-ink">{TRUNCATED_TEXT}</p>}
      {results.skipped.map((skipped) => (
        <p key={skipped.caseId} className="mt-2 text-sm text-ink" data-testid="case-search-skipped">
          {skippedCaseText(skipped)}
        </p>
      ))}
    </div>
  );
});
