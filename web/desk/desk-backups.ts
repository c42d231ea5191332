/**
 * Case backups over the shell's commands, and the texts the desk says about them. The last folder
 * a backup went into is remembered, so the next folder window starts there.
 */

import { friendlyPath, parentOfPath } from "@/frame";
import type { DeskBackupListing, DeskBackupResult, DeskBackups, StorageLike } from "./deps";

export const LAST_BACKUP_FOLDER_KEY = "tessivane.last-backup-folder";

export interface BackupShell {
  appState(): Promise<unknown>;
  chooseFolder(title: string, startIn?: string | null): Promise<string | null>;
  backupCase(caseId: string, destination: string): Promise<unknown>;
  caseBackups(caseId: string): Promise<unknown[]>;
  inspectBackup(backup: string): Promise<unknown>;
  restoreCase(backup: string, destination: string): Promise<unknown>;
  replaceCaseFromBackup(caseId: string, backup: string): Promise<unknown>;
  switchToCopies(caseId: string): Promise<unknown>;
  setActiveCase(caseId: string): Promise<unknown>;
  reveal(target: { caseId?: string | null; path?: string | null }): Promise<unknown>;
}

export interface SwitchResult {
  converted: number;
  notConverted: string[];
}

interface KnownCase {
  id: string;
  name: string;
  path: string;
}

interface AppStateShape {
  cases?: KnownCase[];
  activeCaseId?: string | null;
  backupsRoot?: string;
}

const trimSlashes = (path: string) => path.replace(/\/+$/, "");

/** The folder a path lies in: trailing "/" removed, then everything before the last "/", else "/". */
export function parentFolder(path: string): string {
  return parentOfPath(trimSlashes(path));
}

/** "1023 bytes", "2 KB", "1.5 MB", "1.1 GB". */
export function formatBytes(n: number): string {
  if (n >= 1_073_741_824) return `${(n / 1_073_741_824).toFixed(1)} GB`;
  if (n >= 1_048_576) return `${(n / 1_048_576).toFixed(1)} MB`;
  if (n >= 1024) return `${Math.round(n / 1024)} KB`;
  return `${n} bytes`;
}

const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** "today, 3:04 PM", "yesterday, 9:30 AM", "Oct 27, 2026, 3:04 PM"; the text itself when it is no time. */
export function backupWhen(iso: string, options: { now?: Date; capitalize?: boolean } = {}): string {
  const when = new Date(iso);
  if (!iso || Number.isNaN(when.getTime())) return iso;
  const time = when.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
  const days = Math.round((midnight(options.now ?? new Date()) - midnight(when)) / 86_400_000);
  const day =
    days === 0 ? "today" : days === 1 ? "yesterday" : when.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
  const text = `${day}, ${time}`;
  return options.capitalize ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

/** The notice after switching to copies: null when every original was copied. */
export function switchToCopiesNotice(result: unknown): { title: string; message: string; names: string[] } | null {
  const r = (result ?? {}) as Partial<SwitchResult>;
  const names = Array.isArray(r.notConverted) ? r.notConverted.filter((n): n is string => typeof n === "string") : [];
  if (names.length === 0) return null;
  const converted = typeof r.converted === "number" ? r.converted : 0;
  const first =
    converted === 0
      ? "No originals were copied."
      : `${converted} ${converted === 1 ? "original was" : "originals were"} copied into the case.`;
  if (names.length === 1) {
    return {
      title: `${names[0]} was not copied`,
      message: `${first} This one was missing, had changed since it was brought in, or could not be saved, so the case still works from the originals. Put it back where it was, unchanged, and switch again.`,
      names,
    };
  }
  return {
    title: `${names.length} originals were not copied`,
    message: `${first} These were missing, had changed since they were brought in, or could not be saved, so the case still works from the originals. Put each one back where it was, unchanged, and switch again.`,
    names,
  };
}

/** The backups module over the shell; `forget` makes the page's case store drop its state. */
export function shellBackups(shell: BackupShell, options: { local?: StorageLike | null; forget?: () => Promise<unknown> } = {}): DeskBackups {
  const local = options.local ?? null;
  const forget = options.forget ?? (async () => undefined);
  const remembered = (): string | null => {
    try {
      return local?.getItem(LAST_BACKUP_FOLDER_KEY) || null;
    } catch {
      return null;
    }
  };
  const appState = async (): Promise<AppStateShape> => ((await shell.appState()) ?? {}) as AppStateShape;
  const startFolder = (app: AppStateShape, caseId: string | null): string | null => {
    const last = remembered();
    if (last) return last;
    const id = caseId ?? app.activeCaseId ?? null;
    const known = (app.cases ?? []).find((c) => c.id === id);
    if (known?.path) return parentFolder(known.path);
    return app.backupsRoot ?? null;
  };
  const asCase = (value: unknown) => value as { id: string; name: string; path: string };

  return {
    async backupCaseToChosenFolder(caseId, onInside) {
      const app = await appState();
      const known = (app.cases ?? []).find((c) => c.id === caseId);
      const start = startFolder(app, caseId);
      for (;;) {
        const folder = await shell.chooseFolder("Choose where to save the case backup", start);
        if (!folder) return null;
        if (known && onInside) {
          const chosen = trimSlashes(folder);
          const inside = trimSlashes(known.path);
          if (chosen === inside || chosen.startsWith(`${inside}/`)) {
            if (!(await onInside(known.name))) return null;
            continue;
          }
        }
        const result = (await shell.backupCase(caseId, folder)) as DeskBackupResult;
        try {
          local?.setItem(LAST_BACKUP_FOLDER_KEY, folder);
        } catch {
          // the next window starts elsewhere
        }
        return result;
      }
    },
    caseBackups: async (caseId) => (await shell.caseBackups(caseId)) as DeskBackupListing[],
    async chooseBackupInFinder(caseId) {
      const app = await appState();
      const folder = await shell.chooseFolder("Choose the backup folder, named for the case and a date, then click Open", startFolder(app, caseId));
      if (!folder) return null;
      return (await shell.inspectBackup(folder)) as Awaited<ReturnType<DeskBackups["chooseBackupInFinder"]>>;
    },
    async replaceCaseFromBackup(caseId, path) {
      const restored = asCase(await shell.replaceCaseFromBackup(caseId, path));
      await forget();
      await shell.setActiveCase(restored.id);
      return restored;
    },
    async restoreNewCaseFromBackup(path) {
      const destination = await shell.chooseFolder("Choose where to put the restored case", parentFolder(path));
      if (!destination) return null;
      const restored = asCase(await shell.restoreCase(path, destination));
      await forget();
      await shell.setActiveCase(restored.id);
      return restored;
    },
    async switchCaseToCopies(caseId) {
      const result = await shell.switchToCopies(caseId);
      await forget();
      return result;
    },
    switchToCopiesNotice,
    revealPath: (path) => shell.reveal({ path }),
  };
}

/** A path as the user knows it, for the texts above. */
export const shownPath = friendlyPath;
