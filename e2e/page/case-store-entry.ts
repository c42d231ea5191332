/**
 * The page's own case store, bundled and put into the real program's page by the end-to-end
 * tests. It drives the shell through the page's command client; every command it sends is
 * counted, so a test can tell what a step sent.
 */
import { createDesktopCaseStore, reserveRecordId, type CaseStoreBridge } from "@/case-store";
import { shellBridge } from "@/frame/shell-bridge";
import { emptyStoredProject, newProjectId } from "@/projects";

const sent: string[] = [];
const real = shellBridge();
const counted = new Proxy(real, {
  get(target, name: string) {
    const method = (target as Record<string, unknown>)[name];
    if (typeof method !== "function") return method;
    return (...args: unknown[]) => {
      sent.push(name);
      return (method as (...a: unknown[]) => unknown).apply(target, args);
    };
  },
}) as unknown as CaseStoreBridge;

const store = createDesktopCaseStore(counted, { releasePollMs: 50 });
let parentDir: string | null = null;
store.setCaseSetupHandler(async (request) => ({ name: request.suggestedName, storageMode: "copy", parentDir }));
const releaseWaits: unknown[] = [];
store.setListeners({ onReleaseWait: (state) => releaseWaits.push(state) });
let quit: Promise<boolean> | null = null;

const encoder = new TextEncoder();
const pdf = (text: string) => encoder.encode(`%PDF-1.4\n% ${text}\n%%EOF\n`);

const steps: Record<string, (...args: never[]) => Promise<unknown>> = {
  async createWithSource(name: string, original: number[]) {
    const bytes = new Uint8Array(original);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    const sha256 = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
    const project = emptyStoredProject(newProjectId(), name);
    project.sources = [
      {
        id: "src-1",
        fileName: "Exhibit A.pdf",
        pageCount: 1,
        status: "ready",
        importedAtIso: new Date().toISOString(),
        original: { bytes, mimeType: "application/pdf", byteSize: bytes.byteLength, sha256 },
        printable: { kind: "pdf", fileName: "Exhibit A.pdf", origin: "pdf", pdf: { bytes: pdf("printable"), pageCount: 1 } },
      },
    ];
    const read = await store.insert(() => project, { action: "project-created", kind: "new" });
    return { caseId: store.currentCase()?.id, path: store.currentCase()?.path, projectId: read.project.id };
  },
  async saveUnchanged(projectId: string) {
    await store.update(projectId, () => undefined, { action: "project-updated" });
  },
  async saveRecord(projectId: string, text: string) {
    const id = await reserveRecordId(store, new Date(2026, 2, 5), projectId);
    await store.update(
      projectId,
      (project) => void (project.stamps = [{ id: "REC-2026-03-05-001", sourceName: "Exhibit A.pdf", pdfBytes: pdf(text) }]),
      { action: "record-saved REC-2026-03-05-001" },
    );
    return id;
  },
  async stageAndSaveExport(projectId: string, finalPath: string, text: string) {
    const handle = await store.stageExportFile("exp-e2e-1", "Packet.pdf", finalPath, pdf(text));
    await store.update(
      projectId,
      (project) => void (project.exports = [{ id: "exp-e2e-1", version: 1, status: "finalized", pdfBytes: handle }]),
      { action: "export-finalized exp-e2e-1" },
    );
    return Array.from(await store.readHeldBytes(handle));
  },
  async forget() {
    await store.forget();
  },
  async addProject(caseId: string, name: string) {
    const read = await store.createInCase(caseId, () => emptyStoredProject(newProjectId(), name), "project-created");
    return read.project.id;
  },
  async openAndList(caseId: string) {
    const read = await store.openCase(caseId, "That case could not be opened.");
    return read.summaries.map((summary) => [summary.id, summary.name, summary.unreadable ?? null]);
  },
  async tryRead(projectId: string) {
    return store.read(projectId).then(
      (read) => read.project.name,
      (error: Error) => error.message,
    );
  },
  async openReadOnlyView(caseId: string) {
    store.setViewOnlyCases([caseId]);
    await store.openCase(caseId, "That case could not be opened.");
    return store.access();
  },
  async tryChange(projectId: string) {
    return store.update(projectId, (project) => void (project.name = "Changed"), { action: "project-renamed" }).then(
      () => "saved",
      (error: Error) => error.message,
    );
  },
  async closeForQuit() {
    return store.closeForQuit();
  },
  async tryOpen(caseId: string) {
    return store.openCase(caseId, "That case could not be opened.").then(
      () => "open",
      (error: Error) => error.message,
    );
  },
  async cancelQuit() {
    store.cancelQuit();
  },
  /** New cases go into this folder, chosen through the folder window so the shell allows it. */
  async chooseParentFolder() {
    parentDir = await real.chooseFolder("Where should the case go?");
    return parentDir;
  },
  async startQuit() {
    releaseWaits.length = 0;
    quit = store.closeForQuit();
  },
  async releaseWaits() {
    return releaseWaits;
  },
  async quitResult() {
    return quit;
  },
};

(window as unknown as Record<string, unknown>).__caseStoreE2E = {
  sent,
  run: (name: string, args: unknown[]) => (steps[name] as (...a: unknown[]) => Promise<unknown>)(...args),
};
