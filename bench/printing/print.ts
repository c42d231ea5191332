/**
 * One measured printout in a process of its own, so that its peak memory is its own. Prints the
 * page count and the milliseconds the printing took.
 */

import { readFileSync } from "node:fs";
import { prepareDocumentFromBytes, type DocumentKind } from "../../web/engine/document-pdf";

const [kind, path] = process.argv.slice(2) as [DocumentKind, string];
const bytes = new Uint8Array(readFileSync(path));
const started = performance.now();
try {
  const printed = await prepareDocumentFromBytes({ name: path.split("/").pop()! }, kind, bytes);
  console.log(JSON.stringify({ pages: printed.pdf.pageCount, ms: Math.round(performance.now() - started) }));
} catch (error) {
  console.log(JSON.stringify({ refused: (error as Error).message, ms: Math.round(performance.now() - started) }));
}
