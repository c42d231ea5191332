/**
 * The library desk's pane sizes: the project list on the left and the preparation pane on the
 * right, each resizable, with the document column between them never narrower than 320 pixels.
 * Sizes are kept in local storage as whole pixels; a stored value is only trusted when it is JSON
 * with two finite numbers, and storage that cannot be used is ignored.
 */

export type PaneStorage = Pick<Storage, "getItem" | "setItem">;

export const LIBRARY_PANES_KEY = "calvenmark-oskavel-library-panes";
export const MIN_PANE = 224;
export const MIN_DOCUMENT_COLUMN = 320;
export const PANE_KEY_STEP = 24;
export const PANE_KEY_STEP_LARGE = 80;

export interface PaneSizes {
  library: number;
  preparation: number;
}

/** v within [lo, hi], with a range that collapsed to nothing giving lo. */
export function clampTo(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(lo, hi), Math.max(lo, v));
}

/** Both sizes fitted to a desk of `total` pixels: the library first, the preparation pane in what is left. */
export function clampPanes(total: number, library: number, preparation: number): PaneSizes {
  const lib = Math.round(clampTo(library, MIN_PANE, total - MIN_DOCUMENT_COLUMN - MIN_PANE));
  const prep = Math.round(clampTo(preparation, MIN_PANE, total - MIN_DOCUMENT_COLUMN - lib));
  return { library: lib, preparation: prep };
}

/** How far a handle may move its pane while the other pane keeps `other` pixels. */
export function handleLimits(total: number, other: number): { min: number; max: number } {
  return { min: MIN_PANE, max: Math.max(MIN_PANE, total - MIN_DOCUMENT_COLUMN - Math.max(other, MIN_PANE)) };
}

export function parseStoredPanes(text: string | null): PaneSizes | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as unknown;
    if (typeof value !== "object" || value === null) return null;
    const { library, preparation } = value as Record<string, unknown>;
    if (typeof library !== "number" || !Number.isFinite(library)) return null;
    if (typeof preparation !== "number" || !Number.isFinite(preparation)) return null;
    return { library, preparation };
  } catch {
    return null;
  }
}

export function readStoredPanes(storage: PaneStorage | null): PaneSizes | null {
  try {
    return parseStoredPanes(storage?.getItem(LIBRARY_PANES_KEY) ?? null);
  } catch {
    return null;
  }
}

export function storePanes(storage: PaneStorage | null, sizes: PaneSizes): void {
  try {
    storage?.setItem(
      LIBRARY_PANES_KEY,
      JSON.stringify({ library: Math.round(sizes.library), preparation: Math.round(sizes.preparation) }),
    );
  } catch {
    // Storage that cannot be written only loses the size for the next start.
  }
}

export type GrowDirection = "right" | "left" | "down" | "up";

/**
 * The change an arrow key makes to a handle's pane: keys across the handle's axis do nothing, the
 * one pointing where the pane grows adds the step, the opposite one takes it away.
 */
export function keyStep(key: string, shift: boolean, grows: GrowDirection): number | null {
  const step = shift ? PANE_KEY_STEP_LARGE : PANE_KEY_STEP;
  const horizontal = grows === "right" || grows === "left";
  const toward = { right: "ArrowRight", left: "ArrowLeft", down: "ArrowDown", up: "ArrowUp" }[grows];
  const away = { right: "ArrowLeft", left: "ArrowRight", down: "ArrowUp", up: "ArrowDown" }[grows];
  if (horizontal !== (key === "ArrowLeft" || key === "ArrowRight")) return null;
  if (key === toward) return step;
  if (key === away) return -step;
  return null;
}

/** The width a drag gives: the start width plus the movement, or minus it for a pane that grows left or up. */
export function dragWidth(start: number, movement: number, grows: GrowDirection, limits: { min: number; max: number }): number {
  const signed = grows === "left" || grows === "up" ? -movement : movement;
  return Math.round(clampTo(start + signed, limits.min, limits.max));
}
