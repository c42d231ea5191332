import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeShellBridge } from "@/frame/shell-bridge";
import { emptyStoredProject, isCaseFileHandle, type ProjectRecord } from "@/projects";
import { resetCaseFileCache } from "./case-file-handle";
import { createDesktopCaseStore, type DesktopCaseStore } from "./desktop-case-store";
import { FakeShell, sha256 } from "./fake-shell.test-support";
import { deleteStamp, reserveRecordId } from "@/projects";
import type { CaseStoreBridge } from "./store-state";

const pdf = (text: string) => new TextEncoder().encode(`%PDF-1.4 ${text}\n`);
const HELD = { computerId: "computer-2", computerName: "Front desk Mac", openedAtIso: "2026-03-05T09:00:00.000Z" };

function projectWith(id: string, name: string, extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return { ...emptyStoredProject(id, name), ...extra };
}

function sourceOf(id: string, fileName: string, original: Uint8Array, printable = pdf(`${id} printable`)) {
  return {
    id,
    fileName,
    pageCount: 2,
    status: "ready",
    importedAtIso: "2026-03-05T10:00:00.000Z",
    original: { bytes: original, mimeType: "application/pdf", byteSize: original.byteLength, sha256: sha256(original) },
    printable: { kind: "pdf", fileName, origin: "pdf", pdf: { bytes: printable, pageCount: 2 } },
  };
}

let shell: FakeShell;
let store: DesktopCaseStore;

beforeEach(() => {
  resetCaseFileCache();
  shell = new FakeShell();
  store = createDesktopCaseStore(shell.bridge(), { releasePollMs: 5 });
});
afterEach(() => vi.useRealTimers());

/** A case made through the store from a project holding one source. */
async function caseWithSource() {
  const project = projectWith("proj-1", "Smith", { sources: [sourceOf("src-1", "scan.pdf", pdf("original"))] as never });
  const read = await store.insert(() => project, { action: "project-migrated", kind: "migrated" });
  const caseId = store.currentCase()?.id as string;
  return { caseId, read };
}

describe("the queue", () => {
  it("runs nothing before markReady and goes on after a failed operation", async () => {
    const gated = createDesktopCaseStore(shell.bridge(), { waitForReady: true });
    const first = gated.read();
    const second = gated.read();
    await new Promise((r) => setTimeout(r, 10));
    expect(shell.calls).toEqual([]);
    gated.markReady();
    await expect(first).rejects.toThrow("No case is open. Create a case to begin.");
    await expect(second).rejects.toThrow("No case is open. Create a case to begin.");
  });

  it("words a failure without text as unreachable storage", async () => {
    const silent = createDesktopCaseStore(makeShellBridge(() => Promise.reject("")) as unknown as CaseStoreBridge);
    await expect(silent.read()).rejects.toThrow("Tessivane could not reach its case storage.");
    const empty = createDesktopCaseStore(makeShellBridge(() => Promise.reject(new Error(""))) as unknown as CaseStoreBridge);
    await expect(empty.read()).rejects.toThrow("Tessivane could not reach its case storage.");
  });
});

