import { describe, expect, it } from "vitest";

import { clampPage, clampZoom, pageJumpTarget } from "./helpers";
import { bookToneForIndex, deskBatesExportState, deskBatesStatus, deskPageMarkVisibility, fileStampsOnPage, liveSourceStatusLabel, titleFromFileName } from "./desk-helpers";

describe("titleFromFileName", () => {
  it.each([
    ["scan_2024-03-01.final.PDF", "Scan 2024 03 01.Final"],
    [".pdf", ".pdf"],
    ["   ", "Untitled file"],
    ["client's letter.pdf", "Client's Letter"],
    ["client’s letter.pdf", "Client’s Letter"],
    ["émile zola -- notes.docx", "Émile Zola Notes"],
    ["rené_müller__ÅSA.eml", "René Müller ÅSA"],
    ["2nd notice", "2nd Notice"],
    ["  intake   form  .md ", "Intake Form"],
  ])("%j gives %j", (name, title) => {
    expect(titleFromFileName(name)).toBe(title);
  });
});

describe("liveSourceStatusLabel", () => {
  it.each([
    [{ status: "failed", error: "  That PDF is locked. " }, "That PDF is locked."],
    [{ status: "failed", error: " " }, "Could not import"],
    [{ status: "needs-review" }, "Needs review"],
    [{ status: "ready" }, "Ready"],
  ])("%j", (document, label) => expect(liveSourceStatusLabel(document)).toBe(label));
});

describe("records and Bates on a page", () => {
  const mark = (...pages: number[]) => ({ color: "teal", pages: Object.fromEntries(pages.map((p) => [String(p), true])) }) as never;
  const first = { id: "R1", sourceId: "d", mark: mark(1, 2) };
  const second = { id: "R2", sourceId: "d", mark: mark(2) };
  const other = { id: "R3", sourceId: "e", mark: mark(2) };

  it("lists the open record first, then the document's other records on that page", () => {
    expect(fileStampsOnPage([second, other, first], first, "d", 2).map((s) => s.id)).toEqual(["R1", "R2"]);
    expect(fileStampsOnPage([second, first], first, "d", 1).map((s) => s.id)).toEqual(["R1"]);
    expect(fileStampsOnPage([second], null, null, 2)).toEqual([]);
  });

  it("finds the newest reserved or finalized export whose packet matches, keys in any order", () => {
    const packet = { items: [{ kind: "pages", sourceId: "d" }], settings: { prefix: "AB", start: 1 } };
    const same = { settings: { start: 1, prefix: "AB" }, items: [{ sourceId: "d", kind: "pages" }] };
    const exports = [
      { status: "finalized", packet: same, createdAtIso: "2026-01-01T00:00:00Z" },
      { status: "reserved", packet: same, createdAtIso: "2026-02-01T00:00:00Z" },
      { status: "failed", packet: same, createdAtIso: "2026-03-01T00:00:00Z" },
    ];
    expect(deskBatesExportState(exports, packet)).toBe("reserved");
    expect(deskBatesExportState(exports.slice(0, 1), packet)).toBe("finalized");
    expect(deskBatesExportState(exports, { ...packet, settings: { prefix: "AB", start: 2 } })).toBe("draft");
  });

  it.each([
    [{ hasFile: false, rangeError: null, label: null, applied: false }, "draft", "Bates did not run: load a file first."],
    [{ hasFile: true, rangeError: "Use pages 1–3.", label: null, applied: false }, "draft", "Bates did not run: Use pages 1–3."],
    [{ hasFile: true, rangeError: "x", label: "AB-0001", applied: true }, "finalized", "Bates finalized on this page: AB-0001."],
    [{ hasFile: true, rangeError: null, label: "AB-0001", applied: true }, "draft", "Bates applied on this page: AB-0001. Draft in this packet until you finalize."],
    [{ hasFile: true, rangeError: null, label: null, applied: true }, "draft", "Bates ran, but this page is not in the packet range."],
    [{ hasFile: true, rangeError: null, label: null, applied: false }, "reserved", "Bates is selected. Apply to stamp this page."],
  ] as const)("Bates status %#", (input, exportState, text) => {
    expect(deskBatesStatus({ ...input, exportState })).toBe(text);
  });
});

