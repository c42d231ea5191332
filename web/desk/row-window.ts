/**
 * Long lists draw only the rows near the screen. `visibleRange` is the pure arithmetic; the hook
 * `useRowWindow` feeds it the list's scroll state and the row height measured from drawn rows.
 * Rows the caller must keep (the dragged one, the focused one) are drawn even when far away, as
 * single rows between spacers, so they never pull the whole stretch between them into the page.
 */

import { useLayoutEffect, useState, type RefObject } from "react";

export const ROW_WINDOW_THRESHOLD = 100;
export const ROW_WINDOW_OVERSCAN = 6;
const DEFAULT_VIEWPORT = 800;

export interface RowRange {
  /** The first row of the window. */
  start: number;
  /** One past the window's last row. */
  end: number;
  windowed: boolean;
  /** Kept rows outside the window, ascending. */
  kept: number[];
}

export interface RowWindowInput {
  count: number;
  rowHeight: number;
  scrollTop: number;
  listTop: number;
  viewportHeight: number;
  overscan?: number;
  threshold?: number;
  keep?: readonly (number | null | undefined)[];
}

export function visibleRange(input: RowWindowInput): RowRange {
  const count = Math.max(0, Math.floor(input.count));
  const overscan = input.overscan ?? ROW_WINDOW_OVERSCAN;
  if (count <= (input.threshold ?? ROW_WINDOW_THRESHOLD)) return { start: 0, end: count, windowed: false, kept: [] };
  const h = Math.max(1, input.rowHeight || 0);
  const offset = input.scrollTop - input.listTop;
  const o = Math.max(0, offset);
  const c = Math.min(0, offset);
  const rows = Math.ceil(Math.max(h, input.viewportHeight + c) / h) + 2 * overscan;
  let start = Math.max(0, Math.floor(o / h) - overscan);
  // Scrolled past the end (the list shrank under the scroll position): the last rows, not none.
  if (start >= count) start = Math.max(0, count - rows);
  const end = Math.min(count, start + rows);
  const kept = [
    ...new Set(
      (input.keep ?? []).filter((i): i is number => Number.isInteger(i) && (i as number) >= 0 && (i as number) < count && ((i as number) < start || (i as number) >= end)),
    ),
  ].sort((a, b) => a - b);
  return { start, end, windowed: true, kept };
}

/** A drawn row's place, in list coordinates. */
export interface DrawnRow {
  index: number;
  top: number;
  bottom: number;
}

/**
 * The row height from drawn rows: the longest run of consecutive indices, from its first top to its
 * last bottom, divided by its length. A kept row far away is not in that run, so the spacer before
 * it does not count as row height. Null with fewer than 2 rows in a run.
 */
export function measuredRowHeight(rows: readonly DrawnRow[]): number | null {
  const sorted = [...rows].sort((a, b) => a.index - b.index);
  let best: DrawnRow[] = [];
  let run: DrawnRow[] = [];
  for (const row of sorted) {
    const last = run[run.length - 1];
    run = last && row.index === last.index + 1 ? [...run, row] : [row];
    if (run.length > best.length) best = run;
  }
  if (best.length < 2) return null;
  return ((best[best.length - 1] as DrawnRow).bottom - (best[0] as DrawnRow).top) / best.length;
}

/** The row height to use next: a measured value over 8 pixels that differs by more than 1. */
export function nextRowHeight(current: number, measured: number | null): number {
  return measured !== null && measured > 8 && Math.abs(measured - current) > 1 ? measured : current;
}

export function scrollingAncestor(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** Scrolls the container 16 pixels when the pointer is within 36 pixels of its top or bottom. */
export function scrollAtPointerEdge(container: HTMLElement, pointerY: number): void {
  const box = container.getBoundingClientRect();
  if (pointerY - box.top < 36) container.scrollTop -= 16;
  else if (box.bottom - pointerY < 36) container.scrollTop += 16;
}

/** The segments a windowed list draws: rows and the spacer heights between them. */
export type RowSegment = { kind: "rows"; start: number; end: number } | { kind: "space"; height: number; key: string };

export function rowSegments(range: RowRange, count: number, rowHeight: number): RowSegment[] {
  if (!range.windowed) return [{ kind: "rows", start: 0, end: count }];
  const blocks = [...range.kept.map((i) => ({ start: i, end: i + 1 })), { start: range.start, end: range.end }].sort((a, b) => a.start - b.start);
  const out: RowSegment[] = [];
  let at = 0;
  for (const block of blocks) {
    if (block.start > at) out.push({ kind: "space", height: (block.start - at) * rowHeight, key: `space-${at}` });
    if (block.end > block.start) out.push({ kind: "rows", start: block.start, end: block.end });
    at = Math.max(at, block.end);
  }
  if (count > at) out.push({ kind: "space", height: (count - at) * rowHeight, key: `space-${at}` });
  return out;
}

interface ScrollState {
  scrollTop: number;
  viewportHeight: number;
  listTop: number;
}

/**
 * The window of a list: `anchor` is the list element, `rows` the drawn rows' elements (each with a
 * data-row-index). Re-renders only when the scroll state changed (the list's top by at least 1px)
 * or the measured row height changed.
 */
export function useRowWindow(
  count: number,
  estimatedRowHeight: number,
  anchor: RefObject<HTMLElement | null>,
  keep: readonly (number | null | undefined)[] = [],
): RowRange & { rowHeight: number } {
  const [rowHeight, setRowHeight] = useState(estimatedRowHeight);
  const [scroll, setScroll] = useState<ScrollState>({ scrollTop: 0, viewportHeight: DEFAULT_VIEWPORT, listTop: 0 });
  const windowed = count > ROW_WINDOW_THRESHOLD;

  useLayoutEffect(() => {
    const list = anchor.current;
    if (!list || !windowed) return;
    const container = scrollingAncestor(list);
    const target: HTMLElement | Window = container ?? window;
    let frame = 0;
    const read = () => {
      frame = 0;
      const scrollTop = container ? container.scrollTop : window.scrollY;
      const viewportHeight = (container ? container.clientHeight : window.innerHeight) || DEFAULT_VIEWPORT;
      const listTop = container
        ? list.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop
        : list.getBoundingClientRect().top + window.scrollY;
      setScroll((was) =>
        was.scrollTop === scrollTop && was.viewportHeight === viewportHeight && Math.abs(was.listTop - listTop) < 1
          ? was
          : { scrollTop, viewportHeight, listTop },
      );
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    target.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", onScroll);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      target.removeEventListener("scroll", onScroll);
      window.removeEventListener("resize", onScroll);
    };
  }, [anchor, windowed]);

  const range = visibleRange({ count, rowHeight, ...scroll, keep });

  useLayoutEffect(() => {
    const list = anchor.current;
    if (!list || !windowed) return;
    const drawn: DrawnRow[] = [];
    const origin = list.getBoundingClientRect().top;
    for (const element of list.querySelectorAll<HTMLElement>("[data-row-index]")) {
      const box = element.getBoundingClientRect();
      drawn.push({ index: Number(element.dataset.rowIndex), top: box.top - origin, bottom: box.bottom - origin });
    }
    setRowHeight((current) => nextRowHeight(current, measuredRowHeight(drawn)));
  });

  return { ...range, rowHeight };
}
