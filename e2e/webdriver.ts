/**
 * A small W3C WebDriver client for end-to-end tests: starts WebKitWebDriver on a free loopback
 * port and drives the real program (started by the driver with --automation) in a real window.
 */
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

/** The lower-case hex SHA-256 of the bytes, to compare with what the program records. */
export function sha256Hex(bytes: Uint8Array): string {
  return createHash("sha256").update(bytes).digest("hex");
}

export const PROGRAM =
  process.env.TESSIVANE_PROGRAM ?? fileURLToPath(new URL("../build/tessivane", import.meta.url));

/** Where the runs keep their screenshots. */
export const REPORTS = fileURLToPath(new URL("../build/reports/", import.meta.url));

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => ok(port));
    });
  });
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` every 100 ms until it gives a value, or fails naming `what` after `ms`. */
export async function until<T>(what: string, probe: () => Promise<T | null | undefined | false>, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export interface AppEnvironment {
  home: string;
  dataHome: string;
  /** Further variables for the program (the test seams). */
  extra?: Record<string, string>;
  /** Another copy of the program to start in place of the build's. */
  binary?: string;
}

/** A fresh home and application data folder for one run of the program. */
export function freshEnvironment(): AppEnvironment {
  const root = mkdtempSync(join(tmpdir(), "tessivane-e2e-"));
  return { home: join(root, "home"), dataHome: join(root, "data") };
}

export type DialogAnswer =
  | { folder: string }
  | { save: string }
  | { open: string[] }
  | { button: string }
  | { cancel: true };

/**
 * Scripted answers for the program's native windows, taken in order, one per window; with the
 * list used up a window is cancelled. The file is read again at every window, so answers may be
 * added while the program runs: call again with the whole list.
 */
export function dialogAnswers(env: AppEnvironment, answers: DialogAnswer[]): void {
  const file = join(env.home, "..", "dialog-answers.json");
  writeFileSync(file, JSON.stringify(answers));
  env.extra = { ...env.extra, TVN_TEST_DIALOG_ANSWERS: file };
}

/** Case files whose names end with this text count as not yet uploaded by their sync service. */
export function uploadPendingSuffix(env: AppEnvironment, suffix: string): void {
  env.extra = { ...env.extra, TVN_TEST_UPLOAD_PENDING_SUFFIX: suffix };
}

/**
 * Makes a recorder the desktop's default handler of https addresses and of folders, through the
 * test home's own applications folder and handler list: nothing is launched, and `opened()` lists
 * every address the program handed over, in order.
 */
export function recordDesktopHandlers(env: AppEnvironment): { opened: () => string[] } {
  const root = join(env.home, "..");
  const record = join(root, "handled.txt");
  const script = join(root, "record-handler.sh");
  writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
  chmodSync(script, 0o755);
  const applications = join(env.dataHome, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "tvn-recorder.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Recorder",
      `Exec=${script} %U`,
      "MimeType=x-scheme-handler/https;inode/directory;",
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  const config = join(env.home, ".config");
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=tvn-recorder.desktop\ninode/directory=tvn-recorder.desktop\n",
  );
  env.extra = { ...env.extra, XDG_CONFIG_HOME: config, DBUS_SESSION_BUS_ADDRESS: "" };
  return {
    opened: () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []),
  };
}

// Calls one command through the page's own command client and hands back its answer or failure.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__TESSIVANE__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error) }));`;

/** What a command called through the page answered: its value, or the failure's text. */
export type CommandAnswer<T = unknown> = { ok: boolean; value: T; error?: string };

/** The processes whose parent is `pid` (the program the driver started). */
function childrenOf(pid: number | undefined): number[] {
  if (pid === undefined) return [];
  const children: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent is the fourth field, after the name in parentheses (which may hold spaces).
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) children.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return children;
}

function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

export class Session {
  private constructor(
    private readonly base: string,
    private readonly id: string,
    private readonly driver: ChildProcess,
  ) {}

