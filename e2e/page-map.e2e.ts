import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, Session, type AppEnvironment } from "./webdriver";

// Calls a command through the page's own command client, as the web interface does.
const CALL = `
  const [command, args, done] = arguments;
  window.__TESSIVANE__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error && error.message || error) }));`;

type Answer<T = unknown> = { ok: boolean; value: T; error?: string };

const row = (outputIndex: number, sourceId: string, sourcePage: number, partNumber: number, folderId?: string) => ({
  outputIndex,
  sourceId,
  sourcePage,
  batesLabel: `SMITH ${String(outputIndex).padStart(4, "0")}`,
  partNumber,
  partFileName: `Part ${partNumber}.pdf`,
  ...(folderId ? { folderId } : {}),
});

describe("production page maps through the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  const call = <T>(command: string, args: unknown) => session.executeAsync<Answer<T>>(CALL, command, args);

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.start(env);
    await session.textOf("[data-testid=integrated-desk]");
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("answers rows and labels of a stored production, and refuses a closed case", async () => {
    const caseId = `proj-${randomUUID()}`;
    const projectId = caseId;
    const created = await call<{ id: string }>("tvn_create_case", {
      name: "Smith production",
      storageMode: "copy",
      parentDir: null,
      projectId,
      projectJson: JSON.stringify({ id: projectId, name: "Smith production", type: "discovery-production" }),
      rememberMode: true,
    });
    expect(created.ok, created.error).toBe(true);
    expect((await call("tvn_open_case", { caseId, takeOver: false, readOnly: false })).ok).toBe(true);

    // Page 2 of src-a is produced twice: once in each part.
    const pageMap = [row(1, "src-a", 1, 1), row(2, "src-a", 2, 1), row(3, "src-b", 1, 2, "fld-1"), row(4, "src-a", 2, 2)];
    const revisionId = `rev-${projectId}-1`;
    const project = {
      id: projectId,
      name: "Smith production",
      type: "discovery-production",
      productionRevisions: [{ id: revisionId, projectId, revision: 1, rangeStart: 1, rangeEnd: 4, pageMap }],
    };
    const summary = { stampCount: 0, sourceCount: 0, pageCount: 0, openTaskCount: 0, updatedAtIso: "" };
    const saved = await call("tvn_commit_case", {
      request: { caseId, projectJson: JSON.stringify(project), summary, documents: [], files: [], events: [], removals: [], stagedMoves: [] },
    });
    expect(saved.ok, saved.error).toBe(true);

    const rows = await call<unknown[]>("tvn_production_page_map", { caseId, revisionId });
    expect(rows.ok, rows.error).toBe(true);
    expect(rows.value).toEqual(pageMap);
    expect(Object.hasOwn(rows.value[0] as object, "folderId")).toBe(false);

    const labels = (documentId: string, startPage: number, endPage: number) =>
      call<string[]>("tvn_bates_labels_for_source_pages", { caseId, revisionId, documentId, startPage, endPage });
    expect((await labels("src-a", 2, 2)).value).toEqual(["SMITH 0002", "SMITH 0004"]);
    expect((await labels("src-a", 1, 2)).value).toEqual(["SMITH 0001", "SMITH 0002", "SMITH 0004"]);
    expect((await labels("src-a", 2, 1)).value).toEqual([]);
    expect((await call("tvn_production_page_map", { caseId, revisionId: "rev-unknown-1" })).value).toEqual([]);

    expect((await call("tvn_close_case", { caseId })).ok).toBe(true);
    expect(await call("tvn_production_page_map", { caseId, revisionId })).toEqual({ ok: false, error: "That case is not open." });
    expect(await labels("src-a", 1, 2)).toEqual({ ok: false, error: "That case is not open." });

    const viewed = await call("tvn_open_case", { caseId, takeOver: false, readOnly: true });
    expect(viewed.ok, viewed.error).toBe(true);
    expect((await labels("src-b", 1, 1)).value).toEqual(["SMITH 0003"]);
  });
});
