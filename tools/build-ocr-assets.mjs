// Adds the offline text recognition to the exported web interface under ocr/: tesseract.js's
// worker, the core builds for LSTM-only recognition (plain, SIMD and relaxed SIMD, each with its
// wasm inside) and the English 4.0.0_best_int data. The page never fetches any of it from
// elsewhere. Run after the web build, before the asset table is made; nothing it writes is committed.
//
// Usage: node tools/build-ocr-assets.mjs <export folder>

import { copyFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: build-ocr-assets.mjs <export folder>");
  process.exit(2);
}
const require = createRequire(import.meta.url);
const packageDir = (name) => dirname(require.resolve(`${name}/package.json`));
const tesseract = packageDir("tesseract.js");
const core = packageDir("tesseract.js-core");
const eng = packageDir("@tesseract.js-data/eng");

const ocr = join(outDir, "ocr");
for (const folder of ["core", "lang", "licenses"]) mkdirSync(join(ocr, folder), { recursive: true });
copyFileSync(join(tesseract, "dist/worker.min.js"), join(ocr, "worker.min.js"));
for (const build of ["tesseract-core-lstm", "tesseract-core-simd-lstm", "tesseract-core-relaxedsimd-lstm"]) {
  copyFileSync(join(core, `${build}.wasm.js`), join(ocr, "core", `${build}.wasm.js`));
}
copyFileSync(join(eng, "4.0.0_best_int/eng.traineddata.gz"), join(ocr, "lang", "eng.traineddata.gz"));
copyFileSync(join(tesseract, "LICENSE.md"), join(ocr, "licenses", "tesseract.js.txt"));
copyFileSync(join(core, "LICENSE"), join(ocr, "licenses", "tesseract.js-core.txt"));
console.log("ocr assets: recognition worker, core and English data");
