/**
 * The page's backup and restore operations over the shell's commands. Failures of the shell pass
 * through unchanged. Once the shell has restored or replaced a case, the restore has happened: a
 * failure of the follow-up (forgetting the page store's state, making the case active) is logged
 * and the restored case is still answered, so the caller reloads instead of reporting a failed
 * restore.
 */

import { errorText, isRecord, recordsOf } from "@/engine";
import { parentFolder, switchToCopiesNotice, type SwitchResult } from "./backup-text";

export const LAST_BACKUP_FOLDER_KEY = "tessivane.last-backup-folder";

export interface BackupShell {
  appState(): Promise<unknown>;
  chooseFolder(title: string, startIn?: string | null): Promise<string | null>;
  backupCase(caseId: string, destination: string): Promise<unknown>;
  caseBackups(caseId: string): Promise<unknown[]>;
  inspectBackup(backup: string): Promise<unknown>;
  restoreCase(backup: string, destination: string): Promise<unknown>;
  replaceCaseFromBackup(caseId: string, backup: string): Promise<unknown>;
  setActiveCase(caseId: string): Promise<unknown>;
  switchToCopies(caseId: string): Promise<unknown>;
  reveal(target: { caseId?: string | null; path?: string | null }): Promise<unknown>;
}

export interface BackupDeps {
  shell: BackupShell;
  /** Makes the page's case store forget its state. */
  forget(): Promise<unknown> | void;
  log(line: string): void;
  local?: Pick<Storage, "getItem" | "setItem"> | null;
}

export interface BackupResult {
  path: string;
  fileCount: number;
  totalBytes: number;
  seconds: number;
  skipped: string[];
}

export interface BackupListing {
  path: string;
  createdAtIso: string;
  fileCount?: number;
  pageCount?: number;
  found: boolean;
}

/** What the shell found in a backup folder; `sameCaseId` names the known case it came from. */
export type BackupInspection = Record<string, unknown> & {
  path: string;
  caseName?: string;
  createdAtIso?: string;
  sameCaseId?: string | null;
};

export interface RestoredCase {
  id: string;
  name: string;
  path: string;
}

interface KnownCase {
  id: string;
  name: string;
  path: string;
}

