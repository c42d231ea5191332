import { beforeAll, describe, expect, it } from "vitest";
import { useNodePdfRenderer } from "@/engine/pdf-test-support";
import { DEFAULT_PROJECT_ID, emptyStoredProject, validateProjectBackup, type ProjectRecord } from "@/projects";
import { sampleProject } from "@/projects/project-backup.test-support";
import { projectFromOldStamps, type BrowserProjectListing } from "./browser-database";
import { FakeShell } from "./fake-shell.test-support";
import { migrateBrowserProjects, recoveryDump, type MigrationBridge } from "./migrate-browser-projects";

type Raw = Record<string, any>;

beforeAll(() => useNodePdfRenderer());

/**
 * The shell as the move meets it: cases keep the id they are made with, page maps go into the
 * shell's table at a save and come back through the page-map command, and the migration record,
 * recovery copies and discarded cases are kept for the test to read.
 */
class MoveShell {
  readonly fake = new FakeShell();
  readonly copies: { folder: string; name: string; bytes: Uint8Array }[] = [];
  readonly discarded: string[] = [];
  readonly pageMaps = new Map<string, unknown[]>();
  migration: { recoveryPath: string | null; projects: Raw[] } | null = null;
  active: string | null = null;
  failCommitOf: string | null = null;

  private keepPageMaps(projectJson: string): void {
    for (const rev of JSON.parse(projectJson).productionRevisions ?? []) {
      if ((rev.pageMap ?? []).length > 0) this.pageMaps.set(rev.id, rev.pageMap);
    }
  }

  bridge(): MigrationBridge {
    const base = this.fake.bridge();
    return {
      ...base,
      appState: async () => ({ ...((await base.appState()) as Raw), migration: this.migration }),
      createCase: async (request) => {
        const info = (await base.createCase(request)) as Raw;
        this.keepPageMaps(request.projectJson);
        const made = this.fake.cases.get(info.id)!;
        this.fake.cases.delete(info.id);
        made.info = { ...made.info, id: request.projectId };
        this.fake.cases.set(request.projectId, made);
        return { ...made.info };
      },
      commitCase: async (request) => {
        const sent = request as { caseId: string; projectJson: string };
        if (this.failCommitOf === sent.caseId) throw new Error("The disk is full, so Tessivane could not save the case.");
        const revision = await base.commitCase(request);
        this.keepPageMaps(sent.projectJson);
        return revision;
      },
      productionPageMap: async (_caseId, revisionId) => this.pageMaps.get(revisionId) ?? [],
      discardCase: async (caseId) => {
        this.discarded.push(caseId);
        this.fake.cases.delete(caseId);
        return null;
      },
      closeCase: async (caseId) => (this.fake.cases.has(caseId) ? base.closeCase(caseId) : null),
      writeRecoveryCopy: async (folder, name, bytes) => {
        this.copies.push({ folder, name, bytes: bytes.slice() });
        return `/cases/Backups/${folder}/${name}`;
      },
      finishMigration: async (recoveryPath, projects) => {
        this.migration = { recoveryPath, projects: projects as Raw[] };
        return null;
      },
      setActiveCase: async (caseId) => {
        this.active = caseId;
        return null;
      },
    } as MigrationBridge;
  }
}

/** A browser database's projects, read one at a time; counts how many reads were made. */
function listing(projects: ProjectRecord[], activeProjectId: string | null) {
  const reads: string[] = [];
  const read: BrowserProjectListing = {
    ids: projects.map((p) => p.id),
    activeProjectId,
    read: async (id) => {
      reads.push(id);
      const found = projects.find((p) => p.id === id);
      return found ? structuredClone(found) : null;
    },
    close: () => undefined,
  };
  return { reader: async () => read, reads };
}

