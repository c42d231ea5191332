import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, Session, type AppEnvironment } from "./webdriver";

// A real drag from another program's window, driven through XTest (see tests/desktop/drag_source.cpp).
const DRAG_SOURCE =
  process.env.TESSIVANE_DRAG_SOURCE ??
  fileURLToPath(new URL("../build/tests/desktop/tvn_drag_source", import.meta.url));

const READ_PICKED = `
  const [path, done] = arguments;
  window.__TESSIVANE__.invoke("tvn_read_picked", { path }).then(
    (value) => done({ ok: true, text: new TextDecoder().decode(value) }),
    (error) => done({ ok: false, error: String(error) }));`;

type Read = { ok: boolean; text?: string; error?: string };
type DragEvent = { type: string; paths?: string[] };

describe("files dragged onto the window", () => {
  let env: AppEnvironment;
  let session: Session;
  let over: { x: number; y: number };
  let files: { hovered: string; dropped: string };

  beforeAll(async () => {
    env = freshEnvironment();
    session = await Session.startShown(env);
    const folder = join(env.home, "Scans");
    mkdirSync(folder, { recursive: true });
    files = { hovered: join(folder, "only hovered.pdf"), dropped: join(folder, "dropped scan.pdf") };
    writeFileSync(files.hovered, "hovered bytes");
    writeFileSync(files.dropped, "dropped bytes");
    // The page takes file drops as the desk does, and records what the shell tells it.
    over = await session.execute<{ x: number; y: number }>(`
      window.__drags = [];
      window.__TESSIVANE__.listen("tessivane://drag-drop", (p) => window.__drags.push(p));
      for (const type of ["dragenter", "dragover", "drop"]) {
        document.addEventListener(type, (e) => e.preventDefault());
      }
      const chrome = window.outerHeight - window.innerHeight;
      return { x: Math.round(window.screenX + window.innerWidth / 2),
               y: Math.round(window.screenY + chrome + window.innerHeight / 2) };`);
  });
  afterAll(async () => {
    await session?.stop();
  });

  const drag = (how: "drop" | "elsewhere", file: string) => {
    const run = spawnSync(DRAG_SOURCE, [how, String(over.x), String(over.y), file], {
      encoding: "utf8",
      timeout: 60_000,
    });
    expect(run.status, run.stderr).toBe(0);
  };
  const takeEvents = () =>
    session.execute<DragEvent[]>("const d = window.__drags; window.__drags = []; return d;");
  const readPicked = (path: string) => session.executeAsync<Read>(READ_PICKED, path);

  it("admits nothing for a drag that hovers and is released elsewhere", async () => {
    drag("elsewhere", files.hovered);
    const events = await takeEvents();
    expect(events).toContainEqual({ type: "enter", paths: [files.hovered] });
    expect(events.at(-1)).toEqual({ type: "leave" });
    expect(events.map((e) => e.type)).not.toContain("drop");
    expect(await readPicked(files.hovered)).toEqual({
      ok: false,
      error: "Refused to read a file that was not chosen in Tessivane.",
    });
  });

  it("admits a dropped file and tells the page, and only that file", async () => {
    drag("drop", files.dropped);
    const events = await takeEvents();
    expect(events).toContainEqual({ type: "enter", paths: [files.dropped] });
    expect(events.at(-1)).toEqual({ type: "drop", paths: [files.dropped] });
    expect(await readPicked(files.dropped)).toEqual({ ok: true, text: "dropped bytes" });
    expect((await readPicked(files.hovered)).ok).toBe(false);
  });
});
