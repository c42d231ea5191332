import { describe, expect, it } from "vitest";
import { addRecordToPacket, createExhibitAssignment, emptyExhibitDraft, type Packet } from "@/builders";
import type { ProjectSource } from "@/engine";
import { applyKeyOf } from "./derived";
import type { DeskExport, VisitSnapshot } from "./deps";
import { file, settle, snapshotOf, startDesk, tick } from "./desk-test-support";

const recordRows = (packet: Packet) => packet.items.map((item) => (item.kind === "record" ? item.recordId : item.sourceId));

function exhibitOn(sourceId: string, designation: string, start = 1, end = 1) {
  return createExhibitAssignment({
    sourceId,
    pageStart: start,
    pageEnd: end,
    draft: { ...emptyExhibitDraft(), designation },
    now: "2026-12-27T09:00:00.000Z",
  });
}

describe("packet edits", () => {
  it("keeps the last 20 undo copies, undoes two changes back, and a burst of edits saves at most twice", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    for (let i = 1; i <= 21; i += 1) await actions.commitPacket(addRecordToPacket(desk.state().packet, `R${i}`));
    expect(desk.state().packetUndo).toHaveLength(20);
    actions.handleUndoPacket();
    actions.handleUndoPacket();
    await desk.controller.actions.packetSavesSettled();
    expect(recordRows(desk.state().packet)).toEqual(Array.from({ length: 19 }, (_, i) => `R${i + 1}`));
    expect(desk.state().packetUndo).toHaveLength(18);

    const before = desk.fake.callsOf("saveProjectPacket").length;
    for (let i = 0; i < 10; i += 1) actions.handleAddRecord(`Q${i}`);
    await actions.packetSavesSettled();
    expect(desk.fake.callsOf("saveProjectPacket").length - before).toBeLessThanOrEqual(2);
    expect(recordRows(desk.fake.projects.p1!.packet).slice(-10)).toEqual(Array.from({ length: 10 }, (_, i) => `Q${i}`));
  });

  it("keeps the shown packet while its saves are queued, so the next edit saves from it", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    desk.fake.hold("saveProjectPacket");
    actions.handleAddRecord("A");
    const save = await desk.fake.waiting("saveProjectPacket");
    actions.handleAddRecord("B");
    // Another window's change brings a snapshot of the same project with the old, empty packet.
    await actions.reload();
    expect(recordRows(desk.state().packet)).toEqual(["A", "B"]);
    actions.handleAddRecord("C");
    desk.fake.letGo("saveProjectPacket");
    save.resolve();
    await actions.packetSavesSettled();
    expect(recordRows(desk.fake.projects.p1!.packet)).toEqual(["A", "B", "C"]);
    expect(recordRows(desk.state().packet)).toEqual(["A", "B", "C"]);
  });

  it("an undo keeps the Bates places dragged since", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    await actions.commitPacket(addRecordToPacket(desk.state().packet, "A"));
    actions.setBatesPageOffset("src-1", 2, { x: 0.4, y: 0.9 });
    actions.handleUndoPacket();
    await actions.packetSavesSettled();
    const saved = desk.fake.projects.p1!.packet;
    expect(saved.items).toEqual([]);
    expect(saved.bates?.offsets).toEqual({ "src-1:2": { x: 0.4, y: 0.9 } });
    expect(desk.state().packet.bates?.offsets).toEqual({ "src-1:2": { x: 0.4, y: 0.9 } });
  });
});

