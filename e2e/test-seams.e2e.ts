import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dialogAnswers, freshEnvironment, Session, type AppEnvironment } from "./webdriver";

describe("scripted answers for the native windows", () => {
  let env: AppEnvironment;
  let session: Session;
  let folder: string;

  beforeAll(async () => {
    env = freshEnvironment();
    folder = join(env.home, "Chosen");
    mkdirSync(folder, { recursive: true });
    dialogAnswers(env, [{ folder }, { cancel: true }]);
    session = await Session.start(env);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("answers each window in turn, then cancels", async () => {
    const ask = () => session.invoke("tvn_choose_folder", { title: "Choose" });
    expect(await ask()).toEqual({ ok: true, value: folder });
    expect(await ask()).toEqual({ ok: true, value: null });
    expect(await ask()).toEqual({ ok: true, value: null });
  });
});
