/**
 * The move of projects an earlier browser version kept into cases, through the real program: the
 * browser database is seeded in the program's own page, the move's record is taken out of the
 * settings, and the next start moves the projects as the boot gate does.
 */
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { pageScript } from "./page-modules";
import { acceptWelcome, freshEnvironment, Session, until, type AppEnvironment } from "./webdriver";

type Raw = Record<string, any>;
const CASE_DATA = "Case data (managed by Tessivane)";
const A = "proj-aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const B = "proj-bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

function notesProject(id: string, name: string, tasks: Raw[]): Raw {
  const now = "2026-03-04T12:00:00.000Z";
  return {
    id,
    name,
    createdAtIso: now,
    updatedAtIso: now,
    sequence: 1,
    type: "general",
    stamps: [],
    sources: [],
    packet: { includeIndex: true, items: [] },
    exports: [],
    productionRevisions: [],
    hearingSetVersions: [],
    batesLedger: { series: [], restoreReviewRequired: false },
    notes: "Ask about the lease.",
    tasks,
    prepRevision: 1,
    exhibits: [],
    exhibitRevision: 0,
  };
}

const task = (id: string, title: string) => ({ id, title, status: "to-do", area: "record" });
const intakeNotes = () => notesProject(B, "Intake notes", [task("task-1", "Call the clerk")]);

class Program {
  session!: Session;
  constructor(readonly env: AppEnvironment) {}
  get settingsFile(): string {
    return join(this.env.dataHome, "com.dravenholt.calvenmark.tessivane", "tessivane.json");
  }
  get casesRoot(): string {
    return join(this.env.home, "Documents", "Calvenmark Tessivane");
  }
  settings(): Raw {
    return JSON.parse(readFileSync(this.settingsFile, "utf8"));
  }
  async start(): Promise<void> {
    this.session = await Session.start(this.env);
    await acceptWelcome(this.session);
  }
  async page<T>(step: string, ...args: unknown[]): Promise<T> {
    const loaded = await this.session.execute<boolean>("return !!window.__migrationE2E;");
    if (!loaded) await this.session.execute(await pageScript("./page/migration-entry.ts"));
    return this.session.executeAsync<T>(
      "const [step, args, done] = arguments; window.__migrationE2E.run(step, args).then(done, (e) => done({ failed: String(e) }));",
      step,
      args,
    );
  }
  exists(selector: string): Promise<boolean> {
    return this.session.execute<boolean>("return document.querySelector(arguments[0]) !== null;", selector);
  }
  click(text: string): Promise<void> {
    return until(`the button ${text}`, () =>
      this.session.execute<boolean>(
        "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;",
        text,
      ),
    ).then(() => undefined);
  }
  /** Stops the program, forgets the recorded move, and starts it again: the gate moves once more. */
  async restartForgettingTheMove(): Promise<void> {
    await this.session.stop();
    const settings = this.settings();
    delete settings.migration;
    writeFileSync(this.settingsFile, JSON.stringify(settings, null, 2));
    await this.start();
  }
  caseFolders(): string[] {
    return readdirSync(this.casesRoot).filter((name) => name !== "Backups").sort();
  }
  recoveryCopies(): string[] {
    const backups = join(this.casesRoot, "Backups");
    if (!existsSync(backups)) return [];
    return readdirSync(backups).flatMap((folder) => readdirSync(join(backups, folder)).map((file) => join(backups, folder, file)));
  }
}

function query(folder: string, sql: string): string {
  return execFileSync("sqlite3", ["-readonly", join(folder, CASE_DATA, "case.sqlite"), sql], { encoding: "utf8" }).trim();
}

/** A program in a fresh environment for one block's tests: started before them, and stopped after. */
function programForBlock({ atFirstCase }: { atFirstCase: boolean }): Program {
  const program = new Program(freshEnvironment());
  beforeAll(async () => {
    await program.start();
    if (atFirstCase) await until("the first-case form", () => program.exists("[data-testid=desktop-first-case]"));
  });
  afterAll(async () => {
    await program.session?.stop();
  });
  return program;
}

