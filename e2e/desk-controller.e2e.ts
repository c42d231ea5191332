import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dialogAnswers, freshEnvironment, Session, sha256Hex, until, type AppEnvironment } from "./webdriver";

// The desk controller in the real program, read and driven through its automation handle; files
// are made in the page from bytes the test hands over, as a picked file would be.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__TESSIVANE__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error) }));`;

const IMPORT = `
  const [files, done] = arguments;
  const desk = window.__TESSIVANE_DESK__;
  const made = files.map((f) => f.unread ? { name: f.name, unread: true }
    : new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
  desk.actions.importFiles(made).then(
    (result) => done({ ok: true, result }),
    (error) => done({ ok: false, error: String(error) }));`;

const DESK = `const d = window.__TESSIVANE_DESK__; if (!d) return null; const s = d.state();`;

type Answer<T = unknown> = { ok: boolean; value?: T; result?: T; error?: string };
type Incoming = { name: string; base64?: string; type?: string; unread?: boolean };

async function onePagePdf(text: string, pages = 1): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) doc.addPage([612, 792]).drawText(`${text} page ${n}`, { x: 72, y: 700, size: 14, font });
  return doc.save();
}

async function letterPng(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  ["Notice of late rent", "Dear tenant,", "The rent for March was received late.", "A late fee was added."].forEach((line, i) =>
    page.drawText(line, { x: 72, y: 700 - i * 22, size: 16, font }),
  );
  const work = mkdtempSync(join(tmpdir(), "tvn-desk-e2e-"));
  writeFileSync(join(work, "letter.pdf"), await doc.save());
  const run = spawnSync("pdftoppm", ["-r", "150", "-png", "-singlefile", join(work, "letter.pdf"), join(work, "letter")]);
  expect(run.status).toBe(0);
  return new Uint8Array(readFileSync(join(work, "letter.png")));
}

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

