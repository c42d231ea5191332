import { describe, expect, it } from "vitest";

import type { ExhibitAssignment } from "@/builders";

import { applyButtonState } from "./apply-bar";
import { readyShare } from "./case-bar";
import { skippedDuplicatesText } from "./document-column-drop";
import { showsStampedFileDownload } from "./downloads";
import { exhibitExportChoices, savedExhibitDetail, savedExhibitTitle } from "./exhibit-tools";
import { exhibitShelfLine } from "./library-parts";
import { visibleProjects } from "./projects-block";
import { removedDetail } from "./removed-files";
import { timeZoneChoices } from "./stamp-fields-form";
import { emptyStampListText } from "./stamp-list";

const exhibit = (patch: Partial<ExhibitAssignment>): ExhibitAssignment => ({
  id: "e1",
  sourceId: "d1",
  pageStart: 2,
  pageEnd: 4,
  designation: "A",
  party: "",
  caseName: "",
  caseNumber: "",
  placement: "top-right",
  color: "teal",
  createdAtIso: "",
  updatedAtIso: "",
  ...patch,
});

describe("desk texts", () => {
  it.each([
    [["a.pdf"], null, "record", "a.pdf is already in this project, so it was not added again. To stamp it again, for example the copy that came by mail after the email, apply the oskavel to the file already here; each stamp is its own record."],
    [["a.pdf", "b.pdf"], "a.pdf", "bates", "2 files are already in this project, so they were not added again: a.pdf, b.pdf. a.pdf is open below. A production usually has each page once."],
  ] as const)("the skipped duplicates %j (open %s, tool %s)", (names, opened, tool, want) => {
    expect(skippedDuplicatesText(names, opened, tool)).toBe(want);
  });

  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [3, 3, 100],
    [5, 3, 100],
  ])("%d of %d ready fills %d per cent", (ready, total, want) => {
    expect(readyShare(ready, total)).toBe(want);
  });

  it.each([
    [{ tool: "record", recordDone: false, batesDone: false, exhibitApplied: false, exhibitOnPage: false }, { label: "Apply Oskavel", pressed: false }],
    [{ tool: "record", recordDone: true, batesDone: false, exhibitApplied: false, exhibitOnPage: false }, { label: "Oskavel applied", pressed: true }],
    [{ tool: "bates", recordDone: false, batesDone: true, exhibitApplied: false, exhibitOnPage: false }, { label: "Bates applied", pressed: true }],
    [{ tool: "exhibit", recordDone: false, batesDone: false, exhibitApplied: false, exhibitOnPage: true }, { label: "Apply exhibit label", pressed: true }],
    [{ tool: "exhibit", recordDone: false, batesDone: false, exhibitApplied: true, exhibitOnPage: false }, { label: "Exhibit label applied", pressed: true }],
  ] as const)("the Apply button for %j", (input, want) => {
    expect(applyButtonState(input)).toEqual(want);
  });

  it("words removed files, saved exhibits and the hearing set's shelf", () => {
    expect(removedDetail({ name: "a.pdf", path: "p", byteSize: 2048, removedAtIso: "not a time", projectName: "Smith" })).toBe("2 KB from Smith");
    expect(removedDetail({ name: "a.pdf", path: "p" })).toBe("");
    const e = exhibit({ party: "Plaintiff", description: "Letter", productionProjectName: "Smith production", productionRevision: 2, batesStartLabel: "ABC0002", batesEndLabel: "ABC0004" });
    expect(savedExhibitTitle(e)).toBe("EXHIBIT A · Plaintiff — Letter");
    expect(savedExhibitDetail(e, null)).toBe("Smith production · pages 2–4 · Rev 2 · ABC0002–ABC0004");
    expect(savedExhibitDetail(exhibit({}), null)).toBe("Missing file · pages 2–4");
    expect(exhibitShelfLine(e)).toBe("ABC0002–ABC0004 · pages 2–4 · Smith production Rev 2");
    expect(exhibitShelfLine(exhibit({ pageEnd: 2 }))).toBe("page 2");
  });

  it("offers exports only on the desktop, for a hearing set with exhibits or a general project with two", () => {
    const state = (type: string, n: number) => ({ project: { id: "p", name: "P", caseId: "c", type, archived: false }, exhibits: Array.from({ length: n }, () => exhibit({})) });
    expect(exhibitExportChoices(state("exhibit-set", 1), true)).toEqual({ hearingSet: true, allExhibits: false });
    expect(exhibitExportChoices(state("exhibit-set", 1), false)).toEqual({ hearingSet: false, allExhibits: false });
    expect(exhibitExportChoices(state("general", 1), true)).toEqual({ hearingSet: false, allExhibits: false });
    expect(exhibitExportChoices(state("general", 2), true)).toEqual({ hearingSet: false, allExhibits: true });
  });

  it("lists projects not archived, and the open one", () => {
    const list = [
      { id: "a", name: "A", archived: true },
      { id: "b", name: "B", archived: false },
      { id: "c", name: "C", archived: true },
    ];
    expect(visibleProjects(list, "c").map((p) => p.id)).toEqual(["b", "c"]);
  });

  it("offers the browser's zone, the common ones and those entered, once each, sorted", () => {
    const zones = timeZoneChoices({ happenedTimeZone: "Europe/Paris", savedTimeZone: " UTC " }, "America/Chicago");
    expect(zones[0]).toBe("America/Anchorage");
    expect(zones.filter((z) => z === "UTC")).toHaveLength(1);
    expect(zones).toContain("Europe/Paris");
    expect([...zones].sort()).toEqual(zones);
  });

  it("shows the stamped-file download for a record without a mark, not for one whose mark lost every page", () => {
    expect(showsStampedFileDownload({ mark: null }, [])).toBe(true);
    expect(showsStampedFileDownload({ mark: { pages: {} } }, [])).toBe(false);
    expect(showsStampedFileDownload({ mark: { pages: {} } }, [2])).toBe(true);
    expect(showsStampedFileDownload(null, [1])).toBe(false);
  });

  it("words an empty record list for the desktop and for a browser", () => {
    expect(emptyStampListText("Smith", true)).toBe("No stamps yet in Smith. Each one is kept in the case folder on this Mac. Nothing is stored on a server.");
    expect(emptyStampListText("Smith", false)).toBe("No stamps yet in Smith. They stay in this browser until you clear them. Nothing is stored on a server.");
  });
});