describe("saving held projects", () => {
  it("writes each new file once, commits its rows, and keeps handles afterwards", async () => {
    const { caseId, read } = await caseWithSource();
    const [commit] = shell.commits;
    expect(shell.writes.map((w) => w.path)).toEqual([
      "Originals/scan.pdf",
      "Case data (managed by Tessivane)/Printable copies/src-1.pdf",
    ]);
    expect(commit?.files.map((f) => [f.path, f.role])).toEqual([
      ["Originals/scan.pdf", "original"],
      ["Case data (managed by Tessivane)/Printable copies/src-1.pdf", "case-data"],
    ]);
    expect(commit?.documents).toEqual([
      expect.objectContaining({ id: "src-1", storage: "copy", location: "Originals/scan.pdf", pageCount: 2, status: "ready" }),
    ]);
    expect(commit?.summary).toMatchObject({ sourceCount: 1, pageCount: 2, stampCount: 0 });
    expect(commit?.events).toEqual([{ action: "project-migrated", detail: "project-migrated" }]);
    const original = (read.project.sources[0]?.original as { bytes: unknown }).bytes;
    expect(isCaseFileHandle(original)).toBe(true);
    expect(await store.readHeldBytes(original as never)).toEqual(pdf("original"));
    expect(store.currentCase()?.summary?.sourceCount).toBe(1);
    expect(shell.cases.get(caseId)?.files.get("Originals/scan.pdf")).toEqual(pdf("original"));
  });

  it("writes nothing when saved again unchanged, and replaces a changed record's file after the commit", async () => {
    await caseWithSource();
    const stamp = { id: "REC-2026-03-05-001", sourceName: "scan.pdf", pdfBytes: pdf("record v1") };
    await store.update("proj-1", (p) => void (p.stamps = [stamp]), { action: "record-saved REC-2026-03-05-001" });
    const writesBefore = shell.writes.length;

    await store.update("proj-1", () => undefined, { action: "project-updated" });
    expect(shell.writes.length).toBe(writesBefore);
    expect(shell.commits.at(-1)?.removals).toEqual([]);

    await store.update(
      "proj-1",
      (p) => void (p.stamps = [{ ...stamp, pdfBytes: pdf("record v2") }]),
      { action: "record-saved REC-2026-03-05-001" },
    );
    const path = "Exports/Stamped records/REC-2026-03-05-001 scan.pdf";
    // The old file still stood, so the new one took a numbered name, and goes back after the commit.
    expect(shell.writes.at(-1)?.path).toBe("Exports/Stamped records/REC-2026-03-05-001 scan (2).pdf");
    expect(shell.commits.at(-1)?.removals).toEqual([{ path, keep: false }]);
    expect(shell.calls.at(-1)).toBe("renameCaseFile");
    const files = shell.cases.get(store.currentCase()?.id as string)?.files;
    expect(files?.get(path)).toEqual(pdf("record v2"));
    const reread = await store.read("proj-1");
    expect(reread.project.stamps[0]?.pdfBytes).toMatchObject({ path });
  });

  it("hashes two views of one buffer as two files", async () => {
    await caseWithSource();
    const buffer = new Uint8Array([...pdf("first half"), ...pdf("second half")]);
    const half = pdf("first half").byteLength;
    const stamps = [
      { id: "REC-2026-03-05-001", sourceName: "a.pdf", pdfBytes: buffer.subarray(0, half) },
      { id: "REC-2026-03-05-002", sourceName: "b.pdf", pdfBytes: buffer.subarray(half) },
    ];
    await store.update("proj-1", (p) => void (p.stamps = stamps), { action: "record-saved" });
    const rows = shell.commits.at(-1)?.files.filter((f) => f.path.startsWith("Exports/")) ?? [];
    expect(rows.map((r) => r.sha256)).toEqual([sha256(pdf("first half")), sha256(pdf("second half"))]);
  });

  it("never gives up a file another project of the case still uses", async () => {
    const { caseId } = await caseWithSource();
    const shared = (await store.read("proj-1")).project.sources;
    await store.createInCase(caseId, () => projectWith("proj-2", "Second", { sources: shared }), "project-created");
    await store.update("proj-1", (p) => void (p.sources = []), { action: "document-removed src-1" });
    expect(shell.commits.at(-1)?.removals).toEqual([]);
  });

  it("leaves the held project as it was when the commit fails, and opens the case again", async () => {
    await caseWithSource();
    shell.failNextCommit = "The case database could not be used: disk I/O error";
    await expect(store.update("proj-1", (p) => void (p.name = "Renamed"), { action: "project-renamed" })).rejects.toThrow(
      "The case database could not be used: disk I/O error",
    );
    expect(shell.calls.slice(-2)).toEqual(["commitCase", "openCase"]);
    expect((await store.read("proj-1")).project.name).toBe("Smith");
  });

  it("carries a staged export with the save that refers to it, and keeps one that no save names yet", async () => {
    await caseWithSource();
    const finalPath = "Exports/Packets/Smith packet v1.pdf";
    const handle = await store.stageExportFile("exp-1", "Packet.pdf", finalPath, pdf("packet"));
    await store.stageExportFile("exp-2", "Other.pdf", "Exports/Packets/Other.pdf", pdf("other"));
    await store.update(
      "proj-1",
      (p) => void (p.exports = [{ id: "exp-1", version: 1, status: "finalized", pdfBytes: handle }]),
      { action: "export-finalized exp-1" },
    );
    expect(shell.commits.at(-1)?.stagedMoves).toEqual([
      { from: "Case data (managed by Tessivane)/Staging/exp-1/Packet.pdf", to: finalPath },
    ]);
    await store.update("proj-1", () => undefined, { action: "project-updated" });
    expect(shell.commits.at(-1)?.stagedMoves).toBeUndefined();
    expect(await store.readHeldBytes(handle)).toEqual(pdf("packet"));
  });

  it("freezes the numbering of every project with a history when a restored case first opens", async () => {
    const ledger = { series: [{ prefix: "ABC", suffix: "", nextNumber: 11 }], restoreReviewRequired: false };
    const caseId = shell.addCase(
      "Restored",
      [
        { id: "proj-a", json: projectWith("proj-a", "A", { batesLedger: ledger }) },
        { id: "proj-b", json: projectWith("proj-b", "B") },
        { id: "proj-c", json: projectWith("proj-c", "C", { exports: [{ id: "e", rangeStart: 1, rangeEnd: 4 }] }) },
      ],
      { needsRestoreReview: true },
    );
    const read = await store.openCase(caseId, "That case could not be opened.");
    const sent = shell.commits.map((c) => [JSON.parse(c.projectJson).id, c.events[0]?.action, c.clearRestoreReview]);
    expect(sent).toEqual([
      ["proj-a", "restore-review-required", false],
      ["proj-c", "restore-review-required", true],
    ]);
    expect(read.project.batesLedger.restoreReviewRequired).toBe(true);
  });
});

