// Adds the document engine's assets to the exported web interface: the file-processing worker
// bundle, pdf.js's worker with its wasm, cmaps and iccs folders, and the PDF fonts from the
// machine's Debian font packages with their licence texts. Run after the web build, before the
// asset table is made; nothing it writes is committed.
//
// Usage: node tools/build-engine-assets.mjs <export folder>

import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "rolldown";
import { faceOfCollection } from "./font-collection.mjs";

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: build-engine-assets.mjs <export folder>");
  process.exit(2);
}
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const pdfjs = dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));

// The worker runs the same engine code as the page, bundled into one module.
await build({
  input: join(root, "web/engine/worker/file-processing.worker.ts"),
  platform: "browser",
  resolve: { alias: { "@": join(root, "web") } },
  logLevel: "warn",
  output: { file: join(outDir, "file-processing.worker.mjs"), format: "esm", minify: true },
});

copyFileSync(join(pdfjs, "build/pdf.worker.min.mjs"), join(outDir, "pdf.worker.min.mjs"));
for (const folder of ["wasm", "cmaps", "iccs"]) {
  cpSync(join(pdfjs, folder), join(outDir, "pdfjs", folder), { recursive: true });
}
copyFileSync(join(pdfjs, "LICENSE"), join(outDir, "pdfjs", "LICENSE.txt"));

// ---- Fonts ------------------------------------------------------------------------------------

const fontDir = join(outDir, "fonts");
mkdirSync(join(fontDir, "licenses"), { recursive: true });

function need(path) {
  if (!existsSync(path)) {
    console.error(`build-engine-assets: ${path} is missing; run scripts/setup`);
    process.exit(1);
  }
  return path;
}


writeFileSync(
  join(fontDir, "WenQuanYiMicroHei.ttf"),
  faceOfCollection(readFileSync(need("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")), 0),
);
copyFileSync(need("/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"), join(fontDir, "NotoSans-Bold.ttf"));
copyFileSync(need("/usr/share/doc/fonts-wqy-microhei/copyright"), join(fontDir, "licenses", "WenQuanYiMicroHei.txt"));
copyFileSync(need("/usr/share/doc/fonts-noto-core/copyright"), join(fontDir, "licenses", "NotoSans.txt"));
console.log("engine assets: worker bundle, pdf.js worker and data, fonts");
