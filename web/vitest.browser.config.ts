import { defineConfig } from "vitest/config";

// The browser tests drive Debian's Chromium against the built page in web/dist; they need no
// transform of the interface's sources.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
