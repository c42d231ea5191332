import { PDFDocument } from "pdf-lib";
import { beforeEach, describe, expect, it } from "vitest";
import { corpusPdf, testFontBytes } from "@/builders/pdf-tools.test-support";
import type { ExportRecord } from "@/builders";
import { buildStampPdfResult, emptyStampFields } from "@/engine";
import {
  emptyStoredProject,
  executeProductionExport,
  exportsOf,
  releaseFailedExport,
  releaseSentence,
  reserveExport,
  reviewRestoredBates,
  saveProjectPacket,
  voidReservedExport,
  type ProjectRecord,
} from "@/projects";
import { resetCaseFileCache } from "./case-file-handle";
import { createDesktopCaseStore, type DesktopCaseStore } from "./desktop-case-store";
import { FakeShell, pdfSource, sha256, STAGING } from "./fake-shell.test-support";

const trace = corpusPdf("tracemonkey.pdf");

function productionPacket(start: number, end: number, maxPartBytes = 150_000, prefix = "SMITH ") {
  return {
    items: [{ id: "row-1", kind: "source-pages", sourceId: "src-1", start, end }],
    includeIndex: true,
    exportMode: "bates",
    workMode: "bates",
    indexPlacement: "companion",
    splitMode: "by-size",
    maxPartBytes,
    bates: { prefix, suffix: "", start: 1, padDigits: 4, placement: "bottom-right", fontSize: 10, marginPt: 12, contentFit: "add-margin", color: "teal" },
  };
}

function production(id: string, name: string, packet = productionPacket(1, 5)): ProjectRecord {
  return { ...emptyStoredProject(id, name, { type: "discovery-production" }), packet } as ProjectRecord;
}

let shell: FakeShell;
let store: DesktopCaseStore;
let caseId: string;

beforeEach(() => {
  resetCaseFileCache();
  shell = new FakeShell();
  store = createDesktopCaseStore(shell.bridge(), { releasePollMs: 5 });
});

async function caseOf(...projects: ProjectRecord[]) {
  caseId = shell.addCase("Smith", projects.map((project) => ({ id: project.id, json: { ...project, sources: [] } })));
  await store.openCase(caseId, "That case could not be opened.");
  for (const project of projects) {
    await store.update(project.id, (held) => void (held.sources = [pdfSource("src-1", trace, 14)]), { action: "seeded" });
  }
}

const files = () => shell.cases.get(caseId)?.files as Map<string, Uint8Array>;
const savedRecord = (projectId: string) => JSON.parse(shell.cases.get(caseId)?.records.get(projectId)?.recordJson ?? "{}");
const pageCount = async (bytes: Uint8Array) => (await PDFDocument.load(bytes)).getPageCount();

describe("a production export through the case store", () => {
  it("finalizes a five-page production in several parts with a manifest that matches its files", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    const result = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    expect(result.job.status).toBe("finalized");
    const folder = result.job.revisionFolder as string;
    expect(folder).toMatch(/^Exports\/Productions\/Smith v. Jones\/Revision 1 \d{4}-\d{2}-\d{2}$/);

    const manifest = JSON.parse(new TextDecoder().decode(files().get(`${folder}/manifest.json`)));
    expect(manifest.parts.length).toBeGreaterThan(1);
    const committed = shell.commits[shell.commits.length - 1]!;
    let total = 0;
    for (const part of manifest.parts) {
      const bytes = files().get(`${folder}/${part.fileName}`) as Uint8Array;
      expect(sha256(bytes)).toBe(part.pdfSha256);
      expect(committed.files.find((file) => file.path === `${folder}/${part.fileName}`)?.sha256).toBe(part.pdfSha256);
      total += await pageCount(bytes);
    }
    expect(total).toBe(5);
    expect([...files().keys()].some((path) => path.endsWith(" index.pdf") && path.startsWith(folder))).toBe(true);
    expect([...files().keys()].filter((path) => path.startsWith(STAGING))).toEqual([]);
    expect(manifest.pages.map((page: { batesLabel: string }) => page.batesLabel)).toEqual(["SMITH 0001", "SMITH 0002", "SMITH 0003", "SMITH 0004", "SMITH 0005"]);

    const saved = savedRecord("proj-a");
    expect(saved.productionRevisions).toHaveLength(1);
    expect(saved.productionRevisions[0].pageCount).toBe(5);
    expect(exportsOf(saved)[0]?.status).toBe("finalized");
  });
});