  static async start(env: AppEnvironment): Promise<Session> {
    mkdirSync(env.home, { recursive: true });
    mkdirSync(env.dataHome, { recursive: true });
    // On a loaded machine the driver now and then fails to reach the program it started, or never
    // answers; a fresh driver on a fresh port then succeeds.
    for (let attempt = 1; ; attempt++) {
      try {
        return await Session.startOnce(env);
      } catch (error) {
        const stalled = error instanceof Error && error.name === "TimeoutError";
        if (attempt >= 3 || !(stalled || String(error).includes("session not created"))) throw error;
        await sleep(1000);
      }
    }
  }

  /** Starts the program on `env` and waits until its page shows the Desk's root. */
  static async startShown(env: AppEnvironment): Promise<Session> {
    const session = await Session.start(env);
    await session.textOf("[data-testid=integrated-desk]");
    return session;
  }

  private static async startOnce(env: AppEnvironment): Promise<Session> {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, HOME: env.home, XDG_DATA_HOME: env.dataHome, ...env.extra },
      stdio: ["ignore", "inherit", "inherit"],
    });
    const base = `http://127.0.0.1:${port}`;
    try {
      for (let i = 0; i < 100; i++) {
        try {
          const status = await fetch(`${base}/status`);
          if (status.ok) break;
        } catch {
          // not listening yet
        }
        await sleep(100);
      }
      const created = await post(
        base,
        "/session",
        {
          capabilities: {
            alwaysMatch: {
              "webkitgtk:browserOptions": { binary: env.binary ?? PROGRAM, args: ["--automation"] },
            },
          },
        },
        // A driver that never hears from the program it started would hold the test for ever.
        AbortSignal.timeout(45_000),
      );
      const id = (created as { sessionId: string }).sessionId;
      return new Session(base, id, driver);
    } catch (error) {
      for (const pid of childrenOf(driver.pid).filter(running)) process.kill(pid, "SIGKILL");
      driver.kill();
      throw error;
    }
  }

  async url(): Promise<string> {
    return (await get(this.base, `/session/${this.id}/url`)) as string;
  }

  /** Runs an async function body in the page; `done(value)` is passed as the last argument. */
  /** Calls `command` through the page's own command client, as the web interface does. */
  invoke<T = unknown>(command: string, args: unknown): Promise<CommandAnswer<T>> {
    return this.executeAsync<CommandAnswer<T>>(INVOKE, command, args);
  }

  async executeAsync<T>(body: string, ...args: unknown[]): Promise<T> {
    return (await post(this.base, `/session/${this.id}/execute/async`, { script: body, args })) as T;
  }

  async execute<T>(body: string, ...args: unknown[]): Promise<T> {
    return (await post(this.base, `/session/${this.id}/execute/sync`, { script: body, args })) as T;
  }

  /** Waits until the element matching the CSS selector exists and returns its text. */
  async textOf(selector: string, timeoutMs = 20_000): Promise<string> {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const text = await this.execute<string | null>(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        selector,
      );
      if (text !== null) return text;
      if (Date.now() > until) throw new Error(`no element ${selector} appeared`);
      await sleep(100);
    }
  }

  /**
   * Presses a key combination in the program's window as the user's keyboard does (xdotool, at
   * the X server): the pointer moves over the window first, so the window receives the keys and
   * its menu accelerators see them, which keys sent into the page through WebDriver do not.
   */
  async pressKeys(combination: string): Promise<void> {
    const at = await this.execute<{ x: number; y: number }>(`
      const chrome = window.outerHeight - window.innerHeight;
      return { x: Math.round(window.screenX + window.innerWidth / 2),
               y: Math.round(window.screenY + chrome + window.innerHeight / 2) };`);
    execFileSync("xdotool", ["mousemove", String(at.x), String(at.y)]);
    execFileSync("xdotool", ["key", "--clearmodifiers", combination]);
  }

  /** Saves what the window shows as build/reports/{name}.png and gives the file's path. */
  async screenshot(name: string): Promise<string> {
    // Two frames on: what the page last changed has been painted.
    await this.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    const png = (await get(this.base, `/session/${this.id}/screenshot`)) as string;
    mkdirSync(REPORTS, { recursive: true });
    const file = join(REPORTS, `${name}.png`);
    writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  /** Whether the program still answers. */
  async alive(): Promise<boolean> {
    try {
      await this.execute("return 1;");
      return true;
    } catch {
      return false;
    }
  }

  /** Ends the program at once, as a crash would (no quit, no close of the case), then its driver. */
  async kill(): Promise<void> {
    const programs = childrenOf(this.driver.pid);
    for (const pid of programs) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already ended
      }
    }
    const until = Date.now() + 10_000;
    while (programs.some(running) && Date.now() < until) await sleep(50);
    this.driver.kill();
  }

  /**
   * Ends the session and waits (up to 30 s) until the program has exited, then ends it, so a restart on the same
   * data folder never meets the previous run still quitting.
   */
  async stop(): Promise<void> {
    const programs = childrenOf(this.driver.pid);
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: "DELETE", signal: AbortSignal.timeout(30_000) });
    } catch {
      // the program may already have ended, or its driver stopped answering
    } finally {
      const until = Date.now() + 30_000;
      while (programs.some(running) && Date.now() < until) await sleep(100);
      // A program still quitting would take the next start's window for itself.
      for (const pid of programs.filter(running)) process.kill(pid, "SIGKILL");
      this.driver.kill();
    }
  }
}

