import { defineConfig } from "vitest/config";

// The transfer benchmark drives the real program under Xvfb; it prints figures and asserts none.
export default defineConfig({
  test: {
    include: ["bench/transfers/**/*.run.ts"],
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
