/**
 * Reserve plus finalize of a production, timed without building PDFs: the numbers reserved and
 * saved, each 25 MiB part staged (hashed, written, flushed), the manifest written, and the
 * finalizing save that moves the parts into place. Set beside `sha256sum` + `cp` + `sync` of the
 * same part files in the same run, for 1,000, 2,000 and 10,000 pages; then the growth of the
 * saved project record after five voided 10,000-page exports.
 * The shell is stood in for by a bridge that writes and flushes each file and renames staged
 * files into place at the commit, as the shell does.
 */
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  buildExportManifest,
  finalExportManifest,
  manifestJsonBytes,
  PRODUCTION_MANIFEST_FILE,
  type ExportRecord,
  type ProductionPart,
} from "@/builders";
import { createDesktopCaseStore, resetCaseFileCache } from "@/case-store";
import { emptyStoredProject, finalizeExport, presentedInputs, reserveExport, voidReservedExport, type ProjectRecord } from "@/projects";
import { diskCaseBridge, randomBytes, timed } from "./support/disk-shell";

const MIB = 1024 * 1024;
const PART_BYTES = 25 * MIB;
const PAGE_BYTES = 40_000;
const root = mkdtempSync(join(tmpdir(), "tessivane-export-bench-"));

function projectOf(id: string, pages: number): ProjectRecord {
  const printable = randomBytes(4096);
  const project = emptyStoredProject(id, "Bench production", { type: "discovery-production" });
  project.sources = [
    {
      id: "src-1",
      fileName: "Scan.pdf",
      pageCount: pages,
      status: "ready",
      importedAtIso: "2026-03-05T10:00:00.000Z",
      original: null,
      printable: { kind: "pdf", fileName: "Scan.pdf", origin: "pdf", pdf: { bytes: printable, pageCount: pages } },
    },
  ] as never;
  project.packet = {
    items: [{ id: "row-1", kind: "source-pages", sourceId: "src-1", start: 1, end: pages }],
    includeIndex: false,
    exportMode: "bates",
    workMode: "bates",
    indexPlacement: "none",
    splitMode: "by-size",
    maxPartBytes: PART_BYTES,
    bates: { prefix: "BENCH ", suffix: "", start: 1, padDigits: 6, placement: "bottom-right", fontSize: 10, marginPt: 12, contentFit: "add-margin", color: "teal" },
  } as never;
  return project;
}

/** The parts of a production of `pages` pages of PAGE_BYTES each, cut at 25 MiB. */
function partFiles(pages: number): { start: number; end: number; bytes: Uint8Array }[] {
  const perPart = Math.floor(PART_BYTES / PAGE_BYTES);
  const parts = [];
  for (let start = 1; start <= pages; start += perPart) {
    const end = Math.min(pages, start + perPart - 1);
    parts.push({ start, end, bytes: randomBytes((end - start + 1) * PAGE_BYTES) });
  }
  return parts;
}

async function storeOver(folder: string, project: ProjectRecord) {
  resetCaseFileCache();
  const records = new Map([[project.id, JSON.stringify({ ...project, sources: [] })]]);
  const store = createDesktopCaseStore(diskCaseBridge(root, folder, { records, projectType: "discovery-production" }), {});
  await store.openCase("case-bench", "That case could not be opened.");
  await store.update(project.id, (held) => void (held.sources = project.sources), { action: "seeded" });
  return { store, records };
}

