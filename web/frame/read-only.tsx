"use client";

import { useState, type ReactNode } from "react";

import { checkCaseAgain, openCaseHere, useCaseReadOnly, useDesktopCase } from "./desktop-case";
import { Button } from "./ui/button";

export function ReadOnlyCaseBanner() {
  const desktop = useDesktopCase();
  const [confirming, setConfirming] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const info = desktop?.info;
  if (!desktop?.access?.readOnly || !info) return null;
  const holder = desktop.access.heldBy?.computerName || "another computer";
  return (
    <div className="read-only-case-banner" role="status" aria-live="polite" data-testid="read-only-case-banner">
      <p>
        <strong>Read-only view.</strong>
        {` ${info.name} is open on ${holder}. You can look through it here, but nothing can be changed until it is closed there.`}
      </p>
      <div className="read-only-case-banner__actions">
        <Button size="sm" data-testid="read-only-check-again" onClick={() => checkCaseAgain(info.id)}>
          Check again
        </Button>
        {confirming ? (
          <>
            <span>{`Only if ${holder} is finished with it.`}</span>
            <Button
              size="sm"
              variant="outline"
              data-testid="read-only-open-here"
              onClick={() => {
                setProblem(null);
                openCaseHere(info.id).catch((failure: Error) => setProblem(failure.message));
              }}
            >
              Open it here
            </Button>
            <Button size="sm" variant="outline" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
          </>
        ) : (
          <Button size="sm" variant="outline" onClick={() => setConfirming(true)}>
            Open it here…
          </Button>
        )}
      </div>
      {problem && (
        <p className="read-only-case-banner__problem" role="alert" data-testid="read-only-open-here-problem">
          {problem}
        </p>
      )}
    </div>
  );
}

/** Disables every form control inside while the open case is read-only here; nothing moves. */
export function ReadOnlyFence({ children }: { children: ReactNode }) {
  if (!useCaseReadOnly()) return <>{children}</>;
  return (
    <fieldset disabled className="read-only-fence contents" data-testid="read-only-fence">
      {children}
    </fieldset>
  );
}
