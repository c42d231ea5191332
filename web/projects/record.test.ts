import { describe, expect, it } from "vitest";
import { caseFileHandle } from "./held-bytes";
import {
  cleanProjectName,
  collectCaseProductions,
  collectCaseSources,
  emptyStoredProject,
  newestFirst,
  newProjectId,
  normalizeProject,
  openFirst,
  orderProjects,
  projectContentsLabel,
  projectTypeOf,
  toSummary,
  uniqueProjectName,
  type ProjectRecord,
} from "./record";
import { fromExportRecord, fromRecord, toRecord, toSourceRecord } from "./record-conversions";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const TASK = "task-0b8f4c1e-2a3d-4e5f-8a7b-1c2d3e4f5a6b";
const EXH = "exh-0b8f4c1e-2a3d-4e5f-9a7b-1c2d3e4f5a6b";

/** A record as it might come back from storage: members missing, stale or malformed. */
function loaded(members: Record<string, unknown>): ProjectRecord {
  return normalizeProject({ id: "proj-1", name: "P", createdAtIso: "", updatedAtIso: "", ...members } as never);
}

describe("names and ids", () => {
  it.each([
    ["   ", "Untitled project"],
    ["  Smith v. Jones  ", "Smith v. Jones"],
    ["x".repeat(100), "x".repeat(80)],
    ["Line\none\ttwo", "Line one two"],
    ["evil\u202eexe.pdf\u0007", "evilexe.pdf"],
    ["\u202e", "Untitled project"],
  ])("cleanProjectName(%j) is %j", (input, expected) => {
    expect(cleanProjectName(input)).toBe(expected);
  });

  it("cuts a name on a whole character, leaving text the shell's JSON reader accepts", () => {
    const name = cleanProjectName(`${"a".repeat(79)}📁 case`);
    expect(name).toBe("a".repeat(79));
    expect(JSON.stringify({ name })).not.toMatch(/\\ud[89ab][0-9a-f]{2}/i);
    expect(new TextDecoder().decode(new TextEncoder().encode(name))).toBe(name);
  });

  it("numbers a taken name from 2 upward, case-sensitively", () => {
    const projects = [{ name: "Depo" }, { name: "Depo 2" }, { name: "memo" }];
    expect(uniqueProjectName("Depo", projects)).toBe("Depo 3");
    expect(uniqueProjectName("Memo", projects)).toBe("Memo");
    expect(uniqueProjectName("New", projects)).toBe("New");
  });

  it("makes project ids from a version-4 UUID", () => {
    expect(newProjectId()).toMatch(new RegExp(`^proj-${UUID.source.slice(1)}`));
  });

  it.each([
    ["exhibit-set", "exhibit-set"],
    ["Hearing set", "general"],
    [undefined, "general"],
  ])("projectTypeOf(%j) is %s", (type, expected) => {
    expect(projectTypeOf(type)).toBe(expected);
  });
});

describe("new records", () => {
  it("has the members of a new record in order, with caseId after type", () => {
    const record = emptyStoredProject("proj-1", "Alpha", { caseId: "case-1" });
    expect(Object.keys(record)).toEqual([
      "id", "name", "createdAtIso", "updatedAtIso", "sequence", "type", "caseId", "stamps", "sources", "packet",
      "exports", "productionRevisions", "hearingSetVersions", "batesLedger", "notes", "tasks", "prepRevision",
      "exhibits", "exhibitRevision",
    ]);
    expect(record).toMatchObject({
      type: "general",
      sequence: 1,
      packet: { items: [], includeIndex: true },
      batesLedger: { series: [], restoreReviewRequired: false },
    });
    expect(record.createdAtIso).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    expect(emptyStoredProject("proj-2", "B")).not.toHaveProperty("caseId");
  });

  it("starts a discovery production in Bates work, split by size", () => {
    const { packet } = emptyStoredProject("proj-1", "Prod", { type: "discovery-production" });
    expect(packet).toMatchObject({
      includeIndex: true,
      exportMode: "bates",
      workMode: "bates",
      indexPlacement: "companion",
      splitMode: "by-size",
      bates: { prefix: "", start: 1, padDigits: 4 },
    });
  });
});

