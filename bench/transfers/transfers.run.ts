/**
 * Large files through the real program, beside a bare WebKitGTK scheme handler moving the same
 * bytes in the same run (bench/bare_scheme.cpp): a `tvn_write_case_file` of N bytes against the
 * bare handler's POST, a `tvn_read_case_file` against its one whole reply from memory, how far the
 * shell's peak memory rises during each, and the slowest `tvn_app_state` answered meanwhile.
 * Run by scripts/bench; TVN_BENCH_MIB sets N (200 MiB by default). Figures only, no assertions.
 */
import { execFileSync } from "node:child_process";
import { closeSync, fsyncSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { it, onTestFinished } from "vitest";

import { freshEnvironment, PROGRAM, Session } from "../../e2e/webdriver";

const MIB = 1024 * 1024;
const SIZE = Number(process.env.TVN_BENCH_MIB ?? 200) * MIB;
const BARE = fileURLToPath(new URL("../../build/bench/bare_scheme", import.meta.url));

// The program the driver started for this session: the one child of some driver process running it.
function programPid(): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0];
      const env = readFileSync(`/proc/${entry}/environ`, "utf8");
      if (exe === PROGRAM && env.includes(`HOME=${home}\0`)) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  throw new Error("the program's process was not found");
}
let home = "";

function statusKib(pid: number, key: string): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith(key));
  return line ? Number(line.slice(key.length).trim().split(/\s+/)[0]) : 0;
}

// Peak memory from here on: the kernel's high-water mark, reset to the present size.
function startPeak(pid: number): number {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
  return statusKib(pid, "VmRSS:");
}
const peakGrowth = (pid: number, baseKib: number) => (statusKib(pid, "VmHWM:") - baseKib) * 1024;

// In the page: runs `op` while asking tvn_app_state one call after another; the time of `op` and
// the slowest app-state answer.
const TIMED = `
  const [op, args, done] = arguments;
  const invoke = window.__TESSIVANE__.invoke;
  (async () => {
    let running = true, slowest = 0, asked = 0;
    const poll = (async () => {
      while (running) {
        const t = performance.now();
        await invoke("tvn_app_state", {});
        slowest = Math.max(slowest, performance.now() - t);
        asked++;
        await new Promise((r) => setTimeout(r, 10));
      }
    })();
    const t = performance.now();
    let bytes = 0;
    if (op === "write") {
      const reply = await invoke("tvn_write_case_file", window.__benchData.buffer, { headers: args });
      bytes = reply.byteSize;
    } else {
      bytes = (await invoke("tvn_read_case_file", args)).byteLength;
    }
    const ms = performance.now() - t;
    running = false;
    await poll;
    return { ms, bytes, slowestAppStateMs: slowest, appStateCalls: asked };
  })().then(done, (e) => done({ error: String(e) }));`;

type Timed = { ms: number; bytes: number; slowestAppStateMs: number; appStateCalls: number; error?: string };

const mib = (bytes: number) => (bytes / MIB).toFixed(0) + " MiB";
const secs = (ms: number) => (ms / 1000).toFixed(2) + " s";

it(`moves ${mib(SIZE)} through the program and through a bare scheme handler`, async () => {
  const env = freshEnvironment();
  // The case (with its N-byte file) and the program's data all live in this temporary folder.
  onTestFinished(() => rmSync(dirname(env.home), { recursive: true, force: true }));
  home = env.home;
  const session = await Session.start(env);
  try {
    await session.textOf("[data-testid=app-state]");
    const pid = programPid();
    const sha256 = await session.executeAsync<string>(
      `
      const [size, done] = arguments;
      const invoke = window.__TESSIVANE__.invoke;
      (async () => {
        await invoke("tvn_create_case", { name: "Bench", storageMode: "copy", projectId: "bench-1",
          projectJson: JSON.stringify({ id: "bench-1", name: "Bench", type: "general" }) });
        await invoke("tvn_open_case", { caseId: "bench-1" });
        const data = new Uint8Array(size);
        for (let i = 0; i < size; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(size, i + 65536)));
        window.__benchData = data;
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
        return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
      })().then(done, (e) => done("failed: " + e));`,
      SIZE,
    );
    if (sha256.startsWith("failed")) throw new Error(sha256);

    let base = startPeak(pid);
    const write = await session.executeAsync<Timed>(TIMED, "write", {
      "x-case-id": "bench-1",
      "x-path": "Originals%2Fbench.bin",
      "x-replace": "0",
      "x-sha256": sha256,
    });
    if (write.error) throw new Error(write.error);
    const writeGrowth = peakGrowth(pid, base);

    base = startPeak(pid);
    const read = await session.executeAsync<Timed>(TIMED, "read", {
      caseId: "bench-1",
      path: "Originals/bench.bin",
      sha256,
    });
    if (read.error) throw new Error(read.error);
    const readGrowth = peakGrowth(pid, base);

    const bare = JSON.parse(
      execFileSync(BARE, [String(SIZE)], { encoding: "utf8", timeout: 600_000 }).trim().split("\n").pop()!,
    ) as { postMs: number; replyMs: number; postPeakGrowthBytes: number; replyPeakGrowthBytes: number };

    // The disk's own share of a durable write: the same bytes written and flushed in the same folder.
    const probe = join(env.home, "disk-probe.bin");
    const block = Buffer.alloc(MIB, 7);
    const t = performance.now();
    const fd = openSync(probe, "w");
    for (let done = 0; done < SIZE; done += MIB) writeSync(fd, block);
    fsyncSync(fd);
    closeSync(fd);
    const diskMs = performance.now() - t;
    rmSync(probe);

    const rows = [
      ["", "program", "bare handler", "ratio"],
      ["write (POST) time", secs(write.ms), secs(bare.postMs), (write.ms / bare.postMs).toFixed(2) + "x"],
      ["disk write and flush alone", secs(diskMs), "", ""],
      ["write less the disk's share", secs(write.ms - diskMs), secs(bare.postMs), ((write.ms - diskMs) / bare.postMs).toFixed(2) + "x"],
      ["read (reply) time", secs(read.ms), secs(bare.replyMs), (read.ms / bare.replyMs).toFixed(2) + "x"],
      ["peak memory rise, write", mib(writeGrowth), mib(bare.postPeakGrowthBytes), (writeGrowth / SIZE).toFixed(2) + "x file"],
      ["peak memory rise, read", mib(readGrowth), mib(bare.replyPeakGrowthBytes), (readGrowth / SIZE).toFixed(2) + "x file"],
      ["slowest tvn_app_state, write", write.slowestAppStateMs.toFixed(0) + " ms", "", `${write.appStateCalls} calls`],
      ["slowest tvn_app_state, read", read.slowestAppStateMs.toFixed(0) + " ms", "", `${read.appStateCalls} calls`],
    ];
    const width = rows[0]!.map((_, c) => Math.max(...rows.map((r) => r[c]!.length)));
    console.log(`\n== transfers of ${mib(SIZE)}\n` + rows.map((r) => r.map((x, c) => x.padEnd(width[c]!)).join("  ")).join("\n"));
  } finally {
    await session.stop();
  }
});
