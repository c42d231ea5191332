import { describe, expect, it, vi } from "vitest";

import { createBackupOperations, LAST_BACKUP_FOLDER_KEY, type BackupShell } from "./backup-operations";
import { backupWhen, formatBytes, parentFolder, switchToCopiesNotice } from "./backup-text";

function setUp(over: Partial<BackupShell> = {}, folders: (string | null)[] = []) {
  const stored = new Map<string, string>();
  const log: string[] = [];
  const titles: [string, string | null | undefined][] = [];
  const shell: BackupShell = {
    appState: async () => ({ cases: [{ id: "case-1", name: "Lee", path: "/home/u/Cases/Lee" }], activeCaseId: "case-1", backupsRoot: "/home/u/Cases/Backups" }),
    chooseFolder: async (title, startIn) => {
      titles.push([title, startIn]);
      return folders.shift() ?? null;
    },
    backupCase: vi.fn(async (_id: string, destination: string) => ({ path: `${destination}/Lee 2026-10-27 150405`, fileCount: 3, totalBytes: 2048, seconds: 1.25, skipped: [] })),
    caseBackups: async () => [],
    inspectBackup: async (path) => ({ path, caseId: "case-1" }),
    restoreCase: async () => ({ id: "case-2", name: "Lee", path: "/x/Lee" }),
    replaceCaseFromBackup: async () => ({ id: "case-1", name: "Lee", path: "/home/u/Cases/Lee" }),
    setActiveCase: async () => null,
    switchToCopies: async () => ({ converted: 1, notConverted: [] }),
    reveal: async () => null,
    ...over,
  };
  const ops = createBackupOperations({
    shell,
    forget: async () => undefined,
    log: (line) => log.push(line),
    local: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) },
  });
  return { ops, shell, stored, log, titles };
}

describe("backing up to a chosen folder", () => {
  it("asks again for a folder inside the case, then backs up and remembers the folder", async () => {
    const { ops, shell, stored, titles } = setUp({}, ["/home/u/Cases/Lee/Exports", "/media/usb"]);
    const onInside = vi.fn(async () => true);
    const result = await ops.backupCaseToChosenFolder("case-1", onInside);
    expect(onInside).toHaveBeenCalledWith("Lee");
    expect(titles).toEqual([
      ["Choose where to save the case backup", "/home/u/Cases"],
      ["Choose where to save the case backup", "/home/u/Cases"],
    ]);
    expect(shell.backupCase).toHaveBeenCalledWith("case-1", "/media/usb");
    expect(result?.path).toBe("/media/usb/Lee 2026-10-27 150405");
    expect(stored.get(LAST_BACKUP_FOLDER_KEY)).toBe("/media/usb");
  });

  it("gives nothing when the user declines another folder, or cancels the window", async () => {
    const declined = setUp({}, ["/home/u/Cases/Lee"]);
    expect(await declined.ops.backupCaseToChosenFolder("case-1", async () => false)).toBeNull();
    expect(declined.shell.backupCase).not.toHaveBeenCalled();
    const cancelled = setUp({}, []);
    expect(await cancelled.ops.backupCaseToChosenFolder("case-1")).toBeNull();
    // A sibling whose name only begins like the case folder is outside it.
    const sibling = setUp({}, ["/home/u/Cases/Lee 2"]);
    expect(await sibling.ops.backupCaseToChosenFolder("case-1", async () => false)).not.toBeNull();
  });
});

describe("restoring", () => {
  it("answers the restored case when making it active fails afterwards, and logs it", async () => {
    const { ops, log } = setUp({ setActiveCase: async () => Promise.reject(new Error("settings locked")) }, ["/home/u/Restored"]);
    expect(await ops.replaceCaseFromBackup("case-1", "/media/usb/Lee")).toEqual({ id: "case-1", name: "Lee", path: "/home/u/Cases/Lee" });
    expect(await ops.restoreNewCaseFromBackup("/media/usb/Lee")).toEqual({ id: "case-2", name: "Lee", path: "/x/Lee" });
    expect(log).toHaveLength(2);
    expect(log[0]).toContain("settings locked");
  });

  it("passes a failure of the restore itself on unchanged", async () => {
    const { ops } = setUp({ replaceCaseFromBackup: async () => Promise.reject(new Error("That backup is damaged.")) });
    await expect(ops.replaceCaseFromBackup("case-1", "/b")).rejects.toThrow("That backup is damaged.");
  });
});

describe("the words of backups", () => {
  it.each([[1023, "1023 bytes"], [1536, "2 KB"], [1_572_864, "1.5 MB"], [3 * 1_073_741_824, "3.0 GB"]])("formatBytes(%d)", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it("finds the parent folder", () => {
    expect([parentFolder("/a/b/"), parentFolder("/a"), parentFolder("/")]).toEqual(["/a", "/", "/"]);
  });

  it("says today, yesterday shortly after midnight, or the date", () => {
    const now = new Date(2026, 9, 27, 0, 10);
    expect(backupWhen(new Date(2026, 9, 26, 23, 55).toISOString(), { now })).toBe("yesterday, 11:55 PM");
    expect(backupWhen(new Date(2026, 9, 27, 0, 5).toISOString(), { now, capitalize: true })).toBe("Today, 12:05 AM");
    expect(backupWhen(new Date(2026, 9, 20, 15, 4).toISOString(), { now })).toBe("Oct 20, 2026, 3:04 PM");
    expect(backupWhen("soon")).toBe("soon");
  });

  it("words a switch to copies only when something was not copied", () => {
    expect(switchToCopiesNotice({ converted: 3, notConverted: [] })).toBeNull();
    expect(switchToCopiesNotice({ converted: 0, notConverted: ["a.pdf"] })?.title).toBe("a.pdf was not copied");
    expect(switchToCopiesNotice({ converted: 1, notConverted: ["a.pdf", "b.pdf"] })?.message).toMatch(/^1 original was copied into the case\. These were missing/);
  });
});