describe("project rows that do not read", () => {
  const UNREADABLE = "That project's record could not be read.";

  /** A case whose first (and active) row holds `stored` in place of its record. */
  function caseWithDamagedRow(stored: string) {
    const caseId = shell.addCase("Mixed", [
      { id: "proj-bad", json: projectWith("proj-bad", "Bad") },
      { id: "proj-good", json: projectWith("proj-good", "Good") },
    ]);
    const rows = shell.cases.get(caseId)!.records;
    rows.set("proj-bad", { recordJson: stored, revision: 3, name: "Bad" });
    return { caseId, rows };
  }

  it.each([["null"], ['"a string"'], ["42"], ["[1]"], ['{"id":"proj-bad","name":"Bad","sources":[{"id":"s']])(
    "sets aside a row holding %s, opens the rest, and saves them without touching it",
    async (stored) => {
      const { caseId, rows } = caseWithDamagedRow(stored);
      const opened = await store.openCase(caseId, "That case could not be opened.");
      expect(opened.project.id).toBe("proj-good");
      expect(opened.summaries.map((s) => [s.id, s.name, s.unreadable ?? null])).toEqual([
        ["proj-good", "Good", null],
        ["proj-bad", "Bad", UNREADABLE],
      ]);
      await expect(store.read("proj-bad")).rejects.toThrow(UNREADABLE);
      await expect(store.rename("proj-bad", "New", "That project could not be renamed.")).rejects.toThrow(UNREADABLE);
      await expect(store.activate("proj-bad", "That project could not be opened.")).rejects.toThrow(UNREADABLE);

      await store.update("proj-good", (p) => void (p.name = "Good, renamed"), { action: "project-renamed" });
      await store.forget();
      await store.openCase(caseId, "That case could not be opened.");
      expect(shell.commits.map((c) => JSON.parse(c.projectJson).id)).toEqual(["proj-good"]);
      expect(rows.get("proj-bad")).toEqual({ recordJson: stored, revision: 3, name: "Bad" });
      expect((await store.read("proj-good")).project.name).toBe("Good, renamed");
    },
  );

  it("never hands out a record number the damaged row still shows", async () => {
    const { caseId } = caseWithDamagedRow('{"id":"proj-bad","sequence":5,"stamps":[{"id":"REC-2026-04-01-007"},{"id":"REC');
    await store.openCase(caseId, "That case could not be opened.");
    expect(await reserveRecordId(store, new Date(2026, 3, 8), "proj-good")).toBe("REC-2026-04-08-008");
  });

  it("answers with the sentence when no project of the case reads", async () => {
    const caseId = shell.addCase("Broken", [{ id: "proj-bad", json: {} }]);
    shell.cases.get(caseId)!.records.set("proj-bad", { recordJson: "null", revision: 1, name: "Bad" });
    await expect(store.openCase(caseId, "That case could not be opened.")).rejects.toThrow(UNREADABLE);
    expect(store.currentCase()?.id).toBe(caseId);
    await expect(store.read()).rejects.toThrow(UNREADABLE);
  });

  it("drops list entries that are not records, notes it, and keeps the note with the next save", async () => {
    const caseId = shell.addCase("Odd", [
      { id: "proj-odd", json: { ...projectWith("proj-odd", "Odd"), sources: [null, "x"], stamps: [null] } },
      { id: "proj-ok", json: projectWith("proj-ok", "Fine") },
    ]);
    const read = await store.openCase(caseId, "That case could not be opened.");
    expect(read.summaries.map((s) => [s.id, s.sourceCount, s.stampCount])).toEqual([
      ["proj-odd", 0, 0],
      ["proj-ok", 0, 0],
    ]);
    const notes = [
      "2 entries of this project's documents could not be read and were left out.",
      "1 entry of this project's stamped records could not be read and was left out.",
    ];
    expect(read.project.reviewNotes).toEqual(notes);
    await store.update("proj-odd", () => undefined, { action: "project-updated" });
    expect(JSON.parse(shell.commits.at(-1)!.projectJson)).toMatchObject({ sources: [], stamps: [], reviewNotes: notes });
  });
});

