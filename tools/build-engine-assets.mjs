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

/**
 * One face of a TrueType collection as a font file of its own: the face's table directory with
 * its tables copied after it, each on a four-byte boundary.
 */
function faceOfCollection(ttc, index) {
  if (ttc.toString("latin1", 0, 4) !== "ttcf") throw new Error("not a font collection");
  const faces = ttc.readUInt32BE(8);
  if (index >= faces) throw new Error(`the collection has ${faces} faces`);
  const at = ttc.readUInt32BE(12 + 4 * index);
  const count = ttc.readUInt16BE(at + 4);
  const tables = [];
  for (let i = 0; i < count; i++) {
    const rec = at + 12 + 16 * i;
    tables.push({
      tag: ttc.subarray(rec, rec + 4),
      checksum: ttc.readUInt32BE(rec + 4),
      offset: ttc.readUInt32BE(rec + 8),
      length: ttc.readUInt32BE(rec + 12),
    });
  }
  const headerLength = 12 + 16 * count;
  let size = headerLength;
  for (const t of tables) size += (t.length + 3) & ~3;
  const out = Buffer.alloc(size);
  ttc.copy(out, 0, at, at + 12);
  let offset = headerLength;
  tables.forEach((t, i) => {
    const rec = 12 + 16 * i;
    t.tag.copy(out, rec);
    out.writeUInt32BE(t.checksum, rec + 4);
    out.writeUInt32BE(offset, rec + 8);
    out.writeUInt32BE(t.length, rec + 12);
    ttc.copy(out, offset, t.offset, t.offset + t.length);
    offset += (t.length + 3) & ~3;
  });
  return out;
}

writeFileSync(
  join(fontDir, "WenQuanYiMicroHei.ttf"),
  faceOfCollection(readFileSync(need("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")), 0),
);
copyFileSync(need("/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"), join(fontDir, "NotoSans-Bold.ttf"));
copyFileSync(need("/usr/share/doc/fonts-wqy-microhei/copyright"), join(fontDir, "licenses", "WenQuanYiMicroHei.txt"));
copyFileSync(need("/usr/share/doc/fonts-noto-core/copyright"), join(fontDir, "licenses", "NotoSans.txt"));
console.log("engine assets: worker bundle, pdf.js worker and data, fonts");
