/**
 * Desk actions on the packet: edits with an undo list, Bates numbers applied from the desk and
 * their dragged places, the document list's arrangement, packet and production exports, and the
 * notes and tasks saved after typing stops. Every packet edit is shown at once and queued; when
 * a save's turn comes only the newest change is written, so a burst of edits saves once.
 */

import {
  addRecordToPacket,
  addSourcePagesToPacket,
  appendMissingPrintableSources,
  applyIndexIncluded,
  applyProjectWorkMode,
  arrangeProductionPacket,
  batesOffsetKey,
  movePacketItem,
  movePacketItemIndex,
  packetAsPreviewed,
  packetOutputPageTotal,
  packetSizeError,
  packetUnmarkedRowCountForSource,
  packetWorkMode,
  putBackInPacket,
  removeBatesPageFromPacket,
  removePacketItem,
  resolveBatesSettings,
  setSourcePagesInPacket,
  sortPacketItems,
  type Packet,
} from "@/builders";
import { MAX_PACKET_OUTPUT_PAGES, errorText, type ProjectSource } from "@/engine";
import { documentTree, documentWalk, isFolderChange, sortByWalk, type StoredDocumentFolders } from "@/projects";
import { isNamedError, type DeskContext } from "./controller";
import type { DeskExport } from "./deps";
import { batesLabelForSourcePage, deskRangeError } from "./helpers";
import { applyKeyOf } from "./derived";

export const PREP_SAVE_DELAY_MS = 2500;

export interface PacketActions {
  commitPacket(packet: Packet, undoable?: boolean): Promise<boolean>;
  handleAddRecord(recordId: string): void;
  handleAddSourcePages(sourceId: string, start: string, end: string): string | null;
  setWorkMode(mode: "records" | "bates"): void;
  handleRemovePacketItem(itemId: string): void;
  handlePutBackInPacket(sourceId: string): void;
  handleMovePacketItem(itemId: string, delta: number): void;
  handleReorderPacket(from: number, to: number): void;
  handleRequestSort(by: "filename" | "entered"): void;
  handleApplySort(): void;
  handleCancelSort(): void;
  handleUndoPacket(): void;
  handleToggleIndex(on: boolean): void;
  handleChangePacket(packet: Packet): void;
  setBatesPageOffset(sourceId: string, page: number, offset: { x: number; y: number }): void;
  clearBatesFromPage(sourceId: string, page: number): void;
  applyBatesTool(): Promise<void>;
  applyDeskTool(): Promise<void>;
  arrangeDocuments(edit: unknown): Promise<void>;
  exportPacketPdf(): Promise<void>;
  finalizePacket(existing?: DeskExport | null): Promise<void>;
  handleRedownload(record: DeskExport, what: "pdf" | "index" | "manifest", partNumber?: number): Promise<void>;
  handleVoidExport(record: DeskExport): Promise<void>;
  handleReviewRestore(settings: unknown, choice: "continue" | "reviewed-start" | "new-series"): Promise<void>;
  persistPrep(notes: string, tasks: unknown[]): void;
  flushPrep(): void;
  unmarkedRowsOf(sourceId: string): number;
  /** Every queued packet save has run. */
  packetSavesSettled(): Promise<void>;
}

function isBytes(value: unknown): value is Uint8Array {
  return value instanceof Uint8Array;
}

