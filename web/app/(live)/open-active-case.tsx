"use client";

import { useEffect, useState } from "react";

import { CaseOpenElsewhereError, desktopCaseControls, type DesktopCaseStore } from "@/case-store";
import { errorText } from "@/engine";
import { shellLog } from "@/frame";

const NOT_OPENED = "That case could not be opened.";

/**
 * Opens the active case through the store and answers with the sentence to show when that failed,
 * else null. Every failure goes to the shell's log; a case open on another computer is answered by
 * the gate's own window, so the page shows nothing more for it.
 */
export async function openActiveCase(
  store: Pick<DesktopCaseStore, "read"> | null,
  log: (line: string) => void = shellLog,
): Promise<string | null> {
  if (!store) return null;
  try {
    await store.read();
    return null;
  } catch (error) {
    const message = errorText(error, NOT_OPENED);
    log(`the active case did not open: ${message}`);
    return error instanceof CaseOpenElsewhereError ? null : message;
  }
}

/**
 * Until the desk's own screens stand, the pages that work on the open case ask the page's store for
 * it once: the store's first call, released by the gate, opens the active case. A failure is shown
 * where the page's content begins.
 */
export function OpenActiveCase() {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let mounted = true;
    void openActiveCase(desktopCaseControls()).then((message) => {
      if (mounted) setFailure(message);
    });
    return () => {
      mounted = false;
    };
  }, []);
  if (!failure) return null;
  return (
    <p className="px-6 pt-6 text-red-700" role="alert" data-testid="open-case-failure">
      {failure}
    </p>
  );
}
