// The window's layout and colours in Chromium at the window's size of 880 × 660, with the fake
// window: what stays in place while a view scrolls, what must never widen a view, and whether
// error text can be read on the backgrounds it stands on.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeStage, emit, fail, GREEN_HEALTH, ok, openStage, PAIRED_SESSION, Session, waitForCommand, type Answer, type FakeWindowOptions, type Served } from "./harness";
import { serverReadout } from "../records";

let server: Served;
let browser: Session;

beforeAll(async () => {
  ({ server, browser } = await openStage());
});

afterAll(() => closeStage({ server, browser }));

const PAIRED: Record<string, Answer> = {
  health_state: ok(GREEN_HEALTH),
  session_state: ok(PAIRED_SESSION),
  service_state: ok("running"),
};

const READOUT = serverReadout();

async function openView(view: string, options: FakeWindowOptions = {}): Promise<Page> {
  const page = await browser.open(server.url, options);
  await waitForCommand(page, "session_state");
  await page.click(`.win-tab[data-view="${view}"]`);
  return page;
}

/** Where the header is, how far the page and the current view are scrolled, and what lies under a tab's centre. */
function frame(page: Page, tab: string) {
  return page.evaluate((view) => {
    const header = document.querySelector(".win-header")!.getBoundingClientRect();
    const footer = document.querySelector(".win-footer")!.getBoundingClientRect();
    const current = document.querySelector(".win-view:not([hidden])")!;
    const button = document.querySelector(`.win-tab[data-view="${view}"]`)!.getBoundingClientRect();
    const hit = document.elementFromPoint(button.x + button.width / 2, button.y + button.height / 2);
    return {
      headerTop: header.top,
      footerBottom: footer.bottom,
      windowHeight: innerHeight,
      pageScroll: document.scrollingElement!.scrollTop,
      viewScroll: current.scrollTop,
      viewOverflows: current.scrollHeight > current.clientHeight,
      tabUnderPointer: hit?.closest(".win-tab")?.getAttribute("data-view") ?? null,
    };
  }, tab);
}

describe("the window frame", () => {
  it("keeps the header with its tabs in place while a long view scrolls, and starts a new language at the top", async () => {
    const page = await openView("settings", { answers: { ...PAIRED, server_info: ok(READOUT), os_trust_state: ok(false) } });
    await page.waitForSelector(".win-lang");
    const start = await frame(page, "settings");
    expect(start.viewOverflows).toBe(true);

    await page.mouse.move(440, 400);
    await page.mouse.wheel(0, 2000);
    await page.waitForFunction(() => document.scrollingElement!.scrollTop > 0 || document.querySelector(".win-view:not([hidden])")!.scrollTop > 0);
    const scrolled = await frame(page, "settings");
    expect(scrolled).toMatchObject({ headerTop: start.headerTop, pageScroll: 0, tabUnderPointer: "settings" });
    expect(scrolled.viewScroll).toBeGreaterThan(0);
    expect(scrolled.footerBottom).toBeLessThanOrEqual(scrolled.windowHeight);

    await page.click('.win-lang__btn[lang="es"]');
    await page.waitForSelector('.win-tab[data-view="overview"][aria-selected="true"]');
    await page.waitForFunction(() => document.documentElement.lang === "es");
    expect(await frame(page, "overview")).toMatchObject({ headerTop: start.headerTop, pageScroll: 0, viewScroll: 0, tabUnderPointer: "overview" });
    await page.close();
  });

  it("scrolls a long setup step inside its pane, under the step's title and beside the step list", async () => {
    const page = await openView("setup");
    await page.waitForSelector(".win-pane__body > *");
    // A step far longer than the window.
    await page.evaluate(() => document.querySelector(".win-pane__body")!.insertAdjacentHTML("beforeend", '<div id="long" style="height: 3000px"></div>'));
    const places = () =>
      page.evaluate(() => {
        const top = (selector: string) => document.querySelector(selector)!.getBoundingClientRect().top;
        return {
          header: top(".win-header"),
          steps: top(".win-steps"),
          title: top(".win-pane__title"),
          progressBottom: document.querySelector(".win-steps__progress")!.getBoundingClientRect().bottom,
          footer: top(".win-footer"),
          page: document.scrollingElement!.scrollTop,
          body: document.querySelector(".win-pane__body")!.scrollTop,
        };
      });
    const start = await places();
    const body = await page.locator(".win-pane__body").boundingBox();
    await page.mouse.move(body!.x + body!.width / 2, body!.y + body!.height / 2);
    await page.mouse.wheel(0, 2000);
    await page.waitForFunction(() => document.scrollingElement!.scrollTop > 0 || document.querySelector(".win-pane__body")!.scrollTop > 0);
    const scrolled = await places();
    expect(scrolled).toMatchObject({ header: start.header, steps: start.steps, title: start.title, page: 0 });
    expect(scrolled.body).toBeGreaterThan(0);
    expect(scrolled.progressBottom).toBeLessThanOrEqual(scrolled.footer);
    await page.close();
  });
});

