import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

export default defineConfig({
  resolve: { alias: { "@": fileURLToPath(new URL("./web", import.meta.url)) } },
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    exclude: ["web/out/**", "web/.next/**", "node_modules/**"],
    environment: "node",
    globalSetup: ["web/engine/corpus-test-support.ts"],
  },
});
