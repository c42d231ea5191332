/**
 * The desk controller: the one holder of the open project's working state and of every desk
 * action. Everything stored goes through the project service, which answers with a fresh
 * snapshot; the controller applies it, and keeps in memory only the desk's working state (the
 * open file, tool inputs, drafts, notices, the undo list).
 *
 * Asynchronous work is put in order with chains (imports, record saves, packet saves, exhibit
 * saves, project order, notes), and every step that waited checks the tokens and counters it
 * noted, so a late reply never undoes what the user did since. A switch of case or project takes
 * the switch lock, which first waits for all of that work to finish.
 */

import { EMPTY_PACKET, type emptyExhibitDraft, type ExhibitAssignment } from "@/builders";
import { errorText, type RecordMark } from "@/engine";
import { createChain, drain } from "./chains";
import type { DeskStamp, LiveVisitDeps, VisitSnapshot } from "./deps";
import { deriveDesk, type DeskDerived } from "./derived";
import { createDeskStore, type DeskStore } from "./store";
import { initialDeskState, type ConfirmRequestState, type DeskState, type RestoreRequestState } from "./state";
import { installIntakeActions, type IntakeActions } from "./intake-actions";
import { installPacketActions, type PacketActions } from "./packet-actions";
import { defaultExhibitDraft, installExhibitActions, type ExhibitActions } from "./exhibit-actions";
import { installProjectActions, type ProjectActions } from "./project-actions";
import { visitExportOf } from "./visit-export";

export const VISIT_CHANNEL = "calvenmark-oskavel-visit";
export const VISIT_CHANGE_KEY = "calvenmark-oskavel-visit-change";
export const RESTORED_NOTICE_KEY = "tessivane.restored-notice";
export const SWITCHED_NOTICE_KEY = "tessivane.switched-notice";

export type VisitMessageType = "stamp-saved" | "stamp-deleted" | "project-changed" | "export-changed";

export interface VisitMessage {
  type: VisitMessageType;
  id: string;
  projectId: string;
  nonce: string;
}

export type SnapshotMode = "switch" | "same-project";

export interface ApplyOptions {
  overwritePrep?: boolean;
  snapshotMarkRevision?: number;
}

const LOAD_FAILED_TAIL = " Stamps can still download, but this visit may not survive a reload.";
const LOAD_FAILED_BARE = "This visit cannot be stored in this browser.";

/** "<message> Stamps can still download…", or the bare sentence for a failure without text. */
export function visitStorageError(error: unknown): string {
  const text = errorText(error, "");
  return text ? `${text}${LOAD_FAILED_TAIL}` : LOAD_FAILED_BARE;
}

export function isNamedError(error: unknown, name: string): boolean {
  return error instanceof Error && error.name === name;
}

/**
 * What the action modules share: the store, the dependencies and the bookkeeping every step
 * checks after a wait.
 */
export interface DeskContext {
  deps: Required<Pick<LiveVisitDeps, "service" | "engine" | "shell">> & LiveVisitDeps;
  store: DeskStore<DeskState>;
  get(): DeskState;
  set(patch: Partial<DeskState> | ((state: DeskState) => Partial<DeskState>)): void;
  now(): Date;
  book: Bookkeeping;
  chains: {
    stamps: ReturnType<typeof createChain>;
    imports: ReturnType<typeof createChain>;
    packets: ReturnType<typeof createChain>;
    order: ReturnType<typeof createChain>;
    exhibits: ReturnType<typeof createChain>;
    prep: ReturnType<typeof createChain>;
  };
  firstLoad: Promise<void>;
  applySnapshot(snapshot: VisitSnapshot, mode: SnapshotMode, options?: ApplyOptions): void;
  reload(projectId?: string): Promise<void>;
  post(type: VisitMessageType, id: string, projectId?: string): void;
  askConfirm(request: ConfirmRequestState): Promise<boolean>;
  askRestore(request: RestoreRequestState): Promise<RestoreAnswer>;
  finishAllWork(): Promise<void>;
  withSwitchLock<T>(work: () => Promise<T>): Promise<T>;
  /** Resolves once no switch holds the lock (imports wait for this before joining their chain). */
  switchIdle(): Promise<void>;
  waitForStamps(): Promise<void>;
  /** On the desktop, a first load that failed is tried again; false when the project still cannot be stored. */
  ensureStorable(): Promise<boolean>;
  defaultDraft(exhibits?: readonly ExhibitAssignment[]): ReturnType<typeof emptyExhibitDraft>;
  derived(): DeskDerived;
  intake: IntakeActions;
  packets: PacketActions;
  exhibitsApi: ExhibitActions;
}