describe("switching projects", () => {
  it("waits for every exhibit save before the switch, and each save goes to the project it was asked for", async () => {
    const desk = await startDesk();
    const { actions, store } = desk.controller;
    const exhibit = exhibitOn("s1", "A");
    store.set({ exhibits: [exhibit], currentExhibitId: exhibit.id });
    desk.fake.hold("saveProjectExhibits");
    actions.setExhibitMarkColor("red");
    const first = await desk.fake.waiting("saveProjectExhibits");
    actions.setExhibitLabelSize("large");
    const switched = actions.switchProject("p2");
    await settle();
    expect(desk.fake.callsOf("setActiveProject")).toHaveLength(0);
    first.resolve();
    const second = await desk.fake.waiting("saveProjectExhibits");
    second.resolve();
    await switched;
    expect(desk.fake.callsOf("saveProjectExhibits").map((c) => c.args[0])).toEqual(["p1", "p1"]);
    expect(desk.fake.projects.p2!.exhibits).toEqual([]);
    expect(desk.fake.projects.p1!.exhibits[0]).toMatchObject({ color: "red", labelSize: "large" });
    expect(desk.state().project.id).toBe("p2");
  });

  it("drops an exhibit save that was asked for before a switch but whose turn came after it", async () => {
    const desk = await startDesk();
    const { actions, store } = desk.controller;
    const exhibit = exhibitOn("s1", "A");
    store.set({ exhibits: [exhibit], currentExhibitId: exhibit.id });
    desk.fake.hold("setActiveProject");
    const switched = actions.switchProject("p2");
    const activate = await desk.fake.waiting("setActiveProject");
    desk.fake.hold("saveProjectExhibits");
    actions.setExhibitMarkColor("red");
    const running = await desk.fake.waiting("saveProjectExhibits");
    actions.setExhibitLabelSize("large");
    activate.resolve();
    await switched;
    expect(desk.state().project.id).toBe("p2");
    desk.fake.letGo("saveProjectExhibits");
    running.resolve();
    await actions.exhibitSavesSettled();
    expect(desk.fake.callsOf("saveProjectExhibits").map((c) => c.args[0])).toEqual(["p1"]);
    expect(desk.state().exhibits).toEqual([]);
    expect(desk.fake.projects.p2!.exhibits).toEqual([]);
  });

  it("an import asked for during a switch waits for it and lands in the new project; a switch waits for a running import", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    desk.fake.hold("setActiveProject");
    const switched = actions.switchProject("p2");
    const activate = await desk.fake.waiting("setActiveProject");
    const imported = actions.importFiles([file("letter.pdf")]);
    await settle();
    expect(desk.fake.callsOf("saveProjectSource")).toHaveLength(0);
    activate.resolve();
    await switched;
    await imported;
    expect(desk.fake.callsOf("saveProjectSource").map((c) => c.args[1])).toEqual(["p2"]);

    desk.fake.letGo("setActiveProject");
    desk.fake.hold("saveProjectSource");
    const second = actions.importFiles([file("memo.pdf")]);
    const saving = await desk.fake.waiting("saveProjectSource");
    const back = actions.switchProject("p1");
    await settle();
    expect(desk.fake.callsOf("setActiveProject")).toHaveLength(1);
    saving.resolve();
    await second;
    await back;
    expect(desk.state().project.id).toBe("p1");
  });

  it("an import asked for while a switch waits for pending saves neither blocks it nor is lost", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    desk.fake.hold("saveProjectPacket");
    actions.handleAddRecord("A");
    const packetSave = await desk.fake.waiting("saveProjectPacket");
    const switched = actions.switchProject("p2");
    await settle();
    const imported = actions.importFiles([file("late.pdf")]);
    await settle();
    packetSave.resolve();
    await switched;
    await imported;
    expect(desk.state().project.id).toBe("p2");
    expect(desk.fake.callsOf("saveProjectSource").map((c) => c.args[1])).toEqual(["p2"]);
  });

  it("archiving the project on the desk moves to the other project first, then archives", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    const archived = actions.handleArchiveProject("p1");
    await settle();
    expect(desk.state().confirmRequest?.title).toBe("Archive Project p1?");
    actions.answerConfirm(true);
    expect(await archived).toBe(true);
    expect(desk.fake.calls.map((c) => c.name).filter((n) => n === "setActiveProject" || n === "archiveProject")).toEqual([
      "setActiveProject",
      "archiveProject",
    ]);
    expect(desk.state().project.id).toBe("p2");
    expect(desk.state().stampNotice).toBe("Archived Project p1. Bring it back from the Projects page.");
  });

  it("a case held on another computer becomes the shell's active case", async () => {
    const elsewhere = Object.assign(new Error("Other Mac has this case open."), { name: "CaseOpenElsewhereError" });
    const desk = await startDesk({ before: (fake) => fake.reply("openCaseFromShelf", () => Promise.reject(elsewhere)) });
    expect(await desk.controller.actions.openCase("case-b")).toBe(false);
    expect(desk.shell.log.filter((l) => l.name === "setActiveCase").map((l) => l.args[0])).toEqual(["case-b"]);
    expect(desk.state().persistenceError).toBe("Other Mac has this case open.");
  });

  it("opening case B in place takes its project and record numbers without a reload", async () => {
    const b = snapshotOf("pb", { project: { id: "pb", name: "B one", caseId: "case-b", type: "general", archived: false }, sequence: 41 });
    const desk = await startDesk({ projects: { p1: snapshotOf("p1"), pb: b } });
    expect(await desk.controller.actions.openCase("case-b")).toBe(true);
    expect(desk.state().project.caseId).toBe("case-b");
    expect(desk.controller.derived().mintedPreviewId).toBe("REC-2026-12-27-041");
    expect(desk.shell.log.some((l) => l.name === "reloadPage")).toBe(false);
  });
});

