import { describe, expect, it } from "vitest";

import { caseRowLine, casesInPageOrder, createCaseFolderReader, type CaseFolder } from "./cases-page";

const row = (id: string, name: string, over: Partial<Parameters<typeof caseRowLine>[0]> = {}) => ({
  id, name, sourceCount: 0, stampCount: 0, updatedAtIso: "", ...over,
});

describe("the Cases page's rows", () => {
  it("sorts by name ignoring case and accents, the open case first", () => {
    const cases = [row("b", "beta"), row("a", "Alpha"), row("a2", "alpha 2"), row("e", "Éclair"), row("z", "zeta")];
    expect(casesInPageOrder(cases, null).map((c) => c.name)).toEqual(["Alpha", "alpha 2", "beta", "Éclair", "zeta"]);
    expect(casesInPageOrder(cases, "z").map((c) => c.name)).toEqual(["zeta", "Alpha", "alpha 2", "beta", "Éclair"]);
  });

  it.each<[string, ReturnType<typeof row>, number | null, string]>([
    ["one file, no records", row("a", "A", { sourceCount: 1 }), null, "1 file · 0 records"],
    ["the open case", row("a", "A", { sourceCount: 2, stampCount: 1 }), 1, "1 project · 2 files · 1 record"],
    ["with a change", row("a", "A", { updatedAtIso: "2026-10-27T15:00:00.000Z" }), 3, "3 projects · 0 files · 0 records · changed Oct 27, 2026"],
    ["with a broken time", row("a", "A", { updatedAtIso: "soon" }), null, "0 files · 0 records · changed "],
  ])("%s", (_name, value, projects, line) => {
    expect(caseRowLine(value, projects)).toBe(line);
  });
});

describe("reading the case folders", () => {
  function setUp() {
    const replies: ((state: unknown) => void)[] = [];
    const shown: Map<string, CaseFolder>[] = [];
    const reader = createCaseFolderReader(
      () => new Promise((resolve) => replies.push(resolve)),
      (folders) => shown.push(folders),
    );
    return { replies, shown, reader };
  }
  const state = (path: string) => ({ cases: [{ id: "a", name: "A", path, missing: path.endsWith("gone") }] });

  it("reads again only when the ids or names change, not at a save", async () => {
    const { replies, reader } = setUp();
    reader.follow([row("a", "A")]);
    reader.follow([row("a", "A", { stampCount: 4, updatedAtIso: "2026-01-01T00:00:00.000Z" })]);
    expect(replies).toHaveLength(1);
    reader.follow([row("a", "A renamed")]);
    reader.follow([row("a", "A renamed"), row("b", "B")]);
    expect(replies).toHaveLength(3);
  });

  it("keeps the latest reply and drops one after the page was left", async () => {
    const { replies, shown, reader } = setUp();
    reader.follow([row("a", "A")]);
    reader.follow([row("a", "A2")]);
    replies[1]!(state("/home/u/Cases/A"));
    replies[0]!(state("/home/u/Cases/old"));
    await Promise.resolve();
    expect(shown.map((m) => m.get("a")?.path)).toEqual(["/home/u/Cases/A"]);
    reader.follow([row("a", "A3")]);
    reader.dispose();
    replies[2]!(state("/home/u/Cases/gone"));
    await Promise.resolve();
    expect(shown).toHaveLength(1);
  });
});
