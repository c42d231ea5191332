/**
 * The Projects page's logic without React: which folders show where, whether they may be moved,
 * what a move by one place announces, and the drag's slots. Slots are kept in page coordinates
 * (the viewport rectangle plus the scroll at the start of the drag) and the pointer is read the
 * same way, so scrolling a long list mid-drag still drops into the slot under the pointer.
 */

export interface PageProject {
  id: string;
  name: string;
  archived: boolean;
}

export interface ProjectLists<T extends PageProject> {
  main: T[];
  archived: T[];
}

/** Main list: every unarchived project and the open one; archive: the other archived ones. */
export function projectLists<T extends PageProject>(projects: readonly T[], openId: string | null): ProjectLists<T> {
  const main: T[] = [];
  const archived: T[] = [];
  for (const project of projects) {
    if (!project.archived || project.id === openId) main.push(project);
    else archived.push(project);
  }
  return { main, archived };
}

export function mayReorderProjects(input: { busy: boolean; readOnly: boolean; mainCount: number }): boolean {
  return !input.busy && !input.readOnly && input.mainCount > 1;
}

export interface ProjectMove {
  target: number;
  announcement: string;
}

/** A move by one place, or null when it would leave the list. */
export function moveByOne(main: readonly PageProject[], id: string, step: -1 | 1): ProjectMove | null {
  const index = main.findIndex((p) => p.id === id);
  const target = index + step;
  if (index < 0 || target < 0 || target >= main.length) return null;
  return { target, announcement: `${main[index]!.name} moved to ${target + 1} of ${main.length}.` };
}

/** The step a key on the handle asks for: left and up move earlier, right and down later. */
export function handleKeyStep(key: string): -1 | 1 | null {
  if (key === "ArrowLeft" || key === "ArrowUp") return -1;
  if (key === "ArrowRight" || key === "ArrowDown") return 1;
  return null;
}

export interface PageRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** A viewport rectangle in page coordinates, given the scroll when it was measured. */
export function toPageRect(rect: { left: number; top: number; width: number; height: number }, scroll: Point): PageRect {
  return { left: rect.left + scroll.x, top: rect.top + scroll.y, width: rect.width, height: rect.height };
}

/** The slot whose rectangle holds the point (both in page coordinates), else the previous slot. */
export function slotUnder(slots: readonly PageRect[], point: Point, previous: number | null): number | null {
  const index = slots.findIndex(
    (r) => point.x >= r.left && point.x < r.left + r.width && point.y >= r.top && point.y < r.top + r.height,
  );
  return index >= 0 ? index : previous;
}

/** The ids in the order the drag would leave them. */
export function previewOrder(ids: readonly string[], draggedId: string, slot: number | null): string[] {
  const from = ids.indexOf(draggedId);
  if (slot === null || from < 0 || slot === from || slot < 0 || slot >= ids.length) return [...ids];
  const rest = ids.filter((id) => id !== draggedId);
  rest.splice(slot, 0, draggedId);
  return rest;
}

export function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

export function recordCountText(n: number): string {
  return `${n} ${n === 1 ? "record" : "records"}`;
}

/**
 * One drag's slot tracking: the slots as measured at the start, in page coordinates, and the last
 * pointer position in the viewport. A scroll without pointer movement still moves the pointer over
 * the page, so it is read again with the new scroll.
 */
export interface SlotTracker {
  /** The pointer moved (viewport coordinates) with the page at this scroll. */
  pointer(client: Point, scroll: Point): number | null;
  /** The page scrolled; the pointer stayed where it was on the screen. */
  scrolled(scroll: Point): number | null;
  slot(): number | null;
}

export function trackSlots(viewportRects: readonly PageRect[], scrollAtStart: Point): SlotTracker {
  const slots = viewportRects.map((r) => toPageRect(r, scrollAtStart));
  let client: Point | null = null;
  let slot: number | null = null;
  const read = (scroll: Point) => {
    if (client) slot = slotUnder(slots, { x: client.x + scroll.x, y: client.y + scroll.y }, slot);
    return slot;
  };
  return {
    pointer(next, scroll) {
      client = next;
      return read(scroll);
    },
    scrolled: read,
    slot: () => slot,
  };
}
