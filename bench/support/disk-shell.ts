/**
 * What the web benchmarks share: random bytes, files written and flushed as the shell writes them,
 * a timer, and a bridge that stands in for the shell over one case folder on disk.
 */
import { closeSync, fsyncSync, mkdirSync, openSync, renameSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";
import type { CaseStoreBridge } from "@/case-store";

export function randomBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let at = 0; at < size; at += 65536) globalThis.crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
  return bytes;
}

export function writeAndFlush(path: string, bytes: Uint8Array): void {
  mkdirSync(dirname(path), { recursive: true });
  const fd = openSync(path, "w");
  try {
    let done = 0;
    while (done < bytes.byteLength) done += writeSync(fd, bytes, done);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

function flushFolder(path: string): void {
  const fd = openSync(path, "r");
  try {
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

export async function timed<T>(run: () => Promise<T>): Promise<[T, number]> {
  const started = performance.now();
  const value = await run();
  return [value, performance.now() - started];
}

/**
 * One case ("case-bench") in `folder`: each file is written and flushed, and a commit renames the
 * staged files into place and flushes their folders, as the shell does. With `records` already
 * held the case exists from the start; otherwise the first created case makes it.
 */
export function diskCaseBridge(
  casesRoot: string,
  folder: string,
  options: { records?: Map<string, string>; projectType?: string } = {},
): CaseStoreBridge {
  const records = options.records ?? new Map<string, string>();
  const projectType = options.projectType ?? "general";
  const infoNamed = (name: string) => ({ id: "case-bench", name, path: folder, storageMode: "copy", syncService: null, summary: null });
  let cases: Record<string, unknown>[] = records.size > 0 ? [infoNamed("Bench")] : [];
  const ok = <T>(value: T) => Promise.resolve(value);
  return {
    appState: () => ok({ casesRoot, lastStorageMode: "copy", cases, activeCaseId: null }),
    createCase: (r) => {
      records.set(r.projectId, r.projectJson);
      const info = infoNamed(r.name);
      cases = [info];
      return ok(info);
    },
    openCase: (caseId) =>
      ok({
        status: "open",
        case: cases[0],
        projectJson: [...records.values()][0],
        revision: 1,
        needsRestoreReview: false,
        activeProjectId: null,
        projectRecords: [...records].map(([id, json]) => ({ id, name: "Bench", type: projectType, archived: false, updatedAtIso: "", recordJson: json, revision: 1 })),
        caseId,
      }),
    closeCase: () => ok(null),
    setActiveProject: () => ok(null),
    setProjectPositions: () => ok(null),
    renameCase: () => ok(null),
    renameCaseFile: () => ok(null),
    readCaseFile: () => Promise.reject(new Error("not read in this benchmark")),
    readLinked: () => Promise.reject(new Error("not read in this benchmark")),
    writeCaseFile: (_caseId, path, bytes, sha256) => {
      writeAndFlush(join(folder, path), bytes);
      return ok({ path, role: "case-data", sha256, byteSize: bytes.byteLength });
    },
    commitCase: (request) => {
      const r = request as { projectJson: string; stagedMoves?: { from: string; to: string }[] };
      const moved = new Set<string>();
      for (const move of r.stagedMoves ?? []) {
        mkdirSync(dirname(join(folder, move.to)), { recursive: true });
        renameSync(join(folder, move.from), join(folder, move.to));
        moved.add(dirname(join(folder, move.to)));
      }
      for (const path of moved) flushFolder(path);
      records.set(JSON.parse(r.projectJson).id, r.projectJson);
      return ok(2);
    },
    productionPageMap: () => ok([]),
    batesLabelsForSourcePages: () => ok([]),
    log: () => ok(null),
  };
}
