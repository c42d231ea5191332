/**
 * Desk actions that change which case and project the desk shows, and manage projects, cases
 * and backups around it. Every action that replaces the desk's project takes the switch lock,
 * which first waits for all pending work; actions that change which case the shell has open
 * end with a page reload, leaving their notice in session storage.
 */

import { backupWhen, formatBytes, parentFolder } from "@/backups";
import { errorText } from "@/engine";
import { friendlyPath } from "@/frame";
import { isNamedError, RESTORED_NOTICE_KEY, SWITCHED_NOTICE_KEY, type DeskContext } from "./controller";
import type { DeskBackupResult, DeskProjectSummary, VisitSnapshot } from "./deps";
import type { DeskState } from "./state";

export interface SearchHit {
  caseId: string;
  projectId?: string;
  documentId?: string;
  page?: number;
}

export interface ProjectActions {
  openCase(caseId: string): Promise<boolean>;
  switchProject(projectId: string): Promise<void>;
  openSearchResult(hit: SearchHit): Promise<boolean>;
  handleRename(name: string): Promise<void>;
  handleRenameCase(name: string): Promise<void>;
  handleCreateCaseProject(type: string, name: string): Promise<void>;
  handleCreateProject(): Promise<boolean>;
  handleArchiveProject(projectId: string): Promise<boolean>;
  handleUnarchiveProject(projectId: string): Promise<boolean>;
  handleArrangeProjects(ids: readonly string[]): void;
  handleMoveProject(projectId: string, delta: number): void;
  handleBackupCase(): Promise<void>;
  handleRestoreCaseBackup(): Promise<void>;
  handleOpenCaseFolder(): Promise<void>;
  handleSwitchToCopies(): Promise<void>;
  handleDownloadBackup(): Promise<void>;
  handleRestoreBackup(file: Blob): Promise<void>;
  showRestoredNotice(name: string, path: string, createdAtIso: string): Promise<void>;
}

/** Up to five names, then ", and <n> more". */
export function firstFiveNames(names: readonly string[]): string {
  const shown = names.slice(0, 5).join(", ");
  return names.length > 5 ? `${shown}, and ${names.length - 5} more` : shown;
}

/** The sentence about originals a case backup was made without, or "" when none were skipped. */
export function skippedOriginalsText(skipped: readonly string[]): string {
  if (skipped.length === 0) return "";
  const one = skipped.length === 1;
  return `This backup was made without ${one ? "this original" : "these originals"}: ${firstFiveNames(skipped)}. ${
    one ? "It is" : "They are"
  } missing or changed since ${one ? "it was" : "they were"} brought in. Put ${one ? "it" : "them"} back or bring ${
    one ? "it" : "them"
  } in again, then back up again.`;
}

export function backupSavedNotice(caseName: string, result: DeskBackupResult): string {
  const base = `Backed up ${caseName}: ${result.fileCount} files, ${formatBytes(result.totalBytes)}, in ${result.seconds.toFixed(1)} seconds. Saved to ${result.path}.`;
  const skipped = skippedOriginalsText(result.skipped);
  return skipped ? `${base} ${skipped}` : base;
}

