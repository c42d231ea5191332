"use client";

import { useEffect } from "react";

import { desktopCaseControls } from "@/case-store";

/**
 * Until the desk's own screens stand, the pages that work on the open case ask the page's store for
 * it once: the store's first call, released by the gate, opens the active case.
 */
export function useOpenActiveCase(): void {
  useEffect(() => {
    void desktopCaseControls()
      ?.read()
      .catch(() => undefined);
  }, []);
}
