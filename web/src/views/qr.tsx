// QR codes as SVG text. The module matrix comes from Project Nayuki's encoder; the drawing is ours,
// so the image has the same shape wherever it appears (phones step, invite panel, poster).
import qrcodegen from "nayuki-qr-code-generator";
import { useMemo } from "preact/hooks";

const { QrCode, QrSegment } = qrcodegen;

/**
 * The module matrix for a text: level M, the smallest version from 1 to 40 that holds it, one
 * byte-mode segment of the text's code units cut to 8 bits, the best-rated mask. The level is
 * never raised, even where a version would have room for more error correction. Throws a
 * RangeError when the text does not fit even version 40.
 */
export function qrModules(text: string): boolean[][] {
  const bytes: number[] = [];
  for (let index = 0; index < text.length; index += 1) bytes.push(text.charCodeAt(index) & 0xff);
  let code: InstanceType<typeof QrCode>;
  try {
    code = QrCode.encodeSegments([QrSegment.makeBytes(bytes)], QrCode.Ecc.MEDIUM, 1, 40, -1, false);
  } catch {
    throw new RangeError(`a QR code cannot hold ${bytes.length} bytes`);
  }
  const rows: boolean[][] = [];
  for (let y = 0; y < code.size; y += 1) {
    const row: boolean[] = [];
    for (let x = 0; x < code.size; x += 1) row.push(code.getModule(x, y));
    rows.push(row);
  }
  return rows;
}

/** The QR code of a text as an SVG document that scales to its box. */
export function qrSvg(text: string, cell = 4, margin = 2): string {
  const modules = qrModules(text);
  const side = modules.length * cell + 2 * margin;
  const squares: string[] = [];
  modules.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) squares.push(`M${x * cell + margin},${y * cell + margin}h${cell}v${cell}h-${cell}z`);
    }),
  );
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 ${side} ${side}" preserveAspectRatio="xMinYMin meet">` +
    `<rect x="0" y="0" width="${side}" height="${side}" fill="#FFFFFF"/>` +
    `<path d="${squares.join("")}" fill="#000000" stroke="transparent"/>` +
    `</svg>`
  );
}

/**
 * The white image box with the QR code of a text; without a text (or one too long for a QR code)
 * the dimmed empty box stands in.
 */
export function QrImage({ text, label }: { text: string | null | undefined; label?: string }) {
  // The encoding is the costly part; it is redone only for another text.
  const svg = useMemo(() => {
    if (typeof text !== "string" || text === "") return null;
    try {
      return qrSvg(text);
    } catch {
      return null;
    }
  }, [text]);
  if (svg === null) return <div class="win-qr__image win-qr__image--empty" aria-hidden="true" />;
  // The SVG is built above from numbers only; no outside text reaches the markup.
  return (
    <div
      class="win-qr__image"
      role={label ? "img" : undefined}
      aria-label={label}
      dangerouslySetInnerHTML={{ __html: svg }}
    />
  );
}