const rangeOf = (job: { rangeStart: number | null; rangeEnd: number | null }) => [job.rangeStart, job.rangeEnd];

describe("a packet with a stamped record", () => {
  it("finalizes: its inputs are digested from the record as stored, in every step", async () => {
    const turned = corpusPdf("rotation.pdf");
    const fields = { ...emptyStampFields("2026-04-08"), who: "Dana Whitfield", what: "Lease" };
    const { pdfBytes } = await buildStampPdfResult({
      id: "REC-2026-04-08-001",
      fields,
      source: { kind: "pdf", fileName: "src-2.pdf", pdf: { bytes: turned, pageCount: 2 } },
      fontBytes: testFontBytes,
    });
    const stamp = { id: "REC-2026-04-08-001", sourceId: "src-2", sourceName: "src-2.pdf", kind: "pdf", fields, pdfBytes, createdAtIso: "2026-04-08T10:00:00.000Z" };
    const packet = { items: [{ id: "row-1", kind: "record", recordId: stamp.id }], includeIndex: false, exportMode: "record" };
    caseId = shell.addCase("Smith", [{ id: "proj-a", json: { ...emptyStoredProject("proj-a", "Smith v. Jones"), packet } }]);
    await store.openCase(caseId, "That case could not be opened.");
    await store.update("proj-a", (held) => void Object.assign(held, { sources: [pdfSource("src-2", turned, 2)], stamps: [stamp] }), { action: "seeded" });

    const result = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    expect(result.job.status).toBe("finalized");
    expect(await pageCount(result.downloadBytes as Uint8Array)).toBe(3);
  });
});

describe("numbers across exports", () => {
  it("reprints an unchanged production as the next revision and continues after it when the packet changes", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    const first = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    const again = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    expect(again.job.revision).toBe(2);
    expect(again.job.reprintOfRevision).toBe(1);
    expect(rangeOf(again.job)).toEqual(rangeOf(first.job));
    expect(again.job.revisionFolder).not.toBe(first.job.revisionFolder);

    const changed = await executeProductionExport(store, { projectId: "proj-a", packet: productionPacket(2, 4) as never, fontBytes: testFontBytes });
    expect(changed.job.revision).toBe(3);
    expect(rangeOf(changed.job)).toEqual([6, 8]);
  });

  it("keeps a reservation made before the program died, numbers after it, and finalizes it on retry without new numbers", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    const reserved = await reserveExport(store, { projectId: "proj-a" });
    expect(rangeOf(reserved.record)).toEqual([1, 5]);

    // A new page with a new store over the same case: only what was saved is known.
    resetCaseFileCache();
    store = createDesktopCaseStore(shell.bridge(), { releasePollMs: 5 });
    await store.openCase(caseId, "That case could not be opened.");
    const reopened = exportsOf((await store.read("proj-a")).project)[0]!;
    expect([reopened.status, reopened.rangeStart, reopened.rangeEnd]).toEqual(["reserved", 1, 5]);

    const next = await executeProductionExport(store, { projectId: "proj-a", packet: productionPacket(6, 8) as never, fontBytes: testFontBytes });
    expect(rangeOf(next.job)).toEqual([6, 8]);
    expect(next.job.revision).toBe(2);

    const retried = await executeProductionExport(store, { projectId: "proj-a", existing: { id: reserved.record.id }, fontBytes: testFontBytes });
    expect(retried.job.status).toBe("finalized");
    expect(rangeOf(retried.job)).toEqual([1, 5]);
    expect(retried.job.revision).toBe(1);
    const ledger = (await store.read("proj-a")).project.batesLedger as { series: { nextNumber: number }[] };
    expect(ledger.series[0]?.nextNumber).toBe(9);
  });

  it("builds a retry from the export's own packet, and refuses to retry a voided export", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    const reserved = await reserveExport(store, { projectId: "proj-a" });
    await saveProjectPacket(store, "proj-a", { ...productionPacket(1, 2, 20_000_000), indexPlacement: "none" } as never);
    const retried = await executeProductionExport(store, { projectId: "proj-a", existing: { id: reserved.record.id }, fontBytes: testFontBytes });
    const revision = savedRecord("proj-a").productionRevisions[0];
    expect([retried.job.status, revision.pageCount, revision.parts.length > 1]).toEqual(["finalized", 5, true]);
    expect([...files().keys()].filter((path) => path.startsWith(`${revision.folderPath}/`) && path.endsWith(" index.pdf"))).toHaveLength(1);

    const other = await reserveExport(store, { projectId: "proj-a" });
    await voidReservedExport(store, "proj-a", other.record.id);
    await expect(executeProductionExport(store, { projectId: "proj-a", existing: { id: other.record.id }, fontBytes: testFontBytes })).rejects.toThrow(
      "That export is already closed.",
    );
  });
});

