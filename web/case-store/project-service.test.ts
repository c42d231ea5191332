import { beforeEach, describe, expect, it } from "vitest";
import { createExhibitAssignment, EMPTY_EXHIBIT_DRAFT, StaleExhibitError } from "@/builders";
import {
  createCaseProject,
  deleteProjectSource,
  emptyStoredProject,
  loadVisit,
  renameProject,
  saveProjectArrangement,
  saveProjectExhibits,
  saveProjectSource,
  saveStamp,
  DeletedStampError,
  SourceInPacketError,
  SourceInUseError,
  type ProjectRecord,
} from "@/projects";
import { resetCaseFileCache } from "./case-file-handle";
import { createDesktopCaseStore, type DesktopCaseStore } from "./desktop-case-store";
import { FakeShell } from "./fake-shell.test-support";

const pdf = (text: string) => new TextEncoder().encode(`%PDF-1.4 ${text}\n`);

function source(id: string, pageCount = 3) {
  return {
    id,
    fileName: `${id}.pdf`,
    pageCount,
    status: "ready",
    importedAtIso: `2026-03-05T10:00:0${id.length % 10}.000Z`,
    original: null,
    printable: { kind: "pdf", fileName: `${id}.pdf`, origin: "pdf", pdf: { bytes: pdf(id), pageCount } },
  };
}

function exhibit(sourceId: string, designation: string): Record<string, unknown> & { designation: string } {
  return { ...createExhibitAssignment({ sourceId, pageStart: 1, pageEnd: 1, draft: { ...EMPTY_EXHIBIT_DRAFT, designation } }) };
}

let shell: FakeShell;
let store: DesktopCaseStore;

beforeEach(() => {
  resetCaseFileCache();
  shell = new FakeShell();
  store = createDesktopCaseStore(shell.bridge(), { releasePollMs: 5 });
});

/** A case holding the given projects, opened through the store. */
async function caseOf(...projects: ProjectRecord[]) {
  const caseId = shell.addCase("Smith", projects.map((project) => ({ id: project.id, json: { ...project, sources: [] } })));
  await store.openCase(caseId, "That case could not be opened.");
  for (const project of projects) {
    if (project.sources.length > 0 || project.exhibits.length > 0 || project.stamps.length > 0) {
      await store.update(project.id, (held) => void Object.assign(held, { sources: project.sources, exhibits: project.exhibits, stamps: project.stamps }), { action: "seeded" });
    }
  }
  return caseId;
}

const project = (id: string, name: string, extra: Partial<ProjectRecord> = {}): ProjectRecord => ({ ...emptyStoredProject(id, name), ...extra });

describe("projects in a case", () => {
  it("puts a new project first in the order, and keeps its snapshot when the order cannot be saved", async () => {
    const caseId = await caseOf(project("proj-a", "A", { position: 0 }), project("proj-b", "B", { position: 1 }));
    const first = await createCaseProject(store, caseId, "New", "general");
    expect(first.projects.map((p) => p.name)).toEqual(["New", "A", "B"]);

    shell.failPositions = "The order could not be stored.";
    const second = await createCaseProject(store, caseId, "New");
    expect(second.project.name).toBe("New 2");
    expect(second.projects[0]?.name).not.toBe("New 2");
  });

  it("continues the case's last Bates series in a new discovery production", async () => {
    const produced = project("proj-a", "A", {
      type: "discovery-production",
      productionRevisions: [
        { id: "rev-proj-a-1", revision: 1, seriesKey: "ABC \u001f", rangeStart: 1, rangeEnd: 120, batesSettings: { prefix: "ABC ", suffix: "", padDigits: 6 } },
      ],
    });
    const caseId = await caseOf(produced);
    const snapshot = await createCaseProject(store, caseId, "Second wave", "discovery-production");
    expect(snapshot.packet.bates).toMatchObject({ prefix: "ABC ", suffix: "", padDigits: 6, start: 121 });
    const fresh = await createCaseProject(store, await caseOf(project("proj-z", "Z")), "Fresh", "discovery-production", "JONES-");
    expect(fresh.packet.bates).toMatchObject({ prefix: "JONES-", start: 1 });
  });

  it("keeps a duplicate name on rename", async () => {
    await caseOf(project("proj-a", "A"), project("proj-b", "B"));
    expect((await renameProject(store, "proj-b", "  A ")).project.name).toBe("A");
  });
});