async function unwrap(response: Response): Promise<unknown> {
  const json = (await response.json()) as { value: unknown };
  if (!response.ok) throw new Error(`WebDriver: ${JSON.stringify(json.value)}`);
  return json.value;
}

async function post(base: string, path: string, body: unknown, signal?: AbortSignal): Promise<unknown> {
  return unwrap(
    await fetch(base + path, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      signal,
    }),
  );
}

async function get(base: string, path: string): Promise<unknown> {
  return unwrap(await fetch(base + path));
}

/**
 * Accepts the welcome notice the first start shows, as the user does: ticks the agreement and
 * continues. Does nothing when the notice is not open.
 */
export async function acceptWelcome(session: Session, timeoutMs = 20_000): Promise<void> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const state = await session.execute<string>(`
      const notice = document.querySelector('[data-testid="welcome-notice"]');
      if (!document.querySelector('[data-testid=live-nav]')) return "loading";
      const agreed = localStorage.getItem("tessivane:license-agreed") && localStorage.getItem("tessivane:welcome-seen");
      if (!notice || !notice.open) return agreed ? "closed" : "waiting";
      const agree = notice.querySelector('[data-testid="welcome-agree"]');
      if (agree && !agree.checked) agree.click();
      const next = notice.querySelector('[data-testid="welcome-continue"]');
      if (next && !next.disabled) next.click();
      return "open";`);
    if (state === "closed") return;
    if (Date.now() > until) throw new Error("the welcome notice did not close");
    await sleep(100);
  }
}

/**
 * From now on the page counts the shell's replies per command, each once the page's own handling
 * of it has run: the count is the sign that a command the page sent by itself has been answered.
 * The bridge is frozen, so the count sits on the fetch it makes.
 */
export async function countReplies(session: Session): Promise<void> {
  await session.execute(`
    if (window.__tvnReplies) return;
    window.__tvnReplies = {};
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const response = await original(input, init);
      const address = String(input);
      if (!address.startsWith("ipc://localhost/")) return response;
      const command = decodeURIComponent(address.slice("ipc://localhost/".length));
      const body = await response.arrayBuffer();
      // What follows the page's read of the body is promise steps only: a task after it sees them done.
      const counted = () => setTimeout(() => { window.__tvnReplies[command] = (window.__tvnReplies[command] || 0) + 1; }, 0);
      return {
        ok: response.ok,
        status: response.status,
        headers: response.headers,
        text: async () => { counted(); return new TextDecoder().decode(body); },
        arrayBuffer: async () => { counted(); return body; },
      };
    };`);
}

/** How many replies to `command` the page has handled since `countReplies`. */
export function repliesTo(session: Session, command: string): Promise<number> {
  return session.execute<number>("return (window.__tvnReplies || {})[arguments[0]] || 0;", command);
}