describe("a restored copy's numbering", () => {
  it("refuses to reserve until the start is reviewed, then numbers from the reviewed start", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    await store.update("proj-a", (held) => void (held.batesLedger = { series: [{ prefix: "SMITH ", suffix: "", nextNumber: 6 }], restoreReviewRequired: true }), {
      action: "seeded",
    });
    await expect(reserveExport(store, { projectId: "proj-a" })).rejects.toThrow();
    const reviewed = await reviewRestoredBates(store, "proj-a", "reviewed-start", { start: 100 });
    expect(reviewed.packet.bates?.start).toBe(100);
    const reserved = await reserveExport(store, { projectId: "proj-a" });
    expect(rangeOf(reserved.record)).toEqual([100, 104]);
  });
});

describe("a failed export", () => {
  async function failedExport(projectId: string) {
    let reserved: ExportRecord | null = null;
    const onReserved = (_snapshot: unknown, record: ExportRecord) => {
      reserved = record;
      shell.failNextCommit = "The case database could not be written.";
    };
    await expect(executeProductionExport(store, { projectId, fontBytes: testFontBytes, onReserved })).rejects.toThrow("The case database could not be written.");
    return reserved as unknown as ExportRecord;
  }
  const release = (projectId: string, record: ExportRecord) =>
    releaseFailedExport(store, projectId, record.id, (back) => releaseSentence(record, back));

  it("gives its numbers back when nothing continued after them, keeps no page list, and stages nothing that stays", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    const failed = await failedExport("proj-a");
    expect([...files().keys()].filter((path) => path.startsWith("Exports/"))).toEqual([]);
    const snapshot = await release("proj-a", failed);
    const voided = exportsOf(snapshot)[0]!;
    expect(voided.status).toBe("voided");
    expect(voided.error).toBe(
      "Export version 1 was canceled and its Bates numbers SMITH 0001\u2013SMITH 0005 were released, so the next export uses them again. Generate the packet again.",
    );
    const saved = exportsOf(savedRecord("proj-a"))[0]!;
    expect([saved.pages, saved.manifest?.pages, saved.manifest?.inputDigests, saved.pageCount]).toEqual([[], [], undefined, 5]);
    const next = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    expect(rangeOf(next.job)).toEqual([1, 5]);
  });

  it("keeps its numbers when another project of the case already continued after them, and says so", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"), production("proj-b", "Smith v. Brown"));
    const failed = await failedExport("proj-a");
    const other = await executeProductionExport(store, { projectId: "proj-b", fontBytes: testFontBytes });
    expect(rangeOf(other.job)).toEqual([6, 10]);
    const voided = exportsOf(await release("proj-a", failed))[0]!;
    expect(voided.error).toBe(
      "Export version 1 was voided. Its Bates numbers SMITH 0001\u2013SMITH 0005 stay unused because a later export already continues after them. Generate the packet again to make a new version.",
    );
    const ledger = (await store.read("proj-a")).project.batesLedger as { series: { nextNumber: number }[] };
    expect(ledger.series[0]?.nextNumber).toBe(6);
  });
});