describe("normalising a loaded record", () => {
  it("repairs type, archive mark, missing lists and counters", () => {
    const record = loaded({
      type: "Hearing set",
      archivedAtIso: "",
      prepRevision: -1,
      exhibitRevision: 2.5,
      productionRevisions: {},
      notes: 7,
    });
    expect(record.type).toBe("general");
    expect(record).not.toHaveProperty("archivedAtIso");
    expect(toSummary(record).archived).toBe(false);
    expect(record).toMatchObject({
      sources: [],
      exports: [],
      productionRevisions: [],
      hearingSetVersions: [],
      batesLedger: { series: [], restoreReviewRequired: false },
      notes: "",
      tasks: [],
      exhibits: [],
      prepRevision: 0,
      exhibitRevision: 0,
      packet: { items: [], includeIndex: true },
    });
  });

  it("gives a discovery production without a packet a Bates packet, and one with a packet a split mode", () => {
    expect(loaded({ type: "discovery-production" }).packet).toMatchObject({ workMode: "bates", splitMode: "by-size" });
    const kept = loaded({ type: "discovery-production", packet: { items: [], includeIndex: false } });
    expect(kept.packet).toEqual({ items: [], includeIndex: false, splitMode: "by-size" });
    expect(loaded({ type: "discovery-production", packet: { splitMode: "one-pdf" } }).packet.splitMode).toBe("one-pdf");
  });

  it.each([
    [["s2", "gone", "s1", "s2"], ["s2", "s1"]],
    [["gone"], undefined],
    ["s1", undefined],
  ])("keeps the first mention of live sources in documentOrder %j", (documentOrder, expected) => {
    const record = loaded({ sources: [{ id: "s1" }, { id: "s2" }], documentOrder });
    expect(record.documentOrder).toEqual(expected);
    if (expected === undefined) expect(record).not.toHaveProperty("documentOrder");
  });

  it("repairs notes, tasks, exhibits and folders through their own rules", () => {
    const record = loaded({
      sources: [{ id: "s1" }],
      notes: "keep\nlines\u0000\u202e",
      tasks: [
        { id: TASK, title: `  ${"t".repeat(250)} `, status: "ready", area: "bates", extra: 1 },
        { id: TASK, title: "second with the same id", status: "ready", area: "bates" },
        { id: "task-1", title: "bad id", status: "ready", area: "bates" },
      ],
      exhibits: [{ id: EXH, designation: "1" }, { id: EXH }, { id: "exh-x" }, "junk"],
      documentFolders: { folders: [{ id: "fld-a", name: " A " }], folderOf: { s1: "fld-a", s9: "fld-a" } },
    });
    expect(record.notes).toBe("keep\nlines");
    expect(record.tasks).toEqual([{ id: TASK, title: "t".repeat(200), status: "ready", area: "bates" }]);
    expect(record.exhibits).toEqual([{ id: EXH, designation: "1" }]);
    expect(record.documentFolders).toEqual({ folders: [{ id: "fld-a", name: "A" }], folderOf: { s1: "fld-a" } });
    expect(loaded({ documentFolders: { folders: [] } })).not.toHaveProperty("documentFolders");
  });

  it.each([
    [{ sources: [null, { id: "s1" }] }, "sources", [{ id: "s1" }], "1 entry of this project's documents could not be read and was left out."],
    [{ sources: ["x", 7, []] }, "sources", [], "3 entries of this project's documents could not be read and were left out."],
    [{ stamps: [null] }, "stamps", [], "1 entry of this project's stamped records could not be read and was left out."],
    [{ exports: [true, { id: "e" }] }, "exports", [{ id: "e" }], "1 entry of this project's exports could not be read and was left out."],
    [{ productionRevisions: [null] }, "productionRevisions", [], "1 entry of this project's production revisions could not be read and was left out."],
    [{ hearingSetVersions: ["v"] }, "hearingSetVersions", [], "1 entry of this project's hearing-set versions could not be read and was left out."],
  ])("drops list elements that are not records and notes it: %j", (members, member, kept, note) => {
    const record = loaded({ reviewNotes: ["earlier note", 5], ...members });
    expect((record as unknown as Record<string, unknown>)[member]).toEqual(kept);
    expect(record.reviewNotes).toEqual(["earlier note", note]);
    // Read again (every change normalises its copy), the note is not repeated.
    expect(normalizeProject(record).reviewNotes).toEqual(["earlier note", note]);
    expect(() => toSummary(record)).not.toThrow();
    expect(() => collectCaseSources([record])).not.toThrow();
  });

  it("reads summaries and case sources of a record that was never repaired", () => {
    const raw = { ...emptyStoredProject("proj-1", "P"), sources: [null, "x", { id: "s1" }], stamps: [null], tasks: [null] };
    expect(toSummary(raw as never)).toMatchObject({ stampCount: 0, sourceCount: 1, openTaskCount: 0 });
    expect(collectCaseSources([raw as never]).map((source) => source.id)).toEqual(["s1"]);
    expect(loaded({})).not.toHaveProperty("reviewNotes");
  });

  it("leaves stamps and sequence as stored", () => {
    const stamps = [{ id: "REC-2026-01-01-001" }];
    const record = loaded({ stamps, sequence: 0 });
    expect(record.stamps).toBe(stamps);
    expect(record.sequence).toBe(0);
  });
});

