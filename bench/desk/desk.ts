/**
 * One measured run of the desk's reading steps, in a process of its own:
 *   ocr PICTURE         the What suggestion's recognition of one picture (worker made, read, ended)
 *   corners PDF         the corner reading's text boxes of every page, one open document
 *   intake FOLDER       every PDF of the folder brought in through the desk controller
 *   intake-plain FOLDER the same files through the engine's intake alone, one after another
 * Prints one JSON line.
 */

import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { buildProjectSource, type ProjectSource } from "../../web/engine/intake";
import { intakeFile } from "../../web/engine/intake-test-support";
import { useNodePdfRenderer } from "../../web/engine/pdf-test-support";
import { createLiveVisit } from "../../web/desk/controller";
import { createPageBoxReader, recognizeText, type RecognitionWorker } from "../../web/desk/text-reading";
import { fakeEngine, fakeService, fakeShell, snapshotOf } from "../../web/desk/desk-test-support";
import { sha256Hex } from "../../web/engine/sha256";

const [mode, path] = process.argv.slice(2) as [string, string];
const require = createRequire(import.meta.url);

async function nodeWorker(): Promise<RecognitionWorker> {
  const { createWorker } = await import("tesseract.js");
  const lang = join(dirname(require.resolve("@tesseract.js-data/eng/package.json")), "4.0.0_best_int");
  return (await createWorker("eng", 1, { langPath: lang, gzip: true, cacheMethod: "none" })) as unknown as RecognitionWorker;
}

const pdfsOf = (folder: string) =>
  readdirSync(folder)
    .filter((f) => f.endsWith(".pdf"))
    .sort()
    .map((f) => ({ name: f, bytes: new Uint8Array(readFileSync(join(folder, f))) }));

if (mode === "ocr") {
  const picture = readFileSync(path);
  const started = performance.now();
  const text = await recognizeText(picture, nodeWorker, { timeoutMs: 60_000 });
  console.log(JSON.stringify({ ms: Math.round(performance.now() - started), text }));
} else if (mode === "corners") {
  useNodePdfRenderer();
  const bytes = new Uint8Array(readFileSync(path));
  const reader = createPageBoxReader();
  const started = performance.now();
  let boxes = 0;
  let pages = 0;
  for (let page = 1; ; page += 1) {
    const found = await reader.boxes(bytes, page, { timeoutMs: 60_000 });
    if (found.length === 0) break;
    boxes += found.length;
    pages += 1;
  }
  await reader.close();
  console.log(JSON.stringify({ ms: Math.round(performance.now() - started), pages, boxes }));
} else if (mode === "intake-plain") {
  useNodePdfRenderer();
  const files = pdfsOf(path);
  const sources: ProjectSource[] = [];
  const started = performance.now();
  for (const f of files) sources.push(await buildProjectSource(intakeFile(f.name, f.bytes), sources, { onDesktop: true }));
  console.log(JSON.stringify({ ms: Math.round(performance.now() - started), files: sources.length }));
} else {
  useNodePdfRenderer();
  const files = pdfsOf(path).map((f) => new File([f.bytes as BlobPart], f.name, { type: "application/pdf" }));
  const fake = fakeService({ p1: snapshotOf("p1") }, "p1");
  const engine = fakeEngine({
    buildProjectSource: (file, existing) => buildProjectSource(file, existing, { onDesktop: true }),
    sha256Hex,
  });
  const controller = createLiveVisit({ service: fake.service, engine, shell: fakeShell().shell });
  controller.start();
  await controller.firstLoad;
  const started = performance.now();
  let firstRow = -1;
  const stop = controller.store.subscribe(() => {
    if (firstRow < 0 && controller.store.get().sources.length > 0) firstRow = performance.now() - started;
  });
  await controller.actions.importFiles(files);
  const ms = performance.now() - started;
  // The same file again: skipped by its hash, never prepared.
  const before = performance.now();
  await controller.actions.importFiles([files[0]!]);
  const duplicateMs = performance.now() - before;
  stop();
  controller.stop();
  console.log(
    JSON.stringify({
      ms: Math.round(ms),
      files: controller.store.get().sources.length,
      firstRowMs: Math.round(firstRow),
      duplicateMs: Math.round(duplicateMs),
      skipped: controller.store.get().skippedDuplicates?.names ?? [],
    }),
  );
}
