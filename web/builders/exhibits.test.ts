import { describe, expect, it } from "vitest";
import {
  assertExhibitAssignments,
  createExhibitAssignment,
  createProductionExhibitAssignment,
  designationClashQuestion,
  draftFromExhibit,
  EMPTY_EXHIBIT_DRAFT,
  ExhibitError,
  exhibitReadyReason,
  orderExhibitAssignments,
  removeExhibitPage,
  resolveProductionExhibitRange,
  switchExhibitToRevision,
  type ExhibitAssignment,
  type ExhibitDraft,
} from "./exhibits";
import type { ProductionPageMapRow, ProductionRevision } from "./production-revisions";

const NOW = "2026-04-08T12:00:00.000Z";
const draft = (designation: string, extra: Partial<ExhibitDraft> = {}): ExhibitDraft => ({ ...EMPTY_EXHIBIT_DRAFT, designation, ...extra });
const exhibit = (designation: string, pageStart = 1, pageEnd = 1, extra: Partial<ExhibitDraft> = {}) =>
  createExhibitAssignment({ sourceId: "src-a", pageStart, pageEnd, draft: draft(designation, extra), now: NOW });

const row = (outputIndex: number, sourceId: string, sourcePage: number, label = `ABC${String(outputIndex).padStart(6, "0")}`): ProductionPageMapRow => ({
  outputIndex,
  sourceId,
  sourcePage,
  batesLabel: label,
  partNumber: 1,
  partFileName: "Part 1.pdf",
});
// src-a pages 1..4, then src-b page 1, then src-a page 5.
const pageMap = [row(1, "src-a", 1), row(2, "src-a", 2), row(3, "src-a", 3), row(4, "src-a", 4), row(5, "src-b", 1), row(6, "src-a", 5)];
const revision: ProductionRevision = { id: "rev-P-1", projectId: "P", revision: 1, pageMap };

function refusal(run: () => unknown): [string, string] | null {
  try {
    run();
    return null;
  } catch (error) {
    return error instanceof ExhibitError ? [error.kind, error.message] : ["other", String(error)];
  }
}

describe("validating an exhibit", () => {
  it.each([
    ["designation with spaces around it", () => exhibit(" 12 ").designation, "12"],
    ["25-character designation", () => exhibit("X".repeat(25)), ["limit", "Keep the exhibit designation under 24 characters."]],
    ["SAMPLE as a word", () => exhibit("1", 1, 1, { caseName: "Sample Corp" }), ["invalid", "Live exhibit labels cannot include SAMPLE wording."]],
    ["SAMPLE inside a word", () => exhibit("1", 1, 1, { caseName: "Samples Inc" }).caseName, "Samples Inc"],
    ["no designation", () => exhibit("  "), ["invalid", "Enter an exhibit designation or number."]],
    ["pages reversed", () => exhibit("1", 3, 2), ["invalid", "The first page must come before the last page."]],
    ["a corner that does not exist", () => exhibit("1", 1, 1, { placement: "middle" as never }), ["invalid", "Choose a supported sticker position."]],
  ])("%s", (_name, run, expected) => {
    if (typeof expected === "string") expect(run()).toBe(expected);
    else expect(refusal(run)).toEqual(expected);
  });

  it("drops page places outside its pages", () => {
    const made = exhibit("1", 3, 8, { offsets: { "2": { x: 0, y: 0 }, "5": { x: 0.5, y: 0.5 }, "9": { x: 1, y: 1 } } });
    expect(made.offsets).toEqual({ "5": { x: 0.5, y: 0.5 } });
  });

  it("keeps 40 exhibits in a general project and 200 in a hearing set", () => {
    const many = Array.from({ length: 41 }, (_, i) => exhibit(String(i + 1)));
    const sources = [{ id: "src-a", pageCount: 10 }];
    expect(refusal(() => assertExhibitAssignments(many, sources, 40))).toEqual(["limit", "A project can keep at most 40 exhibit labels."]);
    expect(assertExhibitAssignments(many, sources, 200)).toHaveLength(41);
    expect(refusal(() => assertExhibitAssignments([exhibit("1", 1, 12)], sources))).toEqual(["invalid", "Use pages 1\u201310 for that exhibit copy."]);
  });
});

describe("natural order of designations", () => {
  it.each([
    [["10", "2", "B", "A", "1A", "AA"], ["1A", "2", "10", "A", "B", "AA"]],
    [["Exhibit", "AB", "AA", "Z", "B", "A", "10A", "10", "2", "1"], ["1", "2", "10", "10A", "A", "B", "Z", "AA", "AB", "Exhibit"]],
    [["01", "1", "b", "B"], ["1", "01", "B", "b"]],
  ])("orders %j as %j", (given, expected) => {
    expect(orderExhibitAssignments(given.map((d) => exhibit(d))).map((e) => e.designation)).toEqual(expected);
  });

  it("puts moved exhibits first, by position", () => {
    const list = [exhibit("A"), { ...exhibit("Z"), position: 1 }, { ...exhibit("B"), position: 0 }];
    expect(orderExhibitAssignments(list).map((e) => e.designation)).toEqual(["B", "Z", "A"]);
  });
});

