"use client";

/**
 * The boot gate around every live page of the desktop application. It keeps the page covered
 * while it starts, reads the application state, moves earlier browser projects once, then asks
 * for the first case or releases the page's case store, whose first queued call opens the active
 * case; the gate never opens a case itself. It answers the store when a case is checked out on
 * another computer or a new case needs its settings, holds the open case for every screen, relays
 * drops, and runs the page's side of quitting.
 *
 * The case store, the move of browser projects and the setup form belong to other areas, which
 * import this one; the live layout hands them in through `provideGateServices`.
 */

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";

import { errorText } from "@/engine";

import { listenForDesktopDrops } from "./drop-relay";
import { setLinkedIntake } from "./linked-intake";
import { friendlyPath, parentOfPath } from "./paths";
import { handleQuitRequest, type QuitStore } from "./quit";
import { ReleaseWaitSheet, type ReleaseWait } from "./release-wait-sheet";
import { desktopStorageAvailable, shellBridge, shellLog, type CreateCaseRequest } from "./shell-bridge";
import {
  DesktopGateSheet,
  MigrationNotice,
  SettingsResetNotice,
  type MigrationRecord,
  type SettingsReset,
} from "./startup-notices";
import { offerTestHandles } from "./test-handles";
import { Button } from "./ui/button";
import { useWelcomeOpen } from "./welcome-notice";

export interface CaseInfo {
  id: string;
  name: string;
  path: string;
  storageMode: "copy" | "linked" | null;
  syncService: string | null;
  summary?: unknown;
  missing?: boolean;
  side?: string | null;
}

export interface LinkProblem {
  id: string;
  fileName: string;
  status: string;
}

