/**
 * One-file project backups and the move of browser projects, timed.
 * - A 45 MB backup is validated and set beside a plain JSON parse plus base64 decode of the same
 *   file (the least any reading of it costs); a 65 MiB file is refused by its size.
 * - A 200 MB browser project is moved into a case (recovery copy, case files, reading it back and
 *   comparing) and set beside `cp -r` plus `sha256sum` of the same bytes; the peak memory of the
 *   move is reported beside the project's size.
 * The shell is stood in for by a bridge that writes every file to disk and flushes it.
 */
import { execFileSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { migrateBrowserProjects, type MigrationBridge } from "@/case-store";
import { sha256Hex } from "@/engine";
import {
  encodeProjectBackup,
  emptyStoredProject,
  readProjectBackupFile,
  serializeProjectBackup,
  validateProjectBackup,
  type ProjectRecord,
} from "@/projects";
import { randomBytes, writeAndFlush } from "./support/disk-shell";

const MIB = 1024 * 1024;
const root = mkdtempSync(join(tmpdir(), "tessivane-backup-bench-"));

async function onePagePdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([612, 792]).drawText("Printable copy", { x: 72, y: 700, size: 14, font });
  return doc.save();
}

async function projectWith(original: Uint8Array, id: string): Promise<ProjectRecord> {
  const project = emptyStoredProject(id, "Bench");
  const printable = await onePagePdf();
  project.sources = [
    {
      id: "src-11111111-1111-4111-8111-111111111111",
      fileName: "scan.bin",
      origin: "pdf",
      importedAtIso: "2026-03-05T10:00:00.000Z",
      status: "ready",
      pageCount: 1,
      original: { bytes: original, mimeType: "application/octet-stream", byteSize: original.byteLength, sha256: await sha256Hex(original) },
      printable: { kind: "pdf", fileName: "scan.pdf", origin: "pdf", pdf: { bytes: printable, pageCount: 1 } },
    },
  ] as never;
  return project;
}

async function median(runs: number, work: () => Promise<unknown>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const started = performance.now();
    await work();
    times.push(performance.now() - started);
  }
  return times.sort((a, b) => a - b)[Math.floor(runs / 2)]!;
}

/** A bridge that keeps cases in folders on disk, as the shell does, with one record per case. */
function diskBridge(casesRoot: string): MigrationBridge & { migration: unknown } {
  const cases = new Map<string, { info: Record<string, unknown>; records: Map<string, string> }>();
  const ok = <T>(value: T) => Promise.resolve(value);
  const bridge = {
    migration: null as unknown,
    appState: () => ok({ casesRoot, lastStorageMode: "copy", cases: [...cases.values()].map((c) => c.info), activeCaseId: null, migration: bridge.migration }),
    createCase: (r: { name: string; projectId: string; projectJson: string }) => {
      const info = { id: r.projectId, name: r.name, path: join(casesRoot, r.name), storageMode: "copy", syncService: null, summary: null };
      cases.set(r.projectId, { info, records: new Map([[r.projectId, r.projectJson]]) });
      return ok(info);
    },
    openCase: (caseId: string) => {
      const c = cases.get(caseId)!;
      return ok({
        status: "open",
        case: c.info,
        projectJson: [...c.records.values()][0],
        revision: 1,
        needsRestoreReview: false,
        activeProjectId: null,
        projectRecords: [...c.records].map(([id, json]) => ({ id, name: "Bench", type: "general", archived: false, updatedAtIso: "", recordJson: json, revision: 1 })),
      });
    },
    closeCase: () => ok(null),
    setActiveProject: () => ok(null),
    setProjectPositions: () => ok(null),
    renameCase: () => ok(null),
    renameCaseFile: () => ok(null),
    readCaseFile: (caseId: string, path: string) => ok(new Uint8Array(readFileSync(join(String(cases.get(caseId)!.info.path), path)))),
    readLinked: () => Promise.reject(new Error("no linked originals here")),
    writeCaseFile: async (caseId: string, path: string, bytes: Uint8Array, sha256: string) => {
      writeAndFlush(join(String(cases.get(caseId)!.info.path), path), bytes);
      return { path, role: "case-data", sha256, byteSize: bytes.byteLength };
    },
    commitCase: (request: { caseId: string; projectJson: string }) => {
      cases.get(request.caseId)!.records.set(JSON.parse(request.projectJson).id, request.projectJson);
      return ok(2);
    },
    productionPageMap: () => ok([]),
    batesLabelsForSourcePages: () => ok([]),
    log: () => ok(null),
    finishMigration: (recoveryPath: string | null, projects: unknown[]) => {
      bridge.migration = { recoveryPath, projects };
      return ok(null);
    },
    writeRecoveryCopy: async (folder: string, name: string, bytes: Uint8Array) => {
      const path = join(casesRoot, "Backups", folder, name);
      writeAndFlush(path, bytes);
      // The shell reads the copy back before it answers (in its own process: here in slices).
      const fd = openSync(path, "r");
      try {
        const slice = Buffer.alloc(MIB);
        for (let at = 0; at < bytes.byteLength; at += MIB) {
          const n = readSync(fd, slice, 0, MIB, at);
          if (Buffer.compare(slice.subarray(0, n), bytes.subarray(at, at + n)) !== 0) throw new Error("The recovery copy did not read back the same.");
        }
      } finally {
        closeSync(fd);
      }
      return path;
    },
    discardCase: (caseId: string) => {
      cases.delete(caseId);
      return ok(null);
    },
    setActiveCase: () => ok(null),
  };
  return bridge as unknown as MigrationBridge & { migration: unknown };
}

