/**
 * The shared corpus of real files beside the repository (../shared/corpus), for the tests that
 * read it. Every read goes through `corpusBytes` or `corpusFiles`: without the folder the test is
 * skipped with one line naming the folder. When CI is set, the run's global setup (`setup` below,
 * named in the vitest configurations) fails with that line instead.
 */

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { TestRunner } from "vitest";

export const CORPUS = resolve(fileURLToPath(new URL("../../../shared/corpus", import.meta.url)));
const missing = existsSync(CORPUS) ? null : `The shared corpus folder is missing: ${CORPUS}`;

/** The run's global setup: under CI a missing corpus fails the run in one line. */
export function setup(): void {
  const ci = process.env.CI ?? "";
  if (!missing || ci === "" || ci === "0" || ci === "false") return;
  const error = new Error(missing);
  error.stack = `Error: ${missing}`;
  throw error;
}

/** True when the corpus is there; without it a running test is skipped, and collecting gets false. */
function corpusHere(): boolean {
  if (!missing) return true;
  if (!warned) console.warn(`${missing}; the tests that read it are skipped.`);
  warned = true;
  TestRunner.getCurrentTest()?.context.skip(missing);
  return false;
}
let warned = false;

/** The bytes of a corpus file, by its path inside the corpus ("pdf/tracemonkey.pdf"). */
export function corpusBytes(path: string): Uint8Array<ArrayBuffer> {
  if (!corpusHere()) throw new Error(`${missing}: read ${path} inside a test, not while collecting`);
  return new Uint8Array(readFileSync(join(CORPUS, path)));
}

/** The sorted names in a corpus folder that end with `ending`; none while collecting without it. */
export function corpusFiles(folder: string, ending = ""): string[] {
  if (!corpusHere()) return [];
  return readdirSync(join(CORPUS, folder))
    .filter((name) => name.endsWith(ending))
    .sort();
}
