/**
 * Desk actions that bring files in and stamp records: imports (one batch at a time, at most 25
 * files), the What suggestion, opening a file or a record on the stage, stamping, the marks of
 * stored records, deleting records and taking files out of the project.
 */

import { arrangeProductionPacket, packetSizeError, packetWorkMode, type Packet } from "@/builders";
import {
  MAX_BATCH_FILES,
  clearestPlacement,
  errorText,
  markForKeptPages,
  mergeRecordMarks,
  nextRecordId,
  nextSequenceFromIds,
  normalizedFields,
  recordMarkFirstPage,
  removeRecordMarkPage,
  restoreUntypedFields,
  sequenceFromId,
  stampReadyReason,
  type IntakeFile,
  type PageKeep,
  type PreparedSource,
  type ProjectSource,
  type RecordMark,
  type RecordMarkPlacement,
  type StampFields,
  withMarkSize,
} from "@/engine";
import { inferredFileType } from "@/frame";
import { isNamedError, visitStorageError, type DeskContext } from "./controller";
import type { DeskDropMessage, DeskStamp } from "./deps";
import type { DeskDerived } from "./derived";
import {
  EMPTY_DROP_MESSAGE,
  MAIL_DROP_MESSAGE,
  batchOverflowMessage,
  clampPage,
  clampZoom,
  deskDocumentPageKeep,
  fileRecord,
  mergeProjectSources,
  pageListText,
  resolveKeep,
  sourcePageCount,
  unappliedDeskChange,
  type SampleFile,
} from "./helpers";
import { incomingOfRead } from "./file-picking";
import { freshFields, freshRecordMark, type DeskState } from "./state";

export interface ImportResult {
  savedIds: string[];
  problems: string[];
}

/** A file of a batch past the limit: named from its path, never read. */
export interface UnreadFile {
  name: string;
  unread: true;
}

export type IncomingFile = IntakeFile | UnreadFile;

const isUnread = (file: IncomingFile): file is UnreadFile => (file as UnreadFile).unread === true;

const EMPTY_RESULT: ImportResult = { savedIds: [], problems: [] };
const BUSY = "Tessivane is busy. Try again in a moment.";

/** What the batch keeps of a document it already built, for the duplicate check: no bytes. */
function slim(source: ProjectSource): ProjectSource {
  return {
    id: source.id,
    fileName: source.fileName,
    importedAtIso: source.importedAtIso,
    status: source.status,
    pageCount: source.pageCount,
    original: source.original ? { bytes: new Uint8Array(0), mimeType: "", byteSize: 0, sha256: source.original.sha256 } : null,
  };
}

export interface IntakeActions {
  importFiles(files: readonly IncomingFile[], options?: { allowDuplicates?: boolean }): Promise<ImportResult>;
  takeDroppedPayload(files: readonly File[], fileDrag: boolean): Promise<ImportResult>;
  dismissPageOver(): void;
  loadSample(sample: SampleFile): Promise<void>;
  retryFailedSources(): Promise<void>;
  addSkippedDuplicates(): Promise<ImportResult>;
  dismissSkippedDuplicates(): void;
  removeIncoming(document: ProjectSource): Promise<void>;
  handlePutBackRemoved(removed: { name: string; path: string; projectId?: string }): Promise<string | null>;
  openProjectSource(document: ProjectSource, record?: DeskStamp | null): Promise<boolean>;
  selectLiveDocument(document: ProjectSource, page?: number): Promise<void>;
  reopen(record: DeskStamp): Promise<void>;
  clearFile(): void;
  updateFields(patch: Partial<StampFields>): void;
  acceptOcrSuggestion(): void;
  setCurrentPage(page: number): void;
  setPageRange(start: string, end: string): void;
  setPageStart(text: string): void;
  setPageEnd(text: string): void;
  setRecordPageRange(start: string, end: string): void;
  setZoom(value: number): void;
  applyRecordTool(): Promise<void>;
  stampRecord(mode: "mint" | "keep", override?: { pageKeep?: PageKeep | null; mark?: RecordMark; recordId?: string }): Promise<string | null>;
  setRecordMarkColor(color: DeskState["recordMarkColor"]): void;
  setRecordMarkSize(size: DeskState["recordMarkSize"]): void;
  setRecordPagePlacement(page: number, corner: RecordMarkPlacement): void;
  setRecordPageOffset(page: number, offset: { x: number; y: number }): void;
  clearRecordMarkFromPage(page: number): void;
  removeStamp(record: DeskStamp): Promise<void>;
  /** Every stored mark edit has been saved (or rolled back). */
  marksSettled(): Promise<void>;
  listenForDrops(): () => void;
  unapplied(view: DeskDerived): "record" | "exhibit" | null;
  /** Starts the corner suggestion for the page on the stage when it applies. */
  followCorner(): void;
  /** How a put-back switches to the removed file's project (given by the project actions). */
  useSwitch(fn: (projectId: string) => Promise<boolean>): void;
}

