/**
 * One measured run of the engine on one file, in a process of its own so that its peak memory is
 * its own: "intake" runs the whole PDF intake check, "count" the PDF library's page count.
 * Prints the page count and the milliseconds the work took.
 */

import { readFileSync } from "node:fs";
import { readPdfForIntake } from "../../web/engine/pdf-intake";
import { inspectPdfPageCount } from "../../web/engine/pdf-reading";
import { fileOf, useNodePdfRenderer } from "../../web/engine/pdf-test-support";

const [mode, path] = process.argv.slice(2);
const bytes = new Uint8Array(readFileSync(path!));
useNodePdfRenderer();
const started = performance.now();
const pages = mode === "intake" ? (await readPdfForIntake(fileOf(bytes))).pageCount : await inspectPdfPageCount(bytes);
console.log(JSON.stringify({ pages, ms: Math.round(performance.now() - started) }));
