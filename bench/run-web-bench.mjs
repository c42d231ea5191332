// Bundles a benchmark of the web interface's code with the project's pinned bundler and runs it
// in Node: node bench/run-web-bench.mjs bench/case-store-save.ts
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { rolldown } from "rolldown";

const web = fileURLToPath(new URL("../web", import.meta.url));
const bundle = await rolldown({ input: process.argv[2], platform: "node", resolve: { alias: { "@": web } } });
const { output } = await bundle.generate({ format: "esm" });
await bundle.close();
const folder = mkdtempSync(join(tmpdir(), "tessivane-web-bench-"));
for (const chunk of output) writeFileSync(join(folder, chunk.fileName), chunk.type === "chunk" ? chunk.code : chunk.source);
const script = join(folder, output[0].fileName);
try {
  await import(pathToFileURL(script).href);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