async function reserveAndFinalize(pages: number, parts: { start: number; end: number; bytes: Uint8Array }[]): Promise<number> {
  const folder = join(root, `case-${pages}`);
  const project = projectOf(`proj-${pages}`, pages);
  const { store } = await storeOver(folder, project);
  const [, ms] = await timed(async () => {
    const reserved = await reserveExport(store, { projectId: project.id });
    const record = reserved.record as ExportRecord;
    const revisionFolder = record.revisionFolder as string;
    const built: ProductionPart[] = [];
    for (const [i, part] of parts.entries()) {
      const fileName = `Bench Part ${String(i + 1).padStart(2, "0")}.pdf`;
      const handle = await store.stageExportFile(record.id, fileName, `${revisionFolder}/${fileName}`, part.bytes);
      built.push({
        partNumber: i + 1,
        label: `Part ${i + 1}`,
        fileName,
        folderId: null,
        startOutputIndex: part.start,
        endOutputIndex: part.end,
        pageCount: part.end - part.start + 1,
        batesStartLabel: record.pages[part.start - 1]?.batesLabel ?? null,
        batesEndLabel: record.pages[part.end - 1]?.batesLabel ?? null,
        batesStart: (record.rangeStart ?? 1) + part.start - 1,
        batesEnd: (record.rangeStart ?? 1) + part.end - 1,
        pdfSha256: handle.sha256,
        byteSize: handle.size,
        pdfBytes: handle,
        verified: true,
      });
    }
    const inputs = presentedInputs(reserved.project);
    const manifest = finalExportManifest(
      await buildExportManifest({
        exportId: record.id,
        version: record.version,
        createdAtIso: record.createdAtIso,
        packet: record.packet!,
        pages: record.pages,
        stamps: inputs.stamps,
        sources: inputs.sources,
        batesSettings: record.batesSettings,
        batesStart: record.rangeStart,
        batesEnd: record.rangeEnd,
        warnings: [],
        revisionFolder,
        parts: built,
        inputDigests: record.manifest?.inputDigests ?? {},
      }),
      { packet: record.packet!, warnings: [], revisionFolder, parts: built },
    );
    const manifestBytes = await store.stageExportFile(record.id, PRODUCTION_MANIFEST_FILE, `${revisionFolder}/${PRODUCTION_MANIFEST_FILE}`, manifestJsonBytes(manifest));
    const snapshot = await finalizeExport(store, project.id, record.id, { manifest, parts: built, manifestBytes, partsVerified: true });
    const status = snapshot.exports.find((entry) => (entry as { id: string }).id === record.id)?.status;
    if (status !== "finalized") throw new Error("the export did not finalize");
  });
  rmSync(folder, { recursive: true, force: true });
  return ms;
}

function baseline(pages: number, parts: { bytes: Uint8Array }[]): number {
  const from = join(root, `baseline-${pages}`, "parts");
  const to = join(root, `baseline-${pages}`, "copy");
  mkdirSync(to, { recursive: true });
  const paths = parts.map((part, i) => {
    const path = join(from, `Part ${i + 1}.pdf`);
    mkdirSync(from, { recursive: true });
    writeFileSync(path, part.bytes);
    return path;
  });
  execFileSync("sync");
  const started = performance.now();
  execFileSync("sha256sum", paths);
  execFileSync("cp", [...paths, to]);
  execFileSync("sync");
  const ms = performance.now() - started;
  rmSync(join(root, `baseline-${pages}`), { recursive: true, force: true });
  return ms;
}

async function voidedGrowth(): Promise<void> {
  const pages = 10_000;
  const project = projectOf("proj-voided", pages);
  const { store, records } = await storeOver(join(root, "case-voided"), project);
  const before = (records.get(project.id) ?? "").length;
  for (let n = 0; n < 5; n += 1) {
    const reserved = await reserveExport(store, { projectId: project.id });
    await voidReservedExport(store, project.id, reserved.record.id);
  }
  const after = (records.get(project.id) ?? "").length;
  console.log("== the saved project record after five voided 10,000-page exports");
  console.log(`before ${(before / 1024).toFixed(1)} KB, after ${(after / 1024).toFixed(1)} KB, growth ${((after - before) / 1024).toFixed(1)} KB (limit 50 KB)`);
}

try {
  console.log("== reserve plus finalize of a production in 25 MiB parts (no PDFs built), against sha256sum + cp + sync of the same parts");
  for (const pages of [1_000, 2_000, 10_000]) {
    const parts = partFiles(pages);
    const runs = 3;
    let ours = 0;
    let theirs = 0;
    for (let run = 0; run < runs; run += 1) {
      theirs += baseline(pages, parts);
      ours += await reserveAndFinalize(pages, parts);
    }
    ours /= runs;
    theirs /= runs;
    const mib = parts.reduce((sum, part) => sum + part.bytes.byteLength, 0) / MIB;
    console.log(
      `${String(pages).padStart(6)} pages, ${parts.length} parts, ${mib.toFixed(0)} MiB: ${ours.toFixed(0)} ms (${((ours / pages) * 1000).toFixed(0)} µs/page), reference ${theirs.toFixed(0)} ms, ratio ${(ours / theirs).toFixed(2)}`,
    );
  }
  await voidedGrowth();
  console.log(`peak resident   ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB`);
} finally {
  rmSync(root, { recursive: true, force: true });
}