describe("exhibit labels", () => {
  it("a colour saved while the draft holds typing keeps the draft as typed and still unapplied", async () => {
    const desk = await startDesk();
    const { actions, store } = desk.controller;
    const exhibit = exhibitOn("s1", "A");
    store.set({ exhibits: [exhibit], currentExhibitId: exhibit.id, exhibitDraft: { ...emptyExhibitDraft(), designation: "A" } });
    actions.updateExhibitDraft({ description: "Lease, signed" });
    actions.setExhibitMarkColor("red");
    await actions.exhibitSavesSettled();
    expect(desk.fake.projects.p1!.exhibits[0]?.color).toBe("red");
    expect(desk.state().exhibitDraft.description).toBe("Lease, signed");
    expect(desk.controller.inspect().exhibitEdited).toBe(true);
    // The next save is made against the stored revision, not refused as stale.
    expect(desk.controller.inspect().exhibitRevision).toBe(1);
  });
});

describe("bringing files in", () => {
  it("reads at most 25 of 31 picked files and names the rest", async () => {
    const desk = await startDesk();
    const picked = [
      ...Array.from({ length: 25 }, (_, i) => file(`doc ${i + 1}.pdf`)),
      ...Array.from({ length: 6 }, (_, i) => ({ name: `doc ${i + 26}.pdf`, unread: true as const })),
    ];
    const result = await desk.controller.actions.importFiles(picked);
    expect(desk.engine.built).toHaveLength(25);
    expect(result.savedIds).toHaveLength(25);
    expect(desk.state().sourceError).toBe(
      "Import up to 25 files at a time. Skipped: doc 26.pdf, doc 27.pdf, doc 28.pdf, doc 29.pdf, doc 30.pdf, and 1 more. Import the skipped files in a later batch.",
    );
  });

  it("skips the same bytes brought in twice, and adds the copy when asked", async () => {
    const desk = await startDesk();
    const { actions } = desk.controller;
    await actions.importFiles([file("lease.pdf")]);
    await actions.importFiles([file("lease.pdf copy")]);
    expect(desk.state().sources).toHaveLength(1);
    // Skipped by its hash before it was prepared.
    expect(desk.engine.built).toEqual(["lease.pdf"]);
    expect(desk.state().skippedDuplicates?.names).toEqual(["lease.pdf"]);
    await actions.addSkippedDuplicates();
    expect(desk.state().sources).toHaveLength(2);
  });

  it("a drop while an import runs is brought in after it", async () => {
    const desk = await startDesk();
    desk.fake.hold("saveProjectSource");
    const first = desk.controller.actions.importFiles([file("one.pdf")]);
    const saving = await desk.fake.waiting("saveProjectSource");
    desk.shell.drop({ type: "drop", files: [file("two.pdf")] });
    await settle();
    desk.fake.letGo("saveProjectSource");
    saving.resolve();
    await first;
    for (let i = 0; i < 50 && desk.fake.callsOf("saveProjectSource").length < 2; i += 1) await tick();
    await settle();
    expect(desk.fake.callsOf("saveProjectSource").map((c) => (c.args[0] as ProjectSource).fileName)).toEqual(["one.pdf", "two.pdf"]);
  });

  it("after a failed first load on the desktop, an import loads again first, or refuses", async () => {
    let fail = true;
    const desk = await startDesk({
      before: (fake) => fake.reply("loadVisit", (id) => (fail ? Promise.reject(new Error("The case could not be read.")) : snapshotOf((id as string) ?? "p1"))),
    });
    expect(desk.state().persistenceError).toBe("The case could not be read. Stamps can still download, but this visit may not survive a reload.");
    const refused = await desk.controller.actions.importFiles([file("a.pdf")]);
    expect(refused.savedIds).toEqual([]);
    expect(desk.fake.callsOf("saveProjectSource")).toHaveLength(0);
    expect(desk.state().sourceError).toContain("The case could not be read.");
    fail = false;
    await desk.controller.actions.importFiles([file("a.pdf")]);
    expect(desk.fake.callsOf("saveProjectSource").map((c) => c.args[1])).toEqual(["p1"]);
  });
});

