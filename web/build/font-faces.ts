// The window's two faces and the part of each variable font the stylesheet uses. The build keeps
// only these ranges of the variation axes (every character and every OpenType feature stays), so
// the stylesheet must ask for no weight or width outside them; the browser tests check that it
// does not. Weights are CSS weights, widths percentages of the normal width.
export interface FontFaceTrim {
  /** The family the stylesheet names. */
  family: string;
  /** The trimmed file's name, which the stylesheet imports as "@fonts/<file>". */
  file: string;
  /** The original file, under node_modules/@fontsource-variable. */
  source: string;
  /** The kept range of each axis; an axis not listed keeps its whole range. */
  axes: { wght: readonly [number, number]; wdth?: readonly [number, number] };
}

export const FONT_FACES: readonly FontFaceTrim[] = [
  {
    family: "Archivo",
    file: "archivo-var-latin.woff2",
    source: "archivo/files/archivo-latin-wdth-normal.woff2",
    // Text at 400 to 700; buttons and field labels at 106 % and 112 % width.
    axes: { wght: [400, 700], wdth: [100, 112] },
  },
  {
    family: "JetBrains Mono",
    file: "jetbrains-mono-var-latin.woff2",
    source: "jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2",
    axes: { wght: [400, 700] },
  },
];