describe("removing a page", () => {
  it("splits a document exhibit 3..8 at page 5 into 3..4 (same id) and 6..8 (new id)", () => {
    const original = exhibit("7", 3, 8);
    const after = removeExhibitPage([original], original.id, 5, undefined, NOW);
    expect(after.map((e) => [e.id === original.id, e.pageStart, e.pageEnd])).toEqual([
      [true, 3, 4],
      [false, 6, 8],
    ]);
  });

  it("narrows or deletes a production exhibit by its occurrences", () => {
    const made = createProductionExhibitAssignment({ revision, range: { mode: "bates", batesStart: "1", batesEnd: "3" }, draft: draft("P1"), now: NOW });
    const narrowed = removeExhibitPage([made], made.id, 1, { pageMap }, NOW);
    expect(narrowed.map((e) => [e.pageStart, e.pageEnd, e.productionOutputStart, e.batesStartLabel])).toEqual([[2, 3, 2, "ABC000002"]]);
    expect(refusal(() => removeExhibitPage([made], made.id, 1))).toEqual([
      "invalid",
      "The production page map is needed to remove a page from this exhibit.",
    ]);
  });
});

describe("production ranges", () => {
  it.each([
    ["a label by its digits", { mode: "bates", batesStart: "2", batesEnd: "ABC000003" }, { pageStart: 2, pageEnd: 3, productionOutputStart: 2, productionOutputEnd: 3 }],
    ["labels regardless of case", { mode: "bates", batesStart: "abc000004", batesEnd: "abc000006" }, { sourceId: "src-a", pageStart: 4, pageEnd: 5, productionOutputEnd: 6 }],
    ["source pages across another document", { mode: "page", sourceId: "src-a", pageStart: 4, pageEnd: 5 }, { productionOutputStart: 4, productionOutputEnd: 6 }],
  ] as const)("resolves %s", (_name, range, expected) => {
    expect(resolveProductionExhibitRange(pageMap, range)).toMatchObject(expected);
  });

  it.each([
    [{ mode: "bates", batesStart: "ABC999", batesEnd: "2" }, "Bates range ABC999\u20132 is not in this production revision."],
    [{ mode: "bates", batesStart: "3", batesEnd: "2" }, "The first Bates label must come before the last Bates label."],
    [{ mode: "page", sourceId: "src-z", pageStart: 1, pageEnd: 1 }, "That file is not in the chosen production revision."],
    [{ mode: "page", sourceId: "src-a", pageStart: 2, pageEnd: 9 }, "Use pages 1\u20135 from that production revision."],
  ] as const)("refuses %j", (range, message) => {
    expect(refusal(() => resolveProductionExhibitRange(pageMap, range))).toEqual(["invalid", message]);
  });

  it("moves to a revision only when its pages stay together", () => {
    const made = createProductionExhibitAssignment({ revision, range: { mode: "bates", batesStart: "2", batesEnd: "3" }, draft: draft("P2"), now: NOW });
    const shifted = pageMap.map((r) => ({ ...r, outputIndex: r.outputIndex + 10, batesLabel: `N${r.outputIndex}` }));
    const next: ProductionRevision = { id: "rev-P-2", projectId: "P", revision: 2, pageMap: shifted };
    expect(switchExhibitToRevision(made, next, { currentPageMap: pageMap }, NOW)).toMatchObject({
      productionRevisionId: "rev-P-2",
      productionRevision: 2,
      productionOutputStart: 12,
      batesStartLabel: "N2",
      batesEndLabel: "N3",
    });
    const apart = [row(1, "src-a", 2), row(2, "src-b", 1), row(3, "src-a", 3)];
    expect(refusal(() => switchExhibitToRevision(made, { ...next, pageMap: apart }, { currentPageMap: pageMap }, NOW))).toEqual([
      "invalid",
      "This exhibit's pages are not together in Revision 2, so it stays on Revision 1.",
    ]);
  });
});

describe("a repeated designation", () => {
  it("words the question for a production exhibit", () => {
    const existing: ExhibitAssignment = {
      ...exhibit("12"),
      productionRevisionId: "rev-P-2",
      productionProjectName: "Smith production",
      productionRevision: 2,
      batesStartLabel: "AB 0001",
      batesEndLabel: "AB 0004",
    };
    expect(designationClashQuestion(" 12 ", existing)).toEqual({
      title: "Exhibit 12 is already used",
      message:
        "This project already has Exhibit 12 (Smith production Revision 2, AB 0001\u2013AB 0004). Two exhibits with one designation print the same label and are hard to tell apart in the exhibit list.",
      confirmLabel: "Save a second Exhibit 12",
    });
  });
});

describe("whether the exhibit tool can apply", () => {
  it.each([
    [{ hasFile: false, draft: draft("1") }, "Open a retained file first."],
    [{ hasFile: true, rangeError: "Use pages 1\u20133.", draft: draft("1") }, "Use pages 1\u20133."],
    [{ hasFile: true, draft: draft("") }, "Enter an exhibit designation or number."],
    [{ hasFile: true, draft: draft("12") }, undefined],
  ])("%j", (state, reason) => {
    expect(exhibitReadyReason(state)).toBe(reason);
  });
});

describe("reopening an exhibit in the tool", () => {
  // Exhibits saved before sticker sizes existed have none; reopening and saving one must not
  // shrink its sticker from the full size it was printed at.
  it("keeps an old exhibit's sticker at the full size", () => {
    const old = { ...exhibit("12") };
    delete old.labelSize;
    expect(draftFromExhibit(old).labelSize).toBe("large");
    expect(draftFromExhibit(exhibit("12", 1, 1, { labelSize: "small" })).labelSize).toBe("small");
    expect(EMPTY_EXHIBIT_DRAFT.labelSize).toBe("medium");
  });
});
