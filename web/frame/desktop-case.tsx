"use client";

/**
 * What the frame knows of the case open in this window, for every screen: the case, its link
 * problems and reconciliation notices, this computer's name, the backups folder and whether the
 * case is read-only here. Null in a browser and before the gate has started.
 *
 * Until the full start-up gate stands, `DesktopCaseGate` does the least the frame needs: it reads
 * the application state and opens the active case, read-only when this window's session chose a
 * read-only view of it.
 */

import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";

import { desktopStorageAvailable, shellBridge } from "./shell-bridge";
import { offerTestHandles } from "./test-handles";

export interface CaseInfo {
  id: string;
  name: string;
  path: string;
  storageMode: "copy" | "linked" | null;
  syncService: string | null;
  summary?: unknown;
  missing?: boolean;
  side: string | null;
}

export interface LinkProblem {
  id: string;
  fileName: string;
  status: string;
}

export interface CaseAccess {
  readOnly: boolean;
  heldBy: { computerName?: string | null } | null;
}

export interface DesktopCaseContextValue {
  info: CaseInfo | null;
  problems: LinkProblem[];
  exportNotices: string[];
  computerName: string;
  backupsRoot: string;
  access: CaseAccess | null;
}

export const DesktopCaseContext = createContext<DesktopCaseContextValue | null>(null);

export function useDesktopCase(): DesktopCaseContextValue | null {
  return useContext(DesktopCaseContext);
}

export function useCaseReadOnly(): boolean {
  return useDesktopCase()?.access?.readOnly === true;
}

export const VIEW_ONLY_KEY = "tessivane.view-only-cases";

export function readViewOnlyCases(): string[] {
  try {
    const parsed: unknown = JSON.parse(window.sessionStorage.getItem(VIEW_ONLY_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function markViewOnlyCase(caseId: string, on: boolean): void {
  try {
    const ids = readViewOnlyCases().filter((id) => id !== caseId);
    if (on) ids.push(caseId);
    window.sessionStorage.setItem(VIEW_ONLY_KEY, JSON.stringify(ids));
  } catch {
    // storage refused: the choice lasts only for this page
  }
}

export function checkCaseAgain(caseId: string): void {
  markViewOnlyCase(caseId, false);
  window.location.reload();
}

/** Takes the case over from the other computer, then reloads; a failed take-over is thrown. */
export async function openCaseHere(caseId: string): Promise<void> {
  markViewOnlyCase(caseId, false);
  const reply = (await shellBridge().openCase(caseId, true, false)) as { status?: string };
  if (reply?.status !== "open") throw new Error("The case could not be opened here.");
  window.location.reload();
}

interface OpenReply {
  status: "open" | "elsewhere" | "arriving";
  case?: CaseInfo;
  readOnly?: boolean;
  heldBy?: { computerName?: string | null } | null;
}

interface AppStateReply {
  computerName?: string;
  backupsRoot?: string;
  activeCaseId?: string | null;
}

const EMPTY: DesktopCaseContextValue = {
  info: null,
  problems: [],
  exportNotices: [],
  computerName: "",
  backupsRoot: "",
  access: null,
};

function openedValue(reply: OpenReply, base: DesktopCaseContextValue): DesktopCaseContextValue {
  return {
    ...base,
    info: reply.case ?? null,
    access: { readOnly: reply.readOnly === true, heldBy: reply.heldBy ?? null },
  };
}

export function DesktopCaseGate({ children }: { children: ReactNode }) {
  const [value, setValue] = useState<DesktopCaseContextValue | null>(null);
  const started = useRef(false);

  useEffect(() => {
    if (started.current || !desktopStorageAvailable()) return;
    started.current = true;
    offerTestHandles();
    setValue(EMPTY);
    const bridge = shellBridge();
    void (async () => {
      try {
        const state = (await bridge.appState()) as AppStateReply;
        const base = { ...EMPTY, computerName: state.computerName ?? "", backupsRoot: state.backupsRoot ?? "" };
        setValue(base);
        const id = state.activeCaseId;
        if (!id) return;
        let reply = (await bridge.openCase(id, false, false)) as OpenReply;
        if (reply.status === "elsewhere" && readViewOnlyCases().includes(id)) {
          reply = (await bridge.openCase(id, false, true)) as OpenReply;
        }
        if (reply.status === "open") setValue(openedValue(reply, base));
      } catch {
        // the start-up gate words these failures; the frame goes on without a case
      } finally {
        document.documentElement.removeAttribute("data-desktop-boot");
      }
    })();
  }, []);

  return <DesktopCaseContext.Provider value={value}>{children}</DesktopCaseContext.Provider>;
}
