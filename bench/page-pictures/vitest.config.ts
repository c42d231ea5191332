import { defineConfig } from "vitest/config";

// The window benchmark drives the real program under Xvfb; it prints figures and asserts none.
export default defineConfig({
  test: {
    include: ["bench/page-pictures/**/*.run.ts"],
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
