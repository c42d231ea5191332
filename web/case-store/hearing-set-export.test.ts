import { PDFDocument } from "pdf-lib";
import { beforeEach, describe, expect, it } from "vitest";
import { createExhibitAssignment, createProductionExhibitAssignment, EMPTY_EXHIBIT_DRAFT, type ProductionPageMapRow, type ProductionRevision } from "@/builders";
import { corpusPdf, testFontBytes, textPages } from "@/builders/pdf-tools.test-support";
import { buildExhibitPdfForAssignment, emptyStoredProject, executeAllExhibitsExport, executeHearingSetExport, executeProductionExport, type ProjectRecord } from "@/projects";
import { resetCaseFileCache } from "./case-file-handle";
import { createDesktopCaseStore, type DesktopCaseStore } from "./desktop-case-store";
import { FakeShell, pdfSource, sha256, STAGING } from "./fake-shell.test-support";
import type { CaseStoreBridge } from "./store-state";

const trace = corpusPdf("tracemonkey.pdf");
const turned = corpusPdf("rotation.pdf");

const exhibit = (sourceId: string, designation: string, pageStart: number, pageEnd: number) =>
  createExhibitAssignment({ sourceId, pageStart, pageEnd, draft: { ...EMPTY_EXHIBIT_DRAFT, designation, caseName: "Smith v. Jones" } });

let shell: FakeShell;
let store: DesktopCaseStore;
let caseId: string;

/** A bridge over the fake shell whose page forgets every cached case file once a file is staged, as a set over 48 MiB makes it. */
function forgetfulBridge(): CaseStoreBridge {
  const bridge = shell.bridge();
  return {
    ...bridge,
    writeCaseFile: async (...args: Parameters<CaseStoreBridge["writeCaseFile"]>) => {
      const reply = await bridge.writeCaseFile(...args);
      if (String(args[1]).startsWith(STAGING)) queueMicrotask(() => resetCaseFileCache());
      return reply;
    },
  };
}

beforeEach(() => {
  resetCaseFileCache();
  shell = new FakeShell();
  store = createDesktopCaseStore(forgetfulBridge(), { releasePollMs: 5 });
});

async function caseOf(...projects: ProjectRecord[]) {
  caseId = shell.addCase("Smith", projects.map((project) => ({ id: project.id, json: { ...project, sources: [], exhibits: [] } })));
  await store.openCase(caseId, "That case could not be opened.");
  for (const project of projects) {
    await store.update(project.id, (held) => void Object.assign(held, { sources: [pdfSource("src-1", trace, 14), pdfSource("src-2", turned, 2)], exhibits: project.exhibits }), {
      action: "seeded",
    });
  }
}

const productionPacketOf = () => ({
  items: [{ id: "row-1", kind: "source-pages", sourceId: "src-1", start: 1, end: 5 }],
  exportMode: "bates",
  workMode: "bates",
  indexPlacement: "none",
  splitMode: "by-size",
  maxPartBytes: 150_000,
  bates: { prefix: "SMITH ", suffix: "", start: 1, padDigits: 4, placement: "bottom-right", fontSize: 10, marginPt: 12, contentFit: "add-margin", color: "teal" },
});

const hearing = (id: string, name: string): ProjectRecord => ({
  ...emptyStoredProject(id, name, { type: "exhibit-set" }),
  exhibits: [exhibit("src-1", "1", 1, 3), exhibit("src-2", "2", 1, 2)] as never,
});
const files = () => shell.cases.get(caseId)?.files as Map<string, Uint8Array>;
const decode = (bytes: Uint8Array | undefined) => JSON.parse(new TextDecoder().decode(bytes));

