/**
 * Handles for end-to-end tests: in a run started with --automation (and only there) the shell
 * marks the page, and the frame offers the page-wide actions that screens call, so a test can
 * raise them through the real code without a screen that does.
 */

import { downloadBytes } from "./downloads";
import { onDesktopDrop } from "./drop-relay";
import { noticeFilesSavedInCase } from "./save-notice";
import { showWelcomeNotice } from "./welcome-state";

declare global {
  interface Window {
    __TESSIVANE_AUTOMATION__?: boolean;
    __TESSIVANE_FRAME__?: unknown;
  }
}

export function offerTestHandles(): void {
  if (typeof window === "undefined" || window.__TESSIVANE_AUTOMATION__ !== true) return;
  window.__TESSIVANE_FRAME__ = Object.freeze({ downloadBytes, noticeFilesSavedInCase, onDesktopDrop, showWelcomeNotice });
}
