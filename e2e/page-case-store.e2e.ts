import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { pageScript } from "./page-modules";
import { dialogAnswers, freshEnvironment, Session, sha256Hex, uploadPendingSuffix, type AppEnvironment } from "./webdriver";

// Runs one step of the page's case store (see page/case-store-entry.ts) and reports what it sent.
const STEP = `
  const [name, args, done] = arguments;
  const page = window.__caseStoreE2E;
  const before = page.sent.length;
  page.run(name, args).then(
    (value) => done({ ok: true, value, sent: page.sent.slice(before) }),
    (error) => done({ ok: false, error: String(error && error.message || error), sent: page.sent.slice(before) }));`;

type Step<T> = { ok: boolean; value: T; error?: string; sent: string[] };

const CASE_DATA = "Case data (managed by Tessivane)";

function query(folder: string, sql: string): string[][] {
  const out = execFileSync("sqlite3", ["-readonly", "-separator", "\t", join(folder, CASE_DATA, "case.sqlite"), sql], {
    encoding: "utf8",
  });
  return out.trim() ? out.trim().split("\n").map((line) => line.split("\t")) : [];
}

describe("the page's case store through the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  const step = <T>(name: string, ...args: unknown[]) => session.executeAsync<Step<T>>(STEP, name, args);

  beforeAll(async () => {
    const script = await pageScript("./page/case-store-entry.ts");
    env = freshEnvironment();
    mkdirSync(join(env.home, "Dropbox"), { recursive: true });
    dialogAnswers(env, [{ folder: join(env.home, "Dropbox") }]);
    uploadPendingSuffix(env, ".uploading");
    session = await Session.startShown(env);
    await session.execute(`${script}\nreturn true;`);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("saves a project with its file, writes nothing for an unchanged save, replaces a changed record and moves a staged export", async () => {
    const original = Buffer.from("%PDF-1.4\n% original exhibit A\n%%EOF\n");
    const created = await step<{ caseId: string; path: string; projectId: string }>("createWithSource", "Smith v. Jones", [...original]);
    expect(created.ok, created.error).toBe(true);
    const { caseId, path: folder, projectId } = created.value;
    expect(folder).toBe(join(env.home, "Documents/Calvenmark Tessivane/Smith v. Jones"));

    expect(readFileSync(join(folder, "Originals/Exhibit A.pdf"))).toEqual(original);
    expect(query(folder, "SELECT path, role, sha256, byte_size FROM files WHERE path LIKE 'Originals/%'")).toEqual([
      ["Originals/Exhibit A.pdf", "original", sha256Hex(original), String(original.length)],
    ]);
    expect(query(folder, "SELECT id, file_name, storage, location, sha256, byte_size, page_count FROM documents")).toEqual([
      ["src-1", "Exhibit A.pdf", "copy", "Originals/Exhibit A.pdf", sha256Hex(original), String(original.length), "1"],
    ]);

    const unchanged = await step("saveUnchanged", projectId);
    expect(unchanged.ok, unchanged.error).toBe(true);
    expect(unchanged.sent).toEqual(["commitCase"]);

    const first = await step<string>("saveRecord", projectId, "record one");
    expect(first.ok, first.error).toBe(true);
    expect(first.value).toBe("REC-2026-03-05-001");
    const recordPath = join(folder, "Exports/Stamped records/REC-2026-03-05-001 Exhibit A.pdf");
    expect(readFileSync(recordPath, "utf8")).toContain("record one");
    const second = await step("saveRecord", projectId, "record two");
    expect(second.ok, second.error).toBe(true);
    expect(readFileSync(recordPath, "utf8")).toContain("record two");
    expect(readdirSync(join(folder, "Exports/Stamped records"))).toEqual(["REC-2026-03-05-001 Exhibit A.pdf"]);
    expect(query(folder, "SELECT count(*) FROM files WHERE path LIKE 'Exports/Stamped records/%'")).toEqual([["1"]]);

    const finalPath = "Exports/Packets/Smith v. Jones packet v1.pdf";
    const staged = await step<number[]>("stageAndSaveExport", projectId, finalPath, "packet");
    expect(staged.ok, staged.error).toBe(true);
    expect(readFileSync(join(folder, finalPath), "utf8")).toContain("packet");
    expect(Buffer.from(staged.value).toString()).toContain("packet");
    expect(readdirSync(join(folder, CASE_DATA, "Staging"))).toEqual([]);
    expect(query(folder, `SELECT role FROM files WHERE path = '${finalPath}'`)).toEqual([["export"]]);
  });

  it("opens a case another computer holds read-only and refuses every change without sending it", async () => {
    const created = await step<{ caseId: string; path: string; projectId: string }>("createWithSource", "Held case", [1, 2, 3]);
    expect(created.ok, created.error).toBe(true);
    const { caseId, path: folder, projectId } = created.value;
    expect((await step("forget")).ok).toBe(true);
    const held = { computerId: "computer-other", computerName: "Front desk Mac", openedAtIso: "2026-03-05T09:00:00.000Z" };
    writeFileSync(join(folder, CASE_DATA, "checkout.json"), JSON.stringify(held, null, 2));

    const opened = await step<{ readOnly: boolean; heldBy: { computerName: string } }>("openReadOnlyView", caseId);
    expect(opened.ok, opened.error).toBe(true);
    expect(opened.value).toMatchObject({ readOnly: true, heldBy: { computerName: "Front desk Mac" } });
    expect(opened.sent.filter((c) => c === "openCase")).toHaveLength(2);

    const refused = await step<string>("tryChange", projectId);
    expect(refused.value).toBe("This case is open on Front desk Mac, so it is read-only here. Nothing was changed.");
    expect(refused.sent).toEqual([]);
    expect(JSON.parse(readFileSync(join(folder, CASE_DATA, "checkout.json"), "utf8"))).toEqual(held);
  });

  it("opens the other projects of a case with a damaged project row, and saves them without touching it", async () => {
    const created = await step<{ caseId: string; path: string; projectId: string }>("createWithSource", "Damaged row", [1, 5, 9]);
    expect(created.ok, created.error).toBe(true);
    const { caseId, path: folder, projectId } = created.value;
    const added = await step<string>("addProject", caseId, "Second");
    expect(added.ok, added.error).toBe(true);
    expect((await step("forget")).ok).toBe(true);
    const database = join(folder, CASE_DATA, "case.sqlite");
    execFileSync("sqlite3", [database, `UPDATE projects SET record_json = '{"id":"${added.value}","na' WHERE id = '${added.value}'`]);

    const opened = await step<unknown[]>("openAndList", caseId);
    expect(opened.ok, opened.error).toBe(true);
    expect(opened.value).toEqual([
      [projectId, "Damaged row", null],
      [added.value, "Second", "That project's record could not be read."],
    ]);
    expect((await step<string>("tryRead", added.value)).value).toBe("That project's record could not be read.");
    expect((await step<string>("tryChange", projectId)).value).toBe("saved");
    expect(query(folder, "SELECT id, name FROM projects ORDER BY id = '" + projectId + "' DESC")).toEqual([
      [projectId, "Changed"],
      [added.value, "Second"],
    ]);
    expect(query(folder, `SELECT record_json FROM projects WHERE id = '${added.value}'`)).toEqual([[`{"id":"${added.value}","na`]]);
  });

  it("refuses opens once the quit has begun, until the quit is cancelled", async () => {
    const created = await step<{ caseId: string; path: string }>("createWithSource", "Quit case", [4, 5, 6]);
    expect(created.ok, created.error).toBe(true);
    const { caseId, path: folder } = created.value;
    const closed = await step<boolean>("closeForQuit");
    expect(closed.value).toBe(true);
    expect(closed.sent).toEqual(["releaseStatus", "closeCase"]);
    const checkout = JSON.parse(readFileSync(join(folder, CASE_DATA, "checkout.json"), "utf8"));
    expect(checkout.releasedAtIso).toEqual(expect.any(String));

    const refused = await step<string>("tryOpen", caseId);
    expect(refused.value).toBe("Tessivane is quitting.");
    expect(refused.sent).not.toContain("openCase");
    await step("cancelQuit");
    expect((await step<string>("tryOpen", caseId)).value).toBe("open");
    expect(existsSync(join(folder, CASE_DATA, "case.sqlite"))).toBe(true);
  });

  it("waits for a synced case's uploads before it lets the case go at quit, and keeps it open when the quit is cancelled", async () => {
    const chosen = await step<string>("chooseParentFolder");
    expect(chosen.value).toBe(join(env.home, "Dropbox"));
    const created = await step<{ caseId: string; path: string }>("createWithSource", "Synced case", [7, 8, 9]);
    expect(created.ok, created.error).toBe(true);
    const { path: folder } = created.value;
    expect(folder).toBe(join(env.home, "Dropbox/Synced case"));
    const pending = join(folder, "Originals/scan.uploading");
    writeFileSync(pending, "not uploaded yet");

    const waits = async (count: number) => {
      const until = Date.now() + 10_000;
      for (;;) {
        const seen = (await step<unknown[]>("releaseWaits")).value;
        if (seen.length >= count || Date.now() > until) return seen;
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    await step("startQuit");
    expect((await waits(2)).slice(0, 2)).toEqual([
      { caseName: "Synced case", syncService: "Dropbox", pending: 1 },
      { caseName: "Synced case", syncService: "Dropbox", pending: 1 },
    ]);
    await step("cancelQuit");
    expect((await step<boolean>("quitResult")).value).toBe(false);
    const held = JSON.parse(readFileSync(join(folder, CASE_DATA, "checkout.json"), "utf8"));
    expect(held.releasedAtIso).toBeUndefined();

    await step("startQuit");
    await waits(1);
    renameSync(pending, join(folder, "Originals/scan.pdf"));
    const finished = await step<boolean>("quitResult");
    expect(finished.value).toBe(true);
    expect((await step<unknown[]>("releaseWaits")).value.at(-1)).toBeNull();
    const released = JSON.parse(readFileSync(join(folder, CASE_DATA, "checkout.json"), "utf8"));
    expect(released.releasedAtIso).toEqual(expect.any(String));
    await step("cancelQuit");
  });
});
