/**
 * The page's side of a save, timed. A project's second save with 2,000 unchanged byte fields must
 * hash nothing again and write nothing; a save with a new 100 MiB original is set beside copying
 * the same bytes to a file and flushing it, which is the least any save of them costs.
 * The shell is stood in for by a bridge that writes each file to disk and flushes it, as the
 * shell does; the commit only checks its request.
 */
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createDesktopCaseStore } from "@/case-store";
import { emptyStoredProject, type ProjectRecord } from "@/projects";
import { diskCaseBridge, randomBytes, timed, writeAndFlush } from "./support/disk-shell";

const MIB = 1024 * 1024;
const root = mkdtempSync(join(tmpdir(), "tessivane-bench-"));

function sourceWith(n: number, bytes: Uint8Array, printable: Uint8Array) {
  return {
    id: `src-${n}`,
    fileName: `Document ${n}.pdf`,
    pageCount: 1,
    status: "ready",
    importedAtIso: "2026-03-05T10:00:00.000Z",
    original: { bytes, mimeType: "application/pdf", byteSize: bytes.byteLength },
    printable: { kind: "pdf", pdf: { bytes: printable, pageCount: 1 } },
  };
}

async function unchangedSecondSave(): Promise<void> {
  const folder = join(root, "unchanged");
  const timings: Record<string, number>[] = [];
  const store = createDesktopCaseStore(diskCaseBridge(root, folder), { onTiming: (_name, _ms, details) => timings.push(details) });
  const sources = Array.from({ length: 1000 }, (_, n) => sourceWith(n, randomBytes(8192), randomBytes(4096)));
  const project: ProjectRecord = { ...emptyStoredProject("proj-bench", "Bench"), sources: sources as never };
  const [, first] = await timed(() => store.insert(() => project, { action: "project-created", kind: "migrated" }));
  const firstCounts = timings.at(-1);
  const [, second] = await timed(() => store.update("proj-bench", () => undefined, { action: "project-updated" }));
  const secondCounts = timings.at(-1);
  // The caller hands the same byte arrays back in: the hash of each buffer is remembered.
  const [, third] = await timed(() =>
    store.update("proj-bench", (p) => void (p.sources = sources as never), { action: "project-updated" }),
  );
  const thirdCounts = timings.at(-1);
  console.log("== case store: a project with 2,000 byte fields (1,000 originals of 8 KiB, 1,000 printable copies of 4 KiB)");
  console.log(`first save      ${first.toFixed(1)} ms  ${JSON.stringify(firstCounts)}`);
  console.log(`second save     ${second.toFixed(1)} ms  ${JSON.stringify(secondCounts)}  (the working copy holds handles)`);
  console.log(`same bytes back ${third.toFixed(1)} ms  ${JSON.stringify(thirdCounts)}  (raw arrays given again)`);
}

async function newLargeOriginal(): Promise<void> {
  const size = 100 * MIB;
  const bytes = randomBytes(size);
  const baselinePath = join(root, "baseline", "copy.pdf");
  const runs = 3;
  let saveTotal = 0;
  let copyTotal = 0;
  let hashed = 0;
  for (let run = 0; run < runs; run += 1) {
    const [, copy] = await timed(async () => writeAndFlush(baselinePath, bytes));
    copyTotal += copy;
    rmSync(baselinePath);
    const folder = join(root, `large-${run}`);
    const timings: Record<string, number>[] = [];
    const store = createDesktopCaseStore(diskCaseBridge(root, folder), { onTiming: (_n, _ms, details) => timings.push(details) });
    await store.insert(() => emptyStoredProject("proj-large", "Large"), { action: "project-created", kind: "migrated" });
    // A fresh view each run, so the remembered hash of an earlier run does not help.
    const view = new Uint8Array(bytes.buffer.slice(0));
    const [, save] = await timed(() =>
      store.update("proj-large", (p) => void (p.sources = [sourceWith(1, view, new Uint8Array(0))] as never), { action: "document-added" }),
    );
    saveTotal += save;
    hashed = timings.at(-1)?.hashedBytes ?? 0;
    rmSync(folder, { recursive: true, force: true });
  }
  const save = saveTotal / runs;
  const copy = copyTotal / runs;
  console.log("== case store: a save with a new 100 MiB original, against copy-and-flush of the same bytes");
  console.log(`save            ${save.toFixed(1)} ms  (hashed ${hashed} bytes, written ${size})`);
  console.log(`copy and flush  ${copy.toFixed(1)} ms`);
  console.log(`ratio           ${(save / copy).toFixed(2)}`);
}

try {
  await unchangedSecondSave();
  await newLargeOriginal();
  const memory = process.memoryUsage();
  console.log(`peak resident   ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB  (heap now ${(memory.heapUsed / MIB).toFixed(0)} MiB)`);
} finally {
  rmSync(root, { recursive: true, force: true });
}
