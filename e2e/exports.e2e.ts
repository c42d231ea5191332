import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { pageScript } from "./page-modules";
import { freshEnvironment, Session, sha256Hex, until, type AppEnvironment } from "./webdriver";

// Runs one step of the page's exports (see page/exports-entry.ts).
const STEP = `
  const [name, args, done] = arguments;
  window.__exportsE2E.run(name, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error && error.message || error) }));`;

type Step<T> = { ok: boolean; value: T; error?: string };
interface Job {
  id: string;
  status: string;
  version: number;
  revision: number | null;
  revisionFolder: string | null;
  rangeStart: number | null;
  rangeEnd: number | null;
  reprintOfRevision: number | null;
  error: string | null;
}

const CASE_DATA = "Case data (managed by Tessivane)";
const CORPUS = new URL("../../shared/corpus/pdf/", import.meta.url).pathname;
const trace = readFileSync(join(CORPUS, "tracemonkey.pdf"));

function query(folder: string, sql: string): string[][] {
  const out = execFileSync("sqlite3", ["-readonly", "-separator", "\t", join(folder, CASE_DATA, "case.sqlite"), sql], { encoding: "utf8" });
  return out.trim() ? out.trim().split("\n").map((line) => line.split("\t")) : [];
}

function pdfPages(path: string): number {
  return Number(execFileSync("qpdf", ["--show-npages", path], { encoding: "utf8" }).trim());
}

const productionPacket = (start: number, end: number, prefix = "SMITH ") => ({
  items: [{ id: "row-1", kind: "source-pages", sourceId: "src-1", start, end }],
  includeIndex: true,
  exportMode: "bates",
  workMode: "bates",
  indexPlacement: "companion",
  splitMode: "by-size",
  maxPartBytes: 150_000,
  bates: { prefix, suffix: "", start: 1, padDigits: 4, placement: "bottom-right", fontSize: 10, marginPt: 12, contentFit: "add-margin", color: "teal" },
});

