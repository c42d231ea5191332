import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

export default defineConfig({
  // Tests of the builders read shared test helpers through the web areas' own names.
  resolve: { alias: { "@": fileURLToPath(new URL("../web", import.meta.url)) } },
  test: {
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    globalSetup: ["web/engine/corpus-test-support.ts"],
  },
});