describe("a record whose id is not its row's", () => {
  it("sets aside a record claiming another row's project, so an edit never writes over that row", async () => {
    const caseId = shell.addCase("Two", [
      { id: "proj-a", json: projectWith("proj-a", "A", { sources: [sourceOf("src-a", "a.pdf", pdf("a"))] as never }) },
      { id: "proj-b", json: projectWith("proj-a", "B, claiming A") },
    ]);
    const rows = shell.cases.get(caseId)!.records;
    const rowB = rows.get("proj-b");
    const read = await store.openCase(caseId, "That case could not be opened.");
    expect(read.summaries.map((s) => [s.id, s.name, s.unreadable ?? null])).toEqual([
      ["proj-a", "A", null],
      ["proj-b", "B, claiming A", "That project's record could not be read."],
    ]);
    await store.update("proj-a", (p) => void (p.notes = "edited"), { action: "project-updated" });
    expect(JSON.parse(rows.get("proj-a")!.recordJson)).toMatchObject({ id: "proj-a", name: "A", notes: "edited", sources: [{ id: "src-a" }] });
    expect(rows.get("proj-b")).toEqual(rowB);
  });

  it("keys a record that names no other row by its row's id", async () => {
    const caseId = shell.addCase("Moved id", [{ id: "proj-new", json: projectWith("proj-old", "Kept") }]);
    const read = await store.openCase(caseId, "That case could not be opened.");
    expect(read.project).toMatchObject({ id: "proj-new", name: "Kept" });
    await store.rename("proj-new", "Kept, renamed", "That project could not be renamed.");
    expect([...shell.cases.get(caseId)!.records.keys()]).toEqual(["proj-new"]);
    expect(JSON.parse(shell.commits.at(-1)!.projectJson).id).toBe("proj-new");
  });
});

