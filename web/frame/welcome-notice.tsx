"use client";

import { useState, useSyncExternalStore } from "react";

import { ModalDialog } from "./modal-dialog";
import { desktopStorageAvailable, shellBridge } from "./shell-bridge";
import { Button } from "./ui/button";
import { agreementAccepted, closeWelcome, subscribeWelcome, welcomeShouldOpen, welcomeVersion } from "./welcome-state";

function openPage(page: "license" | "privacy"): void {
  shellBridge()
    .openPage(page)
    .catch(() => undefined);
}

/** Whether the welcome notice is open: only in the desktop application, never in the exported page. */
export function useWelcomeOpen(): boolean {
  const version = useSyncExternalStore(subscribeWelcome, welcomeVersion, () => -1);
  return version >= 0 && desktopStorageAvailable() && welcomeShouldOpen();
}

export function WelcomeNotice() {
  const open = useWelcomeOpen();
  const [ticked, setTicked] = useState(false);
  const stored = open && agreementAccepted();
  const agreed = stored || ticked;

  return (
    <ModalDialog
      open={open}
      title="Welcome to Calvenmark Tessivane"
      testId="welcome-notice"
      dismissible={agreed}
      onClose={closeWelcome}
      initialFocusSelector={agreed ? "[data-testid=welcome-continue]" : "[data-testid=welcome-agree]"}
    >
      <div className="welcome-notice mt-3 flex flex-col gap-3">
        <p>
          Tessivane labels, numbers, and organizes the papers in your case. It does not give legal advice or judge
          evidence. Choices about what to produce, file, or use at a hearing stay with you.
        </p>
        <p>Your originals are never changed. Stamps, numbers, and labels go on new copies.</p>
        <p>
          Your documents stay in the case folder you choose. Tessivane never uploads them. Keep a backup of each case.
          Tessivane can copy a whole case for you from the Cases page.
        </p>
        <p>Court rules for Bates numbers and exhibits differ. Check your court&apos;s current rules before you file anything.</p>
        <p className="welcome-notice__links">
          <button type="button" className="welcome-notice__link" data-testid="welcome-license" onClick={() => openPage("license")}>
            License Agreement
          </button>
          <span aria-hidden="true"> · </span>
          <button type="button" className="welcome-notice__link" data-testid="welcome-privacy" onClick={() => openPage("privacy")}>
            Privacy Policy
          </button>
        </p>
        <label className="welcome-notice__agree flex items-center gap-2">
          <input
            type="checkbox"
            data-testid="welcome-agree"
            checked={agreed}
            disabled={stored}
            onChange={(event) => setTicked(event.target.checked)}
          />
          I agree to the License Agreement.
        </label>
        <div className="flex justify-end">
          <Button data-testid="welcome-continue" disabled={!agreed} onClick={closeWelcome}>
            Continue
          </Button>
        </div>
      </div>
    </ModalDialog>
  );
}
