import { fileURLToPath } from "node:url";
import { dirname } from "node:path";
import { defineConfig } from "vitest/config";
import { catalogs } from "./build/catalogs.ts";
import { fontAliases, trimmedFonts } from "./build/fonts.ts";

const root = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root,
  publicDir: false,
  plugins: [catalogs(root), trimmedFonts(root)],
  // The stylesheet imports the two faces as "@fonts/…", trimmed to what it draws (build/fonts.ts).
  resolve: { alias: fontAliases(root) },
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: "es2022",
    // Lightning CSS minifies the stylesheet: it writes a smaller sheet than esbuild does.
    cssMinify: "lightningcss",
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    // The unit tests run beside the C++ tests on a busy machine, where the first use of a date
    // format alone (ICU's data) can take seconds.
    testTimeout: 30_000,
    environment: "node",
  },
});
