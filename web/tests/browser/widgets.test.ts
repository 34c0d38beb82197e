import { readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeStage, DIST, openStage, Session, type Served } from "./harness";

const WEB = fileURLToPath(new URL("../..", import.meta.url));
const FIXTURE = fileURLToPath(new URL("./fixtures/kit-page.tsx", import.meta.url));

let server: Served;
let browser: Session;
let script: string;

/** Bundles the kit's own components into one script, as the page's build would. */
async function bundleFixture(): Promise<string> {
  const result = await build({
    configFile: false,
    root: WEB,
    logLevel: "silent",
    publicDir: false,
    esbuild: { jsx: "automatic", jsxImportSource: "preact" },
    build: {
      write: false,
      minify: false,
      target: "es2022",
      lib: { entry: FIXTURE, formats: ["es"], fileName: "kit-page" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as { output: { type: string; code?: string }[] }[];
  const chunk = outputs.flatMap((entry) => entry.output).find((item) => item.type === "chunk");
  if (!chunk?.code) throw new Error("the fixture did not bundle");
  return chunk.code;
}

beforeAll(async () => {
  script = await bundleFixture();
  ({ server, browser } = await openStage());
});

afterAll(() => closeStage({ server, browser }));

/** A page on the built page's origin with its real stylesheet and the kit fixture. */
async function openKitPage(): Promise<Page> {
  const sheet = readdirSync(join(DIST, "assets")).find((name) => /^index-[\w-]+\.css$/.test(name));
  if (!sheet) throw new Error("the built stylesheet is missing");
  const page = await browser.blankPage();
  await page.route(`${server.url}kit.html`, (route) =>
    route.fulfill({
      contentType: "text/html; charset=utf-8",
      body:
        '<!doctype html><html lang="en"><head><meta charset="UTF-8" /><meta name="color-scheme" content="light" />' +
        `<link rel="stylesheet" href="/assets/${sheet}"></head>` +
        '<body><div id="root"></div><script type="module" src="/kit.js"></script></body></html>',
    }),
  );
  await page.route(`${server.url}kit.js`, (route) => route.fulfill({ contentType: "text/javascript; charset=utf-8", body: script }));
  await page.goto(`${server.url}kit.html`);
  await page.waitForSelector("#kit .case-block");
  return page;
}

function styles(page: Page, selector: string, names: string[]): Promise<Record<string, string>> {
  return page.evaluate(
    ([target, properties]) => {
      const element = document.querySelector(target as string);
      if (!element) throw new Error(`nothing matches ${target}`);
      const computed = getComputedStyle(element);
      return Object.fromEntries((properties as string[]).map((name) => [name, computed.getPropertyValue(name)]));
    },
    [selector, names] as const,
  );
}

/** The colour and alpha of each layer of a computed box shadow, with the layer's lengths. */
function shadowLayers(shadow: string): { lengths: string[]; alpha: number }[] {
  return shadow.split(/,(?![^(]*\))/).map((layer) => {
    const alpha = /\/\s*([\d.]+)\)/.exec(layer) ?? /rgba\([^)]*,\s*([\d.]+)\)/.exec(layer);
    return { lengths: layer.match(/-?[\d.]+px/g) ?? [], alpha: alpha ? Number(alpha[1]) : 1 };
  });
}

const GREY = "rgb(217, 216, 210)";
const LAMP_TONES = [
  ["run", "rgb(59, 227, 127)", 0.7],
  ["warn", "rgb(255, 182, 72)", 0.6],
  ["stop", "rgb(255, 95, 82)", 0.7],
] as const;

describe("the kit's lamp as rendered by LampDot", () => {
  it.each(LAMP_TONES)("%s: lit in its colour with a ring and a glow, unlit a flat grey dot", async (tone, colour, glow) => {
    const page = await openKitPage();
    await page.emulateMedia({ colorScheme: "dark" });
    const lit = await styles(page, `.case-lamp-${tone}-lit`, ["background-color", "box-shadow", "width", "height", "border-radius", "display", "transition-duration"]);
    expect(lit).toMatchObject({ "background-color": colour, width: "10px", height: "10px", "border-radius": "50%", display: "inline-block" });
    expect(lit["transition-duration"]).toBe("0.3s, 0.3s");
    const [ring, halo] = shadowLayers(lit["box-shadow"]);
    expect(ring.lengths).toEqual(["0px", "0px", "0px", "3px"]);
    expect(ring.alpha).toBeCloseTo(0.14, 2);
    expect(halo.lengths).toEqual(["0px", "0px", "14px", "0px"]);
    expect(halo.alpha).toBeCloseTo(glow, 2);

    expect(await styles(page, `.case-lamp-${tone}-dim`, ["background-color", "box-shadow", "width"])).toEqual({
      "background-color": GREY,
      "box-shadow": "none",
      width: "10px",
    });
    await page.close();
  });

  it("blinks only when the user has not asked for reduced motion", async () => {
    const page = await openKitPage();
    await page.emulateMedia({ reducedMotion: "no-preference" });
    expect(await styles(page, ".case-lamp-blink", ["animation-name", "animation-duration"])).toEqual({
      "animation-name": "ui-lamp-blink",
      "animation-duration": "1.1s",
    });
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect((await styles(page, ".case-lamp-blink", ["animation-name"]))["animation-name"]).toBe("none");
    await page.close();
  });
});

const SHAPE = ["min-height", "padding", "font-size", "font-weight", "text-transform", "letter-spacing", "border-radius", "line-height", "border-width"];
const COLOURS = ["background-color", "color", "border-color", "opacity", "pointer-events"];

describe("the kit's button as rendered by Button", () => {
  it.each([
    ["primary", "rgb(59, 227, 127)", "rgb(5, 42, 20)", "rgb(31, 138, 76)", [0.35, 0.22]],
    ["secondary", "rgb(246, 245, 242)", "rgb(18, 19, 23)", "rgba(18, 19, 23, 0.34)", [0.06, 0.35]],
    ["danger", "rgb(255, 95, 82)", "rgb(43, 10, 7)", "rgb(168, 38, 28)", [0.35, 0.22]],
  ])("%s: its colours and bevel; disabled, the same colours faded and deaf to the pointer", async (variant, fill, label, border, bevelAlpha) => {
    const page = await openKitPage();
    await page.emulateMedia({ colorScheme: "dark" });
    const enabled = await styles(page, `.case-${variant}`, [...COLOURS, ...SHAPE, "font-family", "font-stretch", "box-shadow"]);
    expect(enabled).toMatchObject({
      "background-color": fill,
      color: label,
      "border-color": border,
      opacity: "1",
      "pointer-events": "auto",
      "min-height": "50px",
      padding: "10px 22px",
      "font-size": "14.5px",
      "font-weight": "700",
      "text-transform": "uppercase",
      "letter-spacing": "0.58px",
      "border-radius": "2px",
      "border-width": "1px",
      "font-stretch": "106%",
    });
    expect(Number.parseFloat(enabled["line-height"]) / 14.5).toBeCloseTo(1.25, 2);
    expect(enabled["font-family"]).toMatch(/^Archivo\b/);
    // The bevel: an inner light line at the top and a darker one at the bottom.
    const bevel = shadowLayers(enabled["box-shadow"]);
    expect(enabled["box-shadow"].match(/inset/g)).toHaveLength(2);
    expect(bevel.map((layer) => layer.lengths)).toEqual([
      ["0px", "1px", "0px", "0px"],
      ["0px", "-2px", "0px", "0px"],
    ]);
    expect(bevel[0].alpha).toBeCloseTo(bevelAlpha[0], 2);
    expect(bevel[1].alpha).toBeCloseTo(bevelAlpha[1], 2);

    const disabled = await styles(page, `.case-${variant}-disabled`, COLOURS);
    expect(disabled).toEqual({ "background-color": fill, color: label, "border-color": border, opacity: "0.55", "pointer-events": "none" });

    // Pointing at a disabled button reaches what lies under it.
    const hit = await page.evaluate((selector) => {
      const box = document.querySelector(selector)!.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.tagName;
    }, `.case-${variant}-disabled`);
    expect(hit).not.toBe("BUTTON");
    await page.close();
  });

  it("lights up on hover, shrinks for the small size and fills the width as a block", async () => {
    const page = await openKitPage();
    await page.hover(".case-primary");
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector(".case-primary")!).backgroundColor === "rgb(87, 234, 146)",
      undefined,
      { timeout: 10_000 },
    );
    await page.hover(".case-secondary");
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector(".case-secondary")!).borderColor === "rgb(18, 19, 23)",
      undefined,
      { timeout: 10_000 },
    );

    expect(await styles(page, ".case-small", ["min-height", "padding", "font-size", "background-color"])).toEqual({
      "min-height": "40px",
      padding: "6px 16px",
      "font-size": "13px",
      "background-color": "rgb(246, 245, 242)",
    });
    const widths = await page.evaluate(() => {
      const block = document.querySelector(".case-block")!;
      const holder = document.getElementById("kit")!;
      const padding = Number.parseFloat(getComputedStyle(holder).paddingLeft) + Number.parseFloat(getComputedStyle(holder).paddingRight);
      return [block.getBoundingClientRect().width, holder.getBoundingClientRect().width - padding];
    });
    expect(widths[0]).toBe(widths[1]);
    await page.close();
  });
});
