/**
 * The update store: the state of the last update check or install, in page memory only (a reload
 * starts again from idle and forgets a dismissed version). Runs only inside the desktop shell.
 */

import { errorText } from "@/engine";

import { desktopStorageAvailable, shellBridge } from "./shell-bridge";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
}

export type UpdateState =
  | { step: "idle" }
  | { step: "checking"; manual: boolean }
  | { step: "current"; manual: boolean }
  | { step: "available"; update: UpdateInfo }
  | { step: "installing"; update: UpdateInfo }
  | { step: "installed"; update: UpdateInfo; restartFailure?: string }
  | { step: "failed"; message: string; update: UpdateInfo | null };

const IDLE: UpdateState = { step: "idle" };

let state: UpdateState = IDLE;
let dismissedVersion: string | null = null;
let installedNoticeHidden = false;
const listeners = new Set<() => void>();

function publish(next: UpdateState): void {
  state = next;
  for (const listener of listeners) listener();
}

export function subscribeUpdates(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function currentUpdateState(): UpdateState {
  return state;
}

export function updateNoticeHidden(): boolean {
  return installedNoticeHidden;
}

export async function checkForUpdate(manual = false): Promise<void> {
  if (!desktopStorageAvailable()) return;
  if (state.step === "checking" || state.step === "installing" || state.step === "installed") return;
  publish({ step: "checking", manual });
  try {
    const update = (await shellBridge().checkUpdate()) as UpdateInfo | null;
    if (update) {
      if (manual || update.version !== dismissedVersion) {
        dismissedVersion = null;
        publish({ step: "available", update });
      } else {
        publish(IDLE);
      }
    } else {
      publish({ step: "current", manual });
    }
  } catch (error) {
    publish(manual ? { step: "failed", message: errorText(error), update: null } : IDLE);
  }
}

export async function installFoundUpdate(update: UpdateInfo): Promise<void> {
  publish({ step: "installing", update });
  try {
    await shellBridge().installUpdate();
    installedNoticeHidden = false;
    publish({ step: "installed", update });
  } catch (error) {
    publish({ step: "failed", message: errorText(error), update });
  }
}

export function dismissUpdate(update?: UpdateInfo | null): void {
  if (update) dismissedVersion = update.version;
  publish(IDLE);
}

/**
 * "Restart now": the restart itself is not waited for (the quit goes through the page's own
 * handshake), but a refused one is told in the installed notice.
 */
export function restartForUpdate(): void {
  if (state.step !== "installed") return;
  const { update } = state;
  publish({ step: "installed", update });
  shellBridge()
    .restartApp()
    .catch((error: unknown) => {
      if (state.step === "installed") publish({ ...state, restartFailure: errorText(error) });
    });
}

/** "Later" on the installed notice: hides it; the About dialog still tells of the install. */
export function hideInstalledNotice(): void {
  installedNoticeHidden = true;
  publish(state.step === "installed" ? { ...state } : state);
}

/** For tests: back to a fresh page load. */
export function resetUpdateStore(): void {
  state = IDLE;
  dismissedVersion = null;
  installedNoticeHidden = false;
}