describe("files already in a revision folder", () => {
  it("mark a retry failed when they are another export's, and keep the numbers used on release", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"));
    const reserved = await reserveExport(store, { projectId: "proj-a" });
    const folder = reserved.record.revisionFolder as string;
    files().set(`${folder}/manifest.json`, new TextEncoder().encode(JSON.stringify({ exportId: "exp-other", parts: [{ partNumber: 1 }] })));

    const retry = executeProductionExport(store, { projectId: "proj-a", existing: { id: reserved.record.id }, fontBytes: testFontBytes });
    await expect(retry).rejects.toMatchObject({ message: "Existing files in that export folder did not match the manifest.", keepReservedRange: true });
    expect(exportsOf((await store.read("proj-a")).project)[0]?.status).toBe("failed");

    // The look into the folder comes before the update: inside it the queue would wait on itself.
    const released = await releaseFailedExport(store, "proj-a", reserved.record.id, (back) => releaseSentence(reserved.record, back));
    expect(exportsOf(released)[0]).toMatchObject({ status: "voided", rangeStart: 1, rangeEnd: 5 });
    const ledger = (await store.read("proj-a")).project.batesLedger as { series: { nextNumber: number }[] };
    expect(ledger.series[0]?.nextNumber).toBe(6);
  });
});

describe("export folders", () => {
  it("gives two projects whose names differ only in case their own production folders, kept on a retry", async () => {
    await caseOf(production("proj-a", "Smith v. Jones"), production("proj-b", "SMITH v. JONES", productionPacket(1, 5, 150_000, "JONES ")));
    const first = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    const reserved = await reserveExport(store, { projectId: "proj-b" });
    const second = await executeProductionExport(store, { projectId: "proj-b", existing: { id: reserved.record.id }, fontBytes: testFontBytes });
    expect(first.job.revisionFolder).toMatch(/^Exports\/Productions\/Smith v. Jones\/Revision 1 /);
    expect(second.job.revisionFolder).toMatch(/^Exports\/Productions\/SMITH v. JONES 2\/Revision 1 /);
    expect(second.job.status).toBe("finalized");
    const again = await executeProductionExport(store, { projectId: "proj-b", packet: productionPacket(1, 2, 150_000, "JONES ") as never, fontBytes: testFontBytes });
    expect(again.job.revisionFolder).toMatch(/^Exports\/Productions\/SMITH v. JONES 2\/Revision 2 /);
  });

  it("stages a Bates-numbered packet, so a refused save leaves nothing in Exports/Packets", async () => {
    const packet = { ...productionPacket(1, 3, 20_000_000), workMode: "records", splitMode: "one-pdf", indexPlacement: "none" };
    await caseOf({ ...emptyStoredProject("proj-a", "Smith v. Jones"), packet } as ProjectRecord);
    const onReserved = () => void (shell.failNextCommit = "The case database could not be written.");
    await expect(executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes, onReserved })).rejects.toThrow();
    expect([...files().keys()].filter((path) => path.startsWith("Exports/"))).toEqual([]);
    expect(exportsOf((await store.read("proj-a")).project)[0]?.status).toBe("reserved");

    const done = await executeProductionExport(store, { projectId: "proj-a", fontBytes: testFontBytes });
    expect(rangeOf(done.job)).toEqual([4, 6]);
    const written = [...files().keys()].filter((path) => path.startsWith("Exports/Packets/"));
    expect(written).toHaveLength(1);
    expect(await pageCount(files().get(written[0]!) as Uint8Array)).toBe(3);
    expect([...files().keys()].filter((path) => path.startsWith(`${STAGING}${done.job.id}/`))).toEqual([]);
  });
});
