/**
 * The intake check settles within its budgets whatever the renderer does. This file runs in a
 * process of its own, and its order matters: the renderer fetches its fax and JBIG2 decoder once per
 * realm and keeps it, and the stuck scan shows only while it has not been fetched yet.
 */

import { afterEach, describe, expect, it } from "vitest";
import { PDF_CHECK_BUDGETS, PDF_CHECK_TOO_LONG_MESSAGE, PDF_PREVIEW_TIMEOUT_MESSAGE, readPdfForIntake, type PdfCheckBudgets } from "./pdf-intake";
import { pdfLibReading } from "./pdf-reading";
import type { PdfRenderer } from "./pdf-renderer";
import { faxPdf, fileOf, misplacedTable, onePagePdf, useNodePdfRenderer } from "./pdf-test-support";

const fax = faxPdf();

const budgets: PdfCheckBudgets = { ...PDF_CHECK_BUDGETS, previewMs: 1000, compareMs: 1000, scanMs: 3000, releaseMs: 500 };
const never = new Promise<never>(() => {});

type Step = "open" | "re-save" | "scan";

/**
 * The renderer, made to stop answering at one step. At "scan" it is really stuck: another document
 * of the same realm opens after the file's and is destroyed before the file's fax is first decoded,
 * so the decoder waits for an answer from the destroyed document, and the file's destroy waits
 * for the decoder. At the other steps the document's loading and destroy never answer.
 */
function stalling(step: Step, workers: unknown[]) {
  return (lib: PdfRenderer): PdfRenderer => {
    let opened = 0;
    const getDocument = ((params: Parameters<PdfRenderer["getDocument"]>[0]) => {
      const task = lib.getDocument(params);
      workers.push((params as { worker?: unknown }).worker);
      opened++;
      if ((step === "open" && opened === 1) || (step === "re-save" && opened === 2)) {
        Object.defineProperty(task, "promise", { value: never });
        task.destroy = () => never;
      } else if (step === "scan" && opened === 1) {
        const loaded = task.promise.then(async (doc) => {
          const other = lib.getDocument({ data: onePagePdf("0 0 m 1 1 l S"), verbosity: 0 });
          await other.promise;
          await other.destroy();
          return doc;
        });
        Object.defineProperty(task, "promise", { value: loaded });
      }
      return task;
    }) as PdfRenderer["getDocument"];
    return { ...lib, getDocument };
  };
}

const outcome = (bytes: Uint8Array, within?: PdfCheckBudgets) =>
  readPdfForIntake(fileOf(bytes), within).then(
    (result) => result.pageCount,
    (error: Error) => error.message,
  );

afterEach(() => useNodePdfRenderer());

describe("a check that ends", () => {
  it.each([
    ["scan", fax, PDF_CHECK_TOO_LONG_MESSAGE],
    ["open", fax, PDF_PREVIEW_TIMEOUT_MESSAGE],
    ["re-save", misplacedTable(fax), PDF_CHECK_TOO_LONG_MESSAGE],
  ] as const)("a renderer that stops answering at the %s gets the budget's sentence, and its workers are stopped", async (step, bytes, sentence) => {
    const workers: unknown[] = [];
    useNodePdfRenderer(stalling(step, workers));
    expect(await outcome(bytes, budgets)).toBe(sentence);
    expect(workers.length).toBeGreaterThan(0);
    for (const worker of workers) expect((worker as { destroyed: boolean }).destroyed).toBe(true);
  }, 30_000);

  // The re-save's document used to be destroyed before the scan, which then waited on it for ever.
  it("checks a fax whose structure reads inconsistently to the end", async () => {
    useNodePdfRenderer();
    const inconsistent = misplacedTable(fax);
    expect(await pdfLibReading(inconsistent)).not.toBeNull();
    expect(await outcome(inconsistent)).toBe(1);
  }, 30_000);
});
