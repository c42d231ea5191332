"use client";

import { DesktopGateSheet } from "./startup-notices";
import { Button } from "./ui/button";

export interface ReleaseWait {
  caseName: string;
  syncService: string;
  pending: number;
}

export function releaseWaitStatus(wait: ReleaseWait): string {
  const count = wait.pending === 1 ? "1 file is" : `${wait.pending} files are`;
  return `${count} from ${wait.caseName} still uploading. Tessivane hands the case back when ${wait.syncService} is done, so the next computer that opens it gets every change.`;
}

/** Shown while a closing case waits for its sync service; with its quit variant while quitting. */
export function ReleaseWaitSheet({
  wait,
  quitting,
  onStop,
  onCancel,
}: {
  wait: ReleaseWait;
  quitting: boolean;
  onStop: () => void;
  onCancel: () => void;
}) {
  return (
    <DesktopGateSheet testId="desktop-release-wait">
      <h2 className="desktop-gate__heading">{`Waiting for ${wait.syncService} to finish saving`}</h2>
      <p className="desktop-gate__text" aria-live="polite" data-testid="desktop-release-status">
        {releaseWaitStatus(wait)}
      </p>
      {quitting && (
        <p className="desktop-gate__text" data-testid="desktop-release-quit-note">
          Tessivane quits by itself as soon as the upload is done. Cancel keeps Tessivane open.
        </p>
      )}
      <p className="desktop-gate__text">
        If you stop waiting, another computer may have to wait for these changes before it can open the case.
      </p>
      <div className="desktop-gate__actions">
        {quitting && (
          <Button data-testid="desktop-release-cancel" onClick={onCancel}>
            Cancel
          </Button>
        )}
        <Button variant="outline" data-testid="desktop-release-stop" onClick={onStop}>
          {quitting ? "Quit without waiting" : "Stop waiting"}
        </Button>
      </div>
    </DesktopGateSheet>
  );
}