describe("records and sources", () => {
  it("refuses to keep a record another window deleted", async () => {
    await caseOf(project("proj-a", "A"));
    await expect(saveStamp(store, { id: "REC-2026-03-05-001", pdfBytes: pdf("r") }, "proj-a", true)).rejects.toBeInstanceOf(DeletedStampError);
    expect((await loadVisit(store, "proj-a")).stamps).toEqual([]);
  });

  it("refuses to remove a file another project's exhibit uses, unless a third project keeps it too", async () => {
    const shared = source("src-1");
    const a = project("proj-a", "A", { sources: [shared] });
    const b = project("proj-b", "Hearing", { type: "exhibit-set", exhibits: [exhibit("src-1", "7")] });
    await caseOf(a, b);
    const refused = await deleteProjectSource(store, "src-1", "proj-a").catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(SourceInUseError);
    expect((refused as Error).message).toBe(
      "This file is labeled Exhibit 7 in Hearing. Removing it would leave that exhibit without its file. Delete that exhibit there first, or keep the file in this project.",
    );

    await saveProjectSource(store, shared, "proj-b");
    const removed = await deleteProjectSource(store, "src-1", "proj-a");
    expect(removed.sources).toEqual([]);
  });

  it("refuses to remove a file with unmarked packet rows unless the rows go with it", async () => {
    const a = project("proj-a", "A", { sources: [source("src-1"), source("src-2")] });
    await caseOf(a);
    await store.update("proj-a", (held) => {
      held.packet = {
        items: [
          { id: "p1", kind: "source-pages", sourceId: "src-1", start: 1, end: 1 },
          { id: "p2", kind: "source-pages", sourceId: "src-1", start: 3, end: 3 },
          { id: "p3", kind: "source-pages", sourceId: "src-2", start: 1, end: 2 },
        ],
        includeIndex: true,
      };
    }, { action: "packet-saved" });
    const refused = await deleteProjectSource(store, "src-1", "proj-a").catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(SourceInPacketError);
    expect((refused as SourceInPacketError).unmarkedRowCount).toBe(2);
    const dropped = await deleteProjectSource(store, "src-1", "proj-a", { dropUnmarkedPacketRows: true });
    expect(dropped.packet.items).toEqual([{ id: "p3", kind: "source-pages", sourceId: "src-2", start: 1, end: 2 }]);
  });

  it("arranges a discovery production's packet again when a document comes in", async () => {
    await caseOf(project("proj-a", "A", { type: "discovery-production" }));
    await saveProjectSource(store, source("src-1", 2), "proj-a");
    const snapshot = await saveProjectSource(store, source("src-2", 5), "proj-a");
    expect(snapshot.packet.items).toEqual([
      expect.objectContaining({ kind: "source-pages", sourceId: "src-1", start: 1, end: 2 }),
      expect.objectContaining({ kind: "source-pages", sourceId: "src-2", start: 1, end: 5 }),
    ]);
  });
});

describe("exhibits and the document arrangement", () => {
  it("refuses exhibits saved against a revision one behind, and leaves them as they were", async () => {
    await caseOf(project("proj-a", "A", { sources: [source("src-1")] }));
    const saved = await saveProjectExhibits(store, "proj-a", { exhibits: [exhibit("src-1", "1")], expectedRevision: 0 });
    expect(saved.exhibitRevision).toBe(1);
    await expect(saveProjectExhibits(store, "proj-a", { exhibits: [], expectedRevision: 0 })).rejects.toBeInstanceOf(StaleExhibitError);
    expect((await loadVisit(store, "proj-a")).exhibits.map((e) => e.designation)).toEqual(["1"]);
  });

  it("moves the packet's rows with a folder and refuses a packet over the page limit", async () => {
    await caseOf(project("proj-a", "A", { sources: [source("src-1"), source("src-22")] }));
    const packet = {
      items: [
        { id: "p1", kind: "source-pages" as const, sourceId: "src-1", start: 1, end: 1 },
        { id: "p2", kind: "source-pages" as const, sourceId: "src-22", start: 1, end: 1 },
      ],
      includeIndex: true,
    };
    await saveProjectArrangement(store, "proj-a", { edit: { kind: "create-folder", folderId: "fld-late", name: "Late" }, packet });
    const moved = await saveProjectArrangement(store, "proj-a", {
      edit: { kind: "move-document", sourceId: "src-22", to: { folderId: "fld-late", index: 0 } },
    });
    expect(moved.documentOrder).toEqual(["src-22", "src-1"]);
    expect((moved.packet.items ?? []).map((item) => (item as { id: string }).id)).toEqual(["p2", "p1"]);

    const many = { ...packet, items: Array.from({ length: 401 }, (_, i) => ({ id: `r${i}`, kind: "source-pages" as const, sourceId: "src-1", start: 1, end: 1 })) };
    await expect(
      saveProjectArrangement(store, "proj-a", { edit: { kind: "rename-folder", folderId: "fld-late", name: "Later" }, packet: many }),
    ).rejects.toThrow("This packet has too many pages. Use 400 pages or fewer.");
    expect((await loadVisit(store, "proj-a")).documentFolders?.folders[0]?.name).toBe("Late");
  });
});