describe("settings", () => {
  it.each([880, 720])("keeps the port row's buttons on one line at %i px", async (width) => {
    const prefs = { port: 8421, default_port: 8420, autostart: true, autostart_locked: false };
    const page = await openView("settings", { answers: { app_prefs: ok(prefs) } });
    await page.setViewportSize({ width, height: 660 });
    await page.waitForSelector(".win-port");
    const lines = await page.locator(".win-port .ui-btn").evaluateAll((buttons) =>
      buttons.map((button) => {
        const range = document.createRange();
        range.selectNodeContents(button);
        return [button.textContent, new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size];
      }),
    );
    expect(lines).toEqual([
      ["Apply", 1],
      ["Use 8420", 1],
    ]);
    await page.close();
  });

  it("draws the language picker without a frame of its own, only the segments' frame", async () => {
    const page = await openView("settings");
    const looks = await page.evaluate(() => {
      const read = (selector: string, names: string[]) => {
        const style = getComputedStyle(document.querySelector(selector)!);
        return names.map((name) => style.getPropertyValue(name));
      };
      const edges = ["border-top-width", "border-right-width", "border-bottom-width", "border-left-width", "padding"];
      return { fieldset: read(".win-lang", edges), segments: read(".win-lang__segments", ["border", "border-radius"]) };
    });
    expect(looks).toEqual({
      fieldset: ["0px", "0px", "0px", "0px", "0px"],
      segments: ["1px solid rgba(18, 19, 23, 0.18)", "2px"],
    });
    await page.close();
  });
});

describe("people", () => {
  const LONG = "W".repeat(120);
  const somebody = {
    person_id: "p1",
    name: LONG,
    email: null,
    role: "R".repeat(120),
    site_ids: [],
    created_at: 0,
    has_password: false,
    has_pin: false,
    nodes: [{ node_id: "n7", kind: "phone", label: "L".repeat(120), created_at: 0, last_seen_at: null, revoked_at: null, forgotten_at: null }],
  };

  /** Whatever of the view reaches past its right edge, and whether the window or the view can scroll sideways. */
  const overflow = (page: Page) =>
    page.evaluate(() => {
      const view = document.querySelector('.win-view[data-view="people"]')!;
      const edge = view.getBoundingClientRect().right;
      return {
        page: document.documentElement.scrollWidth > innerWidth,
        view: view.scrollWidth > view.clientWidth,
        past: [...view.querySelectorAll("*")].filter((element) => element.getBoundingClientRect().right > edge + 0.5).map((element) => element.className),
      };
    });

  it("wraps long unbroken names, roles, labels and addresses inside the window", async () => {
    const page = await openView("people", {
      answers: {
        ...PAIRED,
        list_people: ok([somebody]),
        person_invite: ok({ code: "ABCD-EFGH", expires_at: 1_900_000_000_000 }),
        plant_qr: ok({ url: `https://${"a".repeat(120)}.example:8420`, fingerprint: "sha256:AAAA", instance_id: "01HZX3" }),
      },
    });
    await page.waitForSelector(".win-people__list");
    expect(await overflow(page)).toEqual({ page: false, view: false, past: [] });

    await page.getByRole("button", { name: "Invite…" }).click();
    await page.waitForSelector(".win-phone .win-qr__image svg");
    expect(await overflow(page)).toEqual({ page: false, view: false, past: [] });
    await page.close();
  });
});

describe("error lines", () => {
  /** The text's colour, and its contrast with what the page paints behind it, layer on layer. */
  const readability = (page: Page, selector: string) =>
    page.evaluate((target) => {
      const parse = (text: string): number[] => {
        const rgb = /^rgba?\(([^)]+)\)$/.exec(text);
        if (rgb) {
          const [r, g, b, a = 1] = rgb[1].split(/[\s,/]+/).filter(Boolean).map(Number);
          return [r / 255, g / 255, b / 255, a];
        }
        const srgb = /^color\(srgb ([^)]+)\)$/.exec(text);
        if (srgb) {
          const [r, g, b, a = 1] = srgb[1].split(/[\s/]+/).filter(Boolean).map(Number);
          return [r, g, b, a];
        }
        throw new Error(`cannot read the colour ${text}`);
      };
      const over = (top: number[], below: number[]) => below.map((channel, index) => top[index] * top[3] + channel * (1 - top[3]));
      const luminance = ([r, g, b]: number[]) => {
        const linear = (channel: number) => (channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4);
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
      };
      const element = document.querySelector(target)!;
      const layers: Element[] = [];
      for (let box: Element | null = element; box; box = box.parentElement) layers.unshift(box);
      // The canvas under the page is white.
      const background = layers.reduce((below, box) => over(parse(getComputedStyle(box).backgroundColor), below), [1, 1, 1]);
      const style = getComputedStyle(element);
      const ink = over(parse(style.color), background);
      const [light, dark] = [luminance(background), luminance(ink)].sort((a, b) => b - a);
      return { color: style.color, size: style.fontSize, contrast: (light + 0.05) / (dark + 0.05) };
    }, selector);

  it("are in the red of error text, readable on every background they stand on", async () => {
    const refused = { ...PAIRED_SESSION, phase: "needs_invite", refused: "node_revoked: revoked by the admin" };
    const page = await browser.open(server.url, {
      answers: { session_state: ok(refused), app_prefs: ok({ port: 8420, default_port: 8420, autostart: true, autostart_locked: false }), set_port: fail("port_invalid") },
    });
    const seen: Record<string, { color: string; size: string; contrast: number }> = {};
    await page.waitForSelector(".win-overview__problems > .win-error");
    seen.page = await readability(page, ".win-overview__problems > .win-error");
    await emit(page, "health", GREEN_HEALTH);
    await page.waitForSelector(".win-prompt .win-error");
    seen.prompt = await readability(page, ".win-prompt .win-error");
    await page.click('.win-tab[data-view="settings"]');
    await page.fill("#settings-port", "9000");
    await page.getByRole("button", { name: "Apply", exact: true }).click();
    await page.waitForSelector(".win-session .win-error");
    seen.section = await readability(page, ".win-session .win-error");

    for (const [where, line] of Object.entries(seen)) {
      expect({ where, color: line.color, size: line.size }).toEqual({ where, color: "rgb(196, 39, 28)", size: "13px" });
      expect(line.contrast, where).toBeGreaterThanOrEqual(4.5);
    }
    await page.close();
  });
});
