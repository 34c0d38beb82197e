import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { defineConfig } from "vitest/config";
import { catalogs } from "./build/catalogs.ts";

const root = dirname(fileURLToPath(import.meta.url));
const fontFiles = join(root, "node_modules", "@fontsource-variable");

// The two faces the look needs, Latin subset only. Archivo's file carries both the weight and
// the width axis (buttons and labels are set at 106 % and 112 % width).
const FONTS: Record<string, string> = {
  "archivo-latin-wdth-normal.woff2": "archivo-var-latin",
  "jetbrains-mono-latin-wght-normal.woff2": "jetbrains-mono-var-latin",
};

function assetFileName(names: readonly string[]): string {
  for (const name of names) {
    const base = name.split(/[\\/]/).pop() ?? name;
    if (FONTS[base]) return `assets/${FONTS[base]}-[hash][extname]`;
  }
  return "assets/[name]-[hash][extname]";
}

export default defineConfig({
  root,
  publicDir: false,
  plugins: [catalogs(root)],
  resolve: {
    alias: {
      "@fonts/archivo-var-latin.woff2": join(fontFiles, "archivo", "files", "archivo-latin-wdth-normal.woff2"),
      "@fonts/jetbrains-mono-var-latin.woff2": join(fontFiles, "jetbrains-mono", "files", "jetbrains-mono-latin-wght-normal.woff2"),
    },
  },
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: "es2022",
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) => assetFileName([...(asset.originalFileNames ?? []), ...(asset.names ?? [])]),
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
