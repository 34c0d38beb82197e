// The trimmed faces must draw exactly what the full files draw wherever the stylesheet can reach,
// and lose no character, feature or licence entry on the way.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import fontverter from "fontverter";
import * as hb from "harfbuzzjs";
import { beforeAll, describe, expect, it } from "vitest";
import { FONT_FACES } from "../../build/font-faces.ts";
import { fontSourcePath, trimFont } from "../../build/fonts.ts";

const ROOT = fileURLToPath(new URL("../..", import.meta.url));

interface Opened {
  face: hb.Face;
  font: hb.Font;
  size: number;
}

async function open(woff2: Uint8Array): Promise<Opened> {
  const face = new hb.Face(new hb.Blob(await fontverter.convert(woff2, "sfnt")), 0);
  return { face, font: new hb.Font(face), size: woff2.length };
}

function outline(opened: Opened, character: string, location: Record<string, number>): number[] {
  opened.font.setVariations(Object.entries(location).map(([tag, value]) => new hb.Variation(tag, value)));
  const glyph = opened.font.nominalGlyph(character.codePointAt(0)!);
  expect(glyph, character).toBeDefined();
  return (opened.font.glyphToPath(glyph!).match(/-?\d+(?:\.\d+)?/g) ?? []).map(Number);
}

describe.each(FONT_FACES)("the trimmed $family", (face) => {
  let full: Opened;
  let trimmed: Opened;
  beforeAll(async () => {
    if ("ready" in hb) await (hb as unknown as { ready: Promise<void> }).ready;
    const source = readFileSync(fontSourcePath(ROOT, face));
    full = await open(source);
    trimmed = await open(await trimFont(source, face));
  }, 60_000);

  it("keeps only the listed ranges of its axes, and its default", () => {
    const before = full.face.getAxisInfos();
    const after = trimmed.face.getAxisInfos();
    expect(Object.keys(after).sort()).toEqual(Object.keys(before).sort());
    for (const [tag, [min, max]] of Object.entries(face.axes)) {
      const defaultValue = Math.min(max, Math.max(min, before[tag].default));
      expect([after[tag].min, after[tag].default, after[tag].max], tag).toEqual([min, defaultValue, max]);
    }
    expect(trimmed.size).toBeLessThan(full.size * 0.8);
  });

  it("keeps every character, feature and licence entry", () => {
    expect([...trimmed.face.collectUnicodes()]).toEqual([...full.face.collectUnicodes()]);
    for (const table of ["GSUB", "GPOS"] as const) {
      const tags = (opened: Opened) => [...new Set(opened.face.getTableFeatureTags(table))].sort();
      expect(tags(trimmed), table).toEqual(tags(full));
    }
    // The copyright, the family, and the licence (its text or its address, whichever the file has).
    for (const nameId of [0, 1, 13, 14]) {
      expect(trimmed.face.getName(nameId, "en"), `name ${nameId}`).toBe(full.face.getName(nameId, "en"));
    }
    expect(trimmed.face.getName(0, "en")).toMatch(/^Copyright /);
    expect(trimmed.face.getName(13, "en") + trimmed.face.getName(14, "en")).not.toBe("");
  });

  // Corners and midpoints of the kept ranges: the outlines there are the full font's. The deltas of
  // a new master at a range's end are rounded to whole units, so a point may move by a unit or two
  // of the 1000 to the em: 0.03 px at the window's largest text.
  const corners = (Object.entries(face.axes) as [string, readonly [number, number]][]).reduce<Record<string, number>[]>(
    (locations, [tag, [min, max]]) =>
      locations.flatMap((location) => [min, (min + max) / 2, max].map((value) => ({ ...location, [tag]: value }))),
    [{}],
  );
  it.each(corners)("draws the same outlines at %o", (location) => {
    for (const character of "aAgQ0@ñÉß€&") {
      const before = outline(full, character, location);
      const after = outline(trimmed, character, location);
      expect(after.length, character).toBe(before.length);
      const worst = Math.max(0, ...after.map((value, index) => Math.abs(value - before[index])));
      expect(worst, `${character} at ${JSON.stringify(location)}`).toBeLessThanOrEqual(2);
    }
  });
});