describe("cases held elsewhere and read-only views", () => {
  it("tells who holds a case, and opens it read-only without asking once chosen", async () => {
    const caseId = shell.addCase("Held", [{ id: "proj-h", json: projectWith("proj-h", "Held project") }], { heldElsewhere: HELD });
    const elsewhere = vi.fn();
    store.setListeners({ onElsewhere: elsewhere });
    await expect(store.openCase(caseId, "That case could not be opened.")).rejects.toThrow(
      "This case is open on Front desk Mac. Open a read-only view, or wait until it is closed there.",
    );
    expect(elsewhere).toHaveBeenCalledOnce();

    store.setViewOnlyCases([caseId]);
    await store.openCase(caseId, "That case could not be opened.");
    expect(store.access()).toEqual({ readOnly: true, heldBy: HELD });
  });

  it("refuses every change with the holder's name and sends nothing", async () => {
    const caseId = shell.addCase("Held", [{ id: "proj-h", json: projectWith("proj-h", "Held project") }], { heldElsewhere: HELD });
    await store.openReadOnly(caseId);
    const sentBefore = [...shell.calls];
    const refusal = "This case is open on Front desk Mac, so it is read-only here. Nothing was changed.";
    const changes = [
      store.update("proj-h", (p) => void (p.name = "x"), { action: "project-updated" }),
      store.rename("proj-h", "New", "That project could not be renamed."),
      store.archive(caseId, "proj-h", "That project could not be archived."),
      store.renameCase(caseId, "New name", "That case could not be renamed."),
      store.createInCase(caseId, () => projectWith("proj-n", "New"), "project-created"),
      store.stageExportFile("exp-1", "a.pdf", "Exports/Packets/a.pdf", pdf("a")),
      reserveRecordId(store, new Date(2026, 3, 8), "proj-h"),
    ];
    for (const change of changes) await expect(change).rejects.toThrow(refusal);
    await store.activate("proj-h", "That project could not be opened.");
    expect(shell.calls).toEqual(sentBefore);
  });
});

describe("quitting", () => {
  it("refuses opens until the quit is cancelled, and keeps the case open when the wait is cancelled", async () => {
    const { caseId } = await caseWithSource();
    shell.releaseReplies = Array.from({ length: 50 }, () => ({ syncService: "iCloud Drive", pending: 3 }));
    const waits: unknown[] = [];
    store.setListeners({ onReleaseWait: (state) => waits.push(state) });

    const closing = store.closeForQuit();
    await vi.waitFor(() => expect(waits.length).toBeGreaterThanOrEqual(2));
    expect(waits[0]).toEqual({ caseName: "Smith", syncService: "iCloud Drive", pending: 3 });
    store.cancelQuit();
    expect(await closing).toBe(false);
    expect(waits.at(-1)).toBeNull();
    expect(store.currentCase()?.id).toBe(caseId);
    expect(shell.calls).not.toContain("closeCase");

    void store.closeForQuit();
    await store.forget();
    await expect(store.openCase(caseId, "That case could not be opened.")).rejects.toThrow("Tessivane is quitting.");
    store.cancelQuit();
    await expect(store.openCase(caseId, "That case could not be opened.")).resolves.toBeDefined();
  });

  it("closes the case once the uploads are done, or at once when told to stop waiting", async () => {
    await caseWithSource();
    shell.releaseReplies = [
      { syncService: "Dropbox", pending: 2 },
      { syncService: "Dropbox", pending: 1 },
      { syncService: "Dropbox", pending: 0 },
    ];
    const waits: unknown[] = [];
    store.setListeners({ onReleaseWait: (state) => waits.push(state) });
    expect(await store.closeForQuit()).toBe(true);
    expect(waits.map((w) => (w as { pending: number } | null)?.pending ?? null)).toEqual([2, 1, null]);
    expect(shell.calls.at(-1)).toBe("closeCase");
    expect(store.currentCase()).toBeNull();

    store.cancelQuit();
    await store.openCase(shell.cases.keys().next().value as string, "x");
    shell.releaseReplies = Array.from({ length: 50 }, () => ({ syncService: "Dropbox", pending: 1 }));
    const closing = store.closeForQuit();
    await vi.waitFor(() => expect(shell.calls.at(-1)).toBe("releaseStatus"));
    store.stopWaitingForRelease();
    expect(await closing).toBe(true);
    expect(shell.calls.at(-1)).toBe("closeCase");
  });
});

