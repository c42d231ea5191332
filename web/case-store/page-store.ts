/**
 * The page's single desktop case store, made on first use. Its queue waits for the boot gate's
 * `markReady`, and its timings go to the shell's log.
 */

import { desktopStorageAvailable, shellBridge, shellLog } from "@/frame/shell-bridge";
import { createDesktopCaseStore, type DesktopCaseStore } from "./desktop-case-store";

let store: DesktopCaseStore | null = null;

/** The desktop case store inside the application; null in an ordinary browser. */
export function desktopCaseControls(): DesktopCaseStore | null {
  if (!desktopStorageAvailable()) return null;
  store ??= createDesktopCaseStore(shellBridge(), {
    waitForReady: true,
    onTiming: (name, ms, details) => shellLog(`timing ${name} ${Math.round(ms)} ms ${JSON.stringify(details)}`),
  });
  return store;
}