describe("a hearing-set export through the case store", () => {
  it("stages every file, reads exhibit files back from Staging for the binder, and commits a version whose manifest matches its files", async () => {
    await caseOf(hearing("proj-h", "Motion hearing"));
    const result = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    const folder = result.version.folderPath;
    expect(folder).toMatch(/^Exports\/Hearing sets\/Motion hearing\/Version 1 \d{4}-\d{2}-\d{2}$/);
    const inFolder = [...files().keys()].filter((path) => path.startsWith(`${folder}/`)).map((path) => path.slice(folder.length + 1));
    expect(inFolder.sort()).toEqual(["Binder.pdf", "Exhibit 1.pdf", "Exhibit 2.pdf", "Exhibit list.docx", "Exhibit list.pdf", "manifest.json"]);
    expect([...files().keys()].filter((path) => path.startsWith(STAGING))).toEqual([]);

    const manifest = decode(files().get(`${folder}/manifest.json`));
    expect(manifest.format).toBe("calvenmark-hearing-set-manifest");
    for (const file of manifest.files) expect(sha256(files().get(file.filePath) as Uint8Array)).toBe(file.sha256);
    const binder = await PDFDocument.load(files().get(`${folder}/Binder.pdf`) as Uint8Array);
    // The list, then a tab sheet and the pages of each exhibit.
    expect(binder.getPageCount()).toBe(manifest.exhibitListPdf.pageCount + 1 + 3 + 1 + 2);
  });

  it("makes no new version of an unchanged set, unless that version's folder is gone", async () => {
    await caseOf(hearing("proj-h", "Motion hearing"));
    const first = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    const commits = shell.commits.length;
    const again = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    expect([again.unchanged, again.version.id, shell.commits.length]).toEqual([true, first.version.id, commits]);

    for (const path of [...files().keys()]) if (path.startsWith(`${first.version.folderPath}/`)) files().delete(path);
    const remade = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    expect([remade.unchanged, remade.version.version, remade.version.supersedesVersion]).toEqual([undefined, 2, 1]);
    expect(remade.version.folderPath).toMatch(/^Exports\/Hearing sets\/Motion hearing\/Version 2 /);
  });

  it("makes a new version when a document's printable copy changed under the same exhibits", async () => {
    await caseOf(hearing("proj-h", "Motion hearing"));
    await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    // The same document with one more line after its end: another printable copy, same pages.
    const other = new Uint8Array([...turned, ...new TextEncoder().encode("\n% changed\n")]);
    await store.update("proj-h", (held) => void (held.sources = [pdfSource("src-1", trace, 14), pdfSource("src-2", other, 2)]), { action: "seeded" });
    const remade = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    expect([remade.unchanged, remade.version.version]).toEqual([undefined, 2]);
  });

  it("gives two projects of the same name their own folders, and refuses the wrong kind of project", async () => {
    await caseOf(hearing("proj-h", "Motion hearing"), hearing("proj-i", "MOTION HEARING"));
    const a = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    const b = await executeHearingSetExport(store, { projectId: "proj-i", fontBytes: testFontBytes });
    expect(a.version.folderPath).toMatch(/^Exports\/Hearing sets\/Motion hearing\/Version 1 /);
    expect(b.version.folderPath).toMatch(/^Exports\/Hearing sets\/MOTION HEARING 2\/Version 1 /);
    await expect(executeAllExhibitsExport(store, { projectId: "proj-h" })).rejects.toThrow("All exhibits are exported from a General project.");
  });

  it("copies a production exhibit's pages from the production's part files, with their labels", async () => {
    const packet = productionPacketOf();
    const produced = { ...emptyStoredProject("proj-p", "Smith v. Jones", { type: "discovery-production" }), packet } as ProjectRecord;
    await caseOf(produced, { ...hearing("proj-h", "Motion hearing"), exhibits: [] });
    await executeProductionExport(store, { projectId: "proj-p", fontBytes: testFontBytes });
    const revision = (await store.read("proj-h")).caseProductions[0]!.revisions[0] as unknown as ProductionRevision;
    const rows = (await store.readProductionPageMap(revision.id)) as ProductionPageMapRow[];
    const assignment = createProductionExhibitAssignment({
      revision,
      pageMap: rows,
      range: { mode: "bates", batesStart: "SMITH 0002", batesEnd: "SMITH 0004" },
      draft: { ...EMPTY_EXHIBIT_DRAFT, designation: "7" },
    });
    await store.update("proj-h", (held) => void (held.exhibits = [assignment as never]), { action: "seeded" });

    const own = await buildExhibitPdfForAssignment(store, { assignment, projectId: "proj-h", fontBytes: testFontBytes });
    expect([own.occurrences?.length, own.productionProjectName, (await PDFDocument.load(own.pdfBytes)).getPageCount()]).toEqual([3, "Smith v. Jones", 3]);

    const result = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    const manifest = decode(files().get(`${result.version.folderPath}/manifest.json`));
    const [only] = manifest.exhibits;
    expect([only.batesRange, only.pageCount, only.source.kind, only.source.occurrences.length]).toEqual(["SMITH 0002\u2013SMITH 0004", 3, "production", 3]);
    const paths: string[] = only.parts ? only.parts.map((part: { filePath: string }) => part.filePath) : [only.filePath];
    const words = paths.flatMap((path) => textPages(files().get(path) as Uint8Array).map((page) => page.words.map((word) => word.text).join(" ")));
    expect(words.map((text) => /SMITH 000(\d)/.exec(text)?.[1])).toEqual(["2", "3", "4"]);
  });

  it("carries a finished production's labels onto a document exhibit of the same pages", async () => {
    const produced = { ...emptyStoredProject("proj-p", "Smith v. Jones", { type: "discovery-production" }), packet: productionPacketOf() } as ProjectRecord;
    await caseOf(produced, { ...hearing("proj-h", "Motion hearing"), exhibits: [exhibit("src-1", "3", 2, 3)] as never });
    await executeProductionExport(store, { projectId: "proj-p", fontBytes: testFontBytes });
    const result = await executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes });
    const manifest = decode(files().get(`${result.version.folderPath}/manifest.json`));
    expect(manifest.exhibits[0].batesRange).toBe("SMITH 0002\u2013SMITH 0003");
    const words = textPages(files().get(manifest.exhibits[0].filePath) as Uint8Array).map((page) => page.words.map((word) => word.text).join(" "));
    expect(words.map((text) => /SMITH 000(\d)/.exec(text)?.[1])).toEqual(["2", "3"]);
  });

  it("leaves no version and no files when the save is refused", async () => {
    await caseOf(hearing("proj-h", "Motion hearing"));
    shell.failNextCommit = "The case database could not be written.";
    await expect(executeHearingSetExport(store, { projectId: "proj-h", fontBytes: testFontBytes })).rejects.toThrow("The case database could not be written.");
    expect([...files().keys()].filter((path) => path.startsWith("Exports/"))).toEqual([]);
    const saved = JSON.parse(shell.cases.get(caseId)?.records.get("proj-h")?.recordJson ?? "{}");
    expect(saved.hearingSetVersions).toEqual([]);
  });
});
