// Serves the built page from web/dist on 127.0.0.1 and opens it in Debian's Chromium with a fake
// Assistant window: a script-message handler that records every request and answers it from a
// table, and a way to push backend events through the page's bridge.
import { createServer, type Server } from "node:http";
import { readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { FONT_FACES } from "../../build/font-faces.ts";

export const DIST = fileURLToPath(new URL("../../dist", import.meta.url));
export const RESULTS = fileURLToPath(new URL("../../test-results", import.meta.url));

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  statSync(join(DIST, "index.html")); // fails clearly when the page was not built
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    try {
      if (!file.startsWith(DIST)) throw new Error("outside dist");
      const body = readFileSync(file);
      response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no port");
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export interface Answer {
  ok: boolean;
  value: unknown;
}

export interface FakeWindowOptions {
  /**
   * Answers by command name (or "dialog_open", "app_info"). The three records default to what a
   * freshly started backend answers; any other command succeeds with null.
   */
  answers?: Record<string, Answer>;
  /** Commands whose requests are kept unanswered until the test releases them. */
  hold?: string[];
  /** Entries of the page's local storage before it loads. */
  storage?: Record<string, string>;
}

export interface RecordedRequest {
  kind: string;
  id: number;
  command?: string;
  args?: Record<string, unknown>;
}

export const ok = (value: unknown): Answer => ({ ok: true, value });
export const fail = (value: string): Answer => ({ ok: false, value });

export const GREEN_HEALTH = {
  lamp: "green",
  reason: "ok",
  version: "1.4.0",
  instance_id: "01HZX3ABCDEFGHJK",
  fingerprint: "sha256:AAAA",
  pinned: "sha256:AAAA",
  detail: null,
  checked_at: 1_700_000_000_000,
  seq_high: 12,
  journal_exported_seq: 10,
  journal_exported_at: null,
};

export const PAIRED_SESSION = {
  phase: "paired",
  person_id: "p1",
  role: "admin",
  node_id: "n1",
  label: "Linux PC · PLANT-01",
  error: null,
  refused: null,
};

function installFakeWindow(options: FakeWindowOptions) {
  const calls: unknown[] = [];
  const held: { key: string; id: number }[] = [];
  const hold = new Set(options.hold ?? []);
  const answers = options.answers ?? {};
  let visibility: DocumentVisibilityState = "visible";
  for (const [key, value] of Object.entries(options.storage ?? {})) localStorage.setItem(key, value);
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => visibility !== "visible" });
  const defaults: Record<string, { ok: boolean; value: unknown }> = {
    health_state: {
      ok: true,
      value: {
        lamp: "grey",
        reason: "checking",
        version: null,
        instance_id: null,
        fingerprint: null,
        pinned: null,
        detail: null,
        checked_at: null,
        seq_high: null,
        journal_exported_seq: null,
        journal_exported_at: null,
      },
    },
    session_state: {
      ok: true,
      value: { phase: "waiting", person_id: null, role: null, node_id: null, label: "Linux PC · PLANT-01", error: null, refused: null },
    },
    service_state: { ok: true, value: "unknown" },
    take_new_server_notice: { ok: true, value: false },
    app_prefs: { ok: true, value: { port: 8420, default_port: 8420, autostart: true, autostart_locked: false } },
    uptime_seconds: { ok: true, value: 3600 },
  };
  const answer = (id: number, key: string) => {
    const reply = answers[key] ?? defaults[key] ?? { ok: true, value: null };
    // A microtask rather than a timer, so that tests with a fake clock still get their answers.
    void Promise.resolve().then(() => window.__vexoBridge!.settle(id, reply.ok, reply.value));
  };
  (window as unknown as Record<string, unknown>).__fake = {
    calls,
    answers,
    emit(name: string, payload: unknown) {
      window.__vexoBridge!.event(name, payload);
    },
    setVisibility(state: DocumentVisibilityState) {
      visibility = state;
      document.dispatchEvent(new Event("visibilitychange"));
    },
    release(key: string) {
      for (const request of held.splice(0).filter((entry) => entry.key === key)) answer(request.id, key);
    },
    /** Answers one held request of a command (counted from 0 among those still held) with a reply of its own. */
    settleHeld(key: string, index: number, reply: { ok: boolean; value: unknown }) {
      const waiting = held.filter((entry) => entry.key === key)[index];
      if (!waiting) throw new Error(`no held request ${index} of ${key}`);
      held.splice(held.indexOf(waiting), 1);
      void Promise.resolve().then(() => window.__vexoBridge!.settle(waiting.id, reply.ok, reply.value));
    },
    heldCount(key: string) {
      return held.filter((entry) => entry.key === key).length;
    },
  };
  window.webkit = {
    messageHandlers: {
      vexo: {
        postMessage(text: string) {
          const request = JSON.parse(text) as { kind: string; id: number; command?: string };
          calls.push(request);
          const key = request.kind === "invoke" ? request.command! : request.kind;
          if (hold.has(key)) held.push({ key, id: request.id });
          else answer(request.id, key);
        },
      },
    },
  };
}

export class Session {
  private readonly contexts = new Set<BrowserContext>();
  /** The closing of the contexts whose page a test closed, which the browser's close waits for. */
  private readonly closing = new Set<Promise<void>>();

  private constructor(readonly browser: Browser) {}

  /** Playwright gives every launch a fresh temporary profile of its own. */
  static async launch(): Promise<Session> {
    const browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
    return new Session(browser);
  }