function appStateOf(state: unknown): { cases: KnownCase[]; activeCaseId: string | null; backupsRoot: string | null } {
  const body = isRecord(state) ? state : {};
  const cases = recordsOf(body.cases)
    .filter((c) => typeof c.id === "string" && typeof c.path === "string")
    .map((c) => ({ id: c.id as string, name: typeof c.name === "string" ? c.name : "", path: c.path as string }));
  const active = body.activeCaseId;
  return {
    cases,
    activeCaseId: typeof active === "string" ? active : null,
    backupsRoot: typeof body.backupsRoot === "string" ? body.backupsRoot : null,
  };
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function backupResultOf(reply: unknown): BackupResult {
  const r = isRecord(reply) ? reply : {};
  return {
    path: typeof r.path === "string" ? r.path : "",
    fileCount: num(r.fileCount),
    totalBytes: num(r.totalBytes),
    seconds: num(r.seconds),
    skipped: Array.isArray(r.skipped) ? r.skipped.filter((s): s is string => typeof s === "string") : [],
  };
}

function restoredOf(reply: unknown): RestoredCase {
  const r = isRecord(reply) ? reply : {};
  return {
    id: typeof r.id === "string" ? r.id : "",
    name: typeof r.name === "string" ? r.name : "",
    path: typeof r.path === "string" ? r.path : "",
  };
}

function inspectionOf(reply: unknown, folder: string): BackupInspection {
  const { caseName, createdAtIso, sameCaseId, ...rest } = isRecord(reply) ? reply : {};
  return {
    ...rest,
    path: typeof rest.path === "string" ? rest.path : folder,
    ...(typeof caseName === "string" ? { caseName } : {}),
    ...(typeof createdAtIso === "string" ? { createdAtIso } : {}),
    ...(typeof sameCaseId === "string" || sameCaseId === null ? { sameCaseId } : {}),
  };
}

const withoutSlash = (path: string) => path.replace(/\/+$/, "");

/** The chosen folder is the case folder or lies inside it. */
export function insideCase(chosen: string, casePath: string): boolean {
  const folder = withoutSlash(chosen);
  const root = withoutSlash(casePath);
  return folder === root || folder.startsWith(root + "/");
}

export function createBackupOperations(deps: BackupDeps) {
  const { shell } = deps;
  const local = deps.local === undefined ? (typeof window === "undefined" ? null : safeLocal()) : deps.local;

  const rememberedFolder = () => {
    try {
      return local?.getItem(LAST_BACKUP_FOLDER_KEY) || null;
    } catch {
      return null;
    }
  };

  function startFolder(state: ReturnType<typeof appStateOf>, caseId: string | null): string | null {
    const remembered = rememberedFolder();
    if (remembered) return remembered;
    const known = state.cases.find((c) => c.id === (caseId ?? state.activeCaseId));
    if (known) return parentFolder(known.path);
    return state.backupsRoot;
  }

  /** After the shell restored a case: the page's follow-up, whose failure does not undo it. */
  async function afterRestore(restored: RestoredCase): Promise<RestoredCase> {
    try {
      await deps.forget();
      await shell.setActiveCase(restored.id);
    } catch (error) {
      deps.log(`restored ${restored.id}, but the follow-up failed: ${errorText(error, "no message")}`);
    }
    return restored;
  }

  return {
    async backupCaseToChosenFolder(caseId: string, onInside?: (caseName: string) => Promise<boolean>): Promise<BackupResult | null> {
      const state = appStateOf(await shell.appState());
      const known = state.cases.find((c) => c.id === caseId);
      const start = startFolder(state, caseId);
      for (;;) {
        const folder = await shell.chooseFolder("Choose where to save the case backup", start);
        if (!folder) return null;
        if (known && onInside && insideCase(folder, known.path)) {
          if (await onInside(known.name)) continue;
          return null;
        }
        const result = backupResultOf(await shell.backupCase(caseId, folder));
        try {
          local?.setItem(LAST_BACKUP_FOLDER_KEY, folder);
        } catch {
          // the next backup starts elsewhere
        }
        return result;
      }
    },

    async caseBackups(caseId: string): Promise<BackupListing[]> {
      return recordsOf(await shell.caseBackups(caseId)).map((b) => ({
        path: typeof b.path === "string" ? b.path : "",
        createdAtIso: typeof b.createdAtIso === "string" ? b.createdAtIso : "",
        ...(typeof b.fileCount === "number" ? { fileCount: b.fileCount } : {}),
        ...(typeof b.pageCount === "number" ? { pageCount: b.pageCount } : {}),
        found: b.found === true,
      }));
    },

    async chooseBackupInFinder(caseId: string | null): Promise<BackupInspection | null> {
      const state = appStateOf(await shell.appState());
      const folder = await shell.chooseFolder(
        "Choose the backup folder, named for the case and a date, then click Open",
        startFolder(state, caseId),
      );
      if (!folder) return null;
      return inspectionOf(await shell.inspectBackup(folder), folder);
    },

    async replaceCaseFromBackup(caseId: string, backup: string): Promise<RestoredCase> {
      return afterRestore(restoredOf(await shell.replaceCaseFromBackup(caseId, backup)));
    },

    async restoreNewCaseFromBackup(backup: string): Promise<RestoredCase | null> {
      const destination = await shell.chooseFolder("Choose where to put the restored case", parentFolder(backup));
      if (!destination) return null;
      return afterRestore(restoredOf(await shell.restoreCase(backup, destination)));
    },

    async switchCaseToCopies(caseId: string): Promise<SwitchResult> {
      const reply = await shell.switchToCopies(caseId);
      await deps.forget();
      const r = isRecord(reply) ? reply : {};
      return {
        ...r,
        converted: num(r.converted),
        notConverted: Array.isArray(r.notConverted) ? r.notConverted.filter((s): s is string => typeof s === "string") : [],
      };
    },

    switchToCopiesNotice: (result: unknown) => switchToCopiesNotice(result as SwitchResult),
    revealCase: (caseId: string) => shell.reveal({ caseId }),
    revealPath: (path: string) => shell.reveal({ path }),
  };
}

export type BackupOperations = ReturnType<typeof createBackupOperations>;

function safeLocal(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