export function installIntakeActions(ctx: DeskContext): IntakeActions {
  const { get, set, book } = ctx;
  const { service, engine, shell } = ctx.deps;
  const today = () => get().localDate;

  // ---- The What suggestion ----------------------------------------------------------------------

  function cancelSuggestion(): void {
    book.suggestionToken += 1;
    // A superseded recognition is ended at once: its worker holds a lot of memory.
    book.suggestionAbort?.abort();
    book.suggestionAbort = null;
  }

  function startSuggestion(prepared: PreparedSource): void {
    const token = book.suggestionToken;
    const abort = new AbortController();
    book.suggestionAbort = abort;
    set({ ocr: { state: "reading" } });
    void engine.suggestWhatLine(prepared, abort.signal).then(
      (result) => {
        if (token !== book.suggestionToken) return;
        book.suggestionAbort = null;
        if (result.text && !book.whatTyped) set({ ocr: { state: "suggested", text: result.text, note: result.note } });
        else if (result.text) set({ ocr: { state: "empty", note: "Visible text was found, but your What line was kept." } });
        else set({ ocr: { state: "empty", note: result.note } });
      },
      () => {
        if (token === book.suggestionToken) set({ ocr: { state: "empty", note: "Couldn't read text from this file. You can still stamp it." } });
      },
    );
  }

  function acceptOcrSuggestion(): void {
    const ocr = get().ocr;
    if (ocr.state !== "suggested") return;
    book.whatTyped = true;
    set({ fields: { ...get().fields, what: ocr.text }, ocr: { state: "empty", note: "You accepted the suggested What line. Edit it if you want." } });
  }

  function updateFields(patch: Partial<StampFields>): void {
    if ("what" in patch) book.whatTyped = true;
    set({ fields: { ...get().fields, ...patch }, sessionApplied: null });
  }

  // ---- The stage --------------------------------------------------------------------------------

  function releaseSource(): void {
    const previous = get().source;
    if (previous) engine.revokeSource(previous);
  }

  function openOnStage(
    prepared: PreparedSource,
    options: { sourceId?: string | null; record?: DeskStamp | null; suggest?: boolean; keepTyped?: boolean },
  ): void {
    book.openGeneration += 1;
    cancelSuggestion();
    releaseSource();
    const pages = Math.max(1, sourcePageCount(prepared));
    const patch: Partial<DeskState> = {
      source: prepared,
      currentSourceId: options.sourceId ?? null,
      sourceError: null,
      stampNotice: null,
      sourceRevision: get().sourceRevision + 1,
    };
    const record = options.record ?? null;
    if (record) {
      const first = recordMarkFirstPage(record.mark);
      Object.assign(patch, {
        reopened: true,
        fields: { ...record.fields },
        currentId: record.id,
        pageStart: record.pageKeep ? String(record.pageKeep.start) : "1",
        pageEnd: record.pageKeep ? String(record.pageKeep.end) : String(pages),
        exhibitPageStart: "1",
        exhibitPageEnd: String(pages),
        recordPageStart: String(first),
        recordPageEnd: String(first),
        recordMarkColor: record.mark?.color ?? "teal",
        recordMarkSize: record.mark?.size ?? "standard",
        recordPlacements: {},
        recordOffsets: {},
        currentPage: record.pageKeep?.start ?? 1,
        sessionApplied: "record",
        ocr: { state: "idle" },
      } satisfies Partial<DeskState>);
      book.whatTyped = true;
      book.exhibitRangeTyped = false;
    } else {
      Object.assign(patch, {
        reopened: false,
        currentId: null,
        pageStart: "1",
        pageEnd: String(pages),
        exhibitPageStart: "1",
        exhibitPageEnd: String(pages),
        ...freshRecordMark(),
        currentPage: 1,
      } satisfies Partial<DeskState>);
      if (!options.keepTyped) {
        book.whatTyped = false;
        patch.fields = freshFields(today());
      }
      patch.ocr = { state: "idle" };
    }
    set(patch);
    if (!record && options.suggest) startSuggestion(prepared);
    followCorner();
  }

  async function openProjectSource(document: ProjectSource, record?: DeskStamp | null, keepTyped = false): Promise<boolean> {
    if (book.stampActionBusy || get().isPreparing) return false;
    const generation = book.openGeneration;
    const projectId = book.currentProjectId;
    try {
      const prepared = await engine.preparedFromProjectSource(document);
      if (generation !== book.openGeneration || projectId !== book.currentProjectId) {
        engine.revokeSource(prepared);
        return false;
      }
      const own = get().sources.some((s) => s.id === document.id);
      openOnStage(prepared, { sourceId: document.id, record: record ?? null, suggest: !record && own, keepTyped });
      return true;
    } catch (error) {
      set({ sourceError: errorText(error, "That file could not be opened.") });
      return false;
    }
  }

  async function selectLiveDocument(document: ProjectSource, page = 1): Promise<void> {
    if (book.stampActionBusy || get().isPreparing) return;
    const opened = await openProjectSource(document, fileRecord(get().stamps, document.id));
    if (!opened) return;
    const pages = String(Math.max(1, document.pageCount || 1));
    set({
      currentPage: clampPage(page, Math.max(1, document.pageCount || 1)),
      zoom: 100,
      pageStart: "1",
      pageEnd: pages,
      exhibitPageStart: "1",
      exhibitPageEnd: pages,
      sessionApplied: null,
      currentExhibitId: null,
    });
  }

  async function reopen(record: DeskStamp): Promise<void> {
    if (book.stampActionBusy || get().isPreparing) return;
    const document = record.sourceId ? get().sources.find((s) => s.id === record.sourceId && s.printable) : undefined;
    if (document) {
      await openProjectSource(document, record);
      return;
    }
    const generation = book.openGeneration;
    try {
      if (!record.sourcePayload) throw new Error("That file could not be opened.");
      const prepared = await engine.hydrateStoredSource(record.sourcePayload as never);
      if (generation !== book.openGeneration) {
        engine.revokeSource(prepared);
        return;
      }
      openOnStage(prepared, { sourceId: record.sourceId ?? null, record, suggest: false });
    } catch {
      set({ sourceError: "That file could not be opened." });
    }
  }

  function clearFile(): void {
    book.openGeneration += 1;
    cancelSuggestion();
    book.importToken += 1;
    releaseSource();
    book.whatTyped = false;
    set({
      skippedDuplicates: null,
      reopened: false,
      source: null,
      currentSourceId: null,
      sourceError: null,
      stampNotice: null,
      ocr: { state: "idle" },
      currentId: null,
      currentExhibitId: null,
      sessionApplied: null,
      pageStart: "",
      pageEnd: "",
      exhibitPageStart: "",
      exhibitPageEnd: "",
      ...freshRecordMark(),
      fields: freshFields(today()),
      pageOver: false,
      isPreparing: false,
      currentPage: 1,
      zoom: 100,
    });
  }

  // ---- Imports ----------------------------------------------------------------------------------

  async function runImport(files: readonly IncomingFile[], allowDuplicates: boolean): Promise<ImportResult> {
    await ctx.firstLoad;
    if (!(await ctx.ensureStorable())) return { savedIds: [], problems: [book.loadFailure ?? ""] };
    const projectId = book.currentProjectId;
    const token = ++book.importToken;
    const current = () => token === book.importToken;
    const before = { fields: get().fields, whatTyped: book.whatTyped, ocr: get().ocr, source: get().source };
    cancelSuggestion();
    book.whatTyped = false;
    const defaults = freshFields(today());
    book.importBusy = true;
    set({ fields: defaults, ocr: { state: "idle" }, isPreparing: true, sourceError: null, stampNotice: null });

    const savedIds: string[] = [];
    const saveProblems: string[] = [];
    const overflow = batchOverflowMessage(files);
    const batch = files.slice(0, MAX_BATCH_FILES);
    const existing: ProjectSource[] = get().sources.map(slim);
    const skipped: File[] = [];
    const skippedNames: string[] = [];
    let duplicateToOpen: ProjectSource | null = null;
    let lastPrintable: ProjectSource | null = null;
    let lastError: string | null = null;
    let stored = false;
    try {
      for (const file of batch) {
        if (!current()) break;
        if (isUnread(file)) continue;
        if (!allowDuplicates) {
          // A file whose bytes the project already holds is skipped by its hash, before any
          // preparation (which may draw every page).
          const hash = await engine.sha256Hex(new Uint8Array(await file.arrayBuffer())).catch(() => null);
          if (!current()) break;
          const twinId = hash ? existing.find((s) => s.status !== "failed" && s.original?.sha256 === hash)?.id : undefined;
          if (twinId) {
            const twin = get().sources.find((s) => s.id === twinId) ?? null;
            skipped.push(file as File);
            skippedNames.push(twin?.fileName ?? existing.find((s) => s.id === twinId)?.fileName ?? file.name);
            if (twin?.printable) duplicateToOpen = twin;
            continue;
          }
        }
        const started = ctx.now().getTime();
        const document = await engine.buildProjectSource(file, existing);
        if (!current()) break;
        if (document.duplicateOf && !allowDuplicates) {
          const twin = get().sources.find((s) => s.id === document.duplicateOf) ?? null;
          skipped.push(file as File);
          skippedNames.push(twin?.fileName ?? existing.find((s) => s.id === document.duplicateOf)?.fileName ?? document.fileName);
          if (twin?.printable) duplicateToOpen = twin;
          continue;
        }
        existing.push(slim(document));
        if (document.status === "failed") {
          const ms = Math.round(ctx.now().getTime() - started);
          shell.log(`import failed after ${ms} ms (original ${document.original ? "kept" : "not read"}): ${document.error || "no reason"}`);
        }
        // The row shows as soon as the document is built; storing it follows.
        if (current()) set({ sources: mergeProjectSources(get().sources, [document]) });
        try {
          const noted = book.markRevision;
          const snapshot = await service.saveProjectSource(document, projectId);
          stored = true;
          savedIds.push(document.id);
          if (current()) ctx.applySnapshot(snapshot, "same-project", { snapshotMarkRevision: noted });
        } catch (error) {
          saveProblems.push(errorText(error, "") || `${document.fileName} could not be saved.`);
          if (current()) set({ persistenceError: visitStorageError(error) });
        }
        if (current()) {
          if (!get().sources.some((s) => s.id === document.id)) set({ sources: mergeProjectSources(get().sources, [document]) });
          if (document.printable) lastPrintable = document;
          if (document.error) lastError = document.error;
        }
      }
      if (stored && current()) await ctx.reload().catch(() => undefined);
    } finally {
      if (current()) {
        book.importBusy = false;
        set({ isPreparing: false });
      } else {
        book.importBusy = false;
      }
    }
    const problems = [...saveProblems, ...(overflow ? [overflow] : []), ...(lastError && !lastPrintable ? [lastError] : [])];
    if (!current()) return { savedIds, problems };

    if (!lastPrintable) {
      set({ fields: restoreUntypedFields(get().fields, defaults, before.fields) });
      book.whatTyped = before.whatTyped;
      if (before.ocr.state === "reading" && before.source) startSuggestion(before.source);
      else set({ ocr: before.ocr });
    }
    const toOpen = lastPrintable ?? duplicateToOpen;
    if (skipped.length > 0) {
      set({ skippedDuplicates: { files: skipped, names: skippedNames, opened: !lastPrintable && duplicateToOpen ? duplicateToOpen.fileName : null } });
    }
    if (toOpen && !(toOpen === duplicateToOpen && get().currentSourceId === toOpen.id)) {
      if (toOpen === duplicateToOpen) set({ fields: { ...get().fields, who: "", what: "" } });
      const typedDuring = toOpen === lastPrintable;
      const opened = await openProjectSource(toOpen, null, typedDuring);
      if (opened) {
        const pages = String(Math.max(1, toOpen.pageCount || 1));
        set({ currentPage: 1, pageStart: "1", pageEnd: pages, exhibitPageStart: "1", exhibitPageEnd: pages });
      }
    }
    if (overflow) set({ sourceError: overflow });
    else if (!lastPrintable && lastError) set({ sourceError: lastError });
    arrangeAfterIntake();
    return { savedIds, problems };
  }

  function arrangeAfterIntake(): void {
    const state = get();
    if (packetWorkMode(state.packet) !== "bates" && state.project.type !== "discovery-production") return;
    const next = arrangeProductionPacket(state.packet, state.sources as never, state.documentFolders as never, state.stamps as never);
    if (next.items.length === state.packet.items.length) return;
    const error = packetSizeError(next, state.stamps as never, state.sources as never, {
      desktop: shell.desktop,
      projectType: state.project.type,
    });
    if (error) set({ sourceError: error });
    else void ctx.packets.commitPacket(next);
  }

  async function importFiles(files: readonly IncomingFile[], options: { allowDuplicates?: boolean } = {}): Promise<ImportResult> {
    if (book.stampActionBusy || files.length === 0) return EMPTY_RESULT;
    set({ skippedDuplicates: null });
    // The lock is waited for before joining the import chain: a switch that holds it waits for
    // that chain, so an import queued on it that waited for the lock would never run.
    await ctx.switchIdle();
    return ctx.chains.imports.run(() => runImport(files, options.allowDuplicates === true));
  }

  async function takeDroppedPayload(files: readonly File[], fileDrag: boolean): Promise<ImportResult> {
    set({ pageOver: false });
    if (files.length > 0) return importFiles(files);
    set({ sourceError: fileDrag ? MAIL_DROP_MESSAGE : EMPTY_DROP_MESSAGE });
    return EMPTY_RESULT;
  }

  async function retryFailedSources(): Promise<void> {
    if (book.stampActionBusy || book.importBusy) return;
    await ctx.switchIdle();
    await ctx.chains.imports.run(async () => {
      const projectId = book.currentProjectId;
      const failed = get().sources.filter((s) => s.status === "failed" && s.original);
      if (failed.length === 0) return;
      book.importBusy = true;
      set({ isPreparing: true, sourceError: null });
      let unread = 0;
      let read = 0;
      try {
        for (const document of failed) {
          let result: ProjectSource;
          try {
            result = await engine.retryProjectSource(document, get().sources);
          } catch (error) {
            unread += 1;
            shell.log(`retry could not read the original: ${errorText(error)}`);
            continue;
          }
          if (result.status === "failed") {
            unread += 1;
            shell.log(`retry failed: ${result.error || "no reason"}`);
            continue;
          }
          if (projectId !== book.currentProjectId) break;
          const noted = book.markRevision;
          const snapshot = await service.saveProjectSource(result, projectId);
          read += 1;
          if (projectId === book.currentProjectId) ctx.applySnapshot(snapshot, "same-project", { snapshotMarkRevision: noted });
        }
      } catch (error) {
        set({ persistenceError: errorText(error, "Those files could not be tried again.") });
      } finally {
        book.importBusy = false;
        set({ isPreparing: false });
      }
      if (read > 0) arrangeAfterIntake();
      if (unread > 0) set({ sourceError: `${unread} ${unread === 1 ? "file" : "files"} still could not be read. Each original is kept in this case.` });
    });
  }

  async function loadSample(sample: SampleFile): Promise<void> {
    try {
      const answer = await engine.fetchSample(sample.path);
      if (!answer.ok) throw new Error("Sample file is missing. The sample files are made by the web build's asset step.");
      const bytes = new Uint8Array(await answer.arrayBuffer());
      await importFiles([new File([bytes], sample.name, { type: sample.type })]);
    } catch (error) {
      set({ sourceError: errorText(error, "Could not load that sample.") });
    }
  }

  async function addSkippedDuplicates(): Promise<ImportResult> {
    const skipped = get().skippedDuplicates;
    set({ skippedDuplicates: null });
    if (!skipped) return EMPTY_RESULT;
    return importFiles(skipped.files, { allowDuplicates: true });
  }

  // ---- Drops ------------------------------------------------------------------------------------

  function unreadableNotice(names: readonly string[]): void {
    if (names.length === 0) return;
    const one = names.length === 1;
    void ctx.askConfirm({
      title: one ? `${names[0]} was not added` : `${names.length} items were not added`,
      message: {
        text: `Tessivane could not read ${one ? "it" : "them"}. A folder cannot be added: open it and drop the files inside instead.`,
        names: one ? [] : [...names],
      },
      confirmLabel: "OK",
      noticeOnly: true,
    });
  }

  function listenForDrops(): () => void {
    const stopDesktop = listenForDesktopDrops();
    const win = ctx.deps.window;
    if (!win) return stopDesktop;
    const isFileDrag = (event: DragEvent) => {
      const transfer = event.dataTransfer;
      return !!transfer && ([...(transfer.types ?? [])].includes("Files") || (transfer.files?.length ?? 0) > 0);
    };
    const onOver = (event: Event) => {
      const drag = event as DragEvent;
      if (!isFileDrag(drag)) return;
      drag.preventDefault();
      if (drag.dataTransfer) drag.dataTransfer.dropEffect = "copy";
      if (!get().pageOver) set({ pageOver: true });
    };
    const onLeave = (event: Event) => {
      if ((event as DragEvent).relatedTarget == null) set({ pageOver: false });
    };
    const onEnd = () => set({ pageOver: false });
    const onKey = (event: Event) => {
      if ((event as KeyboardEvent).key === "Escape" && get().pageOver) set({ pageOver: false });
    };
    const onDrop = (event: Event) => {
      const drag = event as DragEvent;
      if (!isFileDrag(drag)) return;
      drag.preventDefault();
      // In the application the shell hands dropped files over itself (the relay above); taking
      // them here too would bring each in twice.
      if (!shell.desktop) void takeDroppedPayload([...(drag.dataTransfer?.files ?? [])], true);
    };
    const listeners: [string, (event: Event) => void, boolean][] = [
      ["dragover", onOver, false],
      ["dragleave", onLeave, false],
      ["drop", onEnd, true],
      ["drop", onDrop, false],
      ["dragend", onEnd, false],
      ["keydown", onKey, false],
    ];
    for (const [type, listener, capture] of listeners) win.addEventListener(type, listener, capture);
    return () => {
      stopDesktop();
      for (const [type, listener, capture] of listeners) win.removeEventListener(type, listener, capture);
    };
  }

  function listenForDesktopDrops(): () => void {
    return shell.onDesktopDrop((message: DeskDropMessage) => {
      if (message.type === "over") {
        set({ pageOver: true });
        return;
      }
      set({ pageOver: false });
      if (message.type !== "drop") return;
      const files = message.files ?? [];
      const unreadable = message.unreadable ?? [];
      const skipped = message.skipped ?? [];
      unreadableNotice(unreadable);
      // A drop while an import runs joins the import chain after it; it is never dropped.
      if (files.length > 0 || skipped.length > 0) void importFiles(incomingOfRead({ files, unreadable, skipped }));
      else if (unreadable.length === 0) set({ sourceError: EMPTY_DROP_MESSAGE });
    });
  }

  // ---- Pages and ranges -------------------------------------------------------------------------

  function setCurrentPage(page: number): void {
    const total = ctx.derived().livePageCount;
    const next = clampPage(page, total);
    const { recordPageStart, recordPageEnd } = get();
    const patch: Partial<DeskState> = { currentPage: next };
    if (recordPageStart === recordPageEnd && recordPageStart !== String(next)) {
      patch.sessionApplied = null;
      patch.recordPageStart = String(next);
      patch.recordPageEnd = String(next);
    }
    set(patch);
    followCorner();
  }

  // ---- The corner suggestion --------------------------------------------------------------------

  let cornerKey: string | null = null;
  let cornerAbort: AbortController | null = null;

  function followCorner(): void {
    const state = get();
    const source = state.source;
    const page = state.currentPage;
    const applies =
      source?.kind === "pdf" && source.pdf && !state.currentId && state.selectedTool === "record" && !state.recordPlacements[String(page)];
    const key = applies ? `${state.sourceRevision}:${page}` : null;
    if (key === cornerKey) return;
    cornerAbort?.abort();
    cornerAbort = null;
    cornerKey = key;
    if (!key || !source?.pdf) return;
    const abort = new AbortController();
    cornerAbort = abort;
    void engine.pageTextBoxes(source.pdf.bytes, page, abort.signal).then(
      (boxes) => {
        if (abort.signal.aborted || cornerKey !== key || boxes.length === 0) return;
        const now = get();
        if (now.recordPlacements[String(page)] || now.currentId || now.selectedTool !== "record") return;
        set({ recordPlacements: { ...now.recordPlacements, [String(page)]: clearestPlacement(boxes) } });
      },
      () => undefined,
    );
  }

  // ---- Stamping ---------------------------------------------------------------------------------

  function localRecordId(now: Date): string {
    // A number no stored record of this project has, nor the store's own next number.
    const known = get().stamps.map((s) => s.id);
    const sequence = Math.max(book.sequenceFloor, nextSequenceFromIds(known));
    let id = nextRecordId(now, sequence);
    while (known.includes(id)) id = nextRecordId(now, sequenceFromId(id) + 1);
    book.sequenceFloor = sequenceFromId(id) + 1;
    return id;
  }

  async function stampRecord(
    mode: "mint" | "keep",
    override: { pageKeep?: PageKeep | null; mark?: RecordMark; recordId?: string } = {},
  ): Promise<string | null> {
    const state = get();
    const source = state.source;
    if (!source || book.stampActionBusy) return null;
    if (!(await ctx.ensureStorable())) return null;
    const fields = normalizedFields(state.fields);
    let keep: PageKeep | null;
    if (override.pageKeep !== undefined) keep = override.pageKeep;
    else {
      const resolved = resolveKeep(source, state.pageStart, state.pageEnd);
      if (typeof resolved === "string") {
        set({ sourceError: resolved });
        return null;
      }
      keep = resolved;
    }
    const ready = stampReadyReason(fields);
    if (ready) {
      set({ sourceError: ready });
      return null;
    }
    const keptId = override.recordId ?? state.currentId;
    if (mode === "keep" && !keptId) {
      set({ sourceError: "Open a record from this visit before keeping its ID." });
      return null;
    }
    const projectId = book.currentProjectId;
    book.stampActionBusy = true;
    set({ isStamping: true, sourceError: null });
    let localId = false;
    try {
      const now = ctx.now();
      let id: string;
      if (mode === "mint") {
        try {
          id = await service.reserveRecordId(now, projectId);
          book.sequenceFloor = Math.max(book.sequenceFloor, sequenceFromId(id) + 1);
        } catch (error) {
          id = localRecordId(now);
          localId = true;
          const text = errorText(error, "");
          set({
            persistenceError: text
              ? `${text} The record will be stamped, but its ID is not coordinated with other tabs.`
              : "The record ID could not be coordinated with other tabs.",
          });
        }
      } else id = keptId!;
      let record: DeskStamp;
      try {
        const payload = await engine.prepareEmbeddedPayload(source, keep);
        const mark = override.mark ?? markForKeptPages(state.recordMarkColor, state.recordPlacements, keep, sourcePageCount(source), state.recordOffsets, state.recordMarkSize);
        const built = await engine.buildStampPdfResult({ id, fields, source: source as never, pageKeep: keep, payload, mark });
        record = {
          id,
          fields,
          sourceName: source.fileName,
          kind: source.kind,
          createdAtIso: now.toISOString(),
          pdfBytes: built.pdfBytes,
          fingerprint: built.fingerprint,
          pageKeep: keep,
          mark,
          sourcePayload: engine.toStoredSource(source),
          ...(state.currentSourceId ? { sourceId: state.currentSourceId } : {}),
        };
      } catch (error) {
        set({ sourceError: errorText(error, "The stamped PDF could not be built.") });
        return null;
      }
      const sequence = ++book.stampSaveSequence;
      const outcome = await ctx.chains.stamps.run(async () => {
        if (sequence !== book.stampSaveSequence || projectId !== book.currentProjectId) return "skipped" as const;
        try {
          await service.saveStamp(record, { mustExist: mode === "keep", mustBeNew: localId, projectId });
          book.confirmedStamps.delete(`${projectId}:${record.id}`);
          await ctx.reload().catch(() => undefined);
          set({ persistenceError: null });
          ctx.post("stamp-saved", record.id, projectId);
          return "stored" as const;
        } catch (error) {
          if (isNamedError(error, "DeletedStampError")) {
            clearFile();
            set({ stamps: get().stamps.filter((s) => s.id !== record.id), sourceError: errorText(error) });
            return "deleted" as const;
          }
          set({
            stamps: [record, ...get().stamps.filter((s) => s.id !== record.id)],
            persistenceError: errorText(error, "")
              ? `${errorText(error)} The record was stamped, but it may not survive a reload.`
              : "This record could not be kept in this browser.",
          });
          return "failed" as const;
        }
      });
      if (outcome === "stored" && sequence === book.stampSaveSequence && projectId === book.currentProjectId) {
        set({
          currentId: record.id,
          sessionApplied: "record",
          stampNotice: `${record.id} is in ${get().project.name}. Download it from the list, add it to the packet, or export the visit as a zip or one PDF.`,
        });
      }
      return outcome === "stored" ? record.id : null;
    } finally {
      book.stampActionBusy = false;
      set({ isStamping: false });
    }
  }

  async function applyRecordTool(): Promise<void> {
    const state = get();
    set({ applyRefusal: null, workResult: null });
    const source = state.source;
    if (!source) {
      set({ sourceError: "Drop a photo, PDF, or document first." });
      return;
    }
    let range: PageKeep | null = null;
    if (source.kind === "pdf") {
      const resolved = resolveKeep(source, state.recordPageStart, state.recordPageEnd);
      if (typeof resolved === "string") {
        set({ sourceError: resolved });
        return;
      }
      range = resolved;
    }
    const openRecord = state.currentId ? (state.stamps.find((s) => s.id === state.currentId) ?? null) : null;
    const existing = openRecord ?? fileRecord(state.stamps, state.currentSourceId);
    const mode = existing ? "keep" : "mint";
    const firstCorner = existing?.mark ? existing.mark.pages[String(recordMarkFirstPage(existing.mark))] : undefined;
    const corners: Record<string, RecordMarkPlacement> = { ...state.recordPlacements };
    const start = range?.start ?? 1;
    const end = range?.end ?? 1;
    for (let page = start; page <= end; page++) if (!corners[String(page)] && firstCorner) corners[String(page)] = firstCorner;
    let mark = markForKeptPages(state.recordMarkColor, corners, range ?? { start: 1, end: 1 }, sourcePageCount(source), state.recordOffsets, state.recordMarkSize);
    if (mode === "keep" && existing?.mark) {
      const had = Object.keys(existing.mark.pages).map(Number);
      const adding = Object.keys(mark.pages).map(Number);
      if (had.length > 0 && !adding.some((p) => had.includes(p))) {
        const list = pageListText(had);
        const ok = await ctx.askConfirm({
          title: `${list.charAt(0).toUpperCase()}${list.slice(1)} ${had.length > 1 ? "are" : "is"} already stamped`,
          message: `Put a second stamp on ${pageListText(adding)}?`,
          confirmLabel: "Yes",
        });
        if (!ok) return;
      }
      mark = mergeRecordMarks(existing.mark, mark);
    }
    const pageKeep = mode === "keep" ? (existing?.pageKeep ?? null) : deskDocumentPageKeep(source, "mint", null);
    if (existing && existing.id !== state.currentId) set({ currentId: existing.id });
    await stampRecord(mode, { pageKeep, mark, recordId: existing?.id });
  }

  // ---- Mark edits of stored records -------------------------------------------------------------

  function saveMarkEdit(recordId: string, mark: RecordMark): void {
    if (book.stampActionBusy) return;
    const record = get().stamps.find((s) => s.id === recordId);
    if (!record?.mark) return;
    const projectId = book.currentProjectId;
    const key = `${projectId}:${recordId}`;
    const edited: DeskStamp = { ...record, mark };
    if (!book.pendingMarks.has(key)) book.confirmedStamps.set(key, { record, markRevision: book.markRevision });
    book.pendingMarks.set(key, edited);
    set({ stamps: get().stamps.map((s) => (s.id === recordId ? edited : s)) });
    void ctx.chains.stamps.run(async () => {
      // Only the newest edit of a record is drawn and saved when its turn comes; the ones before
      // it would each redraw the download PDF for nothing.
      if (book.pendingMarks.get(key) !== edited) return;
      try {
        const pdfBytes = await engine.stampDownloadBytes(edited);
        const stored: DeskStamp = { ...edited, pdfBytes };
        await service.saveStamp(stored, { mustExist: true, projectId });
        book.markRevision += 1;
        book.confirmedStamps.set(key, { record: stored, markRevision: book.markRevision });
        if (book.pendingMarks.get(key) === edited) {
          book.pendingMarks.delete(key);
          if (projectId === book.currentProjectId) {
            set({
              stamps: get().stamps.map((s) => (s.id === recordId && s.createdAtIso === stored.createdAtIso ? stored : s)),
              persistenceError: null,
            });
          }
        }
      } catch (error) {
        if (book.pendingMarks.get(key) !== edited) return;
        book.pendingMarks.delete(key);
        const confirmed = book.confirmedStamps.get(key)?.record;
        if (confirmed && projectId === book.currentProjectId) {
          set({ stamps: get().stamps.map((s) => (s.id === recordId ? confirmed : s)) });
        }
        set({ persistenceError: errorText(error, "The stamp mark could not be saved.") });
      }
    });
  }

  async function marksSettled(): Promise<void> {
    await ctx.waitForStamps();
  }

  function openMarked(): DeskStamp | null {
    const { currentId, stamps } = get();
    const record = currentId ? stamps.find((s) => s.id === currentId) : undefined;
    return record?.mark ? record : null;
  }

  function setRecordMarkColor(color: DeskState["recordMarkColor"]): void {
    set({ recordMarkColor: color });
    const record = openMarked();
    if (record?.mark) saveMarkEdit(record.id, withMarkSize({ ...record.mark, color }, get().recordMarkSize));
  }

  function setRecordMarkSize(size: DeskState["recordMarkSize"]): void {
    set({ recordMarkSize: size });
    const record = openMarked();
    if (record?.mark) saveMarkEdit(record.id, withMarkSize(record.mark, size));
  }

  function withoutOffset(offsets: Record<string, { x: number; y: number }> | undefined, page: number) {
    const next = { ...(offsets ?? {}) };
    delete next[String(page)];
    return Object.keys(next).length ? next : undefined;
  }

  function setRecordPagePlacement(page: number, corner: RecordMarkPlacement): void {
    const key = String(page);
    const offsets = { ...get().recordOffsets };
    delete offsets[key];
    set({ recordPlacements: { ...get().recordPlacements, [key]: corner }, recordOffsets: offsets });
    const record = openMarked();
    if (record?.mark && record.mark.pages[key]) {
      const next: RecordMark = withMarkSize({ ...record.mark, color: get().recordMarkColor, pages: { ...record.mark.pages, [key]: corner } }, get().recordMarkSize);
      const left = withoutOffset(record.mark.offsets, page);
      if (left) next.offsets = left;
      else delete next.offsets;
      saveMarkEdit(record.id, next);
    }
  }

  function setRecordPageOffset(page: number, offset: { x: number; y: number }): void {
    const key = String(page);
    set({ recordOffsets: { ...get().recordOffsets, [key]: offset } });
    const record = openMarked();
    if (record?.mark && record.mark.pages[key]) {
      const corner = record.mark.pages[key] ?? get().recordPlacements[key] ?? "top-left";
      saveMarkEdit(record.id, { ...record.mark, pages: { ...record.mark.pages, [key]: corner }, offsets: { ...(record.mark.offsets ?? {}), [key]: offset } });
    }
  }

  function clearRecordMarkFromPage(page: number): void {
    const record = openMarked();
    if (!record?.mark || book.stampActionBusy || !record.mark.pages[String(page)]) return;
    const placements = { ...get().recordPlacements };
    const offsets = { ...get().recordOffsets };
    delete placements[String(page)];
    delete offsets[String(page)];
    set({ recordPlacements: placements, recordOffsets: offsets });
    saveMarkEdit(record.id, removeRecordMarkPage(record.mark, page));
    set({ sessionApplied: null, stampNotice: `Oskavel removed from page ${page}.` });
  }

  async function removeStamp(record: DeskStamp): Promise<void> {
    if (book.stampActionBusy || get().isPreparing) return;
    const projectId = book.currentProjectId;
    const ok = await ctx.askConfirm({
      title: `Delete ${record.id}?`,
      message: `${record.id} is deleted from this project. This cannot be undone. Files you already downloaded stay on your computer.`,
      confirmLabel: `Delete ${record.id}`,
      destructive: true,
    });
    if (!ok || projectId !== book.currentProjectId || book.stampActionBusy) return;
    book.stampActionBusy = true;
    set({ isDeleting: true });
    try {
      await ctx.waitForStamps();
      await service.deleteStamp(record.id, projectId);
      const key = `${projectId}:${record.id}`;
      book.pendingMarks.delete(key);
      book.confirmedStamps.delete(key);
      set({ stamps: get().stamps.filter((s) => s.id !== record.id) });
      if (get().currentId === record.id) clearFile();
      ctx.post("stamp-deleted", record.id, projectId);
      await ctx.reload().catch(() => undefined);
      set({ persistenceError: null });
    } catch (error) {
      set({ persistenceError: errorText(error, "That record could not be deleted.") });
    } finally {
      book.stampActionBusy = false;
      set({ isDeleting: false });
    }
  }

  // ---- Files out of the project and back ---------------------------------------------------------

  async function removeIncoming(document: ProjectSource): Promise<void> {
    if (book.stampActionBusy || get().isPreparing) return;
    const state = get();
    const inUse = state.stamps.filter((s) => s.sourceId === document.id).map((s) => s.id);
    const refuse = (text: string) => {
      set({ sourceError: text });
      void ctx.askConfirm({ title: `${document.fileName} was not removed`, message: text, confirmLabel: "OK", noticeOnly: true });
    };
    if (inUse.length > 0) {
      refuse(
        `This file is used by ${inUse.join(", ")}. Removing it would leave those records without their original file. Delete those records first, or keep the file in this project.`,
      );
      return;
    }
    const copied = shell.desktop && !document.link;
    const rows = ctx.packets.unmarkedRowsOf(document.id);
    const paragraphs = [
      `${document.fileName} is removed from ${state.project.name}.${copied ? "" : " This cannot be undone."}${rows > 0 ? " Its pages are also taken out of this project's Bates packet." : ""}`,
      "Productions and hearing sets you already exported do not change. The file you brought in from your computer stays where it is.",
    ];
    if (copied) {
      paragraphs.push(
        "Unless another project in this case uses it, Tessivane keeps its copy in Removed files, at the foot of the project's file list, where you can put it back or delete it for good.",
      );
    }
    const projectId = book.currentProjectId;
    const ok = await ctx.askConfirm({ title: `Remove ${document.fileName}?`, message: { paragraphs }, confirmLabel: "Remove file", destructive: true });
    if (!ok || projectId !== book.currentProjectId || book.stampActionBusy) return;
    try {
      const snapshot = await service.deleteProjectSource(document.id, projectId, { dropUnmarkedPacketRows: true });
      ctx.applySnapshot(snapshot, "same-project");
      if (get().currentSourceId === document.id) clearFile();
      set({ persistenceError: null, sourceError: null });
    } catch (error) {
      if (isNamedError(error, "SourceInUseError") || isNamedError(error, "SourceInPacketError")) {
        refuse(errorText(error));
        return;
      }
      set({ sources: get().sources.filter((s) => s.id !== document.id) });
      if (get().currentSourceId === document.id) clearFile();
      set({ persistenceError: errorText(error, "That file could not be removed from this project.") });
    }
  }

  async function handlePutBackRemoved(removed: { name: string; path: string; projectId?: string }): Promise<string | null> {
    if (book.stampActionBusy) return BUSY;
    try {
      const state = get();
      if (removed.projectId && removed.projectId !== book.currentProjectId) {
        const owner = state.projects.find((p) => p.id === removed.projectId);
        if (owner && !owner.archived) {
          const switched = await switchTo(removed.projectId);
          if (!switched) return `${removed.name} was not put back: ${owner.name} could not be opened. It stays in Removed files.`;
        }
      }
      const caseId = get().project.caseId;
      const bytes = await shell.readCaseFile(caseId, removed.path);
      const sha = await engine.sha256Hex(bytes);
      const type = inferredFileType(removed.name);
      const result = await importFiles([new File([bytes as BlobPart], removed.name, { type })], { allowDuplicates: true });
      await ctx.reload().catch(() => undefined);
      const back = get().sources.some((s) => result.savedIds.includes(s.id) && s.original?.sha256 === sha);
      if (!back) {
        const extra = result.problems.length ? ` ${result.problems.join(" ")}` : "";
        return `${removed.name} was not put back.${extra} It stays in Removed files.`;
      }
      await shell.deleteRemoved(caseId, removed.name);
      set({ stampNotice: `Put ${removed.name} back in ${get().project.name}.` });
      return null;
    } catch (error) {
      return errorText(error, `${removed.name} could not be put back.`);
    }
  }

  let switchTo: (projectId: string) => Promise<boolean> = async () => false;

  function unapplied(view: DeskDerived): "record" | "exhibit" | null {
    const state = get();
    return unappliedDeskChange({
      selectedTool: state.selectedTool,
      hasSource: state.source !== null,
      canApply: !book.stampActionBusy,
      openStamp: view.openStamp,
      fields: state.fields,
      whatTyped: book.whatTyped,
      exhibitEdited: book.exhibitEdited,
    });
  }

  const actions: IntakeActions = {
    importFiles,
    takeDroppedPayload,
    dismissPageOver: () => set({ pageOver: false }),
    loadSample,
    retryFailedSources,
    addSkippedDuplicates,
    dismissSkippedDuplicates: () => set({ skippedDuplicates: null }),
    removeIncoming,
    handlePutBackRemoved,
    openProjectSource: (document, record) => openProjectSource(document, record),
    selectLiveDocument,
    reopen,
    clearFile,
    updateFields,
    acceptOcrSuggestion,
    setCurrentPage,
    setPageRange: (pageStart, pageEnd) => set({ pageStart, pageEnd, sessionApplied: null }),
    setPageStart: (pageStart) => set({ pageStart, sessionApplied: null }),
    setPageEnd: (pageEnd) => set({ pageEnd, sessionApplied: null }),
    setRecordPageRange: (recordPageStart, recordPageEnd) => set({ recordPageStart, recordPageEnd, sessionApplied: null }),
    setZoom: (value) => set({ zoom: clampZoom(value) }),
    applyRecordTool,
    stampRecord,
    setRecordMarkColor,
    setRecordMarkSize,
    setRecordPagePlacement,
    setRecordPageOffset,
    clearRecordMarkFromPage,
    removeStamp,
    marksSettled,
    listenForDrops,
    unapplied,
    followCorner,
    useSwitch: (fn) => {
      switchTo = fn;
    },
  };
  return actions;
}

export type { Packet };
