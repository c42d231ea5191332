/**
 * The quit and the wait for uploads before a case is let go. A case folder that a sync service
 * has not finished uploading must not be released (another computer would open it half arrived),
 * so closing a writable case first asks the shell how many files wait and reports it until none
 * do. The user may stop waiting (the case is closed at once) or, while quitting, cancel the quit
 * (the case stays open). The quitting flag makes every open fail until the quit is cancelled.
 */

import type { CaseStoreBridge } from "./store-state";

export interface ReleaseWaitState {
  caseName: string;
  syncService: string;
  pending: number;
}

export interface QuitAndUploadWait {
  quitting(): boolean;
  beginQuit(): void;
  /** Clears the quitting flag and ends a quit's wait as cancelled. */
  cancelQuit(): void;
  /** Ends the wait at once; the case is then closed. */
  stopWaiting(): void;
  /** True when the case may be closed; false when the quit was cancelled during the wait. */
  waitForRelease(caseId: string, caseName: string, quit: boolean): Promise<boolean>;
}

export interface QuitAndUploadWaitOptions {
  /** The shell's upload count; without it there is nothing to wait for. */
  releaseStatus?: CaseStoreBridge["releaseStatus"];
  pollMs: number;
  /** Told each waiting state, and null when the wait ends. */
  report: (state: ReleaseWaitState | null) => void;
}

interface Wait {
  stopped: boolean;
  cancelled: boolean;
  wake: (() => void) | null;
}

export function createQuitAndUploadWait(options: QuitAndUploadWaitOptions): QuitAndUploadWait {
  let quitting = false;
  let current: Wait | null = null;

  const sleepUnlessWoken = (wait: Wait) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, options.pollMs);
      wait.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });

  async function waitForRelease(caseId: string, caseName: string, quit: boolean): Promise<boolean> {
    const releaseStatus = options.releaseStatus;
    if (!releaseStatus) return true;
    const wait: Wait = { stopped: false, cancelled: false, wake: null };
    current = wait;
    try {
      for (;;) {
        let status: { syncService: string | null; pending: number };
        try {
          status = (await releaseStatus(caseId)) as typeof status;
        } catch {
          return true;
        }
        if (!status.syncService || !(status.pending > 0) || wait.stopped) break;
        options.report({ caseName, syncService: status.syncService, pending: status.pending });
        await sleepUnlessWoken(wait);
        if (quit && wait.cancelled) return false;
        if (wait.stopped) break;
      }
      return true;
    } finally {
      if (current === wait) current = null;
      options.report(null);
    }
  }

  return {
    quitting: () => quitting,
    beginQuit: () => {
      quitting = true;
    },
    cancelQuit: () => {
      quitting = false;
      if (!current) return;
      current.cancelled = true;
      current.wake?.();
    },
    stopWaiting: () => {
      if (!current) return;
      current.stopped = true;
      current.wake?.();
    },
    waitForRelease,
  };
}