async function moveOfALargeProject(): Promise<void> {
  const size = 200 * 1000 * 1000;
  const rssBefore = process.memoryUsage().rss;
  const project = await projectWith(randomBytes(size), "proj-22222222-2222-4222-8222-222222222222");
  const listing = { ids: [project.id], activeProjectId: project.id, read: async () => project, close: () => undefined };

  const bridge = diskBridge(join(root, "cases"));
  const started = performance.now();
  const result = await migrateBrowserProjects(bridge, async () => listing);
  const move = performance.now() - started;
  if (result.status !== "moved") throw new Error(`the move did not finish: ${JSON.stringify(result)}`);
  const peak = process.resourceUsage().maxRSS * 1024;

  const source = join(root, "plain", "from");
  writeAndFlush(join(source, "scan.bin"), (project.sources[0] as { original: { bytes: Uint8Array } }).original.bytes);
  execFileSync("sync");
  const plainStarted = performance.now();
  execFileSync("cp", ["-r", source, join(root, "plain", "to")]);
  execFileSync("sha256sum", [join(root, "plain", "to", "scan.bin")]);
  const plain = performance.now() - plainStarted;

  console.log("== move of a 200 MB browser project into a case, against cp -r plus sha256sum of the same bytes");
  console.log(`move            ${move.toFixed(0)} ms  (recovery copy, case files, read back, compared)`);
  console.log(`cp -r + sha256  ${plain.toFixed(0)} ms`);
  console.log(`ratio           ${(move / plain).toFixed(2)}`);
  console.log(`peak resident   ${((peak - rssBefore) / MIB).toFixed(0)} MiB above the start, for a project of ${(size / MIB).toFixed(0)} MiB`);
}

async function validationOfA45MegabyteBackup(): Promise<void> {
  // 32 MiB of bytes, the decoded budget, make a file of about 45 MB.
  const project = await projectWith(randomBytes(32 * MIB - 4096), "proj-11111111-1111-4111-8111-111111111111");
  const bytes = encodeProjectBackup(serializeProjectBackup(project as never));
  const path = join(root, "backup.json");
  writeFileSync(path, bytes);

  const validate = await median(5, () => validateProjectBackup(bytes));
  const plain = await median(5, async () => {
    const parsed = JSON.parse(new TextDecoder().decode(bytes)) as { project: { sources: { original: { bytes: string } }[] } };
    for (const source of parsed.project.sources) Buffer.from(source.original.bytes, "base64");
  });
  const tooLarge = new Blob([new Uint8Array(65 * MIB)]);
  const refused = await median(5, () => readProjectBackupFile(tooLarge).catch(() => undefined));

  console.log(`== validating a ${(bytes.byteLength / 1e6).toFixed(1)} MB backup, against JSON parse plus base64 decode of the same file`);
  console.log(`validate        ${validate.toFixed(0)} ms  (sizes, structure, members, SHA-256 of every block, PDF reading)`);
  console.log(`parse + decode  ${plain.toFixed(0)} ms`);
  console.log(`ratio           ${(validate / plain).toFixed(2)}`);
  console.log(`65 MiB refused  ${refused.toFixed(2)} ms`);
}

try {
  await moveOfALargeProject();
  await validationOfA45MegabyteBackup();
} finally {
  rmSync(root, { recursive: true, force: true });
}
