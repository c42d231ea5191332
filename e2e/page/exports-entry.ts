/**
 * The project service's exports, bundled and put into the real program's page by the end-to-end
 * tests: the page's own case store over the real shell, the builders in the page's own worker.
 */
import { createExhibitAssignment, EMPTY_EXHIBIT_DRAFT, type ExportRecord, type Packet } from "@/builders";
import { createDesktopCaseStore, resolveWorkerArgumentsThrough, type CaseStoreBridge } from "@/case-store";
import { shellBridge } from "@/frame/shell-bridge";
import {
  emptyStoredProject,
  executeHearingSetExport,
  executeProductionExport,
  exportsOf,
  newProjectId,
  releaseFailedExport,
  releaseSentence,
  reserveExport,
  type ProjectRecord,
} from "@/projects";
import type { FontBytes } from "@/engine";

const store = createDesktopCaseStore(shellBridge() as unknown as CaseStoreBridge, { releasePollMs: 50 });
resolveWorkerArgumentsThrough(store);
store.setCaseSetupHandler(async (request) => ({ name: request.suggestedName, storageMode: "copy", parentDir: null }));

let fonts: FontBytes | null = null;
async function fontBytes(): Promise<FontBytes> {
  if (!fonts) {
    const [regular, bold] = await Promise.all(
      ["/fonts/WenQuanYiMicroHei.ttf", "/fonts/NotoSans-Bold.ttf"].map(async (path) => new Uint8Array(await (await fetch(path)).arrayBuffer())),
    );
    fonts = { regular: regular!, bold: bold! };
  }
  return fonts;
}

const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
let document: Uint8Array | null = null;

async function sha256(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function sourceOf(pageCount: number) {
  const bytes = document as Uint8Array;
  return {
    id: "src-1",
    fileName: "Lease.pdf",
    pageCount,
    status: "ready",
    importedAtIso: new Date().toISOString(),
    original: { bytes, mimeType: "application/pdf", byteSize: bytes.byteLength, sha256: await sha256(bytes) },
    printable: { kind: "pdf", fileName: "Lease.pdf", origin: "pdf", pdf: { bytes, pageCount } },
  };
}

/** What a test reads of an export. */
function summary(record: ExportRecord | undefined) {
  if (!record) return null;
  return {
    id: record.id,
    status: record.status,
    version: record.version,
    revision: record.revision ?? null,
    revisionFolder: record.revisionFolder ?? null,
    rangeStart: record.rangeStart,
    rangeEnd: record.rangeEnd,
    reprintOfRevision: record.reprintOfRevision ?? null,
    error: record.error ?? null,
  };
}

async function withProject(project: ProjectRecord, caseId: string | null, pageCount: number): Promise<string> {
  project.sources = [(await sourceOf(pageCount)) as never];
  const read = caseId
    ? await store.createInCase(caseId, () => project, "project-created")
    : await store.insert(() => project, { action: "project-created", kind: "new" });
  return read.project.id;
}

const steps: Record<string, (...args: never[]) => Promise<unknown>> = {
  async setDocument(base64: string) {
    document = bytesOf(base64);
  },
  async createProject(name: string, type: string, packet: Packet, caseId: string | null, pageCount: number) {
    const project = emptyStoredProject(newProjectId(), name, { type });
    project.packet = packet as never;
    const projectId = await withProject(project, caseId, pageCount);
    return { projectId, caseId: store.currentCase()?.id, path: store.currentCase()?.path };
  },
  async createHearingSet(name: string, caseId: string, pageCount: number, exhibits: number) {
    const project = emptyStoredProject(newProjectId(), name, { type: "exhibit-set" });
    project.exhibits = Array.from({ length: exhibits }, (_, i) =>
      createExhibitAssignment({ sourceId: "src-1", pageStart: 1, pageEnd: pageCount, draft: { ...EMPTY_EXHIBIT_DRAFT, designation: String(i + 1) } }),
    ) as never;
    return withProject(project, caseId, pageCount);
  },
  async openCase(caseId: string) {
    await store.openCase(caseId, "That case could not be opened.");
  },
  async exportProduction(projectId: string, packet?: Packet) {
    const result = await executeProductionExport(store, { projectId, ...(packet ? { packet } : {}), fontBytes: await fontBytes() });
    return summary(result.job);
  },
  async reserve(projectId: string, packet?: Packet) {
    return summary((await reserveExport(store, { projectId, ...(packet ? { packet } : {}) })).record);
  },
  async retry(projectId: string, exportId: string) {
    return summary((await executeProductionExport(store, { projectId, existing: { id: exportId }, fontBytes: await fontBytes() })).job);
  },
  /** A new export that fails; the desk then releases it and shows the sentence. */
  async exportAndRelease(projectId: string, packet?: Packet) {
    let reserved: ExportRecord | null = null;
    const failure = await executeProductionExport(store, {
      projectId,
      ...(packet ? { packet } : {}),
      fontBytes: await fontBytes(),
      onReserved: (_snapshot, record) => void (reserved = record),
    }).then(
      () => null,
      (error: Error) => error.message,
    );
    if (!reserved) return { failure, released: null };
    const record = reserved as ExportRecord;
    const snapshot = await releaseFailedExport(store, projectId, record.id, (back) => releaseSentence(record, back));
    return { failure, released: summary(exportsOf(snapshot).find((entry) => entry.id === record.id)) };
  },
  async exportsOf(projectId: string) {
    return exportsOf((await store.read(projectId)).project).map(summary);
  },
  async exportHearingSet(projectId: string) {
    const result = await executeHearingSetExport(store, { projectId, fontBytes: await fontBytes() });
    return { id: result.version.id, version: result.version.version, folder: result.version.folderPath, unchanged: result.unchanged ?? false };
  },
};

const run = (name: string, args: unknown[]) => (steps[name] as (...a: unknown[]) => Promise<unknown>)(...args);
let long: { done: boolean; ok?: boolean; value?: unknown; error?: string } | null = null;

(window as unknown as Record<string, unknown>).__exportsE2E = {
  run,
  /** A step longer than a script may run: started here, its answer fetched with `answer`. */
  begin: (name: string, args: unknown[]) => {
    const current: NonNullable<typeof long> = { done: false };
    long = current;
    run(name, args).then(
      (value) => Object.assign(current, { done: true, ok: true, value }),
      (error: Error) => Object.assign(current, { done: true, ok: false, error: String(error?.message ?? error) }),
    );
  },
  answer: () => long,
};