export function installPacketActions(ctx: DeskContext): PacketActions {
  const { get, set, book } = ctx;
  const { service, engine, shell } = ctx.deps;
  const options = () => ({ desktop: shell.desktop, projectType: get().project.type });
  const sizeError = (packet: Packet) => packetSizeError(packet, get().stamps as never, get().sources as never, options()) ?? null;

  // ---- Committing ---------------------------------------------------------------------------------

  function commitPacket(next: Packet, undoable = true): Promise<boolean> {
    set({ sessionApplied: null });
    const projectId = book.currentProjectId;
    const generation = ++book.packetSaveGeneration;
    const current = get().packet;
    let packet: Packet = { ...next, items: [...next.items] };
    // The Bates places on the desk are the newest: an undo or an edit made from an older copy
    // must not bring older places back.
    const offsets = current.bates?.offsets;
    if (offsets && Object.keys(offsets).length > 0) {
      const settings = next.bates ?? resolveBatesSettings(next);
      packet = { ...packet, bates: { ...settings, offsets: { ...offsets } } };
    }
    const patch: Partial<ReturnType<typeof get>> = { pendingSort: null, packet };
    if (undoable) patch.packetUndo = [...get().packetUndo, current].slice(-20);
    set(patch);
    book.queuedPacketSaves += 1;
    let counted = true;
    const uncount = () => {
      if (!counted) return;
      counted = false;
      if (generation <= book.packetSaveGeneration && projectId === book.currentProjectId) {
        book.queuedPacketSaves = Math.max(0, book.queuedPacketSaves - 1);
      }
    };
    return ctx.chains.packets.run(async () => {
      try {
        if (generation !== book.packetSaveGeneration || projectId !== book.currentProjectId) return false;
        const noted = book.markRevision;
        const snapshot = await service.saveProjectPacket(projectId, packet);
        if (generation !== book.packetSaveGeneration || projectId !== book.currentProjectId || get().packet !== packet) return false;
        uncount();
        ctx.applySnapshot(snapshot, "same-project", { snapshotMarkRevision: noted });
        set({ persistenceError: null });
        return true;
      } catch (error) {
        if (generation === book.packetSaveGeneration && projectId === book.currentProjectId) {
          set({ persistenceError: errorText(error, "That packet could not be saved.") });
        }
        return false;
      } finally {
        uncount();
      }
    });
  }

  /** Checks the size, reports a size error in the source line, else commits. */
  function commitChecked(packet: Packet, undoable = true): boolean {
    const error = sizeError(packet);
    if (error) {
      set({ sourceError: error });
      return false;
    }
    set({ sourceError: null });
    void commitPacket(packet, undoable);
    return true;
  }

  const sourceOf = (id: string): ProjectSource | undefined => get().sources.find((s) => s.id === id);

  function handleAddSourcePages(sourceId: string, start: string, end: string): string | null {
    const document = sourceOf(sourceId);
    if (!document) return "That file is not in this project.";
    const packet = get().packet;
    const result =
      packetWorkMode(packet) === "bates"
        ? setSourcePagesInPacket(packet, document as never, start, end, options())
        : addSourcePagesToPacket(packet, document as never, start, end, options());
    if (result.error) return result.error;
    const error = sizeError(result.packet);
    if (error) return error;
    void commitPacket(result.packet);
    return null;
  }

  function arrangeForProduction(packet: Packet): Packet {
    const state = get();
    return arrangeProductionPacket(packet, state.sources as never, state.documentFolders as never, state.stamps as never);
  }

  // ---- Bates from the desk ----------------------------------------------------------------------

  function refuse(message: string): void {
    set({ sourceError: message, applyRefusal: { key: applyKeyOf(get()), message } });
  }

  async function applyBatesTool(): Promise<void> {
    const state = get();
    const document = state.currentSourceId ? sourceOf(state.currentSourceId) : undefined;
    if (!state.source || !state.currentSourceId) return refuse("Bates did not run: load a file first.");
    if (!document) return refuse("Bates did not run: that file is not in this project.");
    const total = Math.max(1, document.pageCount || 1);
    const start = state.pageStart.trim() || "1";
    const end = state.pageEnd.trim() || String(total);
    const rangeError = deskRangeError(state.source, start, end);
    if (rangeError) return refuse(`Bates did not run: ${rangeError}`);
    let packet = state.packet;
    if (packetWorkMode(packet) !== "bates") packet = applyProjectWorkMode(packet, "bates");
    packet = packet.productionOrder === "by-folder" ? arrangeForProduction(packet) : appendMissingPrintableSources(packet, state.sources as never);
    const result = setSourcePagesInPacket(packet, document as never, start, end, options());
    if (result.error) return refuse(`Bates did not run: ${result.error}`);
    const error = sizeError(result.packet);
    if (error) {
      const pages = packetOutputPageTotal(result.packet, state.stamps as never);
      if (pages > MAX_PACKET_OUTPUT_PAGES) {
        return refuse(
          `Bates did not run: Bates numbers every file in this project as one packet. That packet would have ${pages.toLocaleString("en-US")} pages, and one packet holds up to ${MAX_PACKET_OUTPUT_PAGES}.`,
        );
      }
      return refuse(`Bates did not run: ${error}`);
    }
    set({ sourceError: null });
    const stored = await commitPacket(result.packet);
    if (stored) {
      set({
        sessionApplied: "bates",
        stampNotice: `Pages ${start}–${end} of ${document.fileName} are in the Bates packet. Preview and finalize from the Bates stage.`,
      });
    }
  }

  async function applyDeskTool(): Promise<void> {
    const tool = get().selectedTool;
    set({ applyRefusal: null, workResult: null });
    if (tool === "record") return ctx.intake.applyRecordTool();
    if (tool === "bates") return applyBatesTool();
    await ctx.exhibitsApi.saveExhibitFromDesk();
  }

  function setBatesPageOffset(sourceId: string, page: number, offset: { x: number; y: number }): void {
    if (!sourceId || !Number.isInteger(page) || page < 1) return;
    const projectId = book.currentProjectId;
    const current = get().packet;
    const settings = resolveBatesSettings(current);
    const packet: Packet = { ...current, bates: { ...settings, offsets: { ...(settings.offsets ?? {}), [batesOffsetKey(sourceId, page)]: offset } } };
    set({ packet });
    const generation = ++book.packetSaveGeneration;
    book.queuedPacketSaves += 1;
    void ctx.chains.packets.run(async () => {
      try {
        if (generation !== book.packetSaveGeneration || projectId !== book.currentProjectId) return;
        await service.saveProjectPacket(projectId, packet);
      } catch (error) {
        if (projectId === book.currentProjectId) set({ persistenceError: errorText(error, "The Bates place could not be saved.") });
      } finally {
        if (projectId === book.currentProjectId) book.queuedPacketSaves = Math.max(0, book.queuedPacketSaves - 1);
      }
    });
  }

  async function clearBatesFromPage(sourceId: string, page: number): Promise<void> {
    const state = get();
    if (book.stampActionBusy || !sourceId) return;
    if (!batesLabelForSourcePage(state.packet, state.stamps as never, state.sources as never, sourceId, page)) return;
    const next = removeBatesPageFromPacket(state.packet, state.stamps as never, sourceId, page);
    const error = sizeError(next);
    if (error) {
      set({ sourceError: error });
      return;
    }
    if (await commitPacket(next)) set({ stampNotice: `Bates removed from page ${page}.` });
  }

  // ---- The document list ------------------------------------------------------------------------

  async function arrangeDocuments(edit: unknown): Promise<void> {
    const state = get();
    const projectId = book.currentProjectId;
    const before = documentTree(
      state.sources.map((s) => s.id),
      state.documentFolders as StoredDocumentFolders | null,
    );
    let after: { tree: unknown; packet: Packet };
    try {
      after = engine.arrangeProject({ tree: before, packet: state.packet }, edit, state.stamps);
    } catch (error) {
      if (isNamedError(error, "StaleDocumentOrderError")) return;
      throw error;
    }
    if (after.tree === before) return;
    const tree = after.tree as typeof before;
    const walk = documentWalk(tree);
    const folderChange = isFolderChange(before, tree);
    const patch: Partial<ReturnType<typeof get>> = {
      sources: sortByWalk(state.sources, walk),
      documentFolders: tree.folders.length ? { folders: tree.folders.map((f) => ({ ...f })) } : null,
    };
    const packetChanged = folderChange && after.packet !== state.packet;
    if (packetChanged) {
      patch.packetUndo = [...state.packetUndo, state.packet].slice(-20);
      patch.pendingSort = null;
      patch.sessionApplied = null;
      patch.packet = after.packet;
    }
    set(patch);
    const sendPacket = packetChanged || book.queuedPacketSaves > 0;
    const generation = ++book.packetSaveGeneration;
    await ctx.chains.packets.run(async () => {
      try {
        const snapshot = await service.saveProjectArrangement(projectId, sendPacket ? { edit, packet: get().packet } : { edit });
        if (generation === book.packetSaveGeneration && projectId === book.currentProjectId) {
          ctx.applySnapshot(snapshot, "same-project");
          set({ documentOrderRevision: get().documentOrderRevision + 1 });
        }
      } catch (error) {
        if (projectId !== book.currentProjectId) return;
        set({ persistenceError: errorText(error, "That document list could not be saved.") });
        if (generation === book.packetSaveGeneration) await ctx.reload().catch(() => undefined);
      }
    });
  }

  // ---- Exports ----------------------------------------------------------------------------------

  let exporting = false;

  function beginExport(): () => void {
    exporting = true;
    let finish!: () => void;
    book.exportInProgress = new Promise<void>((resolve) => (finish = resolve));
    set({ isExportingPacket: true });
    return () => {
      exporting = false;
      set({ isExportingPacket: false });
      finish();
    };
  }

  async function exportPacketPdf(): Promise<void> {
    if (exporting) return;
    const end = beginExport();
    try {
      const fonts = await engine.loadFonts();
      await ctx.waitForStamps();
      const state = get();
      const bytes = await engine.buildPacketPdf(state.packet, state.stamps, state.sources, fonts);
      await shell.download(bytes, engine.exportNames.packetFileName(state.project.name), "Packets");
      set({ sourceError: null });
    } catch (error) {
      set({ sourceError: engine.describePacketBuildError(error) });
    } finally {
      end();
    }
  }

  const rangeOf = (record: DeskExport | null): string => {
    const labels = (record?.pages ?? []).map((p) => p.batesLabel).filter((l): l is string => typeof l === "string" && l !== "");
    if (labels.length === 0) return "";
    return labels.length === 1 || labels[0] === labels[labels.length - 1] ? labels[0]! : `${labels[0]}–${labels[labels.length - 1]}`;
  };

  async function finalizePacket(existing: DeskExport | null = null): Promise<void> {
    if (exporting) return;
    set({ applyRefusal: null });
    const end = beginExport();
    const projectId = book.currentProjectId;
    let reserved: DeskExport | null = null;
    try {
      await ctx.waitForStamps();
      const fonts = await engine.loadFonts();
      const state = get();
      let packet: Packet;
      if (existing) packet = state.packet;
      else if (state.packet.items.length === 0 && (state.project.type === "discovery-production" || packetWorkMode(state.packet) === "bates")) {
        packet = arrangeForProduction(applyProjectWorkMode(state.packet, "bates"));
        set({ packet });
      } else {
        packet = packetAsPreviewed(state.packet, state.sources as never, state.documentFolders as never, state.stamps as never, state.project.type);
      }
      const result = await service.executeProductionExport({
        projectId,
        packet,
        continuation: state.batesContinuation,
        reprint: state.reprintChoice,
        existing,
        fontBytes: fonts,
        onReserved: (snapshot, record) => {
          reserved = record;
          if (projectId !== book.currentProjectId) return;
          ctx.applySnapshot(snapshot, "same-project");
          ctx.post("export-changed", record.id, projectId);
        },
      });
      if (projectId !== book.currentProjectId) return;
      ctx.applySnapshot(result.snapshot, "same-project");
      ctx.post("export-changed", result.job.id, projectId);
      const name = get().project.name;
      const version = result.job.version ?? 1;
      if (result.firstPartBytes) await shell.download(result.firstPartBytes, engine.exportNames.finalizedPacketFileName(name, version), "Productions");
      const parts = Math.max(1, result.job.parts?.length ?? 0);
      const revision = result.job.revision ?? version;
      const folder = result.job.revisionFolder ?? result.job.folderPath ?? null;
      const notice =
        parts > 1
          ? `Finalized export version ${version} (Revision ${revision}, ${parts} files in ${folder ?? "Exports/Productions"}). Re-download keeps the same files. The companion index and manifest are in Export history. Later additions create a new version.`
          : `Finalized export version ${version}. Re-download keeps the same file. The companion index and manifest are in Export history. Later additions create a new version.`;
      const work = folder ? `Finalized Revision ${revision}${parts > 1 ? ` (${parts} files)` : ""}. Its files are in ${folder}.` : `Finalized export version ${version}.`;
      set({ sourceError: null, applyRefusal: null, stampNotice: notice, workResult: { key: applyKeyOf(get()), message: work } });
    } catch (error) {
      let text = isNamedError(error, "BatesRestoreReviewError") ? errorText(error) : engine.describePacketBuildError(error);
      const record = reserved as DeskExport | null;
      if (!existing && record) {
        const named = record.version ? `Export version ${record.version}` : "That export";
        const range = rangeOf(record);
        const keepRange = (error as { keepRange?: unknown })?.keepRange === true;
        try {
          const snapshot = await service.releaseFailedExport(
            projectId,
            record.id,
            (released) => {
              const tail = !range
                ? `${named} was canceled. Generate the packet again to make a new version.`
                : released
                  ? `${named} was canceled and its Bates numbers ${range} were released, so the next export uses them again. Generate the packet again.`
                  : `${named} was voided. Its Bates numbers ${range} stay unused because a later export already continues after them. Generate the packet again to make a new version.`;
              text = `${text} ${tail}`;
              return text;
            },
            { keepRange },
          );
          if (projectId === book.currentProjectId) ctx.applySnapshot(snapshot, "same-project");
          ctx.post("export-changed", record.id, projectId);
        } catch {
          // the text stays as it was
        }
      }
      if (projectId === book.currentProjectId) set({ sourceError: text, applyRefusal: { key: applyKeyOf(get()), message: text } });
    } finally {
      end();
    }
  }

  async function handleRedownload(record: DeskExport, what: "pdf" | "index" | "manifest", partNumber?: number): Promise<void> {
    const name = get().project.name;
    const version = record.version ?? 1;
    try {
      if (what === "pdf") {
        const part = partNumber !== undefined ? record.parts?.find((p) => p.partNumber === partNumber) : undefined;
        if (partNumber !== undefined && record.parts && record.parts.length > 0) {
          // A part is its own file: never the record's whole PDF (which is part 1) in its place.
          if (!part) throw new Error(`Part ${partNumber} of export version ${version} is not in its record, so it was not downloaded.`);
          const fileName = part.fileName || `Part ${part.partNumber}.pdf`;
          let bytes: Uint8Array | null = isBytes(part.pdfBytes) ? part.pdfBytes : null;
          if (!bytes && part.path) {
            bytes = await shell.readCaseFile(get().project.caseId, part.path, part.sha256 ?? null).catch(() => null);
          }
          if (!bytes) throw new Error(`Part ${partNumber} of export version ${version} could not be read from the case, so it was not downloaded.`);
          await shell.download(bytes, fileName, "Productions");
          return;
        }
        if (!isBytes(record.pdfBytes)) throw new Error(`Export version ${version} has no PDF to download.`);
        await shell.download(record.pdfBytes, engine.exportNames.finalizedPacketFileName(name, version), "Productions");
        return;
      }
      if (what === "index" && isBytes(record.companionIndexBytes)) {
        await shell.download(record.companionIndexBytes, engine.exportNames.companionIndexFileName(name, version), "Productions");
        return;
      }
      const bytes = isBytes(record.manifestBytes)
        ? record.manifestBytes
        : new TextEncoder().encode(`${JSON.stringify(record.manifest ?? null, null, 2)}\n`);
      await shell.download(bytes, engine.exportNames.manifestFileName(name, version), "Productions");
    } catch (error) {
      set({ sourceError: errorText(error, "That file could not be downloaded.") });
    }
  }

  async function handleVoidExport(record: DeskExport): Promise<void> {
    const projectId = book.currentProjectId;
    try {
      const snapshot = await service.voidReservedExport(projectId, record.id);
      if (projectId === book.currentProjectId) ctx.applySnapshot(snapshot, "same-project");
      ctx.post("export-changed", record.id, projectId);
    } catch (error) {
      set({ sourceError: errorText(error, "That reservation could not be voided.") });
    }
  }

  async function handleReviewRestore(settings: unknown, choice: "continue" | "reviewed-start" | "new-series"): Promise<void> {
    const projectId = book.currentProjectId;
    try {
      // The service takes the choice first and the reviewed settings after it.
      const snapshot = await service.reviewRestoredBates(projectId, choice, settings);
      if (projectId !== book.currentProjectId) return;
      ctx.applySnapshot(snapshot, "same-project");
      ctx.post("export-changed", projectId, projectId);
      set({ batesContinuation: choice, stampNotice: "Numbering start reviewed for this restored copy." });
    } catch {
      set({ sourceError: "That numbering start could not be reviewed." });
    }
  }

  // ---- Notes and tasks ----------------------------------------------------------------------------

  let pendingPrep: { projectId: string; notes: string; tasks: unknown[] } | null = null;

  function savePrepNow(): void {
    if (book.prepTimer) clearTimeout(book.prepTimer);
    book.prepTimer = null;
    const next = pendingPrep;
    pendingPrep = null;
    if (!next) return;
    void ctx.chains.prep.run(async () => {
      const saved = book.lastSavedPrep;
      const tasks = JSON.stringify(next.tasks);
      if (saved && saved.projectId === next.projectId && saved.notes === next.notes && saved.tasks === tasks) {
        if (!pendingPrep) book.prepDirty = false;
        return;
      }
      try {
        const snapshot = await service.saveProjectPrep(next.projectId, { notes: next.notes, tasks: next.tasks, expectedRevision: book.prepRevision });
        if (next.projectId !== book.currentProjectId) return;
        book.prepRevision = snapshot.prepRevision;
        book.lastSavedPrep = { projectId: next.projectId, notes: next.notes, tasks };
        if (!pendingPrep) book.prepDirty = false;
        set({ prepStatus: "Saved.", persistenceError: null });
      } catch (error) {
        if (next.projectId === book.currentProjectId) {
          book.prepDirty = false;
          set({ prepStatus: errorText(error, "Those notes could not be saved.") });
        }
      }
    });
  }

  function persistPrep(notes: string, tasks: unknown[]): void {
    pendingPrep = { projectId: book.currentProjectId, notes, tasks };
    book.prepDirty = true;
    set({ notes, tasks });
    if (book.prepTimer) clearTimeout(book.prepTimer);
    book.prepTimer = setTimeout(savePrepNow, PREP_SAVE_DELAY_MS);
  }

  // ---- Edits ------------------------------------------------------------------------------------

  const actions: PacketActions = {
    commitPacket,
    handleAddRecord: (recordId) => {
      if (!recordId) return;
      commitChecked(addRecordToPacket(get().packet, recordId));
    },
    handleAddSourcePages,
    setWorkMode: (mode) => {
      let next = applyProjectWorkMode(get().packet, mode);
      if (mode === "bates") next = arrangeForProduction(next);
      commitChecked(next);
    },
    handleRemovePacketItem: (itemId) => void commitPacket(removePacketItem(get().packet, itemId)),
    handlePutBackInPacket: (sourceId) => {
      const document = sourceOf(sourceId);
      if (!document) return;
      let next = putBackInPacket(get().packet, document as never, get().sources as never);
      if (next.productionOrder === "by-folder") next = arrangeForProduction(next);
      commitChecked(next);
    },
    handleMovePacketItem: (itemId, delta) => void commitPacket(movePacketItem(get().packet, itemId, delta)),
    handleReorderPacket: (from, to) => void commitPacket(movePacketItemIndex(get().packet, from, to)),
    handleRequestSort: (by) => {
      const state = get();
      set({ pendingSort: { by, items: sortPacketItems(state.packet.items, by, state.stamps as never, state.sources as never) } });
    },
    handleApplySort: () => {
      const sort = get().pendingSort;
      if (sort) void commitPacket({ ...get().packet, items: sort.items });
    },
    handleCancelSort: () => set({ pendingSort: null }),
    handleUndoPacket: () => {
      const undo = get().packetUndo;
      const last = undo[undo.length - 1];
      if (!last) return;
      set({ packetUndo: undo.slice(0, -1) });
      void commitPacket(last, false);
    },
    handleToggleIndex: (on) => commitChecked(applyIndexIncluded(get().packet, on)),
    handleChangePacket: (next) => {
      const current = get().packet;
      const rearrange = next.productionOrder !== current.productionOrder || (next.splitMode === "per-folder" && current.splitMode !== "per-folder");
      commitChecked(rearrange ? arrangeForProduction(next) : next);
    },
    setBatesPageOffset,
    clearBatesFromPage: (sourceId, page) => void clearBatesFromPage(sourceId, page),
    applyBatesTool,
    applyDeskTool,
    arrangeDocuments,
    exportPacketPdf,
    finalizePacket,
    handleRedownload,
    handleVoidExport,
    handleReviewRestore,
    persistPrep,
    flushPrep: savePrepNow,
    unmarkedRowsOf: (sourceId) => packetUnmarkedRowCountForSource(get().packet, sourceId),
    packetSavesSettled: async () => {
      for (;;) {
        const seen = ctx.chains.packets.tail;
        await seen;
        if (seen === ctx.chains.packets.tail) return;
      }
    },
  };
  return actions;
}
