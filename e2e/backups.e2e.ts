import { randomUUID } from "node:crypto";
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dialogAnswers, freshEnvironment, Session, sha256Hex, type AppEnvironment } from "./webdriver";

// Calls a command through the page's own command client; bytes go in as a Uint8Array.
const CALL = `
  const [command, args, headers, done] = arguments;
  const body = args && args.__bytes ? new Uint8Array(args.__bytes).buffer : args;
  window.__TESSIVANE__.invoke(command, body, headers ? { headers } : undefined).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error) }));`;

type Answer<T = unknown> = { ok: boolean; value: T; error?: string };

const CASE_DATA = "Case data (managed by Tessivane)";

// Every regular file below a folder by relative path, with its SHA-256.
function tree(folder: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const entry of readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const full = join(entry.parentPath, entry.name);
    out[full.slice(folder.length + 1)] = sha256Hex(readFileSync(full));
  }
  return out;
}

describe("case backups through the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let drive: string;
  let restored: string;
  let damaged: Record<"changed" | "climbing" | "linked", string>;
  const call = <T>(command: string, args: unknown, headers?: Record<string, string>) =>
    session.executeAsync<Answer<T>>(CALL, command, args, headers ?? null);

  beforeAll(async () => {
    env = freshEnvironment();
    drive = join(env.home, "Backup drive");
    restored = join(env.home, "Restored cases");
    const root = join(env.home, "Damaged");
    damaged = { changed: join(root, "changed"), climbing: join(root, "climbing"), linked: join(root, "linked") };
    mkdirSync(root, { recursive: true });
    mkdirSync(drive, { recursive: true });
    mkdirSync(restored, { recursive: true });
    dialogAnswers(env, [
      { folder: drive },
      { folder: restored },
      { folder: damaged.changed },
      { folder: damaged.climbing },
      { folder: damaged.linked },
    ]);
    session = await Session.startShown(env);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("backs up, restores as new, replaces, and refuses damaged backups", async () => {
    // A case with an original, a linked original and an export.
    const projectId = `proj-${randomUUID()}`;
    const created = await call<{ id: string; path: string }>("tvn_create_case", {
      name: "Smith v. Jones",
      storageMode: "copy",
      parentDir: null,
      projectId,
      projectJson: JSON.stringify({ id: projectId, name: "Smith v. Jones", type: "general" }),
      rememberMode: false,
    });
    expect(created.ok, created.error).toBe(true);
    const caseId = created.value.id;
    const folder = created.value.path;
    expect((await call("tvn_open_case", { caseId, takeOver: false, readOnly: false })).ok).toBe(true);

    const write = (path: string, bytes: Buffer) =>
      call<{ path: string; sha256: string; byteSize: number }>("tvn_write_case_file", { __bytes: [...bytes] }, {
        "x-case-id": encodeURIComponent(caseId),
        "x-path": encodeURIComponent(path),
        "x-replace": "0",
        "x-sha256": sha256Hex(bytes),
      });
    const exhibit = Buffer.from("%PDF-1.4 exhibit A\n");
    const packet = Buffer.from("%PDF-1.4 packet\n");
    const scan = Buffer.from("%PDF-1.4 scanned lease\n");
    const linked = join(env.home, "Scans", "Lease.pdf");
    mkdirSync(join(env.home, "Scans"), { recursive: true });
    writeFileSync(linked, scan);
    expect((await write("Originals/Exhibit A.pdf", exhibit)).ok).toBe(true);
    const staged = await write(`${CASE_DATA}/Staging/exp-1/Packet.pdf`, packet);
    expect(staged.ok, staged.error).toBe(true);

    const ref = (path: string, bytes: Buffer) => ({ $file: path, sha256: sha256Hex(bytes), size: bytes.length });
    const record = {
      id: projectId,
      name: "Smith v. Jones",
      type: "general",
      sources: [
        { id: "doc-a", original: { bytes: ref("Originals/Exhibit A.pdf", exhibit) } },
        { id: "doc-lease", original: { bytes: { $linked: linked, sha256: sha256Hex(scan), size: scan.length } } },
      ],
      packet: { pdf: ref("Exports/Packets/Packet.pdf", packet) },
    };
    const summary = { stampCount: 0, sourceCount: 2, pageCount: 3, openTaskCount: 0, updatedAtIso: "" };
    const document = (id: string, fileName: string, storage: string, location: string, bytes: Buffer) => ({
      id, fileName, storage, location, sha256: sha256Hex(bytes), byteSize: bytes.length, pageCount: 1, status: "ready",
      importedAt: "2026-01-01T00:00:00.000Z",
    });
    const fileRow = (path: string, role: string, bytes: Buffer) => ({ path, role, sha256: sha256Hex(bytes), byteSize: bytes.length });
    const committed = await call("tvn_commit_case", {
      request: {
        caseId,
        projectJson: JSON.stringify(record),
        summary,
        documents: [
          document("doc-a", "Exhibit A.pdf", "copy", "Originals/Exhibit A.pdf", exhibit),
          document("doc-lease", "Lease.pdf", "linked", linked, scan),
        ],
        files: [fileRow("Originals/Exhibit A.pdf", "original", exhibit), fileRow("Exports/Packets/Packet.pdf", "export", packet)],
        events: [],
        removals: [],
        stagedMoves: [{ from: staged.value.path, to: "Exports/Packets/Packet.pdf" }],
      },
    });
    expect(committed.ok, committed.error).toBe(true);
    const before = tree(folder);

    // 1. Back up into a folder chosen in the folder window; list and inspect it; check its manifest.
    const notChosen = await call("tvn_backup_case", { caseId, destination: drive });
    expect(notChosen.error).toMatch(/was not chosen in Tessivane's folder window/);
    expect((await call("tvn_choose_folder", { title: "Back up", startIn: null })).value).toBe(drive);
    const backup = await call<{ path: string; fileCount: number; totalBytes: number; skipped: string[] }>(
      "tvn_backup_case", { caseId, destination: drive });
    expect(backup.ok, backup.error).toBe(true);
    expect(backup.value.path).toMatch(/\/Smith v\. Jones backup \d{4}-\d{2}-\d{2} \d{6}$/);
    expect(backup.value.fileCount).toBe(4);
    expect(backup.value.skipped).toEqual([]);
    expect(readdirSync(drive)).toEqual([backup.value.path.slice(drive.length + 1)]);

    const listed = await call<{ path: string; found: boolean; pageCount: number }[]>("tvn_case_backups", { caseId });
    expect(listed.value).toEqual([expect.objectContaining({ path: backup.value.path, found: true, pageCount: 3 })]);
    const inspected = await call<{ path: string; caseName: string; sameCaseId: string }>(
      "tvn_inspect_backup", { backup: join(backup.value.path, "manifest.json") });
    expect(inspected.value).toEqual(expect.objectContaining({ path: backup.value.path, caseName: "Smith v. Jones", sameCaseId: caseId }));

    const manifest = JSON.parse(readFileSync(join(backup.value.path, "manifest.json"), "utf8"));
    expect(manifest.files.map((f: { path: string }) => f.path)).toEqual([
      `${CASE_DATA}/case.sqlite`,
      "Exports/Packets/Packet.pdf",
      "Originals/Exhibit A.pdf",
      "Linked originals/doc-lease Lease.pdf",
    ]);
    for (const file of manifest.files) {
      const bytes = readFileSync(join(backup.value.path, file.path));
      expect({ path: file.path, size: bytes.length, sha256: sha256Hex(bytes) }).toEqual(file);
    }

    // 2. Restore it as a new case: new case and project ids, every file as in the original case.
    expect((await call("tvn_choose_folder", { title: "Restore", startIn: null })).value).toBe(restored);
    const asNew = await call<{ id: string; path: string }>("tvn_restore_case", { backup: backup.value.path, destination: restored });
    expect(asNew.ok, asNew.error).toBe(true);
    expect(asNew.value.id).not.toBe(caseId);
    expect(asNew.value.path).toBe(join(restored, "Smith v. Jones"));
    const copy = tree(asNew.value.path);
    for (const path of ["Originals/Exhibit A.pdf", "Exports/Packets/Packet.pdf"]) expect(copy[path]).toBe(before[path]);
    expect(copy["Originals/Lease.pdf"]).toBe(sha256Hex(scan));
    const openedCopy = await call<{ activeProjectId: string; projectJson: string; needsRestoreReview: boolean }>(
      "tvn_open_case", { caseId: asNew.value.id, takeOver: false, readOnly: false });
    expect(openedCopy.ok, openedCopy.error).toBe(true);
    expect(openedCopy.value.activeProjectId).not.toBe(projectId);
    expect(JSON.parse(openedCopy.value.projectJson).sources[1].original.bytes.$file).toBe("Originals/Lease.pdf");
    expect(openedCopy.value.needsRestoreReview).toBe(true);
    expect((await call("tvn_close_case", { caseId: asNew.value.id })).ok).toBe(true);

    // 3. Edit the case, then replace it from the backup: the old folder sits beside it.
    const later = Buffer.from("%PDF-1.4 exhibit B, after the backup\n");
    expect((await write("Originals/Exhibit B.pdf", later)).ok).toBe(true);
    const replaced = await call<{ id: string; path: string; name: string }>(
      "tvn_replace_case_from_backup", { caseId, backup: backup.value.path });
    expect(replaced.ok, replaced.error).toBe(true);
    expect(replaced.value.path).toBe(folder);
    expect(replaced.value.name).toBe("Smith v. Jones");
    expect(replaced.value.id).not.toBe(caseId);
    const casesRoot = join(folder, "..");
    const aside = readdirSync(casesRoot).filter((name) => name.startsWith("Smith v. Jones (replaced "));
    expect(aside).toHaveLength(1);
    expect(aside[0]).toMatch(/^Smith v\. Jones \(replaced \d{4}-\d{2}-\d{2}\)$/);
    expect(tree(join(casesRoot, aside[0]))["Originals/Exhibit B.pdf"]).toBe(sha256Hex(later));
    const now = tree(folder);
    for (const path of ["Originals/Exhibit A.pdf", "Exports/Packets/Packet.pdf", "Originals/Lease.pdf"]) {
      expect(now[path]).toBe(copy[path]);
    }
    expect(now["Originals/Exhibit B.pdf"]).toBeUndefined();

    // 4. Damaged backups are refused with their sentences, and nothing is left half-made.
    cpSync(backup.value.path, damaged.changed, { recursive: true });
    const changedFile = join(damaged.changed, "Originals/Exhibit A.pdf");
    const flipped = readFileSync(changedFile);
    flipped[flipped.length - 2] ^= 1;
    writeFileSync(changedFile, flipped);

    cpSync(backup.value.path, damaged.climbing, { recursive: true });
    const climbing = JSON.parse(readFileSync(join(damaged.climbing, "manifest.json"), "utf8"));
    climbing.files.push({ path: "../../escape.pdf", size: 0, sha256: sha256Hex(Buffer.alloc(0)) });
    writeFileSync(join(damaged.climbing, "manifest.json"), JSON.stringify(climbing, null, 2));

    cpSync(backup.value.path, damaged.linked, { recursive: true });
    const planted = join(env.home, "planted.pdf");
    writeFileSync(planted, exhibit);
    rmSync(join(damaged.linked, "Originals/Exhibit A.pdf"));
    symlinkSync(planted, join(damaged.linked, "Originals/Exhibit A.pdf"));

    const refusals: [string, string][] = [
      [damaged.changed, "Originals/Exhibit A.pdf in the backup does not match its checksum. Nothing was restored."],
      [damaged.climbing, "That backup lists a file outside itself."],
      [damaged.linked, "That backup lists a file outside itself."],
    ];
    const restoredBefore = readdirSync(restored).sort();
    for (const [path, sentence] of refusals) {
      expect((await call("tvn_choose_folder", { title: "Restore", startIn: null })).value).toBe(path);
      const refused = await call("tvn_restore_case", { backup: path, destination: restored });
      expect(refused.ok).toBe(false);
      expect(refused.error).toBe(sentence);
      expect(readdirSync(restored).sort()).toEqual(restoredBefore);
    }
    const state = await call<{ cases: { id: string }[] }>("tvn_app_state", {});
    expect(state.value.cases.map((c) => c.id)).toEqual([replaced.value.id, asNew.value.id]);
  });
});
