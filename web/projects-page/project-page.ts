/**
 * The project page follows the open project: it asks for its own project once per id, and once
 * the desk has arrived there and the user switches elsewhere, it follows the desk instead of
 * switching back. A new project list (every save makes one) never asks again.
 */

export interface FollowState {
  /** The id the page last worked for. */
  pageId: string | null;
  /** The open project has been this page's project since that id was set. */
  arrived: boolean;
  /** The id a switch was already asked for. */
  switchedFor: string | null;
}

export const FOLLOW_START: FollowState = { pageId: null, arrived: false, switchedFor: null };

export type FollowAction = { kind: "none" } | { kind: "switch"; id: string } | { kind: "replace"; id: string };

export function followOpenProject(
  state: FollowState,
  input: { visitReady: boolean; pageId: string; openId: string; inList: boolean },
): { state: FollowState; action: FollowAction } {
  const none = { kind: "none" } as const;
  if (!input.visitReady) return { state, action: none };
  let next = state;
  const idChanged = next.pageId !== input.pageId;
  if (idChanged) next = { pageId: input.pageId, arrived: false, switchedFor: null };
  if (input.openId === input.pageId) {
    return { state: next.arrived ? next : { ...next, arrived: true }, action: none };
  }
  if (!idChanged && next.arrived) return { state: next, action: { kind: "replace", id: input.openId } };
  if (input.inList && next.switchedFor !== input.pageId) {
    return { state: { ...next, switchedFor: input.pageId }, action: { kind: "switch", id: input.pageId } };
  }
  return { state: next, action: none };
}

export type ProjectPageView = "no-id" | "not-found" | "workspace" | "opening";

export function projectPageView(input: {
  pageId: string | null;
  visitReady: boolean;
  inList: boolean;
  openId: string;
}): ProjectPageView {
  if (input.pageId === null) return "no-id";
  if (input.visitReady && !input.inList) return "not-found";
  if (input.visitReady && input.openId === input.pageId) return "workspace";
  return "opening";
}

/** "{fileName} · {n} page(s) · {status}" for a document row. */
export function documentRowLine(fileName: string, pageCount: number, status: string): string {
  return `${fileName} · ${pageCount} ${pageCount === 1 ? "page" : "pages"} · ${status}`;
}

/** "{file name} · pages {start}–{end}" and " · {party}" for an exhibit. */
export function exhibitLine(fileName: string | null, pageStart: number, pageEnd: number, party: string | null): string {
  const line = `${fileName ?? "Missing file"} · pages ${pageStart}–${pageEnd}`;
  return party ? `${line} · ${party}` : line;
}