describe("stamping", () => {
  const withDocument = (): Record<string, VisitSnapshot> => {
    const doc = { id: "d1", fileName: "five.pdf", importedAtIso: "", status: "ready", original: null, printable: { kind: "pdf" }, pageCount: 5 };
    return { p1: snapshotOf("p1", { sources: [doc as unknown as ProjectSource] }) };
  };

  it("a record numbered here after a failed reservation never takes a stored record's number", async () => {
    const stored = { id: "REC-2026-12-27-001", fields: {} as never, createdAtIso: "2026-12-27T08:00:00.000Z" };
    const desk = await startDesk({
      projects: { p1: snapshotOf("p1", { stamps: [stored], sequence: 1 }) },
      before: (fake) => fake.reply("reserveRecordId", () => Promise.reject(new Error("Another window holds the numbers."))),
    });
    const { actions, store } = desk.controller;
    store.set({ source: (await desk.engine.preparedFromProjectSource({ fileName: "x.pdf", pageCount: 1 } as ProjectSource)) });
    actions.updateFields({ who: "Ana", what: "Letter" });
    const id = await actions.stampRecord("mint");
    expect(id).toBe("REC-2026-12-27-002");
    const save = desk.fake.callsOf("saveStamp")[0]!;
    expect(save.args[1]).toMatchObject({ mustExist: false, mustBeNew: true });
  });

  it("the record tool on page 1 then page 3 asks, and after Yes one record is marked on both", async () => {
    const desk = await startDesk({ projects: withDocument() });
    const { actions } = desk.controller;
    await actions.selectLiveDocument(desk.state().sources[0]!);
    actions.updateFields({ who: "Ana", what: "Lease" });
    await actions.applyRecordTool();
    expect(desk.state().stamps).toHaveLength(1);
    actions.setCurrentPage(3);
    const second = actions.applyRecordTool();
    await settle();
    expect(desk.state().confirmRequest?.title).toBe("Page 1 is already stamped");
    actions.answerConfirm(true);
    await second;
    expect(desk.state().stamps).toHaveLength(1);
    expect(Object.keys(desk.state().stamps[0]!.mark!.pages).sort()).toEqual(["1", "3"]);
  });

  it("a burst of mark moves draws and saves only the newest when its turn comes", async () => {
    const desk = await startDesk({ projects: withDocument() });
    const { actions } = desk.controller;
    await actions.selectLiveDocument(desk.state().sources[0]!);
    actions.updateFields({ who: "Ana", what: "Lease" });
    await actions.applyRecordTool();
    let draws = 0;
    desk.engine.stampDownloadBytes = async () => {
      draws += 1;
      return new Uint8Array([draws]);
    };
    const saves = desk.fake.callsOf("saveStamp").length;
    for (let i = 1; i <= 8; i += 1) actions.setRecordPageOffset(1, { x: 0.01 * i, y: 0.02 });
    await actions.marksSettled();
    expect(draws).toBeLessThanOrEqual(2);
    expect(desk.fake.callsOf("saveStamp").length - saves).toBeLessThanOrEqual(2);
    expect(desk.fake.projects.p1!.stamps[0]!.mark!.offsets?.["1"]).toEqual({ x: 0.08, y: 0.02 });
  });
});