describe("exports into the case through the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let script: string;
  const step = async <T>(name: string, ...args: unknown[]): Promise<T> => {
    const answer = await session.executeAsync<Step<T>>(STEP, name, args);
    if (!answer.ok) throw new Error(`${name}: ${answer.error}`);
    return answer.value;
  };
  const longStep = async <T>(name: string, ...args: unknown[]): Promise<T> => {
    await session.execute("window.__exportsE2E.begin(arguments[0], arguments[1]); return true;", name, args);
    const answer = await until(
      name,
      async () => {
        const now = await session.execute<{ done: boolean; ok: boolean; value: T; error?: string }>("return window.__exportsE2E.answer();");
        return now.done ? now : null;
      },
      540_000,
    );
    if (!answer.ok) throw new Error(`${name}: ${answer.error}`);
    return answer.value;
  };
  const start = async () => {
    session = await Session.startShown(env);
    await session.execute(`${script}\nreturn true;`);
    await step("setDocument", trace.toString("base64"));
  };

  beforeAll(async () => {
    script = await pageScript("./page/exports-entry.ts");
    env = freshEnvironment();
    await start();
  });
  afterAll(async () => {
    await session?.stop();
  });

  let caseId = "";
  let folder = "";
  let projectId = "";

  it("finalizes a five-page production in parts with an index and a manifest whose digests match the files and the case", async () => {
    const created = await step<{ projectId: string; caseId: string; path: string }>("createProject", "Smith v. Jones", "discovery-production", productionPacket(1, 5), null, 14);
    ({ projectId, caseId, path: folder } = created);
    const job = await step<Job>("exportProduction", projectId);
    expect(job.status).toBe("finalized");
    expect(job.revisionFolder).toMatch(/^Exports\/Productions\/Smith v\. Jones\/Revision 1 \d{4}-\d{2}-\d{2}$/);
    const revision = join(folder, job.revisionFolder as string);
    const manifest = JSON.parse(readFileSync(join(revision, "manifest.json"), "utf8"));
    expect(manifest.parts.length).toBeGreaterThan(1);
    let pages = 0;
    for (const part of manifest.parts) {
      const path = `${job.revisionFolder}/${part.fileName}`;
      expect(sha256Hex(readFileSync(join(folder, path)))).toBe(part.pdfSha256);
      expect(query(folder, `SELECT sha256 FROM files WHERE path = '${path.replace(/'/g, "''")}'`)).toEqual([[part.pdfSha256]]);
      pages += pdfPages(join(folder, path));
    }
    expect(pages).toBe(5);
    expect(readdirSync(revision).some((name) => name.endsWith(" index.pdf"))).toBe(true);
    expect(readdirSync(join(folder, CASE_DATA, "Staging"))).toEqual([]);
    expect(query(folder, "SELECT bates_label FROM production_page_map ORDER BY output_index").flat()).toEqual([
      "SMITH 0001",
      "SMITH 0002",
      "SMITH 0003",
      "SMITH 0004",
      "SMITH 0005",
    ]);
  });

  it("reprints the same packet as Revision 2 and continues a changed one at 6", async () => {
    const again = await step<Job>("exportProduction", projectId);
    expect([again.revision, again.reprintOfRevision, again.rangeStart, again.rangeEnd]).toEqual([2, 1, 1, 5]);
    const changed = await step<Job>("exportProduction", projectId, productionPacket(1, 6));
    expect([changed.revision, changed.rangeStart, changed.rangeEnd]).toEqual([3, 6, 11]);
  });

  it("keeps an export reserved when the program dies, numbers after it, and finalizes it on retry without new numbers", async () => {
    const reserved = await step<Job>("reserve", projectId, productionPacket(1, 4));
    expect([reserved.status, reserved.rangeStart, reserved.rangeEnd]).toEqual(["reserved", 12, 15]);
    await session.kill();
    await start();
    await step("openCase", caseId);
    const after = (await step<Job[]>("exportsOf", projectId)).find((job) => job.id === reserved.id) as Job;
    expect([after.status, after.rangeStart, after.rangeEnd]).toEqual(["reserved", 12, 15]);

    const next = await step<Job>("exportProduction", projectId, productionPacket(2, 3));
    expect([next.rangeStart, next.rangeEnd]).toEqual([16, 17]);
    const retried = await step<Job>("retry", projectId, reserved.id);
    expect([retried.status, retried.rangeStart, retried.rangeEnd, retried.revision]).toEqual(["finalized", 12, 15, reserved.revision]);
  });

  it("voids a failed new export and gives its numbers back only when nothing continued after them", async () => {
    // Something already where the next revision goes: the shell refuses the save that would finish it.
    const jobs = await step<Job[]>("exportsOf", projectId);
    const next = Math.max(...jobs.map((job) => job.revision ?? 0)) + 1;
    const date = (jobs[0]?.revisionFolder ?? "").slice(-10);
    const blocked = join(folder, `Exports/Productions/Smith v. Jones/Revision ${next} ${date}`);
    mkdirSync(blocked, { recursive: true });
    const failed = await step<{ failure: string; released: Job }>("exportAndRelease", projectId, productionPacket(3, 5));
    expect(failed.failure).toContain("already exists and will not be overwritten.");
    expect(failed.released.status).toBe("voided");
    expect(failed.released.error).toBe(
      `Export version ${failed.released.version} was canceled and its Bates numbers SMITH 0018\u2013SMITH 0020 were released, so the next export uses them again. Generate the packet again.`,
    );
    // The case was opened again after the refused save, which set the unrecorded folder aside.
    rmSync(blocked, { recursive: true, force: true });
    const reused = await step<Job>("exportProduction", projectId, productionPacket(3, 5));
    expect([reused.rangeStart, reused.rangeEnd]).toEqual([18, 20]);
  });

  it("finalizes Revision 1 of two projects named alike into folders of their own", async () => {
    const other = await step<{ projectId: string }>("createProject", "SMITH V. JONES", "discovery-production", productionPacket(1, 2, "JONES "), caseId, 14);
    const job = await step<Job>("exportProduction", other.projectId);
    expect(job.revisionFolder).toMatch(/^Exports\/Productions\/SMITH V\. JONES 2\/Revision 1 /);
    expect(existsSync(join(folder, job.revisionFolder as string, "manifest.json"))).toBe(true);
    expect(existsSync(join(folder, "Exports/Productions/Smith v. Jones", `Revision 1 ${(job.revisionFolder as string).slice(-10)}`, "manifest.json"))).toBe(true);
  });

  it("exports a hearing set over 48 MiB, makes no version of it unchanged, and Version 2 once its folder is gone", async () => {
    const hearing = await step<string>("createHearingSet", "Motion hearing", caseId, 14, 56);
    const first = await longStep<{ folder: string; version: number; unchanged: boolean }>("exportHearingSet", hearing);
    expect(first.version).toBe(1);
    const versionFolder = join(folder, first.folder);
    const manifest = JSON.parse(readFileSync(join(versionFolder, "manifest.json"), "utf8"));
    const exhibitBytes = manifest.files.filter((file: { kind: string }) => file.kind === "exhibit-pdf").reduce((sum: number, file: { filePath: string }) => sum + statSync(join(folder, file.filePath)).size, 0);
    expect(exhibitBytes).toBeGreaterThan(48 * 1_048_576);
    expect(manifest.binderParts.length).toBeGreaterThan(1);
    for (const file of manifest.files) expect(sha256Hex(readFileSync(join(folder, file.filePath)))).toBe(file.sha256);
    // Staging keeps only what an earlier refused save left, for the next open to clear.
    expect(readdirSync(join(folder, CASE_DATA, "Staging")).filter((name) => name.startsWith("hsv-"))).toEqual([]);

    const again = await longStep<{ version: number; unchanged: boolean }>("exportHearingSet", hearing);
    expect([again.version, again.unchanged]).toEqual([1, true]);
    rmSync(versionFolder, { recursive: true });
    const remade = await longStep<{ folder: string; version: number; unchanged: boolean }>("exportHearingSet", hearing);
    expect([remade.version, remade.unchanged]).toEqual([2, false]);
    expect(existsSync(join(folder, remade.folder, "manifest.json"))).toBe(true);
  }, 600_000);

  it("leaves nothing in Exports/Packets when a Bates packet's save is refused", async () => {
    const packet = { ...productionPacket(1, 2, "PKT "), workMode: "records", splitMode: "one-pdf", indexPlacement: "none", maxPartBytes: 20_000_000 };
    const created = await step<{ projectId: string }>("createProject", "Packet project", "general", packet, caseId, 14);
    const packets = join(folder, "Exports/Packets");
    mkdirSync(packets, { recursive: true });
    const before = readdirSync(packets);
    // A folder where the packet's file goes: the shell refuses the save.
    const date = new Date().toLocaleDateString("en-CA");
    mkdirSync(join(packets, `Packet project packet v1 ${date}.pdf`));
    const failed = await step<{ failure: string }>("exportAndRelease", created.projectId);
    expect(failed.failure).toContain("already exists and will not be overwritten.");
    rmSync(join(packets, `Packet project packet v1 ${date}.pdf`), { recursive: true });
    expect(readdirSync(packets)).toEqual(before);
  });
});