export type RestoreAnswer = null | { kind: "other" } | { kind: "backup"; backup: RestoreRequestState["backups"][number] };

export interface Bookkeeping {
  currentProjectId: string;
  sequenceFloor: number;
  openGeneration: number;
  autoOpenedKey: string | null;
  suggestionToken: number;
  suggestionAbort: AbortController | null;
  whatTyped: boolean;
  importToken: number;
  importBusy: boolean;
  stampActionBusy: boolean;
  stampSaveSequence: number;
  pendingMarks: Map<string, DeskStamp>;
  confirmedStamps: Map<string, { record: DeskStamp; markRevision: number }>;
  markRevision: number;
  packetSaveGeneration: number;
  queuedPacketSaves: number;
  exportInProgress: Promise<unknown>;
  orderSaveGeneration: number;
  exhibitRevision: number;
  exhibitEdited: boolean;
  exhibitReopened: boolean;
  exhibitRangeTyped: boolean;
  prepRevision: number;
  prepDirty: boolean;
  lastSavedPrep: { projectId: string; notes: string; tasks: string } | null;
  prepTimer: ReturnType<typeof setTimeout> | null;
  /** The sentence of a failed first load, while the desk still shows the stand-in project. */
  loadFailure: string | null;
  loaded: boolean;
}

export type LiveVisitActions = IntakeActions &
  PacketActions &
  ExhibitActions &
  ProjectActions &
  ReturnType<typeof visitExportOf> & {
    askConfirm(request: ConfirmRequestState): Promise<boolean>;
    answerConfirm(answer: boolean): void;
    answerRestore(answer: RestoreAnswer): void;
    setDeskView(view: "library" | "open"): void;
    setSelectedTool(tool: DeskState["selectedTool"]): void;
    setSourceError(message: string | null): void;
    setReprintChoice(choice: DeskState["reprintChoice"]): void;
    setBatesContinuation(choice: DeskState["batesContinuation"]): void;
    setLocalDate(day: string): void;
    persistPrep(notes: string, tasks: unknown[]): void;
    finishAllWork(): Promise<void>;
    reload(): Promise<void>;
  };

export interface LiveVisitController {
  store: DeskStore<DeskState>;
  actions: LiveVisitActions;
  derived(state?: DeskState): DeskDerived;
  /** Mount: first load, quit registration, cross-window messages, drops, session notices. */
  start(): void;
  stop(): void;
  /** Resolves when the first load ended (success or failure). */
  firstLoad: Promise<void>;
  /** Read-only view of the bookkeeping, for the automation handle and tests. */
  inspect(): Readonly<Bookkeeping>;
}

function defaultChannel(name: string) {
  if (typeof BroadcastChannel === "undefined") return null;
  try {
    return new BroadcastChannel(name) as unknown as ReturnType<NonNullable<LiveVisitDeps["channel"]>>;
  } catch {
    return null;
  }
}

