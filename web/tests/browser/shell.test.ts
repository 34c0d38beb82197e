import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FONT_FACES } from "../../build/font-faces.ts";
import {
  calls,
  closeStage,
  commands,
  DIST,
  emit,
  fail,
  GREEN_HEALTH,
  ok,
  openStage,
  PAIRED_SESSION,
  RESULTS,
  Session,
  setVisibility,
  waitForCommand,
  type Served,
} from "./harness";

let server: Served;
let browser: Session;

beforeAll(async () => {
  ({ server, browser } = await openStage());
});

afterAll(() => closeStage({ server, browser }));

const noticeText = (page: Page) => page.locator(".win-notice__text").textContent();

describe("the built page", () => {
  it("is exactly the seven assets", () => {
    const assets = readdirSync(join(DIST, "assets")).sort();
    expect(readdirSync(DIST).sort()).toEqual(["assets", "index.html"]);
    const patterns = [
      /^archivo-var-latin-[\w-]{8}\.woff2$/,
      /^index-[\w-]{8}\.css$/,
      /^index-[\w-]{8}\.js$/,
      /^jetbrains-mono-var-latin-[\w-]{8}\.woff2$/,
      /^messages-[\w-]{8}\.js$/,
      /^messages-[\w-]{8}\.js$/,
    ];
    expect(assets).toHaveLength(6);
    for (const pattern of patterns) {
      const index = assets.findIndex((name) => pattern.test(name));
      expect(index, `no asset matches ${pattern}`).toBeGreaterThanOrEqual(0);
      assets.splice(index, 1);
    }

    const html = readFileSync(join(DIST, "index.html"), "utf8");
    const script = /<script type="module" crossorigin src="\/assets\/(index-[\w-]{8}\.js)"><\/script>/.exec(html);
    const sheet = /<link rel="stylesheet" crossorigin href="\/assets\/(index-[\w-]{8}\.css)">/.exec(html);
    expect(script && sheet).toBeTruthy();
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">\s*<head>\s*<meta charset="UTF-8" \/>/i);
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1" />');
    expect(html).toContain('<meta name="color-scheme" content="light" />');
    expect(html).toContain("<title>Morvantide Ro Assistant</title>");
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);

    const code = readFileSync(join(DIST, "assets", script![1]), "utf8");
    expect(code.match(/import\(`\.\/messages-[\w-]{8}\.js`\)|import\("\.\/messages-[\w-]{8}\.js"\)/g)).toHaveLength(2);
    const css = readFileSync(join(DIST, "assets", sheet![1]), "utf8");
    expect(css).toMatch(/url\("?\/assets\/archivo-var-latin-[\w-]{8}\.woff2"?\)/);
    expect(css).toMatch(/url\("?\/assets\/jetbrains-mono-var-latin-[\w-]{8}\.woff2"?\)/);
  });
});

describe("start and events", () => {
  it("reads the three records, checks for a new server and lays out the window", async () => {
    const page = await browser.open(server.url, {
      answers: { take_new_server_notice: ok(true), service_state: ok("stopped") },
    });
    await waitForCommand(page, "take_new_server_notice");
    const called = await commands(page);
    expect(called.filter((name) => name.endsWith("_state") || name === "take_new_server_notice")).toEqual([
      "health_state",
      "session_state",
      "service_state",
      "take_new_server_notice",
    ]);
    expect(called).toEqual(expect.arrayContaining(["app_prefs", "uptime_seconds"]));
    expect(await noticeText(page)).toBe("This is a new server. The Assistant forgot the old one.");
    expect(await page.locator(".win-notice").getAttribute("data-kind")).toBe("info");
    expect(await page.locator(".win-notice").getAttribute("role")).toBe("status");

    expect(await page.locator(".win-tab").allTextContents()).toEqual(["Overview", "Setup", "People", "Plant QR", "Settings", "Updates"]);
    expect(await page.locator('.win-tab[aria-selected="true"]').textContent()).toBe("Overview");
    const blocks = await page.locator(".win-view").evaluateAll((views) =>
      views.map((view) => [(view as HTMLElement).dataset.view, (view as HTMLElement).hidden]),
    );
    expect(blocks).toEqual([
      ["overview", false],
      ["setup", true],
      ["people", true],
    ]);
    expect(await page.locator(".win-footer").textContent()).toBe(
      "Assistant 0.18.2 · the server runs as the systemd service “vexo”.",
    );

    await page.click(".win-notice__close");
    expect(await page.locator(".win-notice").count()).toBe(0);

    // Tabs: a kept view is shown by dropping hidden; the others come and go.
    await page.click('.win-tab[data-view="people"]');
    expect(await page.locator('.win-view[data-view="people"]').isVisible()).toBe(true);
    expect(await page.locator('.win-view[data-view="overview"]').count()).toBe(0);
    await page.click('.win-tab[data-view="updates"]');
    expect(await page.locator(".win-view").evaluateAll((views) => views.map((view) => (view as HTMLElement).dataset.view))).toEqual([
      "setup",
      "people",
      "updates",
    ]);
    await page.close();
  });

  it("follows the events: tray actions switch views, a forgotten server checks the notice again", async () => {
    const page = await browser.open(server.url, { answers: { take_new_server_notice: ok(false) } });
    await waitForCommand(page, "take_new_server_notice");
    for (const [action, view] of [
      ["people", "people"],
      ["qr", "qr"],
      ["settings", "settings"],
      ["setup", "setup"],
      ["something-else", "setup"],
    ]) {
      await emit(page, "action", action);
      expect(await page.locator('.win-tab[aria-selected="true"]').getAttribute("data-view")).toBe(view);
    }

    // The backend already cleared the flag: nothing is shown.
    await emit(page, "server_forgotten", null);
    await waitForCommand(page, "take_new_server_notice", 2);
    expect(await page.locator(".win-notice").count()).toBe(0);

    // A "health" event that turns the lamp green starts the polls of the overview.
    await page.click('.win-tab[data-view="overview"]');
    await emit(page, "health", GREEN_HEALTH);
    await waitForCommand(page, "os_trust_state");
    expect(await commands(page)).not.toContain("server_info");
    await emit(page, "session", PAIRED_SESSION);
    await waitForCommand(page, "server_info");
    await page.close();
  });
});

