import { describe, expect, it } from "vitest";

import { groupHitsByCase, hitActionText, hitPlaceText, readSearchResults, resultSummaryText, type SearchHit } from "./search-hits";
import { characterCount, searchableQuery } from "./search-query";

const hit = (over: Partial<SearchHit>): SearchHit => ({
  kind: "record", caseId: "case-1", caseName: "Lee v. Harmon", projectId: "proj-1", projectName: null,
  projectArchived: false, label: "REC-20240105-001", text: null, fileName: null, documentId: null, page: null,
  revision: null, ...over,
});

describe("the texts of a hit", () => {
  it.each<[string, Partial<SearchHit>, string, string]>([
    ["case", { kind: "case", projectId: null }, "The case", "Open the case"],
    ["project", { kind: "project", projectName: "Medical" }, "Project", "Open the project"],
    ["archived project", { kind: "project", projectName: "Medical", projectArchived: true }, "Archived project", "Show in Projects"],
    ["file with its project", { kind: "file", projectName: "Medical", fileName: "MRI.pdf", documentId: "src-1" }, "Medical", "Open the file"],
    ["file of an unknown project", { kind: "file", fileName: "MRI.pdf", documentId: "src-1" }, "", "Open the file"],
    ["record", { text: "Dr. Lee · MRI report", fileName: "MRI.pdf", documentId: "src-1", projectName: "Medical" },
      "Dr. Lee · MRI report · MRI.pdf · Medical", "Open the file"],
    ["exhibit at a page", { kind: "exhibit", text: "Lab results", fileName: "Labs.pdf", documentId: "src-2", page: 4 },
      "Lab results · Labs.pdf, page 4", "Open page 4"],
    ["bates of a production", { kind: "bates", fileName: "MRI.pdf", documentId: "src-1", page: 1, revision: 2, projectName: "Response 1" },
      "MRI.pdf, page 1 · Response 1, version 2", "Open page 1"],
    ["bates without its file", { kind: "bates", page: 3, projectName: "Old", projectArchived: true },
      "page 3 · Old (archived)", "Show in Projects"],
    ["record with nothing around it", { projectId: null }, "", "Open the project"],
  ])("%s", (_name, over, place, action) => {
    expect(hitPlaceText(hit(over))).toBe(place);
    expect(hitActionText(hit(over))).toBe(action);
  });

  it("groups by case in the order of the first hit of each", () => {
    const hits = [hit({ caseId: "b", caseName: "B" }), hit({ caseId: "a", caseName: "A" }), hit({ caseId: "b", caseName: "B", label: "2" })];
    expect(groupHitsByCase(hits).map((g) => [g.caseName, g.hits.length])).toEqual([["B", 2], ["A", 1]]);
  });

  it("words the summary for none, one and many", () => {
    const results = (n: number) => ({ hits: Array.from({ length: n }, () => hit({})), skipped: [], truncated: false });
    expect(resultSummaryText(results(0), "zz")).toBe("Nothing found for “zz”.");
    expect(resultSummaryText(results(1), "lee")).toBe("1 result for “lee”. Click one to open it.");
    expect(resultSummaryText(results(3), "lee")).toBe("3 results for “lee”. Click one to open it.");
  });

  it("reads a reply, leaving out hits it cannot show", () => {
    const read = readSearchResults({
      hits: [{ kind: "case", caseId: "c", caseName: "C", label: "C" }, { kind: "weird", caseId: "c", label: "x" }, 5],
      skipped: [{ caseId: "d", caseName: "D", reason: "Its database could not be read." }],
      truncated: true,
    });
    expect(read.hits.map((h) => h.kind)).toEqual(["case"]);
    expect(read.hits[0]?.page).toBeNull();
    expect(read.skipped).toHaveLength(1);
    expect(read.truncated).toBe(true);
    expect(readSearchResults(null)).toEqual({ hits: [], skipped: [], truncated: false });
  });
});

describe("what the field may send", () => {
  it.each<[string, string | null]>([
    ["a", null],
    ["  a  ", null],
    ["ab", "ab"],
    ["  ab ", "ab"],
    ["😀", null], // one character, two UTF-16 units
    ["😀😀", "😀😀"],
    ["x".repeat(120), "x".repeat(120)],
    ["x".repeat(121), null],
    ["😀".repeat(120), "😀".repeat(120)], // 240 UTF-16 units, 120 characters
  ])("%j", (text, sent) => {
    expect(searchableQuery(text)).toBe(sent);
  });

  it("counts characters, not UTF-16 units", () => {
    expect(characterCount("a😀b")).toBe(3);
  });
});