describe("moving browser projects into cases", () => {
  it("makes a case per project with content, checked in its saved form, the browser's active one active", async () => {
    const first = await sampleProject("proj-11111111-1111-4111-8111-111111111111", "Smith v. Jones");
    const second = emptyStoredProject("proj-22222222-2222-4222-8222-222222222222", "Intake notes");
    second.notes = "Ask about the lease.";
    const untouched = emptyStoredProject(DEFAULT_PROJECT_ID, "This visit");
    const shell = new MoveShell();
    const { reader } = listing([second, first, untouched], first.id);
    const lines: string[] = [];

    const result = await migrateBrowserProjects(shell.bridge(), reader, (line) => lines.push(line));

    expect(result).toMatchObject({ status: "moved", recoveryPath: expect.stringMatching(/^\/cases\/Backups\/Before the move \(\w{3} \d+, \d{4}\)$/) });
    expect([...shell.fake.cases.keys()].sort()).toEqual([first.id, second.id].sort());
    expect(shell.migration?.projects).toEqual([
      { legacyId: second.id, caseId: second.id, name: "Intake notes", stampCount: 0, sourceCount: 0, exportCount: 0 },
      { legacyId: first.id, caseId: first.id, name: "Smith v. Jones", stampCount: 1, sourceCount: 2, exportCount: 1 },
    ]);
    expect(shell.active).toBe(first.id);
    expect(lines).toContain("Checking Smith v. Jones against the original…");
    // The moved ledger had numbered pages: it waits for review in its own case.
    const stored = JSON.parse([...shell.fake.cases.get(first.id)!.records.values()][0]!.recordJson);
    expect(stored.batesLedger.restoreReviewRequired).toBe(true);

    expect(shell.copies.map((c) => c.name)).toEqual([
      `Intake notes (${second.id}).json`,
      `Smith v. Jones (${first.id}).json`,
    ]);
    for (const copy of shell.copies) await expect(validateProjectBackup(copy.bytes)).resolves.toBeTruthy();
    // The copy's time is the project's own, so another attempt writes the same bytes.
    expect(JSON.parse(new TextDecoder().decode(shell.copies[1]!.bytes)).exportedAtIso).toBe(first.updatedAtIso);

    expect(await migrateBrowserProjects(shell.bridge(), reader)).toEqual({ status: "already-moved" });
  });

  it("finds a difference between the original and what the case holds", async () => {
    const project = await sampleProject("proj-33333333-3333-4333-8333-333333333333");
    const shell = new MoveShell();
    const bridge = shell.bridge();
    const altered: MigrationBridge = {
      ...bridge,
      productionPageMap: async (caseId, revisionId) =>
        ((await bridge.productionPageMap(caseId, revisionId)) as Raw[]).map((row, i) => (i === 1 ? { ...row, batesLabel: "ABC0009" } : row)),
    };
    const result = await migrateBrowserProjects(altered, listing([project], null).reader);
    expect(result).toEqual({
      status: "failed",
      message: "Smith v. Jones: the moved case does not match the original (productionRevisions).",
    });
    expect(shell.fake.cases.size).toBe(0);
  });

  it("leaves no case behind when a move fails halfway, and moves everything on the next try", async () => {
    const a = await sampleProject("proj-44444444-4444-4444-8444-444444444444", "Alpha");
    const b = await sampleProject("proj-55555555-5555-4555-8555-555555555555", "Beta");
    const shell = new MoveShell();
    shell.failCommitOf = b.id;
    const { reader } = listing([a, b], null);

    expect(await migrateBrowserProjects(shell.bridge(), reader)).toEqual({ status: "failed", message: "Beta could not be moved into a case folder." });
    expect(shell.fake.cases.size).toBe(0);
    expect(shell.discarded.sort()).toEqual([a.id, b.id].sort());
    expect(shell.migration).toBeNull();

    // A case an interrupted attempt left under a project's id goes before that project moves again.
    shell.failCommitOf = null;
    await shell.bridge().createCase({ name: "Alpha", storageMode: "copy", parentDir: null, projectId: a.id, projectJson: "{}" });
    shell.discarded.length = 0;
    expect(await migrateBrowserProjects(shell.bridge(), reader)).toMatchObject({ status: "moved" });
    expect(shell.discarded).toEqual([a.id]);
    expect([...shell.fake.cases.keys()].sort()).toEqual([a.id, b.id].sort());
  });

  it("records an empty move when only an empty default project is found", async () => {
    const shell = new MoveShell();
    const result = await migrateBrowserProjects(shell.bridge(), listing([emptyStoredProject(DEFAULT_PROJECT_ID, "This visit")], DEFAULT_PROJECT_ID).reader);
    expect(result).toEqual({ status: "nothing-to-move" });
    expect(shell.migration).toEqual({ recoveryPath: null, projects: [] });
    expect(shell.copies).toEqual([]);
  });

  it("makes the records of the oldest layout one project, numbered on after them", async () => {
    const stamps = [{ id: "REC-2024-01-02-004", fields: {} }, { id: "REC-2024-01-03-009", fields: {} }];
    const project = projectFromOldStamps(stamps, 3);
    expect(project).toMatchObject({ id: DEFAULT_PROJECT_ID, name: "This visit", sequence: 10 });
    expect(project.stamps.map((s) => s.id)).toEqual(["REC-2024-01-02-004", "REC-2024-01-03-009"]);
    expect(projectFromOldStamps([], 12).sequence).toBe(12);
  });

  it("dumps a project a backup cannot hold, its bytes as base64 members", async () => {
    const project = await sampleProject();
    (project.productionRevisions[0] as Raw).parts.push({ ...(project.productionRevisions[0] as Raw).parts[0], partNumber: 2 });
    const dump = JSON.parse(new TextDecoder().decode(recoveryDump(project)));
    expect(dump).toMatchObject({ format: "calvenmark-tessivane-recovery-dump", version: 1 });
    const original = (project.sources[0] as Raw).original.bytes as Uint8Array;
    expect(Buffer.from(dump.project.sources[0].original.bytes.base64, "base64").equals(Buffer.from(original))).toBe(true);
    expect(dump.project.name).toBe("Smith v. Jones");
  });
});