export function createLiveVisit(deps: LiveVisitDeps): LiveVisitController {
  const clock = deps.clock ?? { now: () => new Date() };
  const store = createDeskStore<DeskState>(initialDeskState(""));
  const get = store.get;
  const set = store.set;
  const book: Bookkeeping = {
    currentProjectId: "proj-this-visit",
    sequenceFloor: 1,
    openGeneration: 0,
    autoOpenedKey: null,
    suggestionToken: 0,
    suggestionAbort: null,
    whatTyped: false,
    importToken: 0,
    importBusy: false,
    stampActionBusy: false,
    stampSaveSequence: 0,
    pendingMarks: new Map(),
    confirmedStamps: new Map(),
    markRevision: 0,
    packetSaveGeneration: 0,
    queuedPacketSaves: 0,
    exportInProgress: Promise.resolve(),
    orderSaveGeneration: 0,
    exhibitRevision: 0,
    exhibitEdited: false,
    exhibitReopened: false,
    exhibitRangeTyped: false,
    prepRevision: 0,
    prepDirty: false,
    lastSavedPrep: null,
    prepTimer: null,
    loadFailure: null,
    loaded: false,
  };
  const chains = {
    stamps: createChain(),
    imports: createChain(),
    packets: createChain(),
    order: createChain(),
    exhibits: createChain(),
    prep: createChain(),
  };
  let resolveFirstLoad!: () => void;
  const firstLoad = new Promise<void>((resolve) => (resolveFirstLoad = resolve));
  let switchTail: Promise<void> = Promise.resolve();
  const firm = () => deps.firm?.() ?? { side: null };

  const derived = (state: DeskState = get()) =>
    deriveDesk(state, { sequenceFloor: book.sequenceFloor, desktop: deps.shell.desktop });

  // ---- Confirmations ---------------------------------------------------------------------------

  /**
   * One question the page shows in a dialog at a time: asking again answers the earlier one with
   * its cancel value, and the answer clears the dialog before the asker goes on.
   */
  function question<K extends "confirmRequest" | "restoreRequest", A>(key: K, cancel: A) {
    let pending: ((answer: A) => void) | null = null;
    return {
      ask(request: NonNullable<DeskState[K]>): Promise<A> {
        pending?.(cancel);
        return new Promise<A>((resolve) => {
          pending = resolve;
          set({ [key]: request } as Pick<DeskState, K>);
        });
      },
      answer(answer: A): void {
        const resolve = pending;
        pending = null;
        set({ [key]: null } as Pick<DeskState, K>);
        resolve?.(answer);
      },
    };
  }
  const confirmQuestion = question("confirmRequest", false as boolean);
  const restoreQuestion = question<"restoreRequest", RestoreAnswer>("restoreRequest", null);
  const askConfirm = (request: ConfirmRequestState): Promise<boolean> => confirmQuestion.ask(request);
  const answerConfirm = (answer: boolean): void => confirmQuestion.answer(answer);
  const askRestore = (request: RestoreRequestState): Promise<RestoreAnswer> => restoreQuestion.ask(request);
  const answerRestore = (answer: RestoreAnswer): void => restoreQuestion.answer(answer);

  // ---- Snapshots -------------------------------------------------------------------------------

  function defaultDraft(exhibits: readonly ExhibitAssignment[] = get().exhibits) {
    return defaultExhibitDraft(exhibits, firm().side);
  }

  function mergeStamps(incoming: DeskStamp[], asked: number): DeskStamp[] {
    const current = get().stamps;
    return incoming.map((record) => {
      const key = `${book.currentProjectId}:${record.id}`;
      const pending = book.pendingMarks.get(key);
      if (pending && pending.createdAtIso === record.createdAtIso) return pending;
      const confirmed = book.confirmedStamps.get(key);
      if (confirmed && confirmed.record.createdAtIso === record.createdAtIso && asked < confirmed.markRevision) {
        return current.find((s) => s.id === record.id && s.createdAtIso === record.createdAtIso) ?? confirmed.record;
      }
      if (confirmed) book.confirmedStamps.set(key, { record, markRevision: book.markRevision });
      return record;
    });
  }

  function applySnapshot(snapshot: VisitSnapshot, mode: SnapshotMode, options: ApplyOptions = {}): void {
    const patch: Partial<DeskState> = {};
    const switching = mode === "switch";
    if (switching) {
      book.openGeneration += 1;
      book.autoOpenedKey = null;
    }
    const asked = options.snapshotMarkRevision ?? book.markRevision;
    patch.stamps = switching ? [...snapshot.stamps] : mergeStamps(snapshot.stamps, asked);
    patch.projects = snapshot.projects;
    patch.cases = snapshot.cases;
    patch.project = snapshot.project;
    patch.sources = snapshot.sources;
    patch.caseSources = snapshot.caseSources ?? snapshot.sources;
    patch.documentFolders = snapshot.documentFolders ?? null;
    // While edits of the shown packet wait to be saved, an older copy must not replace it: the
    // next edit would be made from (and save) the old packet.
    const samePacketProject = !switching && snapshot.project.id === book.currentProjectId;
    if (!(samePacketProject && book.queuedPacketSaves > 0)) patch.packet = snapshot.packet ?? { ...EMPTY_PACKET, items: [] };
    patch.packetExports = snapshot.exports ?? [];
    patch.productionRevisions = snapshot.productionRevisions ?? [];
    patch.hearingSetVersions = snapshot.hearingSetVersions ?? [];
    patch.caseProductions = snapshot.caseProductions ?? [];
    patch.batesLedger = snapshot.batesLedger;
    patch.caseBatesRanges = snapshot.caseBatesRanges ?? [];

    if (switching || !book.exhibitEdited) {
      patch.exhibits = snapshot.exhibits;
      book.exhibitRevision = snapshot.exhibitRevision;
    }
    if (switching) {
      book.exhibitEdited = false;
      book.exhibitReopened = false;
      book.exhibitRangeTyped = false;
      patch.exhibitDraft = defaultDraft(snapshot.exhibits);
      patch.currentExhibitId = null;
      patch.exhibitStatus = null;
      const productions = (snapshot.caseProductions ?? []).filter((p) => p.revisions.length > 0);
      if (snapshot.project.type === "exhibit-set" && productions.length > 0) {
        const first = productions[0]!;
        const last = first.revisions[first.revisions.length - 1]!;
        patch.exhibitSourceMode = "production";
        patch.exhibitProductionProjectId = first.projectId;
        patch.exhibitProductionRevisionId = last.id;
        patch.exhibitRangeMode = "page";
        patch.exhibitBatesStart = last.firstBatesLabel ?? "";
        patch.exhibitBatesEnd = last.lastBatesLabel ?? "";
        const caseSources = snapshot.caseSources ?? [];
        if (snapshot.sources.length === 0 && caseSources.length > 0) {
          const document = caseSources[0]!;
          const pages = String(Math.max(1, document.pageCount || 1));
          patch.currentSourceId = document.id;
          patch.pageStart = "1";
          patch.pageEnd = pages;
          patch.exhibitPageStart = "1";
          patch.exhibitPageEnd = pages;
        }
      } else {
        patch.exhibitSourceMode = "document";
        patch.exhibitProductionProjectId = "";
        patch.exhibitProductionRevisionId = "";
        patch.exhibitBatesStart = "";
        patch.exhibitBatesEnd = "";
        patch.exhibitRangeMode = "page";
      }
      if (snapshot.project.type === "exhibit-set") patch.selectedTool = "exhibit";
      else if (snapshot.project.type === "discovery-production") patch.selectedTool = "bates";
    } else if (!book.exhibitEdited) {
      const id = get().currentExhibitId;
      if (id && !snapshot.exhibits.some((e) => e.id === id)) patch.currentExhibitId = null;
    }

    const overwritePrep = options.overwritePrep ?? (switching || !book.prepDirty);
    if (switching) book.prepDirty = false;
    if (overwritePrep) {
      patch.notes = snapshot.notes;
      patch.tasks = snapshot.tasks;
      book.prepRevision = snapshot.prepRevision;
      book.lastSavedPrep = { projectId: snapshot.project.id, notes: snapshot.notes, tasks: JSON.stringify(snapshot.tasks) };
    }

    if (switching || snapshot.project.id !== book.currentProjectId) {
      book.packetSaveGeneration += 1;
      book.queuedPacketSaves = 0;
      book.sequenceFloor = snapshot.sequence;
      book.currentProjectId = snapshot.project.id;
      if (patch.packet === undefined) patch.packet = snapshot.packet ?? { ...EMPTY_PACKET, items: [] };
      patch.packetUndo = [];
      patch.pendingSort = null;
      patch.batesContinuation = "continue";
      patch.reprintChoice = "reprint";
      patch.prepStatus = null;
    } else {
      book.sequenceFloor = Math.max(book.sequenceFloor, snapshot.sequence);
    }
    book.loaded = true;
    book.loadFailure = null;
    set(patch);
  }

  async function reload(projectId: string = book.currentProjectId): Promise<void> {
    const noted = book.markRevision;
    const asked = book.currentProjectId;
    const snapshot = await deps.service.loadVisit(projectId);
    if (book.currentProjectId !== asked) return;
    if (snapshot.project.id !== book.currentProjectId) {
      applySnapshot(snapshot, "switch");
      ctx.intake.clearFile();
    } else {
      applySnapshot(snapshot, "same-project", { snapshotMarkRevision: noted });
    }
  }

  // ---- Chains and the switch lock ----------------------------------------------------------------

  async function waitForStamps(): Promise<void> {
    await drain(chains.stamps);
  }

  async function finishAllWork(): Promise<void> {
    for (;;) {
      ctx.packets.flushPrep();
      const seen = [
        chains.imports.tail,
        chains.packets.tail,
        book.exportInProgress,
        chains.order.tail,
        chains.exhibits.tail,
        chains.prep.tail,
      ];
      await waitForStamps();
      await Promise.allSettled(seen);
      const now = [
        chains.imports.tail,
        chains.packets.tail,
        book.exportInProgress,
        chains.order.tail,
        chains.exhibits.tail,
        chains.prep.tail,
      ];
      if (now.every((p, i) => p === seen[i]) && !book.prepDirty) return;
    }
  }

  async function withSwitchLock<T>(work: () => Promise<T>): Promise<T> {
    const previous = switchTail;
    let release!: () => void;
    const mine = new Promise<void>((resolve) => (release = resolve));
    switchTail = previous.then(() => mine);
    try {
      await previous;
      await finishAllWork();
      return await work();
    } finally {
      release();
    }
  }

  async function switchIdle(): Promise<void> {
    for (;;) {
      const seen = switchTail;
      await seen;
      if (seen === switchTail) return;
    }
  }

  async function ensureStorable(): Promise<boolean> {
    await firstLoad;
    if (book.loaded || !deps.shell.desktop) return true;
    try {
      const snapshot = await deps.service.loadVisit(null);
      applySnapshot(snapshot, "switch");
      set({ persistenceError: null });
      return true;
    } catch (error) {
      const sentence = visitStorageError(error);
      book.loadFailure = sentence;
      set({ sourceError: sentence, persistenceError: sentence });
      return false;
    }
  }

  // ---- Cross-window messages -------------------------------------------------------------------

  let channel: ReturnType<NonNullable<LiveVisitDeps["channel"]>> = null;

  function post(type: VisitMessageType, id: string, projectId: string = book.currentProjectId): void {
    const random = deps.random ?? Math.random;
    const message: VisitMessage = { type, id, projectId, nonce: `${clock.now().getTime()}:${random()}` };
    try {
      channel?.postMessage(message);
    } catch {
      // another window misses this change until its next reload
    }
    try {
      deps.local?.setItem(VISIT_CHANGE_KEY, JSON.stringify(message));
    } catch {
      // storage refused
    }
  }

  function receive(data: unknown): void {
    const message = data as Partial<VisitMessage> | null;
    if (
      message &&
      message.type === "stamp-deleted" &&
      typeof message.id === "string" &&
      message.projectId === book.currentProjectId &&
      get().currentId === message.id
    ) {
      ctx.intake.clearFile();
    }
    if (book.importBusy || book.stampActionBusy) return;
    set({ sessionApplied: null });
    void reload().catch(() => undefined);
  }

  function onStorage(event: Event): void {
    const e = event as StorageEvent;
    if (e.key !== VISIT_CHANGE_KEY || e.newValue === null) return;
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(e.newValue);
    } catch {
      parsed = null;
    }
    receive(parsed);
  }

  // ---- Dates ------------------------------------------------------------------------------------

  function setLocalDate(day: string): void {
    const before = get().localDate;
    if (!day || day === before) return;
    const fields = get().fields;
    if (!before) {
      set({
        localDate: day,
        fields: { ...fields, happenedOn: fields.happenedOn || day, savedOn: fields.savedOn || day },
      });
      return;
    }
    if (get().currentId) {
      set({ localDate: day });
      return;
    }
    set({
      localDate: day,
      fields: {
        ...fields,
        happenedOn: fields.happenedOn === before ? day : fields.happenedOn,
        savedOn: fields.savedOn === before ? day : fields.savedOn,
      },
    });
  }

  // ---- Quit --------------------------------------------------------------------------------------

  function quitQuestion(): (() => Promise<boolean>) | null {
    const state = get();
    const view = derived(state);
    const change = ctx.intake.unapplied(view);
    if (!change) return null;
    const [words, button] = change === "exhibit" ? ["exhibit label", "Apply exhibit label"] : ["Oskavel", "Apply Oskavel"];
    return () =>
      askConfirm({
        title: `You changed this ${words} but have not applied it`,
        message: `If you quit now, the change is not saved. To keep it, go back and click ${button}.`,
        confirmLabel: "Quit without applying",
        cancelLabel: "Go back",
        destructive: true,
      });
  }

  // ---- Assembly ---------------------------------------------------------------------------------

  const ctx = {
    deps: deps as DeskContext["deps"],
    store,
    get,
    set,
    now: () => clock.now(),
    book,
    chains,
    firstLoad,
    applySnapshot,
    reload,
    post,
    askConfirm,
    askRestore,
    finishAllWork,
    withSwitchLock,
    switchIdle,
    waitForStamps,
    ensureStorable,
    defaultDraft,
    derived: () => derived(),
  } as DeskContext;
  ctx.intake = installIntakeActions(ctx);
  ctx.packets = installPacketActions(ctx);
  ctx.exhibitsApi = installExhibitActions(ctx);
  const projects = installProjectActions(ctx);
  ctx.intake.useSwitch(async (projectId) => {
    await projects.switchProject(projectId);
    return book.currentProjectId === projectId;
  });

  const actions: LiveVisitActions = {
    ...ctx.intake,
    ...ctx.packets,
    ...ctx.exhibitsApi,
    ...projects,
    ...visitExportOf(ctx),
    askConfirm,
    answerConfirm,
    answerRestore,
    setDeskView: (deskView) => set({ deskView }),
    setSelectedTool: (selectedTool) => set({ selectedTool }),
    setSourceError: (sourceError) => set({ sourceError }),
    setReprintChoice: (reprintChoice) => set({ reprintChoice }),
    setBatesContinuation: (batesContinuation) => set({ batesContinuation }),
    setLocalDate,
    persistPrep: (notes, tasks) => ctx.packets.persistPrep(notes, tasks),
    finishAllWork,
    reload: () => reload(),
  };

  let stops: (() => void)[] = [];
  let started = false;

  function showSessionNotices(): void {
    const session = deps.session;
    if (!session) return;
    const take = (key: string): unknown => {
      try {
        const text = session.getItem(key);
        if (text === null) return null;
        session.removeItem(key);
        return JSON.parse(text);
      } catch {
        return null;
      }
    };
    const restored = take(RESTORED_NOTICE_KEY) as { name?: unknown; path?: unknown; createdAtIso?: unknown } | null;
    if (restored && typeof restored.name === "string" && typeof restored.path === "string") {
      void projects.showRestoredNotice(restored.name, restored.path, typeof restored.createdAtIso === "string" ? restored.createdAtIso : "");
    }
    const switched = take(SWITCHED_NOTICE_KEY) as { title?: unknown; message?: unknown; names?: unknown } | null;
    if (switched && typeof switched.title === "string" && typeof switched.message === "string") {
      const names = Array.isArray(switched.names) ? switched.names.filter((n): n is string => typeof n === "string") : [];
      void askConfirm({
        title: switched.title,
        message: { text: switched.message, names },
        confirmLabel: "OK",
        noticeOnly: true,
      });
    }
  }

  /** With the exhibit tool, a change of page, file or exhibits makes the draft follow the page. */
  function followExhibitTool(): () => void {
    let seen: unknown[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    // After the action that made the change has finished its steps, as a render would.
    const follow = () => {
      timer = null;
      void ctx.exhibitsApi.followExhibitPage();
    };
    let seenProduction: unknown[] = [];
    const stop = store.subscribe(() => {
      const state = get();
      const production = [state.project.id, state.project.type, state.exhibitSourceMode, state.exhibitProductionRevisionId];
      if (!production.every((value, i) => Object.is(value, seenProduction[i]))) {
        seenProduction = production;
        queueMicrotask(() => void ctx.exhibitsApi.followHearingSet());
      }
      const now = [state.selectedTool, state.currentPage, state.currentSourceId, state.exhibits, state.source];
      if (now.every((value, i) => Object.is(value, seen[i]))) return;
      seen = now;
      if (state.selectedTool === "exhibit" && !timer) timer = setTimeout(follow, 0);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }

  function start(): void {
    if (started) return;
    started = true;
    set({ localDate: get().localDate });
    void (async () => {
      try {
        const snapshot = await deps.service.loadVisit(null);
        applySnapshot(snapshot, "switch");
      } catch (error) {
        const sentence = visitStorageError(error);
        book.loadFailure = sentence;
        set({ persistenceError: sentence });
      } finally {
        set({ visitReady: true });
        resolveFirstLoad();
      }
    })();
    deps.shell.setQuitWork(finishAllWork);
    deps.shell.setQuitQuestion(quitQuestion);
    stops.push(() => {
      deps.shell.setQuitWork(null);
      deps.shell.setQuitQuestion(null);
    });
    channel = (deps.channel ?? defaultChannel)(VISIT_CHANNEL);
    if (channel) {
      channel.onmessage = (event) => receive(event.data);
      const open = channel;
      stops.push(() => open.close());
    }
    const win = deps.window ?? null;
    if (win) {
      win.addEventListener("storage", onStorage);
      stops.push(() => win.removeEventListener("storage", onStorage));
    }
    stops.push(ctx.intake.listenForDrops());
    stops.push(followExhibitTool());
    showSessionNotices();
  }

  function stop(): void {
    for (const end of stops) end();
    stops = [];
    started = false;
    ctx.packets.flushPrep();
  }

  return { store, actions, derived, start, stop, firstLoad, inspect: () => book };
}

export type { RecordMark };
