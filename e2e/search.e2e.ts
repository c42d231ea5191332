import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { renameSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, Session, type AppEnvironment } from "./webdriver";

type Hit = { kind: string; caseName: string; label: string; [key: string]: unknown };
type Results = { hits: Hit[]; skipped: { caseId: string; caseName: string; reason: string }[]; truncated: boolean };

const summary = { stampCount: 0, sourceCount: 0, pageCount: 0, openTaskCount: 0, updatedAtIso: "" };

describe("search across the cases of the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  const invoke = <T>(command: string, args: unknown) => session.invoke<T>(command, args);
  const search = async (query: string) => {
    const answer = await invoke<Results>("tvn_search_cases", { query });
    expect(answer.ok, answer.error).toBe(true);
    return answer.value;
  };

  // Creates a case holding one project and returns its id and folder; the case is left closed.
  async function makeCase(name: string, project: Record<string, unknown>, documents: unknown[] = []) {
    const id = `proj-${randomUUID()}`;
    const projectJson = JSON.stringify({ id, name: project.name ?? name, type: "general", ...project });
    const created = await invoke<{ id: string; path: string }>("tvn_create_case", {
      name, storageMode: "copy", parentDir: null, projectId: id, projectJson, rememberMode: true,
    });
    expect(created.ok, created.error).toBe(true);
    const caseId = created.value.id;
    if (documents.length) {
      expect((await invoke("tvn_open_case", { caseId, takeOver: false, readOnly: false })).ok).toBe(true);
      const saved = await invoke("tvn_commit_case", {
        request: { caseId, projectJson, summary, documents, files: [], events: [], removals: [], stagedMoves: [] },
      });
      expect(saved.ok, saved.error).toBe(true);
    }
    expect((await invoke("tvn_close_case", { caseId })).ok).toBe(true);
    return { caseId, folder: created.value.path };
  }

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.startShown(env);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("answers the page with hits, limits and skipped cases", async () => {
    const document = (id: string, fileName: string) => ({
      id, fileName, storage: "copy", location: null, sha256: null, byteSize: null, pageCount: 3,
      status: "ready", importedAt: "2024-01-05T10:00:00.000Z",
    });
    const lee = await makeCase("Lee v. Harmon", {
      name: "Medical records",
      sources: [
        { id: "src-mri", fileName: "MRI from Lee.pdf" },
        { id: "src-sale", fileName: "50% off.pdf" },
        { id: "src-500", fileName: "500 pages.pdf" },
      ],
      stamps: [{ id: "REC-20240105-001", sourceId: "src-mri", fields: { who: "Dr. Lee", what: "MRI report" } }],
      productionRevisions: [{
        id: "rev-lee-1", revision: 1, createdAtIso: "2024-01-05T10:00:00.000Z",
        pageMap: [
          { outputIndex: 0, sourceId: "src-mri", sourcePage: 1, batesLabel: "ABC-000105" },
          { outputIndex: 1, sourceId: "src-mri", sourcePage: 2, batesLabel: "ABC-001050" },
        ],
      }],
    }, [document("src-mri", "MRI from Lee.pdf")]);
    const witnesses = Array.from({ length: 41 }, (_, i) => ({
      id: `REC-20240106-${String(i + 1).padStart(3, "0")}`, fields: { who: "Witness", what: `Statement ${i + 1}` },
    }));
    await makeCase("Statements", { stamps: witnesses });
    const old = await makeCase("Lee archive", {});
    execFileSync("sqlite3", [join(old.folder, "Case data (managed by Tessivane)/case.sqlite"),
      "UPDATE case_meta SET value = '1' WHERE key = 'schema_version';"]);
    const gone = await makeCase("Lee moved", {});
    renameSync(gone.folder, `${gone.folder} (elsewhere)`);

    // Too short or too long: nothing, and no case is opened.
    for (const query of ["L", "  L  ", "x".repeat(121)]) {
      expect(await search(query)).toEqual({ hits: [], skipped: [], truncated: false });
    }

    const leeHits = await search("  lee ");
    expect(leeHits.hits.map((h) => [h.kind, h.caseName, h.label])).toEqual([
      ["case", "Lee v. Harmon", "Lee v. Harmon"],
      ["file", "Lee v. Harmon", "MRI from Lee.pdf"],
      ["record", "Lee v. Harmon", "REC-20240105-001"],
      ["case", "Lee archive", "Lee archive"],
      ["case", "Lee moved", "Lee moved"],
    ]);
    expect(leeHits.skipped).toEqual([
      { caseId: old.caseId, caseName: "Lee archive", reason: "Open it once on this Mac so searches can include it." },
      { caseId: gone.caseId, caseName: "Lee moved", reason: "Its case folder has been moved or renamed." },
    ]);
    expect(leeHits.truncated).toBe(false);
    expect(leeHits.hits[2]).toEqual({
      kind: "record", caseId: lee.caseId, caseName: "Lee v. Harmon", projectId: lee.caseId,
      projectName: "Medical records", projectArchived: false, label: "REC-20240105-001",
      text: "Dr. Lee · MRI report", fileName: "MRI from Lee.pdf", documentId: "src-mri", page: null, revision: null,
    });

    const bates = await search("Abc-105");
    expect(bates.hits).toEqual([{
      kind: "bates", caseId: lee.caseId, caseName: "Lee v. Harmon", projectId: lee.caseId,
      projectName: "Medical records", projectArchived: false, label: "ABC-000105", text: null,
      fileName: "MRI from Lee.pdf", documentId: "src-mri", page: 1, revision: 1,
    }]);

    expect((await search("50%")).hits.map((h) => h.label)).toEqual(["50% off.pdf"]);

    const many = await search("witness");
    expect(many.hits).toHaveLength(40);
    expect(many.hits.every((h) => h.kind === "record" && h.caseName === "Statements")).toBe(true);
    expect(many.truncated).toBe(true);

    const wrong = await invoke("tvn_search_cases", { query: 5 });
    expect(wrong.ok).toBe(false);
  });
});
