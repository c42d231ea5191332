/**
 * Where the desk's small menus open and how focus moves through them. A menu stays inside the
 * window (240 pixels wide, 40 a row plus 30), never nearer than 8 pixels to the top or left.
 */

export const MENU_WIDTH = 240;
export const MENU_ROW = 40;
export const MENU_CHROME = 30;
export const MENU_EDGE = 8;

export function menuPosition(
  at: { x: number; y: number },
  itemCount: number,
  window: { width: number; height: number },
): { x: number; y: number } {
  const x = Math.min(at.x, window.width - MENU_WIDTH);
  const y = Math.min(at.y, window.height - (MENU_ROW * itemCount + MENU_CHROME));
  return { x: Math.max(MENU_EDGE, x), y: Math.max(MENU_EDGE, y) };
}

/** Where a menu opened from its row's keyboard shortcut (ContextMenu, Shift+F10) appears. */
export function keyboardMenuPoint(box: { left: number; bottom: number }): { x: number; y: number } {
  return { x: box.left + 24, y: box.bottom - 8 };
}

/** Where a menu opened from a row's "More for…" button appears. */
export function moreButtonMenuPoint(box: { right: number; bottom: number }): { x: number; y: number } {
  return { x: box.right - 220, y: box.bottom + 4 };
}

/** The next enabled item from `current` (−1 for none) moving by `step`, going round; −1 when none is enabled. */
export function nextEnabledItem(enabled: readonly boolean[], current: number, step: 1 | -1): number {
  const n = enabled.length;
  for (let i = 1; i <= n; i++) {
    const index = (((current + step * i) % n) + n) % n;
    if (enabled[index]) return index;
  }
  return -1;
}

/** ContextMenu, or Shift+F10, opens a row's menu from the keyboard. */
export function opensMenuFromKeyboard(event: { key: string; shiftKey: boolean }): boolean {
  return event.key === "ContextMenu" || (event.shiftKey && event.key === "F10");
}
