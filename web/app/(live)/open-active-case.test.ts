import { describe, expect, it } from "vitest";

import { CaseOpenElsewhereError } from "@/case-store";

import { openActiveCase } from "./open-active-case";

const failing = (reason: unknown) => ({ read: () => Promise.reject(reason) });

describe("opening the active case for a page", () => {
  it.each([
    ["the store's sentence", new Error("That project's record could not be read."), "That project's record could not be read."],
    ["a failure without words", new Error(""), "That case could not be opened."],
    ["a case held on another computer, which the gate shows", new CaseOpenElsewhereError("case-1", "Front desk Mac", "", false), null],
  ])("answers %s and logs every failure", async (_name, reason, shown) => {
    const logged: string[] = [];
    expect(await openActiveCase(failing(reason), (line) => logged.push(line))).toBe(shown);
    expect(logged).toEqual([`the active case did not open: ${(reason as Error).message || "That case could not be opened."}`]);
  });

  it("answers nothing when the case opened, or when there is no store", async () => {
    const logged: string[] = [];
    expect(await openActiveCase({ read: async () => ({}) as never }, (line) => logged.push(line))).toBeNull();
    expect(await openActiveCase(null, (line) => logged.push(line))).toBeNull();
    expect(logged).toEqual([]);
  });
});
