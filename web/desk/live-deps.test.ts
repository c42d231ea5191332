import { describe, expect, it } from "vitest";
import type { ProjectStore, ProjectStoreChange } from "@/projects";
import { deskServiceOver } from "./live-deps";

/** A store holding one project in memory: every change runs on a copy, as the case store does. */
function memoryStore(project: Record<string, unknown>): ProjectStore & { project: Record<string, unknown> } {
  const held = { project };
  const read = () => ({ project: structuredClone(held.project), summaries: [], caseBatesRanges: [], caseProductions: [], caseSources: [] });
  return {
    get project() {
      return held.project;
    },
    read: async () => read() as never,
    update: async (_id: string, change: ProjectStoreChange) => {
      const copy = structuredClone(held.project);
      await change(copy as never, { caseSummaries: [] });
      held.project = copy;
      return read() as never;
    },
  } as unknown as ProjectStore & { project: Record<string, unknown> };
}

describe("the desk's project service", () => {
  const stored = { id: "REC-2026-12-27-001", fields: { who: "Ana", what: "Lease" }, createdAtIso: "2026-12-27T08:00:00.000Z" };

  it("a record numbered on the desk never replaces a stored record with the same number", async () => {
    const store = memoryStore({ id: "p1", name: "P", stamps: [stored], sources: [], packet: { items: [] }, sequence: 2 });
    const service = deskServiceOver(store);
    const clash = { id: stored.id, fields: { who: "Bo", what: "Other" }, createdAtIso: "2026-12-27T10:00:00.000Z" };
    await expect(service.saveStamp(clash as never, { mustExist: false, mustBeNew: true, projectId: "p1" })).rejects.toThrow(
      "REC-2026-12-27-001 is already a record of this case",
    );
    expect((store.project.stamps as { fields: { who: string } }[])[0]!.fields.who).toBe("Ana");

    const fresh = { ...clash, id: "REC-2026-12-27-002" };
    await service.saveStamp(fresh as never, { mustExist: false, mustBeNew: true, projectId: "p1" });
    expect((store.project.stamps as { id: string }[]).map((s) => s.id)).toEqual(["REC-2026-12-27-002", "REC-2026-12-27-001"]);
  });
});
