import { randomUUID } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, Session, sha256Hex, type AppEnvironment } from "./webdriver";

// Calls a command through the page's own command client, as the web interface does: bytes go in
// as a Uint8Array and come back as an array of numbers (WebDriver carries JSON only).
const CALL = `
  const [method, args, done] = arguments;
  const client = window.__TESSIVANE__;
  const toBytes = (v) => (v && v.__bytes ? new Uint8Array(v.__bytes) : v);
  const call = (command, a, headers) => client.invoke(command, a, headers ? { headers } : undefined);
  const run = {
    createCase: (r) => call("tvn_create_case", r),
    openCase: (id, takeOver) => call("tvn_open_case", { caseId: id, takeOver: !!takeOver, readOnly: false }),
    closeCase: (id) => call("tvn_close_case", { caseId: id }),
    writeCaseFile: (id, path, bytes, sha) => call("tvn_write_case_file", toBytes(bytes).buffer,
      { "x-case-id": encodeURIComponent(id), "x-path": encodeURIComponent(path), "x-replace": "0", "x-sha256": sha }),
    readCaseFile: (id, path, sha) => call("tvn_read_case_file", { caseId: id, path, sha256: sha }),
    commitCase: (request) => call("tvn_commit_case", { request }),
    renameCase: (id, name) => call("tvn_rename_case", { caseId: id, name }),
    listRemoved: (id) => call("tvn_list_removed", { caseId: id }),
  }[method];
  run(...args.map(toBytes)).then(
    (value) => done({ ok: true, value: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value }),
    (error) => done({ ok: false, error: String(error) }));`;

type Answer<T = unknown> = { ok: boolean; value: T; error?: string };

describe("a case through the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  const call = <T>(method: string, ...args: unknown[]) => session.executeAsync<Answer<T>>(CALL, method, args);

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.startShown(env);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("is created, written, read back, closed, reopened, saved, renamed and handed back at quit", async () => {
    const caseId = `proj-${randomUUID()}`;
    const created = await call<{ id: string; path: string }>("createCase", {
      name: "Smith v. Jones",
      storageMode: "copy",
      parentDir: null,
      projectId: caseId,
      projectJson: JSON.stringify({ id: caseId, name: "Smith v. Jones", type: "general" }),
      rememberMode: true,
    });
    expect(created.ok, created.error).toBe(true);
    expect(created.value.id).toBe(caseId);
    let folder = created.value.path;
    expect(folder).toBe(join(env.home, "Documents/Calvenmark Tessivane/Smith v. Jones"));
    expect(existsSync(join(folder, "READ ME FIRST.txt"))).toBe(true);

    const opened = await call<{ status: string }>("openCase", caseId);
    expect(opened.ok, opened.error).toBe(true);
    expect(opened.value.status).toBe("open");

    const bytes = [...Buffer.from("%PDF-1.4 exhibit A\n")];
    const sha = sha256Hex(Buffer.from(bytes));
    const written = await call<{ path: string; role: string; sha256: string; byteSize: number }>(
      "writeCaseFile", caseId, "Originals/Exhibit A é.pdf", { __bytes: bytes }, sha);
    expect(written.ok, written.error).toBe(true);
    expect(written.value).toEqual({ path: "Originals/Exhibit A é.pdf", role: "original", sha256: sha, byteSize: bytes.length });
    expect(readFileSync(join(folder, "Originals/Exhibit A é.pdf"))).toEqual(Buffer.from(bytes));

    const lying = await call("writeCaseFile", caseId, "Originals/b.pdf", { __bytes: bytes }, "0".repeat(64));
    expect(lying).toMatchObject({ ok: false, error: "A file changed on its way to the case folder. Nothing was saved; try again." });
    const outside = await call("writeCaseFile", caseId, "../escape.pdf", { __bytes: bytes }, sha);
    expect(outside.ok).toBe(false);
    expect(outside.error).toMatch(/^Refused a path outside the case folder/);

    const read = await call<number[]>("readCaseFile", caseId, written.value.path, sha);
    expect(read.ok, read.error).toBe(true);
    expect(read.value).toEqual(bytes);

    expect((await call("closeCase", caseId)).ok).toBe(true);
    const checkout = JSON.parse(readFileSync(join(folder, "Case data (managed by Tessivane)/checkout.json"), "utf8"));
    expect(checkout.releasedAtIso).toEqual(expect.any(String));

    const again = await call<{ status: string }>("openCase", caseId);
    expect(again.ok, again.error).toBe(true);
    expect(again.value.status).toBe("open");
    expect((await call<number[]>("readCaseFile", caseId, written.value.path, sha)).value).toEqual(bytes);

    // One save: a staged export moved under Exports and the project written in one transaction.
    const packet = [...Buffer.from("%PDF-1.4 packet\n")];
    const packetSha = sha256Hex(Buffer.from(packet));
    const staged = await call<{ path: string }>(
      "writeCaseFile", caseId, "Case data (managed by Tessivane)/Staging/exp-1/Packet.pdf", { __bytes: packet }, packetSha);
    expect(staged.ok, staged.error).toBe(true);
    const summary = { stampCount: 0, sourceCount: 0, pageCount: 0, openTaskCount: 0, updatedAtIso: "" };
    const revision = await call<number>("commitCase", {
      caseId,
      projectJson: JSON.stringify({ id: caseId, name: "Smith v. Jones \ud83d", type: "general" }),
      summary,
      documents: [],
      files: [{ path: "Exports/Packets/Packet.pdf", role: "export", sha256: packetSha, byteSize: packet.length }],
      events: [{ action: "export-finalized", detail: "Packet saved" }],
      removals: [],
      stagedMoves: [{ from: staged.value.path, to: "Exports/Packets/Packet.pdf" }],
    });
    expect(revision.ok, revision.error).toBe(true);
    expect(revision.value).toEqual(expect.any(Number));
    expect(readFileSync(join(folder, "Exports/Packets/Packet.pdf"))).toEqual(Buffer.from(packet));
    expect((await call<unknown[]>("listRemoved", caseId)).value).toEqual([]);
    const renamed = await call<{ name: string; path: string }>("renameCase", caseId, "Smith v. Jones (appeal)");
    expect(renamed.ok, renamed.error).toBe(true);
    expect(renamed.value.name).toBe("Smith v. Jones (appeal)");
    folder = renamed.value.path;
    expect(readFileSync(join(folder, "Exports/Packets/Packet.pdf"))).toEqual(Buffer.from(packet));

    // Quitting ends the program, and the exit closes the open case and hands its checkout back.
    const checkoutNow = JSON.parse(readFileSync(join(folder, "Case data (managed by Tessivane)/checkout.json"), "utf8"));
    expect(checkoutNow.releasedAtIso ?? null).toBeNull();
    await session.execute("window.__TESSIVANE__.invoke('tvn_quit', {}).catch(() => {}); return null;").catch(() => null);
    const checkoutPath = join(folder, "Case data (managed by Tessivane)/checkout.json");
    const until = Date.now() + 10_000;
    let released = false;
    while (!released && Date.now() < until) {
      released = typeof JSON.parse(readFileSync(checkoutPath, "utf8")).releasedAtIso === "string";
      if (!released) await new Promise((r) => setTimeout(r, 100));
    }
    expect(released).toBe(true);
  });
});
