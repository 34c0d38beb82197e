// Trims the two variable fonts to the axis ranges of FONT_FACES before Vite reads the stylesheet.
// A variable font stores a set of outline deltas for every master of every axis, and those deltas
// are most of the file: Archivo's range from 100 to 900 in weight and 62 % to 125 % in width is
// almost twice the size of the 400 to 700 and 100 % to 112 % the window draws. Within the kept
// ranges the outlines are the original ones, so the page looks exactly as with the full files.
//
// The trimmed files go to node_modules/.cache/vexo-fonts with a stamp of what made them; they are
// made again only when a source font or a range changes.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import subsetFont from "subset-font";
import type { Plugin } from "vite";
import { FONT_FACES, type FontFaceTrim } from "./font-faces.ts";

// The copyright and licence entries of the name table, which the Open Font License asks every
// copy to carry, besides the family and style names the subsetter keeps by itself.
const LICENCE_NAME_IDS = [0, 13, 14];

export function fontCacheDir(root: string): string {
  return join(root, "node_modules", ".cache", "vexo-fonts");
}

export function fontSourcePath(root: string, face: FontFaceTrim): string {
  return join(root, "node_modules", "@fontsource-variable", face.source);
}

/** The source font with each listed axis limited to its range; glyphs and features all stay. */
export async function trimFont(source: Uint8Array, face: FontFaceTrim): Promise<Uint8Array> {
  const variationAxes: Record<string, { min: number; max: number }> = {};
  for (const [tag, [min, max]] of Object.entries(face.axes)) variationAxes[tag] = { min, max };
  return await subsetFont(source, "", {
    targetFormat: "woff2",
    keepAllGlyphs: true,
    variationAxes,
    preserveNameIds: LICENCE_NAME_IDS,
  });
}

function writeAtomically(path: string, data: Uint8Array | string): void {
  // Two builds may run side by side (a test run and a rebuild); each writes its own file and
  // renames it into place, so a reader never sees half a font.
  const partial = `${path}.${process.pid}.partial`;
  writeFileSync(partial, data);
  renameSync(partial, path);
}

export async function ensureTrimmedFonts(root: string): Promise<void> {
  const dir = fontCacheDir(root);
  mkdirSync(dir, { recursive: true });
  const subsetter = readFileSync(join(root, "node_modules", "subset-font", "package.json"), "utf8");
  for (const face of FONT_FACES) {
    const source = readFileSync(fontSourcePath(root, face));
    const stamp = createHash("sha256")
      .update(source)
      .update(JSON.stringify({ face, LICENCE_NAME_IDS }))
      .update(subsetter)
      .digest("hex");
    const stampPath = join(dir, `${face.file}.stamp`);
    const made = existsSync(stampPath) && existsSync(join(dir, face.file)) && readFileSync(stampPath, "utf8") === stamp;
    if (made) continue;
    writeAtomically(join(dir, face.file), await trimFont(source, face));
    writeAtomically(stampPath, stamp);
  }
}

/** Makes the trimmed fonts before anything is transformed, in builds, the dev server and tests. */
export function trimmedFonts(root: string): Plugin {
  return {
    name: "vexo-trimmed-fonts",
    async buildStart() {
      await ensureTrimmedFonts(root);
    },
  };
}

export function fontAliases(root: string): Record<string, string> {
  return Object.fromEntries(FONT_FACES.map((face) => [`@fonts/${face.file}`, join(fontCacheDir(root), face.file)]));
}