describe("downloads and the Apply key", () => {
  it("a part without bytes in memory is read from the case, or refused in a sentence, never replaced by part 1", async () => {
    const desk = await startDesk();
    const record: DeskExport = {
      id: "e1",
      version: 3,
      pdfBytes: new Uint8Array([1]),
      parts: [
        { partNumber: 1, fileName: "Part 1.pdf", pdfBytes: new Uint8Array([1]) },
        { partNumber: 2, fileName: "Part 2.pdf", path: "Exports/Part 2.pdf", sha256: "abc" },
      ],
    };
    await desk.controller.actions.handleRedownload(record, "pdf", 2);
    const downloads = desk.shell.log.filter((l) => l.name === "download");
    expect(downloads.map((d) => d.args[1])).toEqual(["Part 2.pdf"]);
    expect(desk.shell.log.find((l) => l.name === "readCaseFile")?.args.slice(1)).toEqual(["Exports/Part 2.pdf", "abc"]);

    desk.shell.shell.readCaseFile = () => Promise.reject(new Error("gone"));
    await desk.controller.actions.handleRedownload(record, "pdf", 2);
    expect(desk.shell.log.filter((l) => l.name === "download")).toHaveLength(1);
    expect(desk.state().sourceError).toBe("Part 2 of export version 3 could not be read from the case, so it was not downloaded.");
  });

  it("the Apply key reads whether a document has a printable copy, never the copy, once per state", async () => {
    const desk = await startDesk();
    let reads = 0;
    const printable = {
      toJSON() {
        reads += 1;
        return { bytes: "…" };
      },
    };
    const doc = { id: "d1", fileName: "a.pdf", importedAtIso: "", status: "ready", original: null, printable, pageCount: 2 };
    desk.controller.store.set({ sources: [doc as unknown as ProjectSource] });
    const state = desk.state();
    const key = applyKeyOf(state);
    expect(applyKeyOf(state)).toBe(key);
    expect(reads).toBe(0);
    desk.controller.store.set({ sources: [{ ...doc, printable: undefined } as unknown as ProjectSource] });
    expect(applyKeyOf(desk.state())).not.toBe(key);
  });
});

describe("dates, messages and quitting", () => {
  it("a new local date moves untouched dates forward only while no record is open", async () => {
    const desk = await startDesk();
    const { actions, store } = desk.controller;
    actions.updateFields({ happenedOn: "2026-12-20" });
    actions.setLocalDate("2026-12-28");
    expect(desk.state().fields).toMatchObject({ happenedOn: "2026-12-20", savedOn: "2026-12-28" });
    store.set({ currentId: "REC-2026-12-27-001" });
    actions.setLocalDate("2026-12-29");
    expect(desk.state().fields.savedOn).toBe("2026-12-28");
  });

  it("a record deleted in another window clears this stage only for this project's open record", async () => {
    const channels: { onmessage: ((event: { data: unknown }) => void) | null }[] = [];
    const desk = await startDesk({
      deps: { channel: () => { const c = { postMessage: () => undefined, close: () => undefined, onmessage: null }; channels.push(c); return c; } },
    });
    desk.controller.store.set({ currentId: "REC-1", source: {} as never });
    channels[0]!.onmessage!({ data: { type: "stamp-deleted", id: "REC-1", projectId: "p2", nonce: "1" } });
    expect(desk.state().currentId).toBe("REC-1");
    channels[0]!.onmessage!({ data: { type: "stamp-deleted", id: "REC-1", projectId: "p1", nonce: "2" } });
    expect(desk.state().currentId).toBeNull();
    await settle();
    expect(desk.fake.callsOf("loadVisit").length).toBeGreaterThanOrEqual(3);
  });

  it("asks before quitting only when Who was typed on a new file", async () => {
    let question: (() => (() => Promise<boolean>) | null) | null = null;
    const desk = await startDesk({ shell: { setQuitQuestion: (q) => void (question = q) } });
    desk.controller.store.set({ source: {} as never });
    expect(question!()).toBeNull();
    desk.controller.actions.updateFields({ who: "Ana" });
    const ask = question!()!;
    const answer = ask();
    expect(desk.state().confirmRequest).toMatchObject({
      title: "You changed this Oskavel but have not applied it",
      message: "If you quit now, the change is not saved. To keep it, go back and click Apply Oskavel.",
      confirmLabel: "Quit without applying",
      cancelLabel: "Go back",
    });
    desk.controller.actions.answerConfirm(true);
    expect(await answer).toBe(true);
  });
});
