/**
 * One measured run in a process of its own, so its peak memory is its own:
 *   corpus FOLDER  every file of the corpus through buildProjectSource, one after another;
 *   sha256 FILE    the SHA-256 intake records for an original, of one file read whole.
 * Prints one JSON line.
 */

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { buildProjectSource, sha256Of, type ProjectSource } from "../../web/engine/intake";
import { convertHeicWithHelper, intakeFile, sharpImageCodec } from "../../web/engine/intake-test-support";
import { useNodePdfRenderer } from "../../web/engine/pdf-test-support";

const [mode, path] = process.argv.slice(2) as [string, string];

if (mode === "corpus") {
  useNodePdfRenderer();
  const services = { convertHeic: convertHeicWithHelper, onDesktop: true, imageCodec: sharpImageCodec };
  const files = readdirSync(path, { recursive: true, encoding: "utf8" })
    .filter((f) => /\.(pdf|heic|docx|eml)$/.test(f))
    .sort();
  const sources: ProjectSource[] = [];
  const started = performance.now();
  for (const f of files) {
    const bytes = new Uint8Array(readFileSync(join(path, f)));
    sources.push(await buildProjectSource(intakeFile(f.split("/").pop()!, bytes), sources, services));
  }
  const ms = performance.now() - started;
  const accepted = sources.filter((s) => s.status !== "failed");
  const pages = accepted.reduce((n, s) => n + s.pageCount, 0);
  console.log(JSON.stringify({ files: files.length, accepted: accepted.length, pages, ms: Math.round(ms) }));
} else {
  const bytes = new Uint8Array(readFileSync(path));
  const started = performance.now();
  const digest = await sha256Of(bytes);
  console.log(JSON.stringify({ digest, ms: Math.round(performance.now() - started) }));
}