describe("moving browser projects into cases in the real program", () => {
  const program = programForBlock({ atFirstCase: false });

  it("moves two projects, one with a finalized export, into two cases with recovery copies", async () => {
    // With no browser database the first start records an empty move and creates none.
    await until("the first-case form", () => program.exists("[data-testid=desktop-first-case]"));
    expect(program.settings().migration).toMatchObject({ recoveryPath: null, projects: [] });
    expect(await program.page<string[]>("databases")).not.toContain("calvenmark-oskavel");
    // Nor does reading for the move where the web view cannot list its databases.
    expect(await program.page<string[]>("browserProjectsUnlisted")).toEqual([]);
    expect(await program.page<string[]>("databases")).not.toContain("calvenmark-oskavel");

    await program.page("seedProjects", [intakeNotes()], A, [{ id: A, name: "Smith v. Jones" }]);
    expect((await program.page<string[]>("browserProjectsUnlisted")).sort()).toEqual([A, B].sort());
    await program.restartForgettingTheMove();

    await until("the move's notice", () => program.exists("[data-testid=live-nav]"), 60_000);
    const settings = await until("the move recorded", async () => program.settings().migration?.projects?.length === 2 && program.settings());
    expect(settings.cases.map((c: Raw) => c.id).sort()).toEqual([A, B].sort());
    expect(settings.activeCaseId).toBe(A);
    expect(program.caseFolders()).toEqual(["Intake notes", "Smith v. Jones"]);
    const smithCase = join(program.casesRoot, "Smith v. Jones");
    expect(query(smithCase, "SELECT count(*) FROM history WHERE action = 'migrated-from-browser'")).toBe("1");
    expect(Number(query(smithCase, "SELECT count(*) FROM production_page_map"))).toBe(2);
    await program.session.screenshot("migration-moved");

    const copies = program.recoveryCopies();
    expect(copies.map((path) => path.split("/").pop()).sort()).toEqual([`Intake notes (${B}).json`, `Smith v. Jones (${A}).json`]);
    expect(settings.migration.recoveryPath).toBe(join(program.casesRoot, "Backups", copies[0]!.split("/").slice(-2)[0]!));
    for (const copy of copies) {
      const checked = await program.page<Raw>("validate", readFileSync(copy).toString("base64"));
      expect(checked, copy).toMatchObject({ ok: true });
    }

    // The next start finds the move recorded and moves nothing again.
    await program.session.stop();
    await program.start();
    await until("the case open again", () => program.exists("[data-testid=live-nav]"));
    expect(program.caseFolders()).toEqual(["Intake notes", "Smith v. Jones"]);
    expect(program.recoveryCopies()).toHaveLength(2);
    expect(program.settings().cases).toHaveLength(2);
  });
});

describe("an old browser database and a move that fails", () => {
  const program = programForBlock({ atFirstCase: true });

  it("makes the records of a database older than its projects a This visit case", async () => {
    await program.page("seedOldStamps", 12);
    await program.restartForgettingTheMove();
    const settings = await until("the move recorded", async () => program.settings().migration?.projects?.length === 1 && program.settings());
    expect(settings.migration.projects[0]).toMatchObject({ legacyId: "proj-this-visit", name: "This visit", stampCount: 1 });
    expect(program.caseFolders()).toEqual(["This visit"]);
    const record = JSON.parse(query(join(program.casesRoot, "This visit"), "SELECT record_json FROM projects"));
    expect(record).toMatchObject({ name: "This visit", sequence: 12 });
    expect(record.stamps.map((s: Raw) => s.id)).toEqual(["REC-2026-03-04-007"]);
  });
});


describe("a move that fails halfway", () => {
  const program = programForBlock({ atFirstCase: true });

  it("leaves no half-made case after Try again, and Continue without them leaves the browser's projects as they were", async () => {
    // The second project's packet repeats an entry id, which the case database adjusts when it
    // stores it: the moved case no longer matches the original, and the move stops there.
    const broken = intakeNotes();
    const entry = (recordId: string) => ({ id: "pkt-twice", kind: "record", recordId });
    broken.packet = { includeIndex: true, items: [entry("REC-2026-03-04-001"), entry("REC-2026-03-04-002")] };
    await program.page("seedProjects", [broken], B, [{ id: A, name: "Smith v. Jones" }]);
    await program.restartForgettingTheMove();

    const failed = "[data-testid=desktop-migration-failed] .desktop-gate__problem";
    const message = await program.session.textOf(failed, 60_000);
    expect(message).toMatch(/^Intake notes: the moved case does not match the original \(packet\)\.$/);
    await program.session.screenshot("migration-failed");
    const noCaseLeft = () => {
      expect(program.caseFolders()).toEqual([]);
      expect(program.settings().cases).toEqual([]);
      expect(program.settings().migration ?? null).toBeNull();
    };
    noCaseLeft();

    await program.click("Try again");
    await until("the move to fail again", async () => (await program.exists(failed)) && program.caseFolders().length === 0, 60_000);
    await program.session.textOf(failed, 60_000);
    noCaseLeft();
    // Each attempt kept the same recovery copies rather than another set.
    expect(program.recoveryCopies()).toHaveLength(2);

    await program.click("Continue without them");
    await until("the first-case form", () => program.exists("[data-testid=desktop-first-case]"));
    const left = await program.page<Raw>("browserProjects");
    expect(left.active).toBe(B);
    expect(left.projects.map((p: Raw) => [p.id, p.stamps, p.packetItems])).toEqual([
      [A, 1, 2],
      [B, 0, 2],
    ]);
    noCaseLeft();

    // Mended in the browser, the next start moves both.
    await program.page("seedProjects", [intakeNotes()], B);
    await program.session.stop();
    await program.start();
    await until("the move recorded", async () => program.settings().migration?.projects?.length === 2, 60_000);
    expect(program.caseFolders()).toEqual(["Intake notes", "Smith v. Jones"]);
    expect(program.settings().activeCaseId).toBe(B);
  });
});

describe("the browser store in the real page", () => {
  const program = programForBlock({ atFirstCase: true });

  it("upgrades the oldest layout into This visit and keeps a change that waits or races", async () => {
    await program.page("seedOldStamps", 12);
    const result = await program.page<Raw>("browserStore");
    expect(result).toEqual({
      first: { id: "proj-this-visit", name: "This visit", stamps: ["REC-2026-03-04-007"], sequence: 12 },
      raced: "This project was changed in another tab. Nothing was saved; try again.",
      after: { name: "Renamed elsewhere", notes: "Waited, then wrote." },
    });
  });
});