export interface CaseAccess {
  readOnly: boolean;
  heldBy?: { computerName?: string | null } | null;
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

// ---- What the gate is handed ------------------------------------------------------------------

export interface ElsewhereReport {
  caseId: string;
  computerName: string;
  openedAtIso: string;
  arriving: boolean;
}

export interface GateCaseSetupRequest {
  suggestedName: string;
  lastStorageMode: "copy" | "linked" | null;
  casesRoot: string;
  refusedFolder?: string;
}

export interface GateCaseSetupAnswer {
  name: string;
  storageMode: "copy" | "linked";
  parentDir: string | null;
}

/** The part of the page's case store the gate drives. */
export interface GateStore extends QuitStore {
  setListeners(listeners: {
    onCaseOpened?: (info: CaseInfo, problems: LinkProblem[], notices: string[]) => void;
    onElsewhere?: (error: ElsewhereReport, info: CaseInfo) => void;
    onAccess?: (access: CaseAccess) => void;
    onReleaseWait?: (wait: ReleaseWait | null) => void;
  }): void;
  setViewOnlyCases(ids: Iterable<string>): void;
  setCaseSetupHandler(handler: ((request: GateCaseSetupRequest) => Promise<GateCaseSetupAnswer | null>) | null): void;
  markReady(): void;
  openAnyway(caseId: string): Promise<unknown>;
  cancelQuit(): void;
  stopWaitingForRelease(): void;
}

export interface CaseSetupFormInputs {
  heading: string;
  intro?: string;
  suggestedName: string;
  lastStorageMode?: "copy" | "linked" | null;
  casesRoot: string;
  casesRootSyncService: string | null;
  submitLabel: string;
  refusedFolder?: string | null;
  onSubmit: (settings: GateCaseSetupAnswer) => Promise<unknown>;
  onCancel?: () => void;
}

export interface GateServices {
  controls: () => GateStore | null;
  migrate: (progress: (line: string) => void) => Promise<{ status: string; message?: string }>;
  /** A new, empty project record for a new case: its id and its JSON text. */
  newProject: (name: string) => { id: string; json: string };
  CaseSetupForm: ComponentType<CaseSetupFormInputs>;
}

let services: GateServices | null = null;

export function provideGateServices(next: GateServices): void {
  services = next;
}

function reload(): void {
  window.location.reload();
}

export function checkCaseAgain(caseId: string): void {
  markViewOnlyCase(caseId, false);
  reload();
}

/**
 * Has the page's store take the case over from the other computer, then reloads. A failed take-over
 * rejects with an Error whose message is the sentence to show, and nothing is reloaded.
 */
export async function openCaseHere(caseId: string): Promise<void> {
  markViewOnlyCase(caseId, false);
  const store = services?.controls() ?? null;
  if (!store) return;
  try {
    await store.openAnyway(caseId);
  } catch (error) {
    throw new Error(errorText(error, NO_MESSAGE));
  }
  reload();
}

// ---- State ------------------------------------------------------------------------------------

interface AppState {
  computerName?: string;
  casesRoot?: string;
  backupsRoot?: string;
  casesRootSyncService?: string | null;
  lastStorageMode?: "copy" | "linked" | null;
  activeCaseId?: string | null;
  cases?: CaseInfo[];
  migration?: MigrationRecord | null;
  settingsReset?: SettingsReset | null;
}

export type GateOverlay =
  | { kind: "starting"; message: string }
  | { kind: "migration-failed"; message: string }
  | { kind: "first-case"; state: AppState }
  | { kind: "case-ready"; info: CaseInfo }
  | {
      kind: "new-case";
      request: GateCaseSetupRequest;
      syncService: string | null;
      resolve: (answer: GateCaseSetupAnswer | null) => void;
    }
  | { kind: "elsewhere"; error: ElsewhereReport; info: CaseInfo; others: CaseInfo[]; problem?: string };

const OPENING = "Opening your cases…";
const SLOW = "Tessivane is taking longer than usual to open its cases. If nothing changes, quit Tessivane and open it again.";
const MOVING = "Moving your projects into case folders…";
const NO_MESSAGE = "Tessivane could not open its cases.";

const EMPTY: DesktopCaseContextValue = {
  info: null,
  problems: [],
  exportNotices: [],
  computerName: "",
  backupsRoot: "",
  access: null,
};

function endBootOverlay(): void {
  document.documentElement.removeAttribute("data-desktop-boot");
}

/** console.log and console.warn also send the PDF renderer's warnings to the shell's log. */
function forwardRendererWarnings(): void {
  for (const method of ["log", "warn"] as const) {
    const original = console[method].bind(console);
    console[method] = (...args: unknown[]) => {
      const first = args[0];
      if (typeof first === "string" && first.startsWith("Warning: ")) shellLog(`pdf.js ${first}`);
      original(...args);
    };
  }
}

let booted = false;

export function DesktopCaseGate({ children }: { children: ReactNode }) {
  const [active, setActive] = useState(false);
  const [value, setValue] = useState<DesktopCaseContextValue>(EMPTY);
  const [overlay, setOverlayState] = useState<GateOverlay | null>(null);
  const [migrationNotice, setMigrationNotice] = useState<MigrationRecord | null>(null);
  const [resetNotice, setResetNotice] = useState<{ found: number; casesRoot: string } | null>(null);
  const [releaseWait, setReleaseWait] = useState<ReleaseWait | null>(null);
  const [quitting, setQuitting] = useState(false);
  const released = useRef(false);
  const welcomeOpen = useWelcomeOpen();
  const overlayRef = useRef<GateOverlay | null>(null);

  const setOverlay = useCallback((next: GateOverlay | null) => {
    overlayRef.current = next;
    setOverlayState(next);
    if (next) endBootOverlay();
  }, []);

  const release = useCallback(() => {
    released.current = true;
    services?.controls()?.markReady();
  }, []);

  useEffect(() => {
    if (booted || !desktopStorageAvailable()) return;
    booted = true;
    offerTestHandles();
    setActive(true);
    const store = services?.controls() ?? null;
    if (!store || !services) return;
    const given = services;
    const bridge = shellBridge();

    store.setListeners({
      onCaseOpened: (info, problems, notices) => {
        setLinkedIntake(info.storageMode === "linked");
        setValue((before) => ({
          ...before,
          info,
          problems,
          exportNotices: notices ?? (before.info?.id === info.id ? before.exportNotices : []),
        }));
      },
      onElsewhere: (error, info) => {
        void bridge.appState().then(
          (state) => {
            const others = ((state as AppState).cases ?? []).filter((c) => c.id !== error.caseId);
            setOverlay({ kind: "elsewhere", error, info, others });
          },
          // Without the list no other case is offered, but the checkout is still told, and why.
          (failure) =>
            setOverlay({ kind: "elsewhere", error, info, others: [], problem: errorText(failure, NO_MESSAGE) }),
        );
      },
      onAccess: (access) => setValue((before) => ({ ...before, access })),
      onReleaseWait: (wait) => setReleaseWait(wait),
    });
    store.setViewOnlyCases(readViewOnlyCases());

    try {
      const host = window.__TESSIVANE__!;
      host.listen("tessivane://release-wait", () => {
        void handleQuitRequest({
          shell: bridge,
          store: released.current ? store : null,
          setQuitting,
        });
      });
    } catch {
      // without the event the shell's own limit ends the quit
    }

    store.setCaseSetupHandler(
      (request) =>
        new Promise((resolve) => {
          void bridge.appState().then(
            (state) =>
              setOverlay({
                kind: "new-case",
                request,
                syncService: (state as AppState).casesRootSyncService ?? null,
                resolve,
              }),
            // Without the state the form cannot say where the case goes: no new case.
            () => resolve(null),
          );
        }),
    );

    forwardRendererWarnings();
    try {
      listenForDesktopDrops();
    } catch {
      // drops are not relayed; the pickers still work
    }

    void (async () => {
      setOverlay({ kind: "starting", message: OPENING });
      const slow = setTimeout(() => setOverlay({ kind: "starting", message: SLOW }), 15000);
      try {
        let state: AppState;
        try {
          state = (await bridge.appState()) as AppState;
        } finally {
          clearTimeout(slow);
        }
        setValue((before) => ({ ...before, computerName: state.computerName ?? "", backupsRoot: state.backupsRoot ?? "" }));
        if (!state.migration) {
          setOverlay({ kind: "starting", message: MOVING });
          let result: { status: string; message?: string };
          try {
            result = await given.migrate((line) => setOverlay({ kind: "starting", message: line }));
          } catch (error) {
            result = { status: "failed", message: errorText(error) };
          }
          if (result.status === "failed") {
            setOverlay({ kind: "migration-failed", message: result.message || NO_MESSAGE });
            return;
          }
          state = (await bridge.appState()) as AppState;
        }
        const migration = state.migration;
        if (migration && !migration.acknowledged && (migration.projects?.length ?? 0) > 0) setMigrationNotice(migration);
        const reset = state.settingsReset;
        if (reset && !reset.acknowledged) setResetNotice({ found: reset.foundCases ?? 0, casesRoot: state.casesRoot ?? "" });
        if ((state.cases?.length ?? 0) > 0) {
          endBootOverlay();
          setOverlay(null);
          release();
        } else {
          setOverlay({ kind: "first-case", state });
        }
      } catch (error) {
        setOverlay({ kind: "migration-failed", message: errorText(error) || NO_MESSAGE });
      }
    })();
  }, [release, setOverlay]);

  const handlers: OverlayHandlers = {
    onFirstCase: async (settings) => {
      const bridge = shellBridge();
      const project = services!.newProject(settings.name);
      const request: CreateCaseRequest = {
        name: settings.name,
        storageMode: settings.storageMode,
        parentDir: settings.parentDir,
        projectId: project.id,
        projectJson: project.json,
        rememberMode: true,
      };
      const info = (await bridge.createCase(request)) as CaseInfo;
      await bridge.setActiveCase(project.id);
      setOverlay({ kind: "case-ready", info });
      release();
    },
    onRetry: reload,
    onContinue: async () => {
      try {
        const state = (await shellBridge().appState()) as AppState;
        if ((state.cases?.length ?? 0) > 0) {
          setOverlay(null);
          release();
        } else {
          setOverlay({ kind: "first-case", state });
        }
      } catch {
        // the overlay stays; the user can try again
      }
    },
    onOpenAnyway: (caseId) => {
      openCaseHere(caseId).catch((failure: Error) => {
        const current = overlayRef.current;
        if (current?.kind === "elsewhere") setOverlay({ ...current, problem: failure.message });
      });
    },
    onOpenReadOnly: async (caseId) => {
      markViewOnlyCase(caseId, true);
      await shellBridge()
        .setActiveCase(caseId)
        .catch(() => undefined);
      reload();
    },
    onOpenOther: async (caseId) => {
      await shellBridge()
        .setActiveCase(caseId)
        .catch(() => undefined);
      reload();
    },
    onNewCaseDone: (answer) => {
      const current = overlayRef.current;
      if (current?.kind === "new-case") current.resolve(answer);
      setOverlay(null);
    },
    onReadyDone: () => setOverlay(null),
  };

  const store = services?.controls() ?? null;
  // One dialog at a time: the gate's sheets wait while the welcome notice is open.
  const sheets = active && !welcomeOpen;
  const closeMigration = () => {
    setMigrationNotice(null);
    void shellBridge()
      .acknowledgeMigration()
      .catch(() => undefined);
  };
  const closeReset = () => {
    setResetNotice(null);
    void shellBridge()
      .acknowledgeSettingsReset()
      .catch(() => undefined);
  };

  return (
    <DesktopCaseContext.Provider value={active ? value : null}>
      {children}
      {active &&
        overlay &&
        (sheets ? <DesktopGateOverlay overlay={overlay} handlers={handlers} /> : <HeldGateLayer overlay={overlay} />)}
      {active && releaseWait && (
        <ReleaseWaitSheet
          wait={releaseWait}
          quitting={quitting}
          onStop={() => store?.stopWaitingForRelease()}
          onCancel={() => store?.cancelQuit()}
        />
      )}
      {sheets && !overlay && migrationNotice && <MigrationNotice record={migrationNotice} onClose={closeMigration} />}
      {sheets && !overlay && !migrationNotice && resetNotice && (
        <SettingsResetNotice found={resetNotice.found} casesRoot={resetNotice.casesRoot} onClose={closeReset} />
      )}
    </DesktopCaseContext.Provider>
  );
}

// ---- Overlays ---------------------------------------------------------------------------------

/** Keeps the page covered while an overlay waits for the welcome notice to close. */
function HeldGateLayer({ overlay }: { overlay: GateOverlay }) {
  return (
    <div
      className="desktop-gate desktop-gate--held"
      aria-hidden="true"
      data-testid="desktop-gate-held"
      data-held={overlay.kind}
    />
  );
}

export interface OverlayHandlers {
  onFirstCase: (settings: GateCaseSetupAnswer) => Promise<void>;
  onRetry: () => void;
  onContinue: () => void | Promise<void>;
  onOpenAnyway: (caseId: string) => void;
  onOpenReadOnly: (caseId: string) => void | Promise<void>;
  onOpenOther: (caseId: string) => void | Promise<void>;
  onNewCaseDone: (answer: GateCaseSetupAnswer | null) => void;
  onReadyDone: () => void;
}

const FIRST_CASE_INTRO =
  "Each case is its own folder on this Mac, with your documents, stamped records, and finished packets inside.";

export function openedWhen(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString("en-US", { dateStyle: "medium", timeStyle: "short" });
}

export function DesktopGateOverlay({ overlay, handlers }: { overlay: GateOverlay; handlers: OverlayHandlers }) {
  const Form = services?.CaseSetupForm;
  switch (overlay.kind) {
    case "starting":
      return (
        <DesktopGateSheet testId="desktop-starting">
          <p className="font-heading text-xl text-navy">{overlay.message}</p>
        </DesktopGateSheet>
      );
    case "migration-failed":
      return (
        <DesktopGateSheet testId="desktop-migration-failed">
          <h2 className="desktop-gate__heading">Your earlier projects were not moved</h2>
          <p className="desktop-gate__text">
            Tessivane stopped before switching anything over, so your earlier projects are exactly as they were. It will try
            again the next time it opens.
          </p>
          <p className="desktop-gate__text desktop-gate__problem">{overlay.message}</p>
          <div className="desktop-gate__actions">
            <Button variant="outline" onClick={() => void handlers.onContinue()}>
              Continue without them
            </Button>
            <Button onClick={handlers.onRetry}>Try again</Button>
          </div>
        </DesktopGateSheet>
      );
    case "first-case":
      return (
        <DesktopGateSheet testId="desktop-first-case">
          {Form && (
            <Form
              heading="Create your first case"
              intro={FIRST_CASE_INTRO}
              suggestedName=""
              lastStorageMode={overlay.state.lastStorageMode ?? null}
              casesRoot={overlay.state.casesRoot ?? ""}
              casesRootSyncService={overlay.state.casesRootSyncService ?? null}
              submitLabel="Create case"
              onSubmit={handlers.onFirstCase}
            />
          )}
        </DesktopGateSheet>
      );
    case "case-ready": {
      const info = overlay.info;
      return (
        <DesktopGateSheet testId="desktop-case-ready">
          <h2 className="desktop-gate__heading">{`${info.name} is ready`}</h2>
          <p className="desktop-gate__text">
            The case folder is in <strong data-testid="case-ready-place">{friendlyPath(parentOfPath(info.path))}</strong>.
            Bring in your files next.
          </p>
          <div className="desktop-gate__actions">
            <Button
              variant="outline"
              onClick={() => void shellBridge().reveal({ caseId: info.id }).catch(() => undefined)}
            >
              Show in Finder
            </Button>
            <Button data-testid="case-ready-start" onClick={handlers.onReadyDone}>
              Start
            </Button>
          </div>
        </DesktopGateSheet>
      );
    }
    case "new-case":
      return (
        <DesktopGateSheet testId="desktop-new-case">
          {Form && (
            <Form
              heading="New case"
              suggestedName={overlay.request.suggestedName}
              lastStorageMode={overlay.request.lastStorageMode}
              casesRoot={overlay.request.casesRoot}
              refusedFolder={overlay.request.refusedFolder ?? null}
              casesRootSyncService={overlay.syncService}
              submitLabel="Create case"
              onSubmit={async (settings) => handlers.onNewCaseDone(settings)}
              onCancel={() => handlers.onNewCaseDone(null)}
            />
          )}
        </DesktopGateSheet>
      );
    case "elsewhere":
      return <ElsewhereSheet overlay={overlay} handlers={handlers} />;
  }
}

function ElsewhereSheet({
  overlay,
  handlers,
}: {
  overlay: Extract<GateOverlay, { kind: "elsewhere" }>;
  handlers: OverlayHandlers;
}) {
  const { error, info, others } = overlay;
  const computer = error.computerName;
  if (error.arriving) {
    const service = info.syncService ?? "The sync service";
    return (
      <DesktopGateSheet testId="desktop-case-arriving">
        <h2 className="desktop-gate__heading">{`${computer} just closed this case`}</h2>
        <p className="desktop-gate__text">
          {`${info.name} was closed on ${computer}, but its last changes have not reached this computer yet. ${service} is still bringing them over. Wait a minute, then check again.`}
        </p>
        <p className="desktop-gate__text">{`If you open it here now, changes made on ${computer} may be missing from this computer's copy.`}</p>
        <ElsewhereProblem problem={overlay.problem} />
        <div className="desktop-gate__actions">
          <OtherCasePicker others={others} onOpen={(id) => void handlers.onOpenOther(id)} />
          <Button variant="outline" onClick={() => handlers.onOpenAnyway(info.id)}>
            Open it here anyway
          </Button>
          <Button onClick={handlers.onRetry}>Check again</Button>
        </div>
      </DesktopGateSheet>
    );
  }
  return (
    <DesktopGateSheet testId="desktop-case-elsewhere">
      <h2 className="desktop-gate__heading">{`This case is open on ${computer}`}</h2>
      <p className="desktop-gate__text" data-testid="desktop-case-elsewhere-message">
        {`This case is open on ${computer}. Open a read-only view, or wait until it is closed there.`}
      </p>
      <p className="desktop-gate__text">
        {`${info.name} has been open on ${computer} since ${openedWhen(error.openedAtIso)}. A case is open on one computer at a time, like a file checked out of a tessivane. In a read-only view you can look through everything, but nothing can be changed.`}
      </p>
      <p className="desktop-gate__text">
        {`If ${computer} is finished with it (for example, it shut down without closing Tessivane), you can open it here instead.`}
      </p>
      <ElsewhereProblem problem={overlay.problem} />
      <div className="desktop-gate__actions">
        <OtherCasePicker others={others} onOpen={(id) => void handlers.onOpenOther(id)} />
        <Button variant="outline" onClick={handlers.onRetry}>
          Check again
        </Button>
        <Button variant="outline" onClick={() => handlers.onOpenAnyway(info.id)}>
          Open it here
        </Button>
        <Button data-testid="desktop-open-read-only" onClick={() => void handlers.onOpenReadOnly(info.id)}>
          Open a read-only view
        </Button>
      </div>
    </DesktopGateSheet>
  );
}

function ElsewhereProblem({ problem }: { problem?: string }) {
  if (!problem) return null;
  return (
    <p className="desktop-gate__text desktop-gate__problem" role="alert" data-testid="desktop-case-elsewhere-problem">
      {problem}
    </p>
  );
}

export function OtherCasePicker({ others, onOpen }: { others: CaseInfo[]; onOpen: (caseId: string) => void }) {
  const [chosen, setChosen] = useState("");
  if (others.length === 0) return null;
  if (others.length === 1) {
    const only = others[0]!;
    return (
      <Button variant="outline" onClick={() => onOpen(only.id)}>
        {`Open ${only.name}`}
      </Button>
    );
  }
  return (
    <div className="other-case-picker">
      <label htmlFor="other-case-picker" className="sr-only">
        Open another case
      </label>
      <select id="other-case-picker" data-testid="other-case-picker" value={chosen} onChange={(e) => setChosen(e.target.value)}>
        <option value="">Open another case…</option>
        {others.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
      </select>
      <Button variant="outline" disabled={chosen === ""} onClick={() => onOpen(chosen)}>
        Open
      </Button>
    </div>
  );
}
