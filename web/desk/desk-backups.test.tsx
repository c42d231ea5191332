// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";
import { backupWhen, formatBytes, parentFolder, shellBackups, switchToCopiesNotice, type BackupShell } from "./desk-backups";
import { RestoreBackupDialog } from "./restore-backup-dialog";
import type { RestoreAnswer } from "./controller";

describe("backup texts", () => {
  it.each([
    [1023, "1023 bytes"],
    [1536, "2 KB"],
    [1_572_864, "1.5 MB"],
    [1_181_116_006, "1.1 GB"],
  ])("formatBytes(%d) is %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("names the day of a backup: today, yesterday shortly after midnight, else its date", () => {
    const now = new Date(2026, 11, 27, 0, 20);
    expect(backupWhen(new Date(2026, 11, 26, 23, 50).toISOString(), { now })).toBe("yesterday, 11:50 PM");
    expect(backupWhen(new Date(2026, 11, 27, 0, 5).toISOString(), { now, capitalize: true })).toBe("Today, 12:05 AM");
    expect(backupWhen(new Date(2026, 9, 27, 15, 4).toISOString(), { now })).toBe("Oct 27, 2026, 3:04 PM");
    expect(backupWhen("not a time")).toBe("not a time");
  });

  it.each([
    ["/home/ana/Backups/Smith/", "/home/ana/Backups"],
    ["/Smith", "/"],
    ["Smith", "/"],
  ])("parentFolder(%s) is %s", (path, parent) => expect(parentFolder(path)).toBe(parent));

  it("says nothing after a switch that copied every original, and names the ones it did not copy", () => {
    expect(switchToCopiesNotice({ converted: 0, notConverted: [] })).toBeNull();
    expect(switchToCopiesNotice({ converted: 1, notConverted: ["a.pdf"] })).toMatchObject({
      title: "a.pdf was not copied",
      message: expect.stringMatching(/^1 original was copied into the case\. This one was missing/),
    });
    expect(switchToCopiesNotice({ converted: 0, notConverted: ["a.pdf", "b.pdf"] })).toMatchObject({
      title: "2 originals were not copied",
      message: expect.stringMatching(/^No originals were copied\. These were missing/),
      names: ["a.pdf", "b.pdf"],
    });
  });
});

describe("backing up to a chosen folder", () => {
  function shell(folders: (string | null)[]) {
    const asked: string[] = [];
    const fake: BackupShell = {
      appState: async () => ({ cases: [{ id: "c1", name: "Smith", path: "/home/ana/Cases/Smith" }], backupsRoot: "/home/ana/Backups" }),
      chooseFolder: async (title, start) => (asked.push(`choose ${start}`), folders.shift() ?? null),
      backupCase: async (caseId, destination) => (asked.push(`backup ${caseId} ${destination}`), { path: `${destination}/Smith 2026`, fileCount: 1, totalBytes: 1, seconds: 1, skipped: [] }),
      caseBackups: async () => [],
      inspectBackup: async () => null,
      restoreCase: async () => null,
      replaceCaseFromBackup: async () => null,
      switchToCopies: async () => null,
      setActiveCase: async () => null,
      reveal: async () => null,
    };
    return { asked, fake };
  }

  it("a folder inside the case asks, and asks again from the same start folder; the chosen folder is remembered", async () => {
    const { asked, fake } = shell(["/home/ana/Cases/Smith/Exports", "/media/usb"]);
    const items = new Map<string, string>();
    const local = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), removeItem: () => undefined };
    const names: string[] = [];
    const result = await shellBackups(fake, { local }).backupCaseToChosenFolder("c1", async (name) => (names.push(name), true));
    expect(names).toEqual(["Smith"]);
    expect(asked).toEqual(["choose /home/ana/Cases", "choose /home/ana/Cases", "backup c1 /media/usb"]);
    expect(result?.path).toBe("/media/usb/Smith 2026");
    expect(items.get("tessivane.last-backup-folder")).toBe("/media/usb");
  });

  it("declining the question backs nothing up", async () => {
    const { asked, fake } = shell(["/home/ana/Cases/Smith"]);
    expect(await shellBackups(fake).backupCaseToChosenFolder("c1", async () => false)).toBeNull();
    expect(asked.some((a) => a.startsWith("backup"))).toBe(false);
  });
});

describe("the restore choice", () => {
  let root: TestRoot;
  afterEach(() => unmountTestRoot(root));

  it("a single moved backup says so with Restore disabled, and another backup can still be chosen", () => {
    root = mountTestRoot();
    const answers: RestoreAnswer[] = [];
    const request = { caseName: "Smith", backups: [{ path: "/b/1", createdAtIso: "2026-10-27T15:04:00", found: false }] };
    act(() => root.root.render(<RestoreBackupDialog request={request} onAnswer={(a) => answers.push(a)} />));
    const text = root.container.textContent ?? "";
    expect(text).toContain("The backup from Oct 27, 2026, 3:04 PM has been moved or deleted.");
    const buttons = [...root.container.querySelectorAll("button")];
    expect(buttons.find((b) => b.textContent === "Restore")?.disabled).toBe(true);
    act(() => buttons.find((b) => b.textContent === "Choose another backup…")!.click());
    expect(answers).toEqual([{ kind: "other" }]);
  });

  it("several backups: the first found one is chosen, a moved one cannot be", () => {
    root = mountTestRoot();
    const answers: RestoreAnswer[] = [];
    const backups = [
      { path: "/b/2", createdAtIso: "2026-10-28T09:00:00", found: false },
      { path: "/b/1", createdAtIso: "2026-10-27T15:04:00", found: true, pageCount: 12 },
    ];
    act(() => root.root.render(<RestoreBackupDialog request={{ caseName: "Smith", backups }} onAnswer={(a) => answers.push(a)} />));
    const radios = [...root.container.querySelectorAll<HTMLInputElement>("input[type=radio]")];
    expect(radios.map((r) => [r.checked, r.disabled])).toEqual([
      [false, true],
      [true, false],
    ]);
    expect(root.container.textContent).toContain("12 pages");
    expect(document.activeElement?.textContent).toBe("Restore");
    act(() => [...root.container.querySelectorAll("button")].find((b) => b.textContent === "Restore")!.click());
    expect(answers).toEqual([{ kind: "backup", backup: backups[1] }]);
  });
});
