/**
 * The page's single desktop case store, made on first use. Its queue waits for the boot gate's
 * `markReady`, and its timings go to the shell's log. It is the one store whose case files the
 * engine's worker operations read: the page wires that here, once, rather than every store made.
 */

import { setProcessingArgumentResolver } from "@/engine";
import { desktopStorageAvailable, shellBridge, shellLog } from "@/frame/shell-bridge";
import { createDesktopCaseStore, type DesktopCaseStore } from "./desktop-case-store";

let store: DesktopCaseStore | null = null;

/** Worker operations handed case file handles get the bytes, read through `files`. */
export function resolveWorkerArgumentsThrough(files: Pick<DesktopCaseStore, "resolveCaseFiles">): void {
  setProcessingArgumentResolver((args) => files.resolveCaseFiles(args));
}

/** The desktop case store inside the application; null in an ordinary browser. */
export function desktopCaseControls(): DesktopCaseStore | null {
  if (!desktopStorageAvailable()) return null;
  if (!store) {
    store = createDesktopCaseStore(shellBridge(), {
      waitForReady: true,
      onTiming: (name, ms, details) => shellLog(`timing ${name} ${Math.round(ms)} ms ${JSON.stringify(details)}`),
    });
    resolveWorkerArgumentsThrough(store);
  }
  return store;
}
