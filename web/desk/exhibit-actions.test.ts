import { describe, expect, it } from "vitest";
import { createExhibitAssignment, emptyExhibitDraft } from "@/builders";
import type { ProjectSource } from "@/engine";
import type { VisitSnapshot } from "./deps";
import { settle, snapshotOf, startDesk } from "./desk-test-support";
import { defaultExhibitDraft, nextDesignation } from "./exhibit-actions";

const exhibit = (designation: string, start: number, end: number, extra: object = {}) =>
  createExhibitAssignment({
    sourceId: "d1",
    pageStart: start,
    pageEnd: end,
    draft: { ...emptyExhibitDraft(), designation, ...extra },
    now: "2026-12-27T09:00:00.000Z",
  });

const withExhibits = (exhibits: ReturnType<typeof exhibit>[]): Record<string, VisitSnapshot> => {
  const doc = { id: "d1", fileName: "lease.pdf", importedAtIso: "", status: "ready", original: null, printable: { kind: "pdf" }, pageCount: 8 };
  return { p1: snapshotOf("p1", { sources: [doc as unknown as ProjectSource], exhibits, exhibitRevision: 1 }) };
};

describe("default designations", () => {
  it.each([
    ["defendant", ["A", "C"], "D"],
    ["respondent", ["z"], "AA"],
    ["respondent", [], "A"],
    ["petitioner", ["1", "2", "10"], "11"],
    ["plaintiff", ["A", " 7 ", "1234567"], "8"],
  ])("%s after %j is %s", (side, saved, next) => {
    expect(nextDesignation(saved.map((designation) => ({ designation })), side)).toBe(next);
  });

  it("the party takes the side's label; without a side the draft is empty", () => {
    expect(defaultExhibitDraft([], "defendant")).toMatchObject({ party: "Defendant's", designation: "A" });
    expect(defaultExhibitDraft([], null)).toEqual(emptyExhibitDraft());
  });
});

describe("applying the exhibit tool", () => {
  it("a new exhibit on pages 3–5 inside exhibit A on 1–6 trims A to 1–2 and says so", async () => {
    const desk = await startDesk({ projects: withExhibits([exhibit("A", 1, 6)]) });
    const { actions } = desk.controller;
    await actions.selectLiveDocument(desk.state().sources[0]!);
    actions.startNewExhibit();
    actions.updateExhibitDraft({ designation: "B" });
    actions.setExhibitPageRange("3", "5");
    const saved = await actions.saveExhibitFromDesk();
    expect(saved).toMatchObject({ designation: "B", pageStart: 3, pageEnd: 5 });
    const stored = desk.fake.projects.p1!.exhibits;
    expect(stored.find((e) => e.designation === "A")).toMatchObject({ pageStart: 1, pageEnd: 2 });
    expect(desk.state().exhibitStatus).toBe(
      "EXHIBIT B saved for pages 3–5 of lease.pdf. EXHIBIT A is now pages 1–2. Download prepares a labeled copy from the retained source.",
    );
    expect(desk.controller.inspect().exhibitEdited).toBe(false);
  });

  it("moving to a page of another exhibit after editing the current one applies the edit first", async () => {
    const desk = await startDesk({ projects: withExhibits([exhibit("A", 1, 2), exhibit("B", 4, 5)]) });
    const { actions } = desk.controller;
    actions.setSelectedTool("exhibit");
    await actions.selectLiveDocument(desk.state().sources[0]!);
    await settle();
    const [a, b] = desk.state().exhibits;
    expect(desk.state().currentExhibitId).toBe(a!.id);
    actions.updateExhibitDraft({ description: "Signed lease" });
    actions.setCurrentPage(4);
    await settle();
    expect(desk.fake.projects.p1!.exhibits.find((e) => e.id === a!.id)?.description).toBe("Signed lease");
    expect(desk.state().currentExhibitId).toBe(b!.id);
    expect(desk.state().exhibitDraft.designation).toBe("B");
  });
});

describe("hearing sets", () => {
  it("opening a hearing set in a case with a production takes its last revision and opens a document of its page map", async () => {
    const doc = (id: string) => ({ id, fileName: `${id}.pdf`, importedAtIso: "", status: "ready", original: null, printable: { kind: "pdf" }, pageCount: 3 });
    const hearing = snapshotOf("h1", {
      project: { id: "h1", name: "Hearing", caseId: "case-a", type: "exhibit-set", archived: false },
      caseSources: [doc("c1"), doc("c2")] as unknown as ProjectSource[],
      caseProductions: [
        {
          projectId: "prod",
          projectName: "First production",
          revisions: [
            { id: "r1", revision: 1, firstBatesLabel: "ABC 0001", lastBatesLabel: "ABC 0004" },
            { id: "r2", revision: 2, firstBatesLabel: "ABC 0001", lastBatesLabel: "ABC 0009" },
          ],
        },
      ],
    });
    const desk = await startDesk({
      projects: { h1: hearing },
      active: "h1",
      before: (fake) =>
        fake.reply("readProductionPageMap", (revisionId) =>
          revisionId === "r2" ? [{ outputIndex: 1, sourceId: "c2", sourcePage: 1, batesLabel: "ABC 0001", partNumber: 1, partFileName: "p.pdf" }] : [],
        ),
    });
    await settle();
    expect(desk.state()).toMatchObject({
      selectedTool: "exhibit",
      exhibitSourceMode: "production",
      exhibitProductionProjectId: "prod",
      exhibitProductionRevisionId: "r2",
      exhibitBatesStart: "ABC 0001",
      exhibitBatesEnd: "ABC 0009",
      currentSourceId: "c2",
      productionPageMapSourceIds: ["c2"],
    });
    expect(desk.state().source?.fileName).toBe("c2.pdf");
    expect(desk.controller.derived().shownProductionName).toBe("First production");
  });
});