describe("the desk controller in the real program", () => {
  let env: AppEnvironment;
  let session: Session;
  let caseDir: string;
  const call = <T>(command: string, args: unknown = {}) => session.executeAsync<Answer<T>>(INVOKE, command, args);
  const state = <T>(expression: string) => session.execute<T>(`${DESK} return ${expression};`);
  const importFiles = (files: Incoming[]) => session.executeAsync<Answer<{ savedIds: string[] }>>(IMPORT, files);
  const run = (body: string) => session.execute(`${DESK} ${body}`);

  async function createCase(name: string, id: string): Promise<string> {
    const created = await call<{ path: string }>("tvn_create_case", {
      name,
      storageMode: "copy",
      parentDir: null,
      projectId: id,
      projectJson: JSON.stringify({ id, name, type: "general" }),
      rememberMode: true,
    });
    expect(created.ok, created.error).toBe(true);
    return created.value!.path;
  }

  beforeAll(async () => {
    env = freshEnvironment();
    dialogAnswers(env, []);
    session = await Session.start(env);
    await until("the frame", () => session.execute<boolean>("return !!document.querySelector('[data-testid=live-nav]');"));
    await session.execute(`localStorage.setItem("tessivane:welcome-seen", "1"); localStorage.setItem("tessivane:license-agreed", "1");`);
    caseDir = await createCase("Desk Case", "proj-desk-a");
    expect((await call("tvn_set_active_case", { caseId: "proj-desk-a" })).ok).toBe(true);
    await session.execute("location.reload(); return true;");
    await until("the desk's first load", () => state<boolean>("s.visitReady && s.persistenceError === null && s.project.id === 'proj-desk-a'"), 60_000);
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("a PDF with text gets its suggestion from the text and loads nothing under /ocr/; a photographed letter is read", async () => {
    // Every worker the page starts is noted: recognition runs in one made from /ocr/.
    await session.execute(`
      const Original = window.Worker; window.__workers = [];
      window.Worker = class extends Original { constructor(url, options) { super(url, options); window.__workers.push(String(url)); } };
      return true;`);
    const ocrWorkers = () => session.execute<number>("return window.__workers.filter((u) => u.includes('/ocr/')).length;");
    const pdf = await onePagePdf("Notice of hearing");
    const brought = await importFiles([{ name: "notice.pdf", base64: b64(pdf), type: "application/pdf" }]);
    expect(brought.ok, brought.error).toBe(true);
    const read = () => state<{ state: string; text?: string; note?: string } | null>("s.ocr.state === 'suggested' || s.ocr.state === 'empty' ? s.ocr : null");
    const first = await until("the text suggestion", read);
    expect(first).toMatchObject({ state: "suggested", text: "Notice of hearing page 1" });
    expect(await ocrWorkers()).toBe(0);
    expect(await session.execute<string[]>("return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('/ocr/'));")).toEqual([]);

    await importFiles([{ name: "letter.png", base64: b64(await letterPng()), type: "image/png" }]);
    // Recognition that runs past its 8-second deadline is ended and suggests nothing.
    const seen = await until("the recognised suggestion", read, 30_000);
    expect(seen).toMatchObject({ state: "suggested", text: expect.stringMatching(/Notice of late rent/) });
    expect(await ocrWorkers()).toBe(1);
  });

  it("31 picked PDFs bring in 25, keep 25 originals and name the rest", async () => {
    const before = await state<number>("s.sources.length");
    const files: Incoming[] = [];
    for (let i = 1; i <= 31; i++) {
      files.push(i <= 25 ? { name: `scan ${i}.pdf`, base64: b64(await onePagePdf(`Scan ${i}`)), type: "application/pdf" } : { name: `scan ${i}.pdf`, unread: true });
    }
    const brought = await importFiles(files);
    expect(brought.ok, brought.error).toBe(true);
    expect((await state<number>("s.sources.length")) - before).toBe(25);
    expect(readdirSync(join(caseDir, "Originals")).filter((n) => n.startsWith("scan "))).toHaveLength(25);
    expect(await state("s.sourceError")).toBe(
      "Import up to 25 files at a time. Skipped: scan 26.pdf, scan 27.pdf, scan 28.pdf, scan 29.pdf, scan 30.pdf, and 1 more. Import the skipped files in a later batch.",
    );
  });

  it("the same bytes twice: one document and the duplicate notice; adding the copy keeps it with its review note", async () => {
    const bytes = b64(await onePagePdf("Lease"));
    await importFiles([{ name: "lease.pdf", base64: bytes, type: "application/pdf" }]);
    const count = await state<number>("s.sources.length");
    await importFiles([{ name: "lease again.pdf", base64: bytes, type: "application/pdf" }]);
    expect(await state<number>("s.sources.length")).toBe(count);
    expect(await state("s.skippedDuplicates && s.skippedDuplicates.names")).toEqual(["lease.pdf"]);
    await session.executeAsync("const done = arguments[0]; window.__TESSIVANE_DESK__.actions.addSkippedDuplicates().then(() => done(true));");
    const copy = await state<{ reviewNotes?: string[] } | null>("s.sources.find((x) => x.fileName === 'lease again.pdf') || null");
    expect(copy?.reviewNotes?.join(" ")).toContain("lease.pdf");
  });

  it("the record tool on page 1, then page 3 of a 5-page PDF asks, and after Yes one record is marked on both", async () => {
    await importFiles([{ name: "five.pdf", base64: b64(await onePagePdf("Five", 5)), type: "application/pdf" }]);
    await until("five.pdf open", () => state<boolean>("s.source && s.source.fileName === 'five.pdf'"));
    await run("d.actions.updateFields({ who: 'Ana Ruiz', what: 'Five pages' }); d.actions.setSelectedTool('record');");
    await session.executeAsync("const done = arguments[0]; window.__TESSIVANE_DESK__.actions.applyDeskTool().then(() => done(true));");
    const id = await until("the record", () => state<string | null>("s.currentId"));
    await run("d.actions.setCurrentPage(3); d.actions.applyDeskTool();");
    await until("the question", () => state<boolean>("s.confirmRequest && s.confirmRequest.title === 'Page 1 is already stamped'"));
    await session.screenshot("desk-controller-already-stamped");
    await session.execute("document.querySelector('[data-testid=confirm-dialog-confirm]').click(); return true;");
    await until("pages 1 and 3", () => state<boolean>(`(() => { const r = s.stamps.find((x) => x.id === ${JSON.stringify(id)}); return !!r && !!r.mark && Object.keys(r.mark.pages).sort().join() === "1,3"; })()`));
    expect(await state<number>(`s.stamps.filter((x) => x.sourceName === 'five.pdf').length`)).toBe(1);
  });

  it("21 packet changes leave 20 undo steps, and two undos go back two changes", async () => {
    // A record the case has: the store drops packet items of records it does not know.
    const record = await state<string | null>("s.stamps[0]?.id ?? null");
    expect(record).not.toBeNull();
    const settled = () => session.executeAsync("const done = arguments[0]; window.__TESSIVANE_DESK__.actions.packetSavesSettled().then(() => done(true));");
    await settled();
    const before = await state<number>("s.packet.items.length");
    // The case's saves wait at the shell's door until let through, one by one.
    await session.execute(`
      window.__heldSaves = [];
      window.__unheldFetch = window.fetch;
      const original = window.fetch.bind(window);
      window.fetch = (input, init) => String(input).endsWith("/tvn_commit_case")
        ? new Promise((resolve) => window.__heldSaves.push(() => resolve(original(input, init))))
        : original(input, init);`);
    const held = () => session.execute<number>("return window.__heldSaves.length;");
    const letOneThrough = (n: number) => session.execute(`window.__heldSaves[${n}]();`);

    await run(`for (let i = 1; i <= 21; i++) d.actions.handleAddRecord(${JSON.stringify(record)});`);
    expect(await state<number>("s.packetUndo.length")).toBe(20);
    expect(await state<number>("s.packet.items.length")).toBe(before + 21);
    await until("the last change being saved", async () => (await held()) === 1);
    await run("d.actions.handleUndoPacket(); d.actions.handleUndoPacket();");
    expect(await state<number[]>("[s.packetUndo.length, s.packet.items.length]")).toEqual([18, before + 19]);
    // The save of the change the user undid answers after the undos: its snapshot changes nothing.
    await letOneThrough(0);
    await until("the undo being saved", async () => (await held()) === 2);
    expect(await state<number[]>("[s.packetUndo.length, s.packet.items.length]")).toEqual([18, before + 19]);
    await letOneThrough(1);
    await settled();
    expect(await state<unknown[]>("[s.packetUndo.length, s.packet.items.length, s.persistenceError]")).toEqual([18, before + 19, null]);
    await session.execute("window.fetch = window.__unheldFetch; for (const go of window.__heldSaves.splice(0)) go();");
  });

  it("opening case B from the desk: no reload, B's project, the shell's active case and next record number", async () => {
    await createCase("Second Case", "proj-desk-b");
    expect((await call("tvn_set_active_case", { caseId: "proj-desk-a" })).ok).toBe(true);
    await session.execute("window.__sameDocument = true; return true;");
    const opened = await session.executeAsync<boolean>("const done = arguments[0]; window.__TESSIVANE_DESK__.actions.openCase('proj-desk-b').then(done);");
    expect(opened).toBe(true);
    expect(await session.execute("return window.__sameDocument === true;")).toBe(true);
    expect(await state("s.project.id")).toBe("proj-desk-b");
    const app = await call<{ activeCaseId?: string }>("tvn_app_state");
    expect(app.value?.activeCaseId).toBe("proj-desk-b");
    expect(await session.execute("return window.__TESSIVANE_DESK__.derived().mintedPreviewId;")).toMatch(/^REC-\d{4}-\d{2}-\d{2}-001$/);
  });

  it("a backup of a linked case missing 7 originals names 5 and 2 more; a restore reloads and says the case is back", async () => {
    const caseId = "proj-desk-linked";
    const folder = await createCase("Linked Case", caseId);
    expect((await call("tvn_open_case", { caseId, takeOver: false, readOnly: false })).ok).toBe(true);
    const scans = join(env.home, "Scans");
    mkdirSync(scans, { recursive: true });
    const names = Array.from({ length: 8 }, (_, i) => `Scan ${i + 1}.pdf`);
    const bytes = names.map((name) => Buffer.from(`%PDF-1.4 ${name}\n`));
    names.forEach((name, i) => writeFileSync(join(scans, name), bytes[i]!));
    const record = {
      id: caseId,
      name: "Linked Case",
      type: "general",
      sources: names.map((name, i) => ({
        id: `doc-${i + 1}`,
        fileName: name,
        original: { bytes: { $linked: join(scans, name), sha256: sha256Hex(bytes[i]!), size: bytes[i]!.length } },
      })),
    };
    const committed = await call("tvn_commit_case", {
      request: {
        caseId,
        projectJson: JSON.stringify(record),
        summary: { stampCount: 0, sourceCount: 8, pageCount: 8, openTaskCount: 0, updatedAtIso: "" },
        documents: names.map((name, i) => ({
          id: `doc-${i + 1}`, fileName: name, storage: "linked", location: join(scans, name), sha256: sha256Hex(bytes[i]!),
          byteSize: bytes[i]!.length, pageCount: 1, status: "ready", importedAt: "2026-01-01T00:00:00.000Z",
        })),
        files: [],
        events: [],
        removals: [],
        stagedMoves: [],
      },
    });
    expect(committed.ok, committed.error).toBe(true);
    for (const name of names.slice(0, 7)) rmSync(join(scans, name));
    expect((await call("tvn_set_active_case", { caseId })).ok).toBe(true);
    await session.execute("location.reload(); return true;");
    await until("the linked case on the desk", () => state<boolean>(`s.visitReady && s.project.caseId === ${JSON.stringify(caseId)}`), 60_000);

    const drive = join(env.home, "Backup drive");
    mkdirSync(drive, { recursive: true });
    dialogAnswers(env, [{ folder: drive }]);
    await run("d.actions.handleBackupCase();");
    await until("the backup dialog", () => state<boolean>("s.confirmRequest && s.confirmRequest.title === 'Backup saved without some originals'"), 60_000);
    expect(await state<string>("s.stampNotice")).toContain(
      "This backup was made without these originals: Scan 1.pdf, Scan 2.pdf, Scan 3.pdf, Scan 4.pdf, Scan 5.pdf, and 2 more.",
    );
    await session.screenshot("desk-controller-backup-saved");
    await session.execute("document.querySelector('[data-testid=confirm-dialog-cancel]').click(); return true;");
    expect(readdirSync(drive)).toHaveLength(1);

    await session.execute("window.__beforeRestore = true; return true;");
    await run("d.actions.handleRestoreCaseBackup();");
    await until("the restore choice", () => session.execute<boolean>("return !!document.querySelector('[data-testid=restore-backup-restore]');"));
    await session.screenshot("desk-controller-restore-choice");
    await session.execute("document.querySelector('[data-testid=restore-backup-restore]').click(); return true;");
    await until("the page after the restore", () => session.execute<boolean>("return window.__beforeRestore !== true && !!window.__TESSIVANE_DESK__;"), 60_000);
    await until("the restored notice", () => state<boolean>("s.confirmRequest && s.confirmRequest.title === 'Linked Case is back'"), 60_000);
    await session.screenshot("desk-controller-restored");
    expect(await session.execute("return sessionStorage.getItem('tessivane.restored-notice');")).toBeNull();
    expect(folder).toBeTruthy();
  });
});