describe("record identifiers across a case", () => {
  it("gives consecutive numbers to reservations for two projects at once, and never reuses a deleted one", async () => {
    const { caseId } = await caseWithSource();
    await store.createInCase(caseId, () => projectWith("proj-2", "Second", { sequence: 40 }), "project-created");
    const day = new Date(2026, 3, 8);
    const ids = await Promise.all([reserveRecordId(store, day, "proj-1"), reserveRecordId(store, day, "proj-2")]);
    expect(ids).toEqual(["REC-2026-04-08-040", "REC-2026-04-08-041"]);

    await store.update("proj-1", (p) => void (p.stamps = [{ id: "REC-2026-04-08-042" }]), { action: "record-saved" });
    await deleteStamp(store, "REC-2026-04-08-042", "proj-1");
    expect(await reserveRecordId(store, new Date(2026, 3, 9), "proj-1")).toBe("REC-2026-04-09-043");
  });
});

describe("making cases", () => {
  it("asks again with the refused folder, and gives up when the question is cancelled", async () => {
    shell.refuseFolderOnce = "/Volumes/Shared";
    const asked: unknown[] = [];
    store.setCaseSetupHandler(async (request) => {
      asked.push(request.refusedFolder ?? null);
      return asked.length === 1 ? { name: "Jones", storageMode: "copy", parentDir: "/Volumes/Shared" } : null;
    });
    await expect(
      store.insert(() => projectWith("proj-9", "Untitled project"), { action: "project-created", kind: "new" }),
    ).rejects.toThrow("No new case was created.");
    expect(asked).toEqual([null, "/Volumes/Shared"]);
  });

  it("never asks for a migrated project and drops its links", async () => {
    const ask = vi.fn();
    store.setCaseSetupHandler(ask);
    shell.refuseFolderOnce = "/Volumes/Shared";
    const linked = { ...sourceOf("src-1", "a.pdf", pdf("a")), link: { path: "/Users/me/a.pdf", sha256: "x", byteSize: 3 } };
    await expect(
      store.insert(() => projectWith("proj-m", "Moved", { sources: [linked] as never }), { action: "project-migrated", kind: "migrated" }),
    ).rejects.toThrow("Tessivane was not given access to /Volumes/Shared, so the case was not made there.");
    const read = await store.insert(() => projectWith("proj-m", "Moved", { sources: [linked] as never }), {
      action: "project-migrated",
      kind: "migrated",
    });
    expect(ask).not.toHaveBeenCalled();
    expect(read.project.sources[0]?.link).toBeUndefined();
    expect(shell.commits.at(-1)?.documents[0]).toMatchObject({ storage: "copy", location: "Originals/a.pdf" });
  });
});

describe("busy and idle", () => {
  it("is busy while an operation is queued or running, and wakes idle waiters once the queue drains", async () => {
    await caseWithSource();
    expect(store.busy()).toBe(false);
    let finish: (() => void) | null = null;
    const slow = store.update("proj-1", () => new Promise<void>((r) => (finish = r)), { action: "project-updated" });
    const next = store.read();
    expect(store.busy()).toBe(true);
    let idle = false;
    const waiting = store.whenIdle().then(() => (idle = true));
    await vi.waitFor(() => expect(finish).not.toBeNull());
    expect(idle).toBe(false);
    finish!();
    await Promise.all([slow, next, waiting]);
    expect(idle).toBe(true);
    expect(store.busy()).toBe(false);
    await expect(store.whenIdle()).resolves.toBeUndefined();
  });
});