describe("ordering and summaries", () => {
  it("puts unpositioned projects last, by creation time, then name", () => {
    const ordered = orderProjects([
      { name: "late", createdAtIso: "2026-03-01T00:00:00.000Z" },
      { name: "b", createdAtIso: "2026-01-01T00:00:00.000Z" },
      { name: "placed 1", position: 1 },
      { name: "a", createdAtIso: "2026-01-01T00:00:00.000Z" },
      { name: "placed 0", position: 0, createdAtIso: "2027-01-01T00:00:00.000Z" },
    ]);
    expect(ordered.map((p) => p.name)).toEqual(["placed 0", "placed 1", "a", "b", "late"]);
  });

  it("orders stamps newest first and puts the open item first", () => {
    const stamps = [
      { id: "a", createdAtIso: "2026-01-01T00:00:00.000Z" },
      { id: "c", createdAtIso: "2026-02-01T00:00:00.000Z" },
      { id: "b", createdAtIso: "2026-02-01T00:00:00.000Z" },
    ];
    expect([...stamps].sort(newestFirst).map((s) => s.id)).toEqual(["c", "b", "a"]);
    expect(openFirst(stamps, "b").map((s) => s.id)).toEqual(["b", "a", "c"]);
  });

  it("reports the next record number past the highest stamped one", () => {
    const record = emptyStoredProject("proj-1", "P");
    record.sequence = 3;
    record.stamps = [{ id: "REC-2026-04-08-007" }, { id: "REC-2026-04-09-002" }, { id: "not-a-record" }];
    record.tasks = [
      { id: TASK, title: "a", status: "complete", area: "record" },
      { id: TASK, title: "b", status: "ready", area: "record" },
    ];
    const summary = toSummary(record);
    expect(summary).toMatchObject({ nextRecordSequence: 8, stampCount: 3, openTaskCount: 1, caseId: "case-browser" });
    expect(summary).not.toHaveProperty("position");
    record.position = 2;
    record.caseId = "case-1";
    expect(toSummary(record)).toMatchObject({ position: 2, caseId: "case-1" });
    expect(toSummary(record, "case-2").caseId).toBe("case-2");
    expect(toSummary(emptyStoredProject("proj-1", "P")).nextRecordSequence).toBe(1);
  });

  it.each([
    [{ type: "exhibit-set", exhibitCount: 1, sourceCount: 5 }, "1 exhibit"],
    [{ type: "exhibit-set", exhibitCount: 0, sourceCount: 5 }, "0 exhibits"],
    [{ type: "general", exhibitCount: 3, sourceCount: 1 }, "1 file"],
    [{ type: "record-packet", exhibitCount: 3, sourceCount: 2 }, "2 files"],
  ] as const)("labels the contents of %j", (summary, label) => {
    expect(projectContentsLabel(summary)).toBe(label);
  });
});