function lastPart(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The full order: hidden projects keep their slots, the visible slots take the new order. */
export function fullProjectOrder(projects: readonly DeskProjectSummary[], visibleIds: readonly string[], deskId: string): string[] | null {
  const visible = projects.filter((p) => !p.archived || p.id === deskId).map((p) => p.id);
  if (visible.length !== visibleIds.length || new Set(visibleIds).size !== visibleIds.length) return null;
  if (!visibleIds.every((id) => visible.includes(id))) return null;
  let next = 0;
  return projects.map((p) => (!p.archived || p.id === deskId ? (visibleIds[next++] as string) : p.id));
}

export function installProjectActions(ctx: DeskContext): ProjectActions {
  const { get, set, book } = ctx;
  const { service, shell } = ctx.deps;
  const caseIdOf = () => get().project.caseId;

  /** Shows another project: the snapshot as a switch, the stage cleared, the change posted. */
  function arrive(snapshot: VisitSnapshot): void {
    ctx.applySnapshot(snapshot, "switch");
    ctx.intake.clearFile();
    ctx.post("project-changed", snapshot.project.id, snapshot.project.id);
    set({ persistenceError: null, sourceError: null, stampNotice: null });
  }

  function takeLists(snapshot: VisitSnapshot): void {
    set({ projects: snapshot.projects, cases: snapshot.cases });
  }

  // ---- Opening and switching ---------------------------------------------------------------------

  /** A case that opened held elsewhere or read-only is still the case the shell must check again. */
  async function markActive(caseId: string): Promise<void> {
    try {
      await shell.setActiveCase(caseId);
    } catch {
      // the shell keeps its previous case; the desk still says why this one did not open
    }
  }

  async function openCase(caseId: string): Promise<boolean> {
    if (book.stampActionBusy) return false;
    const currentCase = caseIdOf();
    const open = async (): Promise<boolean> => {
      try {
        const snapshot = await service.openCaseFromShelf(caseId, currentCase);
        if (!snapshot) return false;
        arrive(snapshot);
        if (shell.desktop && shell.caseStore?.access()?.readOnly) await markActive(caseId);
        return true;
      } catch (error) {
        if (isNamedError(error, "CaseOpenElsewhereError") || isNamedError(error, "CaseReadOnlyError")) await markActive(caseId);
        set({ persistenceError: errorText(error, "That case could not be opened.") });
        return false;
      }
    };
    return caseId === currentCase ? open() : ctx.withSwitchLock(open);
  }

  async function switchProject(projectId: string): Promise<void> {
    set({ workResult: null });
    if (projectId === book.currentProjectId || book.stampActionBusy) return;
    await ctx.withSwitchLock(async () => {
      try {
        arrive(await service.setActiveProject(projectId));
      } catch (error) {
        set({ persistenceError: errorText(error, "That project could not be opened.") });
      }
    });
  }

  async function openSearchResult(hit: SearchHit): Promise<boolean> {
    if (book.stampActionBusy) return false;
    if (hit.caseId !== caseIdOf() && !(await openCase(hit.caseId))) return false;
    if (hit.projectId && hit.projectId !== book.currentProjectId) {
      await switchProject(hit.projectId);
      if (book.currentProjectId !== hit.projectId) return false;
    }
    if (!hit.documentId) return true;
    const state = get();
    const document = state.sources.find((s) => s.id === hit.documentId) ?? state.caseSources.find((s) => s.id === hit.documentId);
    if (document) await ctx.intake.selectLiveDocument(document, hit.page ?? 1);
    return true;
  }

  // ---- Projects -----------------------------------------------------------------------------------

  async function handleRename(name: string): Promise<void> {
    await ctx.firstLoad;
    await ctx.waitForStamps();
    const projectId = book.currentProjectId;
    try {
      const snapshot = await service.renameProject(projectId, name);
      if (projectId === book.currentProjectId) ctx.applySnapshot(snapshot, "same-project");
      else takeLists(snapshot);
      ctx.post("project-changed", projectId, projectId);
      set({ persistenceError: null });
    } catch (error) {
      set({ persistenceError: errorText(error, "That project could not be renamed.") });
    }
  }

  async function handleRenameCase(name: string): Promise<void> {
    try {
      await service.renameCase(caseIdOf(), name);
      const snapshot = await service.loadVisit(book.currentProjectId);
      if (snapshot.project.id === book.currentProjectId) ctx.applySnapshot(snapshot, "same-project");
      set({ persistenceError: null });
    } catch (error) {
      set({ persistenceError: errorText(error, "That case could not be renamed.") });
    }
  }

  async function handleCreateCaseProject(type: string, name: string): Promise<void> {
    if (book.stampActionBusy) return;
    await ctx.withSwitchLock(async () => {
      try {
        const prefix = ctx.deps.firm?.().batesLetters ?? "";
        arrive(await service.createCaseProject(caseIdOf(), name, type, prefix));
      } catch (error) {
        set({ persistenceError: errorText(error, "A new project could not be created.") });
      }
    });
  }

  async function handleCreateProject(): Promise<boolean> {
    if (book.stampActionBusy) return false;
    return ctx.withSwitchLock(async () => {
      try {
        arrive(await service.createProject(""));
        return true;
      } catch (error) {
        if (isNamedError(error, "CaseSetupCanceledError")) return false;
        set({ persistenceError: errorText(error, "A new project could not be created.") });
        return false;
      }
    });
  }

  function archiveRefusal(projectId: string, holding = false): { project: DeskProjectSummary } | "refused" | "silent" {
    const projects = get().projects;
    const project = projects.find((p) => p.id === projectId);
    if (!project || project.archived || (book.stampActionBusy && !holding)) return "silent";
    if (!projects.some((p) => p.id !== projectId && !p.archived)) {
      set({ sourceError: `${project.name} is the only project in this case. Make another project before you archive it.` });
      return "refused";
    }
    return { project };
  }

  async function handleArchiveProject(projectId: string): Promise<boolean> {
    const first = archiveRefusal(projectId);
    if (typeof first === "string") return false;
    const name = first.project.name;
    const yes = await ctx.askConfirm({
      title: `Archive ${name}?`,
      message: {
        text: `${name} leaves the project list. Nothing is deleted: its files, Bates numbers, and exported files stay in the case.`,
        paragraphs: ["You can bring it back from the Projects page."],
      },
      confirmLabel: "Archive project",
      cancelLabel: "Cancel",
    });
    if (!yes) return false;
    return ctx.withSwitchLock(async () => {
      if (book.stampActionBusy) return false;
      book.stampActionBusy = true;
      try {
        const again = archiveRefusal(projectId, true);
        if (typeof again === "string") return false;
        if (projectId === book.currentProjectId) {
          const other = get().projects.find((p) => p.id !== projectId && !p.archived);
          if (!other) return false;
          arrive(await service.setActiveProject(other.id));
        }
        const snapshot = await service.archiveProject(caseIdOf(), projectId);
        takeLists(snapshot);
        ctx.post("project-changed", projectId, book.currentProjectId);
        set({ persistenceError: null, sourceError: null, stampNotice: `Archived ${name}. Bring it back from the Projects page.` });
        return true;
      } catch (error) {
        set({ persistenceError: errorText(error, "That project could not be archived.") });
        return false;
      } finally {
        book.stampActionBusy = false;
      }
    });
  }

  async function handleUnarchiveProject(projectId: string): Promise<boolean> {
    const project = get().projects.find((p) => p.id === projectId);
    if (!project?.archived || book.stampActionBusy) return false;
    return ctx.withSwitchLock(async () => {
      try {
        takeLists(await service.archiveProject(caseIdOf(), projectId, false));
        ctx.post("project-changed", projectId, book.currentProjectId);
        set({ stampNotice: `${project.name} is back in the project list.` });
        return true;
      } catch (error) {
        set({ persistenceError: errorText(error, "That project could not be brought back.") });
        return false;
      }
    });
  }

  function saveOrder(order: string[]): void {
    if (book.stampActionBusy) return;
    const before = get().projects;
    if (order.length !== before.length || !before.every((p) => order.includes(p.id))) return;
    const byId = new Map(before.map((p) => [p.id, p]));
    set({ projects: order.map((id, position) => ({ ...(byId.get(id) as DeskProjectSummary), position })), savingProjectOrder: true });
    const generation = ++book.orderSaveGeneration;
    const caseId = caseIdOf();
    void ctx.chains.order.run(async () => {
      try {
        const snapshot = await service.reorderProjects(caseId, order);
        if (generation !== book.orderSaveGeneration) return;
        takeLists(snapshot);
        ctx.post("project-changed", book.currentProjectId);
        set({ persistenceError: null });
      } catch {
        if (generation !== book.orderSaveGeneration) return;
        try {
          takeLists(await service.loadVisit(book.currentProjectId));
        } catch {
          set({ projects: before });
        }
        set({ persistenceError: "That order could not be saved." });
      } finally {
        if (generation === book.orderSaveGeneration) set({ savingProjectOrder: false });
      }
    });
  }

  function handleArrangeProjects(ids: readonly string[]): void {
    const order = fullProjectOrder(get().projects, ids, book.currentProjectId);
    if (order) saveOrder(order);
  }

  function handleMoveProject(projectId: string, delta: number): void {
    const visible = get()
      .projects.filter((p) => !p.archived || p.id === book.currentProjectId)
      .map((p) => p.id);
    const from = visible.indexOf(projectId);
    const to = from + delta;
    if (from < 0 || to < 0 || to >= visible.length || to === from) return;
    visible.splice(from, 1);
    visible.splice(to, 0, projectId);
    handleArrangeProjects(visible);
  }

  // ---- Cases and backups --------------------------------------------------------------------------

  const caseName = () => shell.caseStore?.currentCase()?.name ?? get().project.name;

  async function handleBackupCase(): Promise<void> {
    const backups = shell.backups;
    if (!backups) return;
    await ctx.finishAllWork();
    set({ stampNotice: "Backing up this case…" });
    const name = caseName();
    try {
      const result = await backups.backupCaseToChosenFolder(caseIdOf(), (inside) =>
        ctx.askConfirm({
          title: "Choose a folder outside the case",
          message: `That folder is part of ${inside || name}. A backup kept inside the case would be lost along with it. Choose another place, such as a new folder on the Desktop or an external drive.`,
          confirmLabel: "Choose another folder",
          cancelLabel: "Cancel",
        }),
      );
      if (!result) {
        set({ stampNotice: null });
        return;
      }
      const skipped = skippedOriginalsText(result.skipped);
      set({ persistenceError: null, stampNotice: backupSavedNotice(name, result) });
      const reveal = await ctx.askConfirm({
        title: skipped ? "Backup saved without some originals" : "Backup saved",
        message: {
          ...(skipped ? { bold: skipped } : {}),
          text: `The backup of ${name} is the folder ${lastPart(result.path)}, in ${friendlyPath(parentFolder(result.path))}.`,
          strong: lastPart(result.path),
          paragraphs: [
            "Keep a copy somewhere other than this Mac, such as an external drive. To restore it, click Restore a case backup: Tessivane lists it there by date.",
          ],
        },
        confirmLabel: "Show in Finder",
        cancelLabel: "Done",
      });
      if (reveal) await backups.revealPath(result.path).catch(() => undefined);
    } catch (error) {
      set({ stampNotice: null, sourceError: errorText(error, "The case backup could not be made. Nothing was changed.") });
    }
  }

  function rememberRestored(restored: { name: string; path: string }, createdAtIso: string): void {
    try {
      ctx.deps.session?.setItem(RESTORED_NOTICE_KEY, JSON.stringify({ name: restored.name, path: restored.path, createdAtIso }));
    } catch {
      // the notice is lost; the restore itself stands
    }
  }

  async function handleRestoreCaseBackup(): Promise<void> {
    const backups = shell.backups;
    if (!backups) return;
    try {
      const inView = shell.caseStore?.currentCase() ?? null;
      const listed = inView ? await backups.caseBackups(inView.id) : [];
      const answer = inView && listed.length > 0 ? await ctx.askRestore({ caseName: inView.name, backups: listed }) : ({ kind: "other" } as const);
      if (!answer) return;
      let work: () => Promise<{ id: string; name: string; path: string } | null>;
      let createdAtIso = "";
      if (answer.kind === "backup" && inView) {
        const path = answer.backup.path;
        createdAtIso = answer.backup.createdAtIso;
        work = () => backups.replaceCaseFromBackup(inView.id, path);
      } else {
        const picked = await backups.chooseBackupInFinder(inView?.id ?? null);
        if (!picked) return;
        createdAtIso = picked.createdAtIso ?? "";
        const sameCaseId = picked.sameCaseId ?? null;
        const known = sameCaseId ? get().cases.find((c) => c.id === sameCaseId) : undefined;
        if (sameCaseId) {
          const name = known?.name ?? picked.caseName ?? inView?.name ?? "this case";
          const when = backupWhen(createdAtIso);
          const yes = await ctx.askConfirm({
            title: `Restore ${name}?`,
            message: `Replace ${name} with the backup from ${when}? The case as it is now is kept beside it, in the same folder. Nothing is deleted.`,
            confirmLabel: "Restore",
            cancelLabel: "Cancel",
          });
          if (!yes) return;
          work = () => backups.replaceCaseFromBackup(sameCaseId, picked.path);
        } else {
          work = () => backups.restoreNewCaseFromBackup(picked.path);
        }
      }
      await ctx.withSwitchLock(async () => {
        // The desk stays busy while the shell sets the case folder aside, so that no save lands in it.
        book.stampActionBusy = true;
        try {
          const restored = await work();
          if (!restored) return;
          rememberRestored(restored, createdAtIso);
          shell.reloadPage();
        } finally {
          book.stampActionBusy = false;
        }
      });
    } catch (error) {
      set({ sourceError: errorText(error, "That backup could not be restored. Nothing was changed.") });
    }
  }

  async function handleOpenCaseFolder(): Promise<void> {
    try {
      const app = await shell.appState();
      const chosen = await shell.chooseFolder("Choose the case folder to open", app.casesRoot ?? null);
      if (!chosen) return;
      await shell.inspectCaseFolder(chosen);
      await ctx.withSwitchLock(async () => {
        const added = await shell.addCaseFolder(chosen);
        await shell.caseStore?.forget();
        await shell.setActiveCase(added.id);
        shell.reloadPage();
      });
    } catch (error) {
      set({ sourceError: errorText(error, "That case folder could not be opened. Nothing was changed.") });
    }
  }

  async function handleSwitchToCopies(): Promise<void> {
    const backups = shell.backups;
    if (!backups) return;
    try {
      await ctx.withSwitchLock(async () => {
        const result = await backups.switchCaseToCopies(caseIdOf());
        const notice = backups.switchToCopiesNotice(result);
        if (notice) {
          try {
            ctx.deps.session?.setItem(SWITCHED_NOTICE_KEY, JSON.stringify(notice));
          } catch {
            // the notice is lost; the switch itself stands
          }
        }
        shell.reloadPage();
      });
    } catch (error) {
      set({ sourceError: errorText(error, "This case could not switch to copies. Nothing was changed.") });
    }
  }

  async function handleDownloadBackup(): Promise<void> {
    await ctx.finishAllWork();
    try {
      const projectId = book.currentProjectId;
      const backup = await service.buildProjectBackup(projectId);
      await shell.download(backup.bytes, backup.fileName ?? ctx.deps.engine.exportNames.projectBackupFileName(get().project.name));
      const patch: Partial<DeskState> = { persistenceError: null };
      if (backup.missing.length > 0) {
        const one = backup.missing.length === 1;
        patch.stampNotice = `Backup downloaded without ${one ? "this original, which is" : "these originals, which are"} missing or changed in ${
          one ? "its folder" : "their folders"
        }: ${backup.missing.join(", ")}.`;
      }
      set(patch);
    } catch (error) {
      set({ sourceError: errorText(error, "The project backup could not be built.") });
    }
  }

  async function handleRestoreBackup(file: Blob): Promise<void> {
    await ctx.withSwitchLock(async () => {
      try {
        const snapshot = await service.restoreProjectBackup(file);
        arrive(snapshot);
        const ledger = snapshot.batesLedger as { requiresRestoreReview?: boolean } | null | undefined;
        const name = snapshot.project.name;
        set({
          stampNotice: ledger?.requiresRestoreReview
            ? `Restored a copy as ${name}. This copy has a numbering history. Independent offline copies cannot guarantee unique future numbers. Review a start range or start a separate series before finalizing.`
            : `Restored a copy as ${name}. The original project was left unchanged.`,
        });
      } catch (error) {
        set({ sourceError: errorText(error, "That backup file could not be read. Nothing in this browser was changed.") });
      }
    });
  }

  async function showRestoredNotice(name: string, path: string, createdAtIso: string): Promise<void> {
    const reveal = await ctx.askConfirm({
      title: `${name} is back`,
      message: `Restored from the backup made ${backupWhen(createdAtIso)}. The case is in ${friendlyPath(parentFolder(path))}, where it was before.`,
      confirmLabel: "Show in Finder",
      cancelLabel: "Done",
    });
    if (reveal) await shell.reveal({ path }).catch(() => undefined);
  }

  return {
    openCase,
    switchProject,
    openSearchResult,
    handleRename,
    handleRenameCase,
    handleCreateCaseProject,
    handleCreateProject,
    handleArchiveProject,
    handleUnarchiveProject,
    handleArrangeProjects,
    handleMoveProject,
    handleBackupCase,
    handleRestoreCaseBackup,
    handleOpenCaseFolder,
    handleSwitchToCopies,
    handleDownloadBackup,
    handleRestoreBackup,
    showRestoredNotice,
  };
}
