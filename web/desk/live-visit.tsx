"use client";

/**
 * The desk controller in React: one provider for all live pages, and hooks that read the store
 * through external-store subscriptions with slice selectors, so typing in one field re-renders the
 * form that shows it, not the whole desk.
 */

import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { ConfirmDialog } from "@/frame";
import { useFirmProfile, useLocalDate } from "@/settings";
import { createLiveVisit, type LiveVisitActions, type LiveVisitController } from "./controller";
import type { DeskFirm, LiveVisitDeps } from "./deps";
import type { DeskDerived } from "./derived";
import { defaultExhibitDraft } from "./exhibit-actions";
import { pageDeskDeps } from "./live-deps";
import { RestoreBackupDialog } from "@/backups";
import type { DeskState } from "./state";

const OUTSIDE = "Live visit is only available in the working Oskavel app.";
const LiveVisitContext = createContext<LiveVisitController | null>(null);


declare global {
  interface Window {
    __TESSIVANE_DESK__?: unknown;
  }
}

/** The confirmation's message as the dialog shows it: text, names, paragraphs, a bold lead. */
export function confirmMessage(message: unknown): ReactNode {
  if (typeof message === "string") return <p>{message}</p>;
  if (!message || typeof message !== "object") return null;
  const m = message as { text?: string; bold?: string; strong?: string; paragraphs?: string[]; names?: string[] };
  const text = m.text ?? "";
  const at = m.strong ? text.indexOf(m.strong) : -1;
  return (
    <div className="space-y-2">
      {m.bold && (
        <p>
          <strong>{m.bold}</strong>
        </p>
      )}
      {text && (
        <p>
          {at >= 0 && m.strong ? (
            <>
              {text.slice(0, at)}
              <strong>{m.strong}</strong>
              {text.slice(at + m.strong.length)}
            </>
          ) : (
            text
          )}
        </p>
      )}
      {m.names && m.names.length > 0 && (
        <ul className="list-disc pl-5">
          {m.names.map((name, i) => (
            <li key={i}>{name}</li>
          ))}
        </ul>
      )}
      {(m.paragraphs ?? []).map((paragraph, i) => (
        <p key={i}>{paragraph}</p>
      ))}
    </div>
  );
}

export interface LiveVisitProviderProps {
  children: ReactNode;
  /** The controller's dependencies; the page's own when left out. */
  deps?: LiveVisitDeps;
}

export function LiveVisitProvider({ children, deps }: LiveVisitProviderProps) {
  const firm = useFirmProfile();
  const firmRef = useRef<DeskFirm>({ side: null });
  firmRef.current = {
    side: firm.side,
    attorneyName: firm.profile?.attorneyName ?? "",
    firmName: firm.profile?.firmName ?? "",
    batesLetters: firm.profile?.batesPrefix ?? "",
  };
  const [controller] = useState<LiveVisitController>(() => {
    const given = deps ?? pageDeskDeps(() => firmRef.current);
    return createLiveVisit({ ...given, firm: given.firm ?? (() => firmRef.current) });
  });

  useEffect(() => {
    controller.start();
    if (window.__TESSIVANE_AUTOMATION__ === true) {
      window.__TESSIVANE_DESK__ = Object.freeze({
        state: () => controller.store.get(),
        derived: () => controller.derived(),
        inspect: () => ({ ...controller.inspect() }),
        actions: controller.actions,
      });
    }
    const flush = () => controller.actions.flushPrep();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      controller.stop();
      if (window.__TESSIVANE_DESK__) delete window.__TESSIVANE_DESK__;
    };
  }, [controller]);

  const day = useLocalDate();
  useEffect(() => {
    if (day) controller.actions.setLocalDate(day);
  }, [controller, day]);

  // The draft follows the case side while it still holds the previous side's defaults.
  const previousSide = useRef(firm.side);
  useEffect(() => {
    const before = previousSide.current;
    previousSide.current = firm.side;
    if (before === firm.side) return;
    queueMicrotask(() => {
      const state = controller.store.get();
      if (state.currentExhibitId) return;
      const old = defaultExhibitDraft(state.exhibits, before);
      if (state.exhibitDraft.party !== old.party || state.exhibitDraft.designation !== old.designation) return;
      const next = defaultExhibitDraft(state.exhibits, firm.side);
      controller.store.set({ exhibitDraft: { ...state.exhibitDraft, party: next.party, designation: next.designation } });
    });
  }, [controller, firm.side]);

  return (
    <LiveVisitContext.Provider value={controller}>
      {children}
      <DeskConfirm controller={controller} />
    </LiveVisitContext.Provider>
  );
}

function DeskConfirm({ controller }: { controller: LiveVisitController }) {
  const request = useDeskSliceOf(controller, (s) => s.confirmRequest);
  const restore = useDeskSliceOf(controller, (s) => s.restoreRequest);
  return (
    <>
      <ConfirmDialog
        request={request ? { ...request, message: confirmMessage(request.message) } : null}
        onAnswer={(answer) => controller.actions.answerConfirm(answer === true)}
      />
      <RestoreBackupDialog request={restore} onAnswer={controller.actions.answerRestore} />
    </>
  );
}

/** The controller itself, for views that read slices made of several members. */
export function useController(): LiveVisitController {
  const controller = useContext(LiveVisitContext);
  if (!controller) throw new Error(OUTSIDE);
  return controller;
}

function useDeskSliceOf<T>(controller: LiveVisitController, select: (state: DeskState) => T): T {
  const read = () => select(controller.store.get());
  return useSyncExternalStore(controller.store.subscribe, read, read);
}

/** One slice of the desk's state; the component re-renders only when that slice changes. */
export function useDeskState<T>(select: (state: DeskState) => T): T {
  return useDeskSliceOf(useController(), select);
}

/** One slice of the derived members, recomputed once per state. */
export function useDeskDerived<T>(select: (derived: DeskDerived) => T): T {
  const controller = useController();
  const read = () => select(controller.derived());
  return useSyncExternalStore(controller.store.subscribe, read, read);
}

/** The actions; they never change, so reading them re-renders nothing. */
export function useDeskActions(): LiveVisitActions {
  return useController().actions;
}

/** Everything at once: state, derived members and actions (re-renders on every change). */
export function useLiveVisit(): DeskState & DeskDerived & LiveVisitActions {
  const controller = useController();
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.get, controller.store.get);
  return { ...state, ...controller.derived(state), ...controller.actions };
}
