import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, PROGRAM, Session, until, type AppEnvironment } from "./webdriver";

describe("the program in a real window", () => {
  let env: AppEnvironment;
  let session: Session;

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.start(env);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("loads its page from the embedded assets and reads the application state", async () => {
    expect(await session.url()).toBe("tessivane://localhost/index.html");
    const shown = JSON.parse(await session.textOf("[data-testid=app-state]"));
    expect(shown.casesRoot).toBe(join(env.home, "Documents/Calvenmark Tessivane"));
    expect(shown.backupsRoot).toBe(join(env.home, "Documents/Calvenmark Tessivane/Backups"));
    expect(shown.cases).toEqual([]);
    expect(shown).toHaveProperty("settingsReset", null);

    const settings = join(env.dataHome, "com.dravenholt.calvenmark.tessivane", "tessivane.json");
    expect(existsSync(settings)).toBe(true);
    expect(JSON.parse(readFileSync(settings, "utf8")).casesRoot).toBe(shown.casesRoot);
  });

  it("answers fetch POST on the command channel", async () => {
    const answer = await session.executeAsync<{ status: number; body: { computerName: string } }>(`
      const done = arguments[arguments.length - 1];
      fetch("ipc://localhost/tvn_app_state", { method: "POST" })
        .then(async (r) => done({ status: r.status, body: await r.json().catch(() => null) }))
        .catch((e) => done({ status: -1, body: String(e) }));`);
    // A bare fetch lacks the top frame's token: refused with a sentence, and the channel goes on.
    expect(answer.status).toBe(400);
    const viaBridge = await session.invoke("tvn_app_state", {});
    expect(viaBridge.ok).toBe(true);
    expect(typeof (viaBridge.value as { computerName: string }).computerName).toBe("string");
  });

  it("serves pages with the policy and every response with the extra headers", async () => {
    const headers = await session.executeAsync<Record<string, string | null>>(`
      const done = arguments[arguments.length - 1];
      Promise.all(["/index.html", "/cases/"].map((p) => fetch(p)))
        .then(([page, fallback]) => done({
          csp: page.headers.get("content-security-policy"),
          nosniff: page.headers.get("x-content-type-options"),
          fallbackType: fallback.headers.get("content-type"),
        }))
        .catch((e) => done({ error: String(e) }));`);
    expect(headers.csp).toContain("script-src 'self' 'wasm-unsafe-eval' 'sha256-");
    expect(headers.csp).toContain("frame-ancestors 'none'");
    expect(headers.nosniff).toBe("nosniff");
    expect(headers.fallbackType).toBe("text/html");

    // A script added to the page without its hash does not run; the page's own scripts did.
    const ran = await session.executeAsync<{ injected: unknown; meta: string | null }>(`
      const done = arguments[arguments.length - 1];
      const s = document.createElement("script");
      s.textContent = "window.__injected = 1;";
      document.head.appendChild(s);
      setTimeout(() => done({
        injected: window.__injected ?? null,
        meta: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? null,
      }), 200);`);
    expect(ran.injected).toBeNull();
    expect(ran.meta).toContain("script-src 'self' 'wasm-unsafe-eval' 'sha256-");
    expect(ran.meta).not.toContain("frame-ancestors");
  });

  it("answers bad commands with a plain sentence and keeps serving", async () => {
    const unknown = await session.invoke("tvn_no_such_command", {});
    expect(unknown).toEqual({ ok: false, error: "Command tvn_no_such_command not found" });
    const badArgs = await session.invoke("tvn_set_active_case", { caseId: 7 });
    expect(badArgs.ok).toBe(false);
    expect(badArgs.error).toContain("caseId");
    const unknownCase = await session.invoke("tvn_set_active_case", { caseId: "case-x" });
    expect(unknownCase).toEqual({ ok: false, error: "That case is not in Tessivane's list." });
    const still = await session.invoke("tvn_app_state", {});
    expect(still.ok).toBe(true);
  });
});

describe("a second start", () => {
  it("hands over to the running program and ends without touching its settings", async () => {
    const { spawnSync } = await import("node:child_process");
    const { statSync } = await import("node:fs");
    const env = freshEnvironment();
    const session = await Session.start(env);
    try {
      const settings = join(env.dataHome, "com.dravenholt.calvenmark.tessivane", "tessivane.json");
      await session.textOf("[data-testid=app-state]");
      // The start sequence ends by recording the move of older projects: after that the running
      // program has no reason of its own to write its settings.
      await until("the start recorded", async () => JSON.parse(readFileSync(settings, "utf8")).migration != null);
      const before = { text: readFileSync(settings, "utf8"), mtime: statSync(settings).mtimeMs };
      const second = spawnSync(PROGRAM, [], {
        env: { ...process.env, HOME: env.home, XDG_DATA_HOME: env.dataHome },
        encoding: "utf8",
        timeout: 30_000,
      });
      expect(second.status).toBe(0);
      expect(second.stderr).toContain("Calvenmark Tessivane is already running");
      expect(readFileSync(settings, "utf8")).toBe(before.text);
      expect(statSync(settings).mtimeMs).toBe(before.mtime);
      // The running one goes on answering.
      const still = await session.invoke("tvn_app_state", {});
      expect(still.ok).toBe(true);
    } finally {
      await session.stop();
    }
  });
});

describe("start-up failures", () => {
  it("end with the setup error and status 101 when the settings cannot be read", async () => {
    const { spawnSync } = await import("node:child_process");
    const { mkdirSync, writeFileSync } = await import("node:fs");
    const env = freshEnvironment();
    mkdirSync(env.home, { recursive: true });
    // A plain file where the application data folder's parent must be: nothing can be made below it.
    writeFileSync(env.dataHome, "not a folder");
    const run = spawnSync(PROGRAM, [], {
      env: { ...process.env, HOME: env.home, XDG_DATA_HOME: env.dataHome },
      encoding: "utf8",
      timeout: 30_000,
    });
    expect(run.status).toBe(101);
    expect(run.stderr).toMatch(/^Failed to setup app: Tessivane's settings file could not be read: Not a directory/m);
  });
});
