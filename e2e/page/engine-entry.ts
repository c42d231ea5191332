/**
 * The page's own PDF intake check, bundled and put into the real program's page by the end-to-end
 * tests. A check runs in the background and its answer is kept, so a test can wait for it without
 * holding one script call open for the whole budget.
 */
import { loadPdfRenderer, pdfjsDocumentLimits, readPdfForIntake, usePdfRenderer, type PdfRenderer } from "@/engine";

type Answer = { pageCount?: number; error?: string; ms: number; workers: number; workersStopped: number };

const answers: Record<string, Answer> = {};
let real: PdfRenderer | null = null;

type RendererWorker = { destroyed: boolean; port: { terminate(): void } };

/**
 * The renderer, noting the worker of each document it opens. With `crash`, when the check first
 * asks a page for its drawing the document's worker is ended, as if it had crashed, so nothing the
 * check asks of it afterwards is answered.
 */
function watched(lib: PdfRenderer, workers: RendererWorker[], crash: boolean): PdfRenderer {
  const getDocument = ((params: Parameters<PdfRenderer["getDocument"]>[0]) => {
    const task = lib.getDocument(params);
    const worker = (params as { worker: RendererWorker }).worker;
    workers.push(worker);
    if (!crash) return task;
    const loaded = task.promise.then((doc) => {
      const getPage = doc.getPage.bind(doc);
      doc.getPage = async (n: number) => {
        const page = await getPage(n);
        const getOperatorList = page.getOperatorList.bind(page);
        page.getOperatorList = (...args) => {
          worker.port.terminate();
          return getOperatorList(...args);
        };
        return page;
      };
      return doc;
    });
    Object.defineProperty(task, "promise", { value: loaded });
    return task;
  }) as PdfRenderer["getDocument"];
  return { ...lib, getDocument };
}

function start(id: string, base64: string, crash: boolean): void {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const started = performance.now();
  const workers: RendererWorker[] = [];
  void (async () => {
    real ??= await loadPdfRenderer();
    usePdfRenderer(watched(real, workers, crash), pdfjsDocumentLimits);
    const answer = await readPdfForIntake({ arrayBuffer: async () => bytes.slice().buffer }).then(
      (result) => ({ pageCount: result.pageCount }),
      (error: Error) => ({ error: error.message }),
    );
    answers[id] = { ...answer, ms: Math.round(performance.now() - started), workers: workers.length, workersStopped: workers.filter((w) => w?.destroyed).length };
  })();
}

(window as unknown as { tvnIntake: unknown }).tvnIntake = { start, answers };
