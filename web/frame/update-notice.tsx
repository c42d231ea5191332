"use client";

import { useEffect, useSyncExternalStore } from "react";

import { desktopStorageAvailable } from "./shell-bridge";
import { Button } from "./ui/button";
import {
  checkForUpdate,
  currentUpdateState,
  dismissUpdate,
  hideInstalledNotice,
  installFoundUpdate,
  restartForUpdate,
  subscribeUpdates,
  updateNoticeHidden,
  type UpdateState,
} from "./update-store";

const FIRST_CHECK_MS = 5_000;
const DAILY_CHECK_MS = 86_400_000;
const IDLE: UpdateState = { step: "idle" };

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(subscribeUpdates, currentUpdateState, () => IDLE);
}

export function UpdateNotice() {
  const state = useUpdateState();

  useEffect(() => {
    if (!desktopStorageAvailable()) return;
    const first = setTimeout(() => void checkForUpdate(), FIRST_CHECK_MS);
    const daily = setInterval(() => void checkForUpdate(), DAILY_CHECK_MS);
    return () => {
      clearTimeout(first);
      clearInterval(daily);
    };
  }, []);

  let role: "status" | "alert" = "status";
  let body: React.ReactNode;
  let actions: React.ReactNode = null;
  switch (state.step) {
    case "available":
      body = (
        <>
          <strong>Tessivane {state.update.version} is ready to install.</strong>
          {state.update.notes !== null && <span className="update-notice__notes"> {state.update.notes}</span>}
        </>
      );
      actions = (
        <>
          <Button data-testid="update-install" onClick={() => void installFoundUpdate(state.update)}>
            Install update
          </Button>
          <Button variant="outline" data-testid="update-not-now" onClick={() => dismissUpdate(state.update)}>
            Not now
          </Button>
        </>
      );
      break;
    case "installing":
      body = (
        <>
          <strong>Installing Tessivane {state.update.version}…</strong> Keep working; nothing you have open is touched.
        </>
      );
      break;
    case "installed":
      if (updateNoticeHidden()) return null;
      if (state.restartFailure) role = "alert";
      body = (
        <>
          <strong>Tessivane {state.update.version} is installed.</strong> It takes over at Tessivane&apos;s next start.
          Your work is saved.
          {state.restartFailure && (
            <span className="update-notice__problem" data-testid="update-restart-problem">
              {" "}
              {state.restartFailure}
            </span>
          )}
        </>
      );
      actions = (
        <>
          <Button data-testid="update-restart" onClick={restartForUpdate}>
            Restart now
          </Button>
          <Button variant="outline" data-testid="update-later" onClick={hideInstalledNotice}>
            Later
          </Button>
        </>
      );
      break;
    case "failed":
      if (!state.update) return null;
      role = "alert";
      body = state.message;
      actions = (
        <Button variant="outline" onClick={() => dismissUpdate(state.update)}>
          Not now
        </Button>
      );
      break;
    default:
      return null;
  }
  return (
    <section className="update-notice" aria-label="Update" data-testid="update-notice" role={role}>
      <p className="update-notice__text">{body}</p>
      {actions && <div className="update-notice__actions">{actions}</div>}
    </section>
  );
}

function statusText(state: UpdateState): string | null {
  switch (state.step) {
    case "checking":
      return state.manual ? "Checking for updates…" : null;
    case "current":
      return state.manual ? "Tessivane is up to date." : null;
    case "available":
      return `Tessivane ${state.update.version} is ready. Install it from the notice at the top of the window.`;
    case "installed":
      return `Tessivane ${state.update.version} is installed. It takes over at Tessivane's next start.`;
    case "failed":
      return state.update ? null : state.message;
    default:
      return null;
  }
}

export function UpdateStatusLine() {
  const text = statusText(useUpdateState());
  if (!text) return null;
  return (
    <p className="text-sm" role="status" data-testid="update-status">
      {text}
    </p>
  );
}
