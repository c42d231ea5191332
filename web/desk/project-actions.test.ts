import { describe, expect, it } from "vitest";
import type { BackupShell } from "@/backups";
import type { DeskBackups, StorageLike } from "./deps";
import { shellBackups } from "./desk-backups";
import { settle, snapshotOf, startDesk } from "./desk-test-support";
import { fullProjectOrder } from "./project-actions";

function memoryStorage(): StorageLike & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return { items, getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v), removeItem: (k) => void items.delete(k) };
}

function fakeBackups(overrides: Partial<DeskBackups> = {}): DeskBackups & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    backupCaseToChosenFolder: async () => null,
    caseBackups: async () => [],
    chooseBackupInFinder: async () => null,
    replaceCaseFromBackup: async (caseId, path) => (asked.push(`replace ${caseId} ${path}`), { id: caseId, name: "Smith v. Jones", path: "/home/ana/Documents/Cases/Smith v. Jones" }),
    restoreNewCaseFromBackup: async () => null,
    switchCaseToCopies: async () => ({}),
    switchToCopiesNotice: () => null,
    revealPath: async (path) => void asked.push(`reveal ${path}`),
    ...overrides,
  };
}

const caseStore = { currentCase: () => ({ id: "case-a", name: "Smith v. Jones" }), access: () => null, forget: async () => undefined };

describe("case backups", () => {
  it("a backup made without 7 originals names 5 of them and 2 more, here and in its dialog", async () => {
    const skipped = ["a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf", "g.pdf"];
    const backups = fakeBackups({
      backupCaseToChosenFolder: async () => ({ path: "/home/ana/Backups/Smith 2026-12-27", fileCount: 12, totalBytes: 3 * 1024 * 1024, seconds: 1.25, skipped }),
    });
    const desk = await startDesk({ shell: { backups, caseStore } });
    const done = desk.controller.actions.handleBackupCase();
    await settle();
    const sentence =
      "This backup was made without these originals: a.pdf, b.pdf, c.pdf, d.pdf, e.pdf, and 2 more. They are missing or changed since they were brought in. Put them back or bring them in again, then back up again.";
    expect(desk.state().stampNotice).toBe(
      `Backed up Smith v. Jones: 12 files, 3.0 MB, in 1.3 seconds. Saved to /home/ana/Backups/Smith 2026-12-27. ${sentence}`,
    );
    expect(desk.state().confirmRequest).toMatchObject({ title: "Backup saved without some originals", confirmLabel: "Show in Finder", cancelLabel: "Done" });
    expect(desk.state().confirmRequest?.message).toMatchObject({ bold: sentence, text: "The backup of Smith v. Jones is the folder Smith 2026-12-27, in Backups." });
    desk.controller.actions.answerConfirm(true);
    await done;
    expect(backups.asked).toEqual(["reveal /home/ana/Backups/Smith 2026-12-27"]);
  });

  it("a restore from the chosen backup reloads once, and the next start says the case is back", async () => {
    const session = memoryStorage();
    const listed = [{ path: "/home/ana/Backups/Smith 2026-12-20", createdAtIso: "2026-12-20T15:30:00.000Z", found: true }];
    const backups = fakeBackups({ caseBackups: async () => listed });
    const desk = await startDesk({ shell: { backups, caseStore }, deps: { session } });
    const done = desk.controller.actions.handleRestoreCaseBackup();
    await settle();
    expect(desk.state().restoreRequest).toEqual({ caseName: "Smith v. Jones", backups: listed });
    desk.controller.actions.answerRestore({ kind: "backup", backup: listed[0]! });
    await done;
    expect(backups.asked).toEqual(["replace case-a /home/ana/Backups/Smith 2026-12-20"]);
    expect(desk.shell.log.filter((l) => l.name === "reloadPage")).toHaveLength(1);

    const after = await startDesk({ shell: { backups, caseStore }, deps: { session } });
    expect(after.state().confirmRequest).toMatchObject({ title: "Smith v. Jones is back", confirmLabel: "Show in Finder", cancelLabel: "Done" });
    expect(String(after.state().confirmRequest?.message)).toMatch(/^Restored from the backup made Dec 20, 2026, \d+:30 [AP]M\. The case is in Documents › Cases, where it was before\.$/);
    expect(session.items.size).toBe(0);
  });

  it("a replace whose follow-up fails in the shell is logged and reloads the page, never reported as a failed restore", async () => {
    const listed = [{ path: "/home/ana/Backups/Smith 2026-12-20", createdAtIso: "2026-12-20T15:30:00.000Z", found: true }];
    const shell: BackupShell = {
      appState: async () => ({}),
      chooseFolder: async () => null,
      backupCase: async () => null,
      caseBackups: async () => listed,
      inspectBackup: async () => null,
      restoreCase: async () => null,
      replaceCaseFromBackup: async (caseId) => ({ id: caseId, name: "Smith v. Jones", path: "/home/ana/Documents/Cases/Smith v. Jones" }),
      setActiveCase: async () => Promise.reject(new Error("The settings file could not be written.")),
      switchToCopies: async () => null,
      reveal: async () => null,
    };
    const logged: string[] = [];
    const backups = shellBackups(shell, { log: (line) => void logged.push(line) });
    const desk = await startDesk({ shell: { backups, caseStore }, deps: { session: memoryStorage() } });
    const done = desk.controller.actions.handleRestoreCaseBackup();
    await settle();
    desk.controller.actions.answerRestore({ kind: "backup", backup: listed[0]! });
    await done;
    expect(desk.state().sourceError).toBeNull();
    expect(desk.shell.log.filter((l) => l.name === "reloadPage")).toHaveLength(1);
    expect(logged).toEqual([expect.stringContaining("The settings file could not be written.")]);
  });

  it("while a replace runs the desk is busy: a project order is not saved into the case being set aside", async () => {
    let finish!: (value: { id: string; name: string; path: string }) => void;
    const replacing = new Promise<{ id: string; name: string; path: string }>((resolve) => (finish = resolve));
    const listed = [{ path: "/home/ana/Backups/Smith 2026-12-20", createdAtIso: "2026-12-20T15:30:00.000Z", found: true }];
    const backups = fakeBackups({ caseBackups: async () => listed, replaceCaseFromBackup: () => replacing });
    const list = ["a", "b"].map((id) => ({ id, name: id.toUpperCase(), caseId: "case-a", archived: false }));
    const desk = await startDesk({ shell: { backups, caseStore }, projects: { a: snapshotOf("a", { projects: list }) }, active: "a" });
    const done = desk.controller.actions.handleRestoreCaseBackup();
    await settle();
    desk.controller.actions.answerRestore({ kind: "backup", backup: listed[0]! });
    await settle();

    desk.controller.actions.handleMoveProject("a", 1);
    await settle();
    expect(desk.fake.callsOf("reorderProjects")).toHaveLength(0);

    finish({ id: "case-a", name: "Smith v. Jones", path: "/home/ana/Documents/Cases/Smith v. Jones" });
    await done;
    expect(desk.shell.log.filter((l) => l.name === "reloadPage")).toHaveLength(1);
  });
});

