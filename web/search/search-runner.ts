/**
 * Searching as the user types, without React: a pause of 250 ms after the last change, at most
 * one search in flight, and the latest text sent as soon as the running one answers. A reply is
 * shown only while no later change was made, so a slow reply for an older text never replaces
 * newer results.
 */

import { errorText } from "@/engine";
import { searchableQuery } from "./search-query";

export const SEARCH_PAUSE_MS = 250;
export const SEARCH_FAILED = "The search could not finish.";

export interface SearchTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SearchRunnerOptions<R> {
  search(query: string): Promise<R>;
  /** The reply for the current text, with the query it answers. */
  onResults(results: R, query: string): void;
  /** The failure of the search for the current text, as its sentence. */
  onFailure(message: string): void;
  timers?: SearchTimers;
  pauseMs?: number;
}

export interface SearchRunner {
  /** The field's text changed. */
  setText(text: string): void;
  /** No callbacks after this, and no further searches. */
  dispose(): void;
}

const globalTimers: SearchTimers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function createSearchRunner<R>(options: SearchRunnerOptions<R>): SearchRunner {
  const timers = options.timers ?? globalTimers;
  const pauseMs = options.pauseMs ?? SEARCH_PAUSE_MS;
  // Every change of text is a new request; only the latest one may show its answer.
  let latest = 0;
  let timer: unknown = null;
  let inFlight: { query: string; request: number } | null = null;
  let waiting: { query: string; request: number } | null = null;
  let disposed = false;

  const send = (query: string, request: number) => {
    inFlight = { query, request };
    let settled: Promise<{ ok: true; value: R } | { ok: false; error: unknown }>;
    try {
      settled = options.search(query).then(
        (value) => ({ ok: true as const, value }),
        (error: unknown) => ({ ok: false as const, error }),
      );
    } catch (error) {
      settled = Promise.resolve({ ok: false as const, error });
    }
    void settled.then((outcome) => {
      if (disposed) return;
      const answered = inFlight;
      inFlight = null;
      if (answered && answered.request === latest) {
        if (outcome.ok) options.onResults(outcome.value, answered.query);
        else options.onFailure(errorText(outcome.error, SEARCH_FAILED));
      }
      const next = waiting;
      waiting = null;
      if (next && next.request === latest) send(next.query, next.request);
    });
  };

  const fire = (query: string, request: number) => {
    timer = null;
    if (disposed || request !== latest) return;
    if (!inFlight) {
      send(query, request);
      return;
    }
    // The running search already asks for this text: its answer is the latest one's.
    if (inFlight.query === query) {
      inFlight.request = request;
      waiting = null;
      return;
    }
    waiting = { query, request };
  };

  return {
    setText(text) {
      if (disposed) return;
      latest += 1;
      if (timer !== null) {
        timers.clearTimeout(timer);
        timer = null;
      }
      waiting = null;
      const query = searchableQuery(text);
      if (query === null) return;
      const request = latest;
      timer = timers.setTimeout(() => fire(query, request), pauseMs);
    },
    dispose() {
      disposed = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      waiting = null;
    },
  };
}