describe("deskPageMarkVisibility", () => {
  const base = {
    openStamp: null,
    page: 2,
    pageBatesLabel: null,
    savedExhibit: null,
    exhibitDraftPreview: null,
    exhibitDraftInRange: false,
    exhibitDraftPlacement: "bottom-left" as const,
    exhibitDraftColor: "red",
    exhibitDraftOffset: { x: 0.5, y: 0.5 },
    selectedTool: "record",
  };
  const saved: { designation: string; placement?: "top-right"; color?: string; pageOffsets?: Record<string, { x: number; y: number }> } = {
    designation: "A",
    placement: "top-right",
    color: "light",
  };

  it("shows the draft while the exhibit tool previews it on the page", () => {
    const shown = deskPageMarkVisibility({ ...base, selectedTool: "exhibit", exhibitDraftInRange: true, exhibitDraftPreview: { designation: "B" }, savedExhibit: saved });
    expect(shown.exhibit).toMatchObject({ exhibit: { designation: "B" }, placement: "bottom-left", color: "red", editable: true });
  });

  it("shows a saved exhibit fixed, borrowing the draft's place only for the same designation", () => {
    const borrowed = deskPageMarkVisibility({ ...base, savedExhibit: saved, exhibitDraftPreview: { designation: "A" } });
    expect(borrowed.exhibit).toMatchObject({ placement: "top-right", offset: { x: 0.5, y: 0.5 }, color: "light", editable: false });
    const own = deskPageMarkVisibility({ ...base, savedExhibit: { ...saved, pageOffsets: { "2": { x: 0.1, y: 0.2 } } }, exhibitDraftPreview: { designation: "A" } });
    expect(own.exhibit).toMatchObject({ placement: "top-right", offset: { x: 0.1, y: 0.2 } });
    const otherDraft = deskPageMarkVisibility({ ...base, savedExhibit: saved, exhibitDraftPreview: { designation: "B" } });
    expect(otherDraft.exhibit).toMatchObject({ placement: "top-right", offset: undefined });
  });

  it("shows the record when its mark covers the page and Bates when the page has a label", () => {
    const openStamp = { id: "R1", mark: { color: "teal", pages: { "2": true } } as never };
    expect(deskPageMarkVisibility({ ...base, openStamp, pageBatesLabel: "AB-1" })).toMatchObject({ record: true, bates: true, exhibit: null });
    expect(deskPageMarkVisibility({ ...base, openStamp, page: 3 })).toMatchObject({ record: false, bates: false });
  });
});

it("book tones cycle through the six tones", () => {
  expect([0, 5, 6, 13, -1].map(bookToneForIndex)).toEqual(["navy", "charcoal", "navy", "stone", "charcoal"]);
});

describe("page counter and clamps", () => {
  it.each([
    [" 4 ", 5, 2, 4],
    ["1500", 2000, 1, 1500],
    ["2001", 2000, 1, null],
    ["4a", 5, 2, null],
    ["0", 5, 2, null],
    ["6", 5, 2, null],
    ["2", 5, 2, null],
    ["", 5, 2, null],
    ["3", 0, 1, null],
    ["+3", 5, 1, null],
  ])("pageJumpTarget(%j, %d, %d) is %s", (text, total, current, target) => {
    expect(pageJumpTarget(text, total, current)).toBe(target);
  });

  it.each([
    [85, 90],
    [200, 120],
    [Number.NaN, 100],
    [74, 80],
  ])("clampZoom(%d) is %d", (zoom, clamped) => expect(clampZoom(zoom)).toBe(clamped));

  it.each([
    [3.5, 10, 1],
    [12, 10, 10],
    [0, 10, 1],
    [4, 0, 1],
  ])("clampPage(%d, %d) is %d", (page, total, clamped) => expect(clampPage(page, total)).toBe(clamped));
});