describe("project order and archiving", () => {
  const projects = [
    { id: "a", name: "A", archived: false },
    { id: "x", name: "X", archived: true },
    { id: "b", name: "B", archived: false },
    { id: "c", name: "C", archived: false },
  ];

  it.each([
    ["moving a past an archived project keeps it in its slot", ["b", "a", "c"], ["b", "x", "a", "c"]],
    ["a list missing a visible project is refused", ["b", "a"], null],
    ["a list naming a hidden project is refused", ["b", "a", "x"], null],
  ])("%s", (_name, visible, full) => {
    expect(fullProjectOrder(projects, visible, "c")).toEqual(full);
  });

  it("a failed order save puts back the stored order and says so", async () => {
    const list = projects.map((p) => ({ ...p, caseId: "case-a" }));
    const desk = await startDesk({
      projects: { a: snapshotOf("a", { projects: list }) },
      active: "a",
      before: (fake) => fake.reply("reorderProjects", () => Promise.reject(new Error("disk full"))),
    });
    desk.controller.actions.handleMoveProject("a", 1);
    expect(desk.state().projects.map((p) => p.id)).toEqual(["b", "x", "a", "c"]);
    await settle();
    expect(desk.state().projects.map((p) => p.id)).toEqual(["a", "x", "b", "c"]);
    expect(desk.state().persistenceError).toBe("That order could not be saved.");
    expect(desk.state().savingProjectOrder).toBe(false);
  });

  it("archiving the only unarchived project is refused in a sentence", async () => {
    const desk = await startDesk({ projects: { a: snapshotOf("a", { projects: [{ id: "a", name: "Lease review", archived: false }] }) }, active: "a" });
    expect(await desk.controller.actions.handleArchiveProject("a")).toBe(false);
    expect(desk.state().sourceError).toBe("Lease review is the only project in this case. Make another project before you archive it.");
  });
});
