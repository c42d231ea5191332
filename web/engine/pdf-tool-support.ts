/** Tests read the PDFs we write with the machine's own tools: poppler's pdftotext and qpdf. */

import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface WordBox {
  page: number;
  text: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

function withFile<T>(bytes: Uint8Array, run: (path: string) => T): T {
  const folder = mkdtempSync(join(tmpdir(), "tvn-pdf-tool-"));
  try {
    const path = join(folder, "file.pdf");
    writeFileSync(path, bytes);
    return run(path);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const unescape = (text: string) =>
  text.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, "&");

/** Every word pdftotext finds, with its box in points from the visible page's top-left corner as seen. */
export function pdfWordBoxes(bytes: Uint8Array): WordBox[] {
  const html = withFile(bytes, (path) => execFileSync("pdftotext", ["-bbox", "-cropbox", path, "-"], { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 }));
  const words: WordBox[] = [];
  let page = 0;
  for (const match of html.matchAll(/<page [^>]*>|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
    if (match[0].startsWith("<page")) {
      page++;
      continue;
    }
    words.push({ page, text: unescape(match[5]!), xMin: Number(match[1]), yMin: Number(match[2]), xMax: Number(match[3]), yMax: Number(match[4]) });
  }
  return words;
}

/** The page texts as pdftotext reads them, one entry per page. */
export function pdfTextByPage(bytes: Uint8Array): string[] {
  const text = withFile(bytes, (path) => execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 }));
  return text.split("\f").slice(0, -1);
}

/** qpdf's verdict: null when the file passes `qpdf --check`, else what it said. */
export function qpdfCheckProblem(bytes: Uint8Array): string | null {
  return withFile(bytes, (path) => {
    const run = spawnSync("qpdf", ["--check", path], { encoding: "utf8" });
    return run.status === 0 ? null : `${run.stdout}\n${run.stderr}`;
  });
}
