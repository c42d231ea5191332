/**
 * Seeds the page's own browser database the way earlier browser versions left it, reads it back,
 * and checks recovery copies with the page's own backup reader (in the file-processing worker),
 * inside the real program's page.
 */
import { PDFDocument, StandardFonts } from "pdf-lib";
import { createBrowserProjectStore, readBrowserProjects } from "@/case-store";
import { prepareEmbeddedPayload } from "@/engine";
import { validateProjectBackup } from "@/projects";

const NAME = "calvenmark-oskavel";

/** Byte blocks travel as {$bytes: base64}. */
function revive(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(revive);
  if (typeof value !== "object" || value === null) return value;
  const record = value as Record<string, unknown>;
  if (typeof record.$bytes === "string") return Uint8Array.from(atob(record.$bytes), (c) => c.charCodeAt(0));
  return Object.fromEntries(Object.entries(record).map(([key, item]) => [key, revive(item)]));
}

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function open(version: number, stores: [string, string][]): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(NAME, version);
    request.onupgradeneeded = () => {
      for (const [name, keyPath] of stores) {
        if (!request.result.objectStoreNames.contains(name)) request.result.createObjectStore(name, { keyPath });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function put(db: IDBDatabase, store: string, values: unknown[]): Promise<void> {
  const tx = db.transaction(store, "readwrite");
  for (const value of values) tx.objectStore(store).put(value);
  await new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}

async function textPdf(pages: string[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const text of pages) doc.addPage([612, 792]).drawText(text, { x: 72, y: 700, size: 14, font });
  return doc.save();
}

async function sha256(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes.slice()));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * A project as a browser version kept it: a two-page PDF source with a stamped record of its first
 * page, a finalized production of both pages with its companion index and page map, a ledger that
 * has numbered pages, notes and a task.
 */
async function sampleProject(id: string, name: string): Promise<Record<string, unknown>> {
  const source = "src-11111111-1111-4111-8111-111111111111";
  const exportId = "exp-33333333-3333-4333-8333-333333333333";
  const recordId = "REC-2026-03-04-007";
  const pdf = await textPdf(["Page one of the letter", "Page two of the letter"]);
  const printable = { kind: "pdf" as const, fileName: "letter.pdf", origin: "pdf", pdf: { bytes: pdf, pageCount: 2 } };
  const keep = { start: 1, end: 1, total: 2 };
  const payload = await prepareEmbeddedPayload(printable, keep);
  const [stampPdf, exportPdf, indexPdf] = await Promise.all([textPdf(["Cover", "Kept page"]), textPdf(["Out 1", "Out 2"]), textPdf(["Index"])]);
  const pages = [1, 2].map((n) => ({
    outputIndex: n,
    itemId: "pkt-a",
    kind: "source-page",
    label: `letter.pdf p${n}`,
    sourceId: source,
    sourcePage: n,
    batesLabel: `ABC000${n}`,
  }));
  const item = { id: "pkt-a", kind: "source-pages", sourceId: source, start: 1, end: 2 };
  const at = "2026-03-04T10:40:00.000Z";
  return {
    id,
    name,
    createdAtIso: "2026-03-04T10:00:00.000Z",
    updatedAtIso: "2026-03-04T11:00:00.000Z",
    sequence: 8,
    type: "discovery-production",
    stamps: [
      {
        id: recordId,
        fields: { happenedOn: "2026-03-01", savedOn: "2026-03-04", who: "Front desk", what: "Letter received" },
        sourceName: "letter.pdf",
        kind: "pdf",
        createdAtIso: "2026-03-04T10:30:00.000Z",
        pdfBytes: stampPdf,
        fingerprint: payload.fingerprint,
        pageKeep: keep,
        sourceId: source,
      },
    ],
    sources: [
      {
        id: source,
        fileName: "letter.pdf",
        origin: "pdf",
        importedAtIso: "2026-03-04T10:00:00.000Z",
        status: "ready",
        original: { bytes: pdf.slice(), mimeType: "application/pdf", byteSize: pdf.length, sha256: await sha256(pdf) },
        printable,
        pageCount: 2,
      },
    ],
    packet: { includeIndex: true, items: [item, { id: "pkt-b", kind: "record", recordId }], indexPlacement: "companion" },
    exports: [
      {
        id: exportId,
        version: 1,
        revision: 1,
        revisionId: `rev-${id}-1`,
        status: "finalized",
        createdAtIso: at,
        updatedAtIso: at,
        finalizedAtIso: at,
        packet: { includeIndex: true, items: [item], indexPlacement: "companion" },
        pages,
        batesSettings: null,
        seriesKey: "ABC|",
        rangeStart: 1,
        rangeEnd: 2,
        continuation: "continue",
        pdfBytes: exportPdf,
        pdfSha256: await sha256(exportPdf),
        companionIndexBytes: indexPdf,
        companionIndexSha256: await sha256(indexPdf),
        manifest: {
          disclaimer: "This manifest is this product's export history.",
          exportId,
          version: 1,
          createdAtIso: at,
          exportMode: "bates",
          batesStart: 1,
          batesEnd: 2,
          pdfSha256: await sha256(exportPdf),
          warnings: [],
          pages: pages.map(({ label: _label, ...page }) => page),
        },
        warnings: [],
      },
    ],
    productionRevisions: [
      {
        id: `rev-${id}-1`,
        projectId: id,
        revision: 1,
        exportId,
        createdAtIso: at,
        finalizedAtIso: at,
        seriesKey: "ABC|",
        rangeStart: 1,
        rangeEnd: 2,
        parts: [],
        pageMap: pages.map((page) => ({
          outputIndex: page.outputIndex,
          sourceId: source,
          sourcePage: page.sourcePage,
          batesLabel: page.batesLabel,
          partNumber: 1,
          partFileName: "Production.pdf",
        })),
      },
    ],
    hearingSetVersions: [],
    batesLedger: { series: [{ prefix: "ABC", suffix: "", nextNumber: 3 }], restoreReviewRequired: false },
    notes: "Call the clerk.",
    tasks: [{ id: "task-44444444-4444-4444-8444-444444444444", title: "Check pages", status: "to-do", area: "record" }],
    prepRevision: 2,
    exhibits: [],
    exhibitRevision: 0,
  };
}

const steps: Record<string, (...args: never[]) => Promise<unknown>> = {
  async sampleProject(id: string, name: string) {
    return sampleProject(id, name);
  },
  async databases() {
    return (await indexedDB.databases()).map((db) => db.name);
  },
  /** The layout of version 5: projects with their bytes inline and the active project's id. */
  async seedProjects(projects: unknown[], activeId: string, samples: { id: string; name: string }[] = []) {
    const made = await Promise.all(samples.map((sample) => sampleProject(sample.id, sample.name)));
    const db = await open(5, [["stamps", "id"], ["meta", "key"], ["projects", "id"]]);
    await put(db, "projects", [...made, ...(revive(projects) as unknown[])]);
    await put(db, "meta", [{ key: "active-project-id", value: activeId }]);
    db.close();
  },
  /** The oldest layout: records in `stamps`, the next record number in `meta`, no projects. */
  async seedOldStamps(nextSequence: number) {
    const sample = await sampleProject("proj-any", "Any");
    const stamp = { ...(sample.stamps as Record<string, unknown>[])[0], sourcePayload: (sample.sources as Record<string, unknown>[])[0]!.printable };
    const db = await open(2, [["stamps", "id"], ["meta", "key"]]);
    await put(db, "stamps", [stamp]);
    await put(db, "meta", [{ key: "next-sequence", value: nextSequence }]);
    db.close();
  },
  /** Reads for the move as a web view that cannot list its databases does. */
  async browserProjectsUnlisted() {
    const factory = indexedDB as unknown as { databases?: unknown };
    Object.defineProperty(factory, "databases", { value: undefined, configurable: true });
    try {
      const listing = await readBrowserProjects();
      listing.close();
      return listing.ids;
    } finally {
      delete factory.databases;
    }
  },
  async browserProjects() {
    const listing = await readBrowserProjects();
    try {
      const out: { id: string; name: string; stamps: number; packetItems: number }[] = [];
      for (const id of listing.ids) {
        const project = await listing.read(id);
        if (project) out.push({ id, name: project.name, stamps: project.stamps.length, packetItems: project.packet.items?.length ?? 0 });
      }
      return { active: listing.activeProjectId, projects: out };
    } finally {
      listing.close();
    }
  },
  /** The browser store on the seeded database: opened (and upgraded), then changed as tabs do. */
  async browserStore() {
    const store = createBrowserProjectStore();
    const other = createBrowserProjectStore();
    const first = (await store.read()).project;
    const pause = () => new Promise((resolve) => setTimeout(resolve, 50));
    // A change that waits does not lose its transaction.
    await store.update(first.id, async (project) => {
      await pause();
      project.notes = "Waited, then wrote.";
    });
    // A change another tab makes meanwhile is not overwritten.
    const raced = await store
      .update(first.id, async (project) => {
        await other.rename(first.id, "Renamed elsewhere", "The project could not be renamed.");
        project.notes = "Written over the other tab.";
      })
      .then(() => "stored", (error: Error) => error.message);
    const after = (await store.read(first.id)).project;
    return {
      first: { id: first.id, name: first.name, stamps: first.stamps.map((s) => s.id), sequence: first.sequence },
      raced,
      after: { name: after.name, notes: after.notes },
    };
  },
  async validate(base64: string) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    return validateProjectBackup(bytes).then(
      (checked) => ({ ok: true, name: checked.project.name, exports: checked.project.exports.length }),
      (error: Error) => ({ ok: false, message: error.message }),
    );
  },
};

(window as unknown as Record<string, unknown>).__migrationE2E = {
  run: (name: string, args: unknown[]) => (steps[name] as (...a: unknown[]) => Promise<unknown>)(...args),
};
