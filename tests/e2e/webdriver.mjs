// A small W3C WebDriver client for WebKitWebDriver, which drives a WebKitGTK application's own
// window: start the driver, open a session that launches the program, find elements, click, type,
// read, run scripts and take screenshots.
//
// The driver itself never gives up on a command, so every call here carries a time limit of its
// own and fails with the command's name when it is reached.

import { spawn } from "node:child_process";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(what, error, message) {
    super(`${what}: ${error}${message ? ` (${message})` : ""}`);
    this.error = error;
  }
}

/** A port that was free a moment ago on 127.0.0.1. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Driver {
  /**
   * Starts WebKitWebDriver on a free port and waits until it answers. Its output, and that of the
   * programs it launches, goes to the file descriptor `log`.
   */
  static async start(options = {}) {
    // The free port may be taken by someone else before the driver listens on it: then another.
    for (let attempt = 1; ; attempt++) {
      try {
        return await Driver.startOnce(options);
      } catch (error) {
        if (!error.endedAtStart || attempt === 3) throw error;
      }
    }
  }

  static async startOnce({ program = "WebKitWebDriver", log, env = process.env, deadlineMs = 30000 }) {
    const port = await freePort();
    const child = spawn(program, [`--port=${port}`], { env, stdio: ["ignore", log ?? "ignore", log ?? "ignore"] });
    const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
    const driver = new Driver(`http://127.0.0.1:${port}`, child, exited);
    const end = Date.now() + deadlineMs;
    for (;;) {
      try {
        const status = await driver.call("GET", "/status", undefined, 2000);
        if (status?.ready !== false) return driver;
      } catch (error) {
        if (Date.now() > end) {
          child.kill();
          throw new Error(`WebKitWebDriver did not answer on port ${port}: ${error.message}`);
        }
      }
      if (child.exitCode !== null || child.signalCode !== null) {
        const error = new Error(`WebKitWebDriver ended at start (${child.exitCode ?? child.signalCode})`);
        error.endedAtStart = true;
        throw error;
      }
      await sleep(100);
    }
  }

  constructor(base, child, exited) {
    this.base = base;
    this.child = child;
    this.exited = exited;
  }

  async call(method, path, body, timeoutMs = 60000) {
    const what = `${method} ${path}`;
    let reply;
    try {
      reply = await fetch(this.base + path, {
        method,
        headers: body === undefined ? {} : { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (error) {
      const reason = error?.name === "TimeoutError" ? `no answer within ${timeoutMs} ms` : String(error?.cause ?? error);
      throw new WebDriverError(what, "transport", reason);
    }
    const text = await reply.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(what, `http_${reply.status}`, text.slice(0, 200));
    }
    const value = parsed?.value;
    if (!reply.ok || (value && typeof value === "object" && typeof value.error === "string")) {
      throw new WebDriverError(what, value?.error ?? `http_${reply.status}`, value?.message);
    }
    return value;
  }

  /**
   * Opens a session: the driver launches `binary` with `args` and drives its window.
   * The program must be built to allow automation.
   */
  async newSession(binary, args = [], timeoutMs = 120000) {
    const value = await this.call(
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } },
      timeoutMs,
    );
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill();
    await Promise.race([this.exited, sleep(10000)]);
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  path(suffix) {
    return `/element/${this.id}${suffix}`;
  }

  click() {
    return this.session.command("POST", this.path("/click"), {});
  }

  clear() {
    return this.session.command("POST", this.path("/clear"), {});
  }

  type(text) {
    return this.session.command("POST", this.path("/value"), { text });
  }

  attribute(name) {
    return this.session.command("GET", this.path(`/attribute/${encodeURIComponent(name)}`));
  }

  enabled() {
    return this.session.command("GET", this.path("/enabled"));
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  command(method, path, body, timeoutMs) {
    return this.driver.call(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  async find(selector) {
    const value = await this.command("POST", "/element", { using: "css selector", value: selector });
    return new Element(this, value[ELEMENT]);
  }

  async findAll(selector) {
    const values = await this.command("POST", "/elements", { using: "css selector", value: selector });
    return values.map((value) => new Element(this, value[ELEMENT]));
  }

  /** Runs `script` as a function body in the page; elements among `args` travel as references. */
  execute(script, ...args) {
    const wire = args.map((arg) => (arg instanceof Element ? { [ELEMENT]: arg.id } : arg));
    return this.command("POST", "/execute/sync", { script, args: wire });
  }

  /** The whole window as a PNG. */
  async screenshot() {
    const base64 = await this.command("GET", "/screenshot", undefined, 60000);
    return Buffer.from(base64, "base64");
  }

  delete() {
    return this.command("DELETE", "", undefined, 60000);
  }
}
