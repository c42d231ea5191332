import { defineConfig } from "vitest/config";

// The window benchmark drives the real program under Xvfb; it prints figures and asserts none.
export default defineConfig({
  test: {
    include: ["bench/cases-search/**/*.run.ts"],
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