describe("tray actions", () => {
  it("reports a failed backup through the command error text", async () => {
    const page = await browser.open(server.url, { answers: { backup_now: fail("not paired") } });
    await emit(page, "action", "backup");
    await page.waitForSelector(".win-notice");
    expect(await page.locator(".win-notice").getAttribute("data-kind")).toBe("failure");
    expect(await page.locator(".win-notice").getAttribute("role")).toBe("alert");
    expect(await noticeText(page)).toBe("Could not make the backup: This PC is not paired with the server yet.");
    await page.close();
  });

  it("shows a saved backup's file as text, never as markup", async () => {
    const file = '/var/lib/vexo/backups/<img src=x onerror="window.__injected=1">.vexo';
    const page = await browser.open(server.url, { answers: { backup_now: ok({ file, seq_high: 4, epoch: 1 }) } });
    await emit(page, "action", "backup");
    await page.waitForSelector('.win-notice[data-kind="success"]');
    expect(await noticeText(page)).toBe(`Backup saved: ${file}`);
    expect(await page.locator(".win-notice img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
    // The tray's backup does not refresh the server readout.
    expect(await commands(page)).not.toContain("server_info");
    await page.close();
  });

  it("opens the web app signed in only while paired, and never shows the sign-in code", async () => {
    const page = await browser.open(server.url, {
      answers: {
        session_state: ok({ ...PAIRED_SESSION, phase: "needs_invite" }),
        open_web_plain: ok("https://127.0.0.1:8420/"),
        open_web_app: ok("https://192.168.1.20:8420/sign-in?code=ABCD-EFGH"),
      },
    });
    await waitForCommand(page, "session_state");
    await emit(page, "action", "web");
    await waitForCommand(page, "open_web_plain");
    await page.waitForSelector(".win-notice");
    expect(await noticeText(page)).toBe("Opened in the browser: https://127.0.0.1:8420/");

    await emit(page, "session", PAIRED_SESSION);
    await emit(page, "action", "web");
    await waitForCommand(page, "open_web_app");
    await page.waitForFunction(() => document.querySelector(".win-notice__text")?.textContent?.includes("sign-in"));
    expect(await noticeText(page)).toBe("Opened in the browser: https://192.168.1.20:8420/sign-in");
    await page.close();
  });

  it("shows the opener's failure as it came", async () => {
    const page = await browser.open(server.url, { answers: { open_web_plain: fail("transport: no browser") } });
    await emit(page, "action", "web");
    await page.waitForSelector('.win-notice[data-kind="failure"]');
    expect(await noticeText(page)).toBe("Could not open the web app: transport: no browser");
    await page.close();
  });
});

describe("polling", () => {
  it("polls only while the page is visible and a polling view is current", async () => {
    const polled = async (target: Page) =>
      (await commands(target)).filter((name) => name === "os_trust_state" || name === "server_info").length;

    const view = await browser.open(
      server.url,
      { answers: { health_state: ok(GREEN_HEALTH), session_state: ok(PAIRED_SESSION), os_trust_state: ok(true) } },
      undefined,
      (page) => page.clock.install(),
    );
    await waitForCommand(view, "server_info");
    expect(await polled(view)).toBe(2);

    await view.clock.runFor(10_000);
    expect(await polled(view)).toBe(4);

    await setVisibility(view, "hidden");
    await view.clock.runFor(30_000);
    expect(await polled(view)).toBe(4);
    await setVisibility(view, "visible");
    // Effects are scheduled on the (faked) animation frame; let it pass without reaching a poll.
    await view.clock.runFor(50);
    expect(await polled(view)).toBe(6);

    // People is not a polling view; coming back to the overview refreshes at once.
    await view.click('.win-tab[data-view="people"]');
    await view.clock.runFor(30_000);
    expect(await polled(view)).toBe(6);
    await view.click('.win-tab[data-view="overview"]');
    await view.clock.runFor(50);
    expect(await polled(view)).toBe(8);

    // The lamp leaving green stops the polls.
    await emit(view, "health", { ...GREEN_HEALTH, lamp: "grey", reason: "unreachable" });
    await view.clock.runFor(30_000);
    expect(await polled(view)).toBe(8);
    await view.close();
  });
});

describe("languages", () => {
  it.each([
    ["a stored choice", { "vexo.locale": "es" }, ["en-US"], "es", "Puesta en marcha"],
    ["the browser's list", {}, ["es-MX", "en-US"], "es", "Puesta en marcha"],
    ["an unknown browser language", {}, ["pt-BR"], "en", "Setup"],
    ["a stored value that is no language", { "vexo.locale": "fr" }, ["en-GB"], "en", "Setup"],
  ])("starts from %s", async (_, storage, languages, locale, setupTab) => {
    const page = await browser.open(server.url, { storage }, languages);
    expect(await page.locator('.win-tab[data-view="setup"]').textContent()).toBe(setupTab);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(locale);
    expect(await page.evaluate(() => localStorage.getItem("vexo.locale"))).toBe(locale);
    await page.close();
  });
});

describe("look", () => {
  it("keeps the light colours, the lamp and the disabled button as designed", async () => {
    const page = await browser.open(server.url);
    await page.emulateMedia({ colorScheme: "dark" });
    await page.evaluate(() => {
      document.querySelector(".win-view")!.insertAdjacentHTML(
        "beforeend",
        '<i id="lit" class="ui-lamp ui-lamp--run ui-lamp--lit"></i><i id="dim" class="ui-lamp ui-lamp--run ui-lamp--dim"></i>' +
          '<button id="off" class="ui-btn ui-btn--primary" disabled>Off</button>',
      );
    });
    const style = (selector: string, ...names: string[]) =>
      page.evaluate(
        ([target, properties]) => {
          const computed = getComputedStyle(document.querySelector(target as string)!);
          return (properties as string[]).map((name) => computed.getPropertyValue(name));
        },
        [selector, names] as const,
      );
    expect(await style("body", "background-color", "color", "font-size")).toEqual(["rgb(235, 234, 230)", "rgb(18, 19, 23)", "17px"]);
    const [litColour, litShadow, litWidth] = await style("#lit", "background-color", "box-shadow", "width");
    expect([litColour, litWidth]).toEqual(["rgb(59, 227, 127)", "10px"]);
    expect(litShadow).toContain("14px");
    expect(await style("#dim", "background-color", "box-shadow")).toEqual(["rgb(217, 216, 210)", "none"]);
    expect(await style("#off", "opacity", "pointer-events", "background-color")).toEqual(["0.55", "none", "rgb(59, 227, 127)"]);
    expect(await style('.win-view[data-view="setup"]', "display")).toEqual(["none"]);
    expect(await style("h1", "text-transform")).toEqual(["uppercase"]);

    // The faces declare the ranges their trimmed files hold, and the window's text loads Archivo.
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((face) => ({ family: face.family.replace(/"/g, ""), weight: face.weight, stretch: face.stretch, status: face.status }));
    });
    const range = ([min, max]: readonly [number, number], unit = "") => `${min}${unit} ${max}${unit}`;
    expect(faces.map(({ status: _, ...declared }) => declared)).toEqual(
      FONT_FACES.map((face) => ({
        family: face.family,
        weight: range(face.axes.wght),
        stretch: face.axes.wdth ? range(face.axes.wdth, "%") : "normal",
      })),
    );
    expect(faces.find((face) => face.family === "Archivo")?.status).toBe("loaded");
    await page.close();
  });

  it.each(["en", "es"])("draws the window in %s", async (locale) => {
    mkdirSync(RESULTS, { recursive: true });
    const page = await browser.open(server.url, {
      storage: { "vexo.locale": locale },
      answers: { take_new_server_notice: ok(true), health_state: ok(GREEN_HEALTH) },
    });
    await page.waitForSelector(".win-notice");
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(RESULTS, `assistant-${locale}.png`) });
    expect((await calls(page)).length).toBeGreaterThan(0);
    await page.close();
  });
});
