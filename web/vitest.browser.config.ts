import { defineConfig } from "vitest/config";

// The browser tests drive Debian's Chromium against the built page in web/dist. A few of them
// also draw QR codes with the interface's own module, so its JSX is compiled for Preact here too.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
