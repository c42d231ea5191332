import { describe, expect, it } from "vitest";

import { asCaseSide, sideDesignationStyle, sideNote, sidePartyLabel } from "./firm-profile";

describe("case sides", () => {
  it.each([
    ["petitioner", "Petitioner's", "numbers", "New exhibits read Petitioner's Exhibit 1, 2, 3. Exhibits already made keep their labels."],
    ["plaintiff", "Plaintiff's", "numbers", "New exhibits read Plaintiff's Exhibit 1, 2, 3. Exhibits already made keep their labels."],
    ["respondent", "Respondent's", "letters", "New exhibits read Respondent's Exhibit A, B, C. Exhibits already made keep their labels."],
    ["defendant", "Defendant's", "letters", "New exhibits read Defendant's Exhibit A, B, C. Exhibits already made keep their labels."],
  ] as const)("%s", (side, party, style, note) => {
    expect(sidePartyLabel(side)).toBe(party);
    expect(sideDesignationStyle(side)).toBe(style);
    expect(sideNote(side)).toBe(note);
  });

  it("reads only the four values and has a note for no side", () => {
    expect(["Plaintiff", "none", "", null, 3].map(asCaseSide)).toEqual([null, null, null, null, null]);
    expect(sideNote(null)).toBe("Choose a side, and new exhibits are numbered and labeled for it.");
  });
});