describe("stored and working forms", () => {
  const handle = caseFileHandle({ caseId: "case-1", path: "Exports/r.pdf", sha256: "ab", size: 3 });

  it("copies bytes for storing and drops a tied stamp's own copy of its source", () => {
    const pdf = new Uint8Array([1, 2, 3]);
    const tied = toRecord({ id: "REC-1", pdfBytes: pdf, sourceId: "src-1", sourcePayload: { kind: "pdf" } });
    expect(tied).not.toHaveProperty("sourcePayload");
    expect(tied.pdfBytes).toEqual(pdf);
    expect(tied.pdfBytes).not.toBe(pdf);
    expect(toRecord({ id: "REC-2", pdfBytes: handle, sourcePayload: { kind: "image" } })).toMatchObject({
      pdfBytes: handle,
      sourcePayload: { kind: "image" },
    });
  });

  it("fills time zones, borrows the source's printable copy and drops an invalid mark", () => {
    const printable = { kind: "pdf", pdf: { bytes: handle, pageCount: 1 } };
    const stamp = fromRecord(
      {
        id: "REC-1",
        pdfBytes: new Uint8Array([1]).buffer,
        sourceId: "src-1",
        fields: { timeZone: "America/Chicago", savedTimeZone: "UTC" },
        mark: { color: "teal", pages: { "01": "top-left" } },
      },
      [{ id: "src-1", printable }],
    );
    expect(stamp.pdfBytes).toBeInstanceOf(Uint8Array);
    expect(stamp.fields).toEqual({
      timeZone: "America/Chicago",
      happenedTimeZone: "America/Chicago",
      savedTimeZone: "UTC",
    });
    expect((stamp as Record<string, unknown>).sourcePayload).toEqual(printable);
    expect(stamp).not.toHaveProperty("mark");
    const mark = { color: "red", pages: { "2": "top-right" }, offsets: { "2": { x: 0.1, y: 0.2, z: 1 } }, size: "huge" };
    const marked = fromRecord({ id: "REC-2", mark }, []);
    expect(marked.mark).toEqual({ color: "red", pages: { "2": "top-right" }, offsets: { "2": { x: 0.1, y: 0.2 } } });
  });

  it("stores a missing original as null and shows a split production's first part as its PDF", () => {
    expect(toSourceRecord({ id: "src-1", printable: { kind: "image" } })).toEqual({
      id: "src-1",
      printable: { kind: "image" },
      original: null,
    });
    const part = new Uint8Array([9]);
    const shown: Record<string, unknown> = fromExportRecord({ id: "exp-1", parts: [{ pdfBytes: part }] });
    expect(shown.pdfBytes).toBe(part);
  });

  it("collects each case source once and every production project", () => {
    const a = emptyStoredProject("proj-a", "A", { type: "discovery-production" });
    const b = emptyStoredProject("proj-b", "B");
    const c = emptyStoredProject("proj-c", "C");
    a.sources = [{ id: "src-1", fileName: "first" }];
    b.sources = [{ id: "src-1", fileName: "again" }, { id: "src-2" }];
    c.productionRevisions = [{ id: "rev-proj-c-1", parts: [] }];
    expect(collectCaseSources([a, b]).map((s) => s.fileName ?? s.id)).toEqual(["first", "src-2"]);
    const productions = collectCaseProductions([a, b, c]);
    expect(productions.map((p) => p.projectId)).toEqual(["proj-a", "proj-c"]);
    expect(productions[1]?.revisions[0]).toEqual(c.productionRevisions[0]);
    expect(productions[1]?.revisions[0]).not.toBe(c.productionRevisions[0]);
  });
});
