import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../..", import.meta.url));

describe("the development server", () => {
  it("starts with npm run dev on the one port a development build loads the window from", () => {
    const scripts = JSON.parse(readFileSync(`${root}/package.json`, "utf8")).scripts as Record<string, string>;
    expect(scripts.dev).toMatch(/^vite\b/);
    expect(scripts.dev).toMatch(/--port[ =]5174\b/);
    // Another server on the port must stop the start, not move it where the window never looks.
    expect(scripts.dev).toMatch(/--strictPort\b/);
    const context = readFileSync(`${root}/../src/shell/app_context.cc`, "utf8");
    expect(context).toContain('"http://localhost:5174/"');
  });
});
