import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const source = fileURLToPath(new URL("../../src", import.meta.url));

function modulesUnder(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return modulesUnder(path);
    return /\.tsx?$/.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

/** The interface's own modules that a module imports (type-only imports included: they are edges too). */
function importsOf(path: string, known: Set<string>): string[] {
  const text = readFileSync(path, "utf8");
  const targets: string[] = [];
  for (const [, specifier] of text.matchAll(/^\s*(?:import|export)\b[^"';]*?from\s+"(\.[^"]+)"/gm)) {
    const base = resolve(dirname(path), specifier);
    const found = [base, `${base}.ts`, `${base}.tsx`].find((candidate) => known.has(candidate));
    if (found) targets.push(found);
  }
  return targets;
}

describe("the interface's modules", () => {
  it("import one another without a cycle, so no module reads another's exports before they exist", () => {
    const modules = modulesUnder(source);
    const known = new Set(modules);
    const graph = new Map(modules.map((path) => [path, importsOf(path, known)]));
    const cycles: string[] = [];
    const state = new Map<string, "open" | "done">();
    const visit = (path: string, trail: string[]) => {
      if (state.get(path) === "done") return;
      if (state.get(path) === "open") {
        cycles.push([...trail.slice(trail.indexOf(path)), path].map((entry) => relative(source, entry)).join(" → "));
        return;
      }
      state.set(path, "open");
      for (const target of graph.get(path)!) visit(target, [...trail, path]);
      state.set(path, "done");
    };
    for (const path of modules) visit(path, []);
    expect(graph.get(join(source, "app.tsx"))!.length).toBeGreaterThan(0);
    expect(cycles).toEqual([]);
  });
});
