import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, Session } from "./webdriver";

// Bytes larger than one piece of every stage (the body read, the file write, the paced reply) go
// into a case and come back unchanged; a digest that does not match saves nothing.
describe("large case files through the command channel", () => {
  let session: Session;

  beforeAll(async () => {
    session = await Session.startShown(freshEnvironment());
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("writes and reads back 9 MiB unchanged, and refuses bytes that changed on the way", async () => {
    const result = await session.executeAsync<Record<string, unknown>>(`
      const done = arguments[arguments.length - 1];
      const invoke = window.__TESSIVANE__.invoke;
      const hex = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)),
        (b) => b.toString(16).padStart(2, "0")).join("");
      (async () => {
        await invoke("tvn_create_case", { name: "Large", storageMode: "copy", projectId: "large-1",
          projectJson: JSON.stringify({ id: "large-1", name: "Large", type: "general" }) });
        await invoke("tvn_open_case", { caseId: "large-1" });
        const data = new Uint8Array(9 * 1024 * 1024 + 5);
        for (let i = 0; i < data.length; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(data.length, i + 65536)));
        const sha256 = await hex(data);
        const headers = { "x-case-id": "large-1", "x-path": "Originals%2Fscan.pdf", "x-replace": "0" };
        const row = await invoke("tvn_write_case_file", data.buffer.slice(0), { headers: { ...headers, "x-sha256": sha256 } });
        const back = await invoke("tvn_read_case_file", { caseId: "large-1", path: row.path, sha256 });
        const refused = await invoke("tvn_write_case_file", data.buffer.slice(0),
          { headers: { ...headers, "x-path": "Originals%2Fother.pdf", "x-sha256": "0".repeat(64) } })
          .then(() => "written", (e) => String(e));
        const missing = await invoke("tvn_read_case_file", { caseId: "large-1", path: "Originals/other.pdf" })
          .then(() => "read", () => "missing");
        return { row, backSha256: await hex(back), backLength: back.byteLength, sha256, refused, missing };
      })().then(done, (e) => done({ error: String(e) }));`);
    expect(result.error).toBeUndefined();
    expect(result.row).toEqual({
      path: "Originals/scan.pdf",
      role: "original",
      sha256: result.sha256,
      byteSize: 9 * 1024 * 1024 + 5,
    });
    expect(result.backLength).toBe(9 * 1024 * 1024 + 5);
    expect(result.backSha256).toBe(result.sha256);
    expect(result.refused).toBe("A file changed on its way to the case folder. Nothing was saved; try again.");
    expect(result.missing).toBe("missing");
  });
});
