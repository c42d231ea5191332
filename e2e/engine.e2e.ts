import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { corpusBytes } from "../web/engine/corpus-test-support";
import { PDF_CHECK_BUDGETS, PDF_CHECK_TOO_LONG_MESSAGE } from "../web/engine/pdf-intake";
import { faxPdf, misplacedTable } from "../web/engine/pdf-test-support";
import { pageScript } from "./page-modules";
import { freshEnvironment, Session, until } from "./webdriver";

// Starts the file-processing worker as the page does, sends one request and hands back the reply.
const RUN_IN_WORKER = `
  const [operation, base64, before, done] = arguments;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const worker = new Worker("/file-processing.worker.mjs", { type: "module", name: "oskavel-file-processing" });
  const timer = setTimeout(() => done({ timedOut: true }), 60000);
  worker.onmessage = (event) => {
    clearTimeout(timer);
    worker.terminate();
    const reply = event.data;
    // A printout comes back as bytes: only their start and size travel back to the test.
    const pdf = reply && reply.ok && reply.result && reply.result.pdf;
    if (pdf) pdf.bytes = { start: String.fromCharCode(...pdf.bytes.subarray(0, 5)), size: pdf.bytes.length };
    done({ reply, length: bytes.length });
  };
  worker.onerror = (event) => {
    clearTimeout(timer);
    done({ workerError: String(event.message ?? event) });
  };
  worker.postMessage({ operation, args: [...before, bytes] });`;

type Outcome = { reply?: { ok: boolean; result?: unknown; error?: string }; workerError?: string; timedOut?: boolean };

describe("the document engine in the real program", () => {
  let session: Session;

  beforeAll(async () => {
    session = await Session.start(freshEnvironment());
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("runs the PDF library's page count in the file-processing worker", async () => {
    const pdf = Buffer.from(corpusBytes("pdf/tracemonkey.pdf")).toString("base64");
    const counted = await session.executeAsync<Outcome>(RUN_IN_WORKER, "inspectPdfPageCount", pdf, []);
    expect(counted).toEqual({ reply: { ok: true, result: 14 }, length: 1016315 });

    const locked = Buffer.from(corpusBytes("pdf/empty_protected.pdf")).toString("base64");
    const refused = await session.executeAsync<Outcome>(RUN_IN_WORKER, "pdfLibReading", locked, []);
    expect(refused.reply).toEqual({ ok: false, error: "That PDF is password-protected. Remove the password and try again." });

    const unknown = await session.executeAsync<Outcome>(RUN_IN_WORKER, "constructor", "", []);
    expect(unknown.reply).toEqual({ ok: false, error: "Unknown file operation." });
  });

  it("prints a Markdown file to PDF in the file-processing worker", async () => {
    const text = Buffer.from("# Notes\n\nThe client called on Monday.\n").toString("base64");
    const printed = await session.executeAsync<Outcome>(RUN_IN_WORKER, "prepareDocumentFromBytes", text, [{ name: "notes.md" }, "markdown"]);
    expect(printed.reply).toMatchObject({
      ok: true,
      result: {
        kind: "pdf",
        fileName: "notes.md",
        origin: "markdown",
        extractedText: "Notes The client called on Monday.",
        pdf: { pageCount: 1, firstPagePreviewUrl: null, bytes: { start: "%PDF-" } },
      },
    });
  });

  it("serves the renderer's worker, its data folders and the PDF fonts from the embedded assets", async () => {
    const served = await session.executeAsync<Record<string, [number, number, string]>>(`
      const done = arguments[arguments.length - 1];
      const paths = ["/pdf.worker.min.mjs", "/pdfjs/cmaps/Adobe-Japan1-UCS2.bcmap", "/pdfjs/iccs/CGATS001Compat-v2-micro.icc",
        "/fonts/WenQuanYiMicroHei.ttf", "/fonts/NotoSans-Bold.ttf", "/fonts/licenses/WenQuanYiMicroHei.txt"];
      Promise.all(paths.map(async (p) => {
        const r = await fetch(p);
        const bytes = new Uint8Array(await r.arrayBuffer());
        return [p, [r.status, bytes.length, Array.from(bytes.slice(0, 4), (b) => b.toString(16)).join(" ")]];
      })).then((rows) => done(Object.fromEntries(rows)), (e) => done({ error: String(e) }));`);
    for (const [path, [status, length]] of Object.entries(served)) {
      expect(status, path).toBe(200);
      expect(length, path).toBeGreaterThan(100);
    }
    // A single TrueType font, cut out of the collection Debian ships.
    expect(served["/fonts/WenQuanYiMicroHei.ttf"]![2]).toBe("0 1 0 0");
    expect(served["/fonts/NotoSans-Bold.ttf"]![2]).toBe("0 1 0 0");
  });

  it("checks PDFs in the page to the end, and refuses one whose renderer stops answering within the scan's budget", async () => {
    await session.execute(await pageScript("./page/engine-entry.ts"));
    type Answer = { pageCount?: number; error?: string; ms: number; workers: number; workersStopped: number };
    const check = async (id: string, bytes: Uint8Array, crash = false) => {
      await session.execute("window.tvnIntake.start(...arguments)", id, Buffer.from(bytes).toString("base64"), crash);
      return until(`the check of ${id}`, () => session.execute<Answer | null>("return window.tvnIntake.answers[arguments[0]] ?? null", id), 100_000);
    };
    // Both need the two readings compared: a fax whose structure reads inconsistently, and a real file.
    expect(await check("fax", misplacedTable(faxPdf()))).toMatchObject({ pageCount: 1, workers: 2, workersStopped: 2 });
    expect(await check("rotation", corpusBytes("pdf/rotation.pdf"))).toMatchObject({ pageCount: 2, workersStopped: 2 });
    // The renderer's worker ends while the drawing is scanned: the scan's budget answers for it.
    const crashed = await check("crashed", faxPdf(), true);
    expect(crashed).toMatchObject({ error: PDF_CHECK_TOO_LONG_MESSAGE, workers: 1, workersStopped: 1 });
    expect(crashed.ms).toBeGreaterThanOrEqual(PDF_CHECK_BUDGETS.scanMs);
    expect(crashed.ms).toBeLessThan(PDF_CHECK_BUDGETS.previewMs + PDF_CHECK_BUDGETS.scanMs + PDF_CHECK_BUDGETS.releaseMs);
  }, 120_000);
});