  /** A page in a context of its own, so that no storage is shared between tests. */
  async blankPage(): Promise<Page> {
    const context = await this.browser.newContext({ viewport: { width: 880, height: 660 } });
    this.contexts.add(context);
    const page = await context.newPage();
    page.on("close", () => {
      // A context that the session's own close took is closed there already.
      if (this.contexts.delete(context)) this.closing.add(context.close());
    });
    page.on("pageerror", (error) => console.error("page error:", error.message));
    return page;
  }

  async open(url: string, options: FakeWindowOptions = {}, locale?: string[], before?: (page: Page) => Promise<void>): Promise<Page> {
    const page = await this.blankPage();
    if (before) await before(page);
    if (locale) {
      await page.addInitScript((languages: string[]) => {
        Object.defineProperty(navigator, "languages", { configurable: true, get: () => languages });
        Object.defineProperty(navigator, "language", { configurable: true, get: () => languages[0] });
      }, locale);
    }
    await page.addInitScript(installFakeWindow, options);
    await page.goto(url);
    await page.waitForSelector(".win-main");
    return page;
  }

  async close(): Promise<void> {
    // The last test's page may still be closing its context: a browser closed under it fails that
    // close, and nobody would hear of it but the test run.
    await Promise.all(this.closing);
    for (const context of [...this.contexts]) {
      this.contexts.delete(context);
      await context.close();
    }
    await this.browser.close();
  }
}

export type Served = Awaited<ReturnType<typeof serveDist>>;

/** The built page's server and one Chromium to open it in, which the tests of a file share. */
export interface Stage {
  server: Served;
  browser: Session;
}

export async function openStage(): Promise<Stage> {
  const server = await serveDist();
  try {
    return { server, browser: await Session.launch() };
  } catch (error) {
    await server.close();
    throw error;
  }
}

/** Takes what a failed start left undefined, so that a file whose start failed still cleans up. */
export async function closeStage({ server, browser }: Partial<Stage>): Promise<void> {
  await browser?.close();
  await server?.close();
}

export function calls(page: Page): Promise<RecordedRequest[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: RecordedRequest[] } }).__fake.calls);
}

export async function commands(page: Page): Promise<string[]> {
  return (await calls(page)).filter((call) => call.kind === "invoke").map((call) => call.command!);
}

export function emit(page: Page, name: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([eventName, eventPayload]) =>
      (window as unknown as { __fake: { emit(n: string, p: unknown): void } }).__fake.emit(eventName as string, eventPayload),
    [name, payload] as const,
  );
}

export function setVisibility(page: Page, state: "visible" | "hidden"): Promise<void> {
  return page.evaluate(
    (next) => (window as unknown as { __fake: { setVisibility(s: string): void } }).__fake.setVisibility(next),
    state,
  );
}

/** The arguments of every request of a command, in the order they were sent. */
export async function argsOf(page: Page, command: string): Promise<Record<string, unknown>[]> {
  return (await calls(page)).filter((call) => call.command === command).map((call) => call.args ?? {});
}

/** Waits until the page's fake window has seen a command as often as asked. */
export async function waitForCommand(page: Page, command: string, count = 1, timeout = 5000): Promise<void> {
  await page.waitForFunction(
    ([name, times]) =>
      (window as unknown as { __fake: { calls: { command?: string }[] } }).__fake.calls.filter((call) => call.command === name)
        .length >= (times as number),
    [command, count] as const,
    { timeout },
  );
}

/** Changes what the fake window answers to a command from now on. */
export function setAnswer(page: Page, key: string, reply: Answer): Promise<void> {
  return page.evaluate(
    ([name, value]) => {
      (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers[name as string] = value;
    },
    [key, reply] as const,
  );
}

/** Answers the index-th request of a command still held back, with a reply of its own. */
export function settleHeld(page: Page, key: string, index: number, reply: Answer): Promise<void> {
  return page.evaluate(
    ([name, at, value]) =>
      (window as unknown as { __fake: { settleHeld(k: string, i: number, r: unknown): void } }).__fake.settleHeld(
        name as string,
        at as number,
        value,
      ),
    [key, index, reply] as const,
  );
}

/** Waits until the fake window holds back as many requests of a command as asked. */
export async function waitForHeld(page: Page, key: string, count: number): Promise<void> {
  await page.waitForFunction(
    ([name, times]) => (window as unknown as { __fake: { heldCount(k: string): number } }).__fake.heldCount(name as string) >= (times as number),
    [key, count] as const,
    { timeout: 10_000 },
  );
}

/**
 * Every element that draws text in a weight or width its face's file does not hold (the build
 * trims the fonts to the ranges of FONT_FACES), as "selector: family weight width". The browser
 * would draw such text at the nearest end of the range, not as the stylesheet asks.
 */
export function textOutsideFontRanges(page: Page): Promise<string[]> {
  return page.evaluate((faces) => {
    const found = new Set<string>();
    const inRange = (value: number, range: readonly [number, number] | undefined) =>
      // A face without the axis never had it: the full file draws such text the same way.
      range === undefined || (value >= range[0] && value <= range[1]);
    for (const element of document.querySelectorAll("body *")) {
      const draws =
        element.matches("input, textarea, select, button") ||
        [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== "");
      if (!draws) continue;
      const style = getComputedStyle(element);
      const family = style.fontFamily.split(",")[0].trim().replace(/^["']|["']$/g, "");
      const face = faces.find((candidate) => candidate.family === family);
      if (!face) continue;
      const weight = Number(style.fontWeight);
      const width = style.fontStretch === "normal" ? 100 : parseFloat(style.fontStretch);
      if (!inRange(weight, face.axes.wght) || !inRange(width, face.axes.wdth)) {
        const classes = [...element.classList].map((name) => `.${name}`).join("");
        found.add(`${element.localName}${classes}: ${family} ${weight} ${width}%`);
      }
    }
    return [...found];
  }, FONT_FACES);
}
