// The plant setup walked end to end through the real window: the program under WebKitWebDriver,
// its page, the bridge, the backend and the HTTPS stand-in of the server, driven as the plant's
// administrator would: clicking and typing in the window.
//
//   node walk.mjs PROGRAM STANDIN ARTIFACTS
//
// Run it through walk.sh, which gives it a virtual display and a session bus. The stand-in listens
// on a free port that the program finds in its settings.json; HOME and the XDG folders are private
// to the run. Screenshots of every view, in English and Spanish, land in ARTIFACTS along with the
// driver's and the stand-in's output and any sanitizer report of the program. Every wait is for a
// condition, with a generous deadline; a failed step leaves failed.png and the page's text.
//
// The one thing the window cannot do here is make the browsers trust the server: that check reads
// the system's store, which a test leaves alone, so the certificate step stays open.

import { execFile, spawn } from "node:child_process";
import { X509Certificate } from "node:crypto";
import { chmodSync, createWriteStream, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Driver, Element, freePort } from "./webdriver.mjs";

const [program, standinProgram, artifacts] = process.argv.slice(2);
if (!program || !standinProgram || !artifacts) {
  console.error("usage: node walk.mjs PROGRAM STANDIN ARTIFACTS");
  process.exit(2);
}

const WAIT_MS = 90000;

// The Spanish text of an English message, from the interface's own catalog.
const spanishCatalog = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../web/locales/es/messages.po"), "utf8");
function spanish(english) {
  const quoted = JSON.stringify(english);
  const at = spanishCatalog.indexOf(`\nmsgid ${quoted}\nmsgstr `);
  if (at < 0) throw new Error(`the Spanish catalog lacks ${quoted}`);
  const line = spanishCatalog.slice(at + quoted.length + 15).split("\n")[0];
  return JSON.parse(line);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// The machine: private folders, the stand-in, the driver.

rmSync(artifacts, { recursive: true, force: true });
mkdirSync(artifacts, { recursive: true });
const work = mkdtempSync(join(tmpdir(), "vexo-walk-"));
const home = join(work, "home");
const dataHome = join(home, ".local", "share");
const dataFolder = join(dataHome, "Morvantide Ro");
const runtimeDir = join(work, "runtime");
for (const folder of [home, dataFolder, runtimeDir, join(work, "fakes"), join(work, "roots")]) {
  mkdirSync(folder, { recursive: true });
}
chmodSync(runtimeDir, 0o700);

// The service manager says the server's service runs; the elevated runs happen without a prompt,
// and adding the certificate writes into the run's own folder instead of the system's store.
const fake = (name, text) => {
  const path = join(work, "fakes", name);
  writeFileSync(path, text, { mode: 0o755 });
  return path;
};
const systemctl = fake("systemctl", "#!/bin/sh\nprintf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n'\n");
const pkexec = fake("pkexec", '#!/bin/sh\nexec "$@"\n');
const addedCertificate = join(work, "roots", "morvantide-ro-server.crt");

// The sanitizers of a test build write their reports here, whoever holds the program's output.
const sanitizerLog = (name) => `${process.env[name] ? `${process.env[name]}:` : ""}log_path=${join(artifacts, "sanitizer")}`;

const env = {
  ...process.env,
  ASAN_OPTIONS: sanitizerLog("ASAN_OPTIONS"),
  UBSAN_OPTIONS: sanitizerLog("UBSAN_OPTIONS"),
  HOME: home,
  XDG_CONFIG_HOME: join(home, ".config"),
  XDG_DATA_HOME: dataHome,
  XDG_CACHE_HOME: join(home, ".cache"),
  XDG_RUNTIME_DIR: runtimeDir,
  NO_AT_BRIDGE: "1",
  LANG: "C.UTF-8",
  VEXO_SYSTEMCTL: systemctl,
  VEXO_PKEXEC: pkexec,
  VEXO_CA_CERTIFICATE_FILE: addedCertificate,
  VEXO_UPDATE_CA_CERTIFICATES: "/bin/true",
};
// Screenshots never come without compositing or with the DMA-BUF renderer switched off.
delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
delete env.WEBKIT_DISABLE_DMABUF_RENDERER;

const children = [];
// Whatever ends the walk, the stand-in and the driver end with it.
process.on("exit", () => {
  for (const child of children) child.kill();
  if (driver) driver.child.kill();
});
let driver;
let session;

async function startStandin() {
  const child = spawn(standinProgram, ["--port", "0", "--data", join(work, "standin")], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  children.push(child);
  child.stderr.pipe(createWriteStream(join(artifacts, "standin.log")));
  const facts = {};
  let buffer = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the stand-in did not print its details")), 30000);
    child.once("exit", (code) => reject(new Error(`the stand-in ended at start (${code})`)));
    child.stdout.on("data", (chunk) => {
      buffer += chunk;
      for (const line of buffer.split("\n").slice(0, -1)) {
        const [key, ...rest] = line.split(" ");
        facts[key] = rest.join(" ");
      }
      if ("instance" in facts) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  return {
    port: Number(facts.port),
    invite: facts.invite,
    fingerprint: facts.fingerprint,
    instance: facts.instance,
    ca: readFileSync(join(work, "standin", "standin-ca.pem"), "utf8"),
  };
}

let standin;

// What the phone does, through the stand-in's own routes; the server's CA is checked.
function standinCall(method, path, body) {
  return new Promise((resolve, reject) => {
    const call = request(
      { host: "127.0.0.1", port: standin.port, path, method, ca: standin.ca, timeout: 10000,
        headers: { "content-type": "application/json" } },
      (reply) => {
        let text = "";
        reply.on("data", (chunk) => (text += chunk));
        reply.on("end", () => {
          if (reply.statusCode >= 300) reject(new Error(`${method} ${path}: ${reply.statusCode} ${text}`));
          else resolve(text ? JSON.parse(text) : null);
        });
      },
    );
    call.on("timeout", () => call.destroy(new Error(`${method} ${path}: no answer in time`)));
    call.on("error", reject);
    call.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

const driverLog = join(artifacts, "driver.log");

// ---------------------------------------------------------------------------------------------
// Reading and acting on the page.

// An error that ends a wait at once instead of being tried again.
class Fatal extends Error {}

/** Waits until `probe` gives something other than null, undefined or false; gives that. */
async function waitFor(what, probe, deadlineMs = WAIT_MS) {
  const end = Date.now() + deadlineMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== null && value !== undefined && value !== false) return value;
      last = value;
    } catch (error) {
      if (error instanceof Fatal) throw error;
      last = error.message;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(250);
  }
}

// Only what a person can see counts: the Setup and People views stay in the page while hidden.
const VISIBLE = `
  const visible = (e) => e && !e.closest("[hidden]") && e.getClientRects().length > 0;
  const all = (selector) => [...document.querySelectorAll(selector)].filter(visible);
  const text = (e) => e.textContent.replace(/\\s+/g, " ").trim();
`;

/** The visible element of `selector` whose text is `wanted` (or matches it), else null. */
function findVisible(selector, wanted) {
  return session.execute(
    `${VISIBLE}
     const [selector, wanted, pattern] = arguments;
     return all(selector).find((e) => pattern ? new RegExp(pattern).test(text(e)) : wanted === null || text(e) === wanted) ?? null;`,
    selector,
    typeof wanted === "string" ? wanted : null,
    wanted instanceof RegExp ? wanted.source : null,
  ).then((value) => (value ? new Element(session, Object.values(value)[0]) : null));
}

/** The texts of the visible elements of `selector`. */
const textsOf = (selector) => session.execute(`${VISIBLE} return all(arguments[0]).map(text);`, selector);
const present = (selector) => textsOf(selector).then((texts) => texts.length > 0);

async function waitText(selector, wanted, deadlineMs) {
  return waitFor(`${selector} reading ${wanted}`, async () => {
    const texts = await textsOf(selector);
    return texts.find((text) => (wanted instanceof RegExp ? wanted.test(text) : text === wanted)) ?? null;
  }, deadlineMs);
}

async function waitGone(selector, deadlineMs) {
  await waitFor(`${selector} to go away`, async () => !(await present(selector)), deadlineMs);
}

// What a page that is still rendering can answer; the element is looked up again. A command the
// driver may have carried out (a transport failure) is never repeated.
const RETRYABLE = new Set(["stale element reference", "element not interactable", "element click intercepted", "no such element"]);
async function act(element, action) {
  try {
    await action(element);
    return true;
  } catch (error) {
    if (RETRYABLE.has(error.error)) return null;
    throw new Fatal(error.message);
  }
}

async function click(selector, text) {
  await waitFor(`${selector}${text ? ` "${text}"` : ""} to show, enabled, and take a click`, async () => {
    const element = await findVisible(selector, text ?? null);
    if (!element || !(await element.enabled())) return null;
    // The views scroll under the window's header. As a person would, the button is brought wholly
    // into sight first: the driver scrolls only what it finds hidden altogether, and refuses a
    // button half cut off at the edge of a view.
    return act(element, async (target) => {
      await session.execute(`arguments[0].scrollIntoView({ block: "nearest" });`, target);
      await target.click();
    });
  });
}

const button = (text) => click("button", text);

/**
 * Picks a language in Settings and waits until the page speaks it. A click lands where the button
 * was when the driver measured it; on a busy machine a card above may still grow in between (the
 * trust line, the service state), so a click that changed nothing is given again, as a person
 * would.
 */
async function chooseLanguage(lang) {
  const switched = () => present(`html[lang="${lang}"] .win-tabs`);
  await waitFor(`the page in ${lang}`, async () => {
    await click(`.win-lang__btn[lang="${lang}"]`);
    const end = Date.now() + 5000;
    while (Date.now() < end) {
      if (await switched()) return true;
      await sleep(250);
    }
    return null;
  });
}

async function type(selector, value) {
  await waitFor(`${selector} to show and take ${JSON.stringify(String(value))}`, async () => {
    const element = await findVisible(selector, null);
    if (!element) return null;
    const typed = await act(element, async (target) => {
      await target.clear();
      await target.type(String(value));
    });
    // A field that re-rendered while the keys went in is typed again, from empty. The field holds
    // the text as its type keeps it (an e-mail field drops the blanks around it).
    return typed && session.execute(
      `const [field, text] = arguments;
       const same = document.createElement("input");
       same.type = field.type;
       same.value = text;
       return field.value === same.value;`, element, String(value));
  });
}

async function choose(selectSelector, value) {
  // The options of a closed select box have no box of their own: found, not seen.
  const option = await waitFor(`${selectSelector} to offer ${value}`, () =>
    session.find(`${selectSelector} option[value="${value}"]`));
  await option.click();
  await waitFor(`${selectSelector} to hold ${value}`, () =>
    session.execute("return document.querySelector(arguments[0]).value === arguments[1];", selectSelector, value));
}

const TABS = ["overview", "setup", "people", "qr", "settings", "updates"];
async function openTab(view) {
  const tabs = await session.findAll(".win-tabs .win-tab");
  if (tabs.length !== TABS.length) throw new Error(`the header shows ${tabs.length} tabs`);
  await tabs[TABS.indexOf(view)].click();
  await waitFor(`the ${view} tab to be selected`, async () => (await tabs[TABS.indexOf(view)].attribute("aria-selected")) === "true");
}

let shots = 0;
async function shot(name) {
  const png = await session.screenshot();
  writeFileSync(join(artifacts, `${String(++shots).padStart(2, "0")}-${name}.png`), png);
  return png;
}

function run(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { timeout: 30000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} failed: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

/**
 * Cuts the element out of a screenshot of the window and reads the QR code in it. The window's
 * picture may still be a frame drawn before the page put the code in (on a busy machine it lags
 * the page by a frame or more), so the picture is taken again until it shows a code; one that
 * never does fails at the deadline, with the last picture kept.
 */
async function decodeQr(selector, name) {
  const full = join(artifacts, `${name}-window.png`);
  const cut = join(artifacts, `${name}.png`);
  return waitFor(`a readable QR code in the window's picture of ${selector}`, async () => {
    const box = await session.execute(
      `const e = document.querySelector(arguments[0]);
       e.scrollIntoView({ block: "center" });
       const r = e.getBoundingClientRect();
       return { x: r.left, y: r.top, width: r.width, height: r.height, scale: devicePixelRatio };`,
      selector,
    );
    // Element screenshots come back black; the window's screenshot is cropped instead.
    writeFileSync(full, await session.screenshot());
    const at = (value) => Math.round(value * box.scale);
    await run("convert", [full, "-crop", `${at(box.width)}x${at(box.height)}+${at(box.x)}+${at(box.y)}`, "+repage",
      "-bordercolor", "white", "-border", "16", cut]);
    const read = await zbarimg(cut);
    return read === null ? null : read.trim();
  });
}

/** The text of the code zbarimg reads in an image; null when it finds none (its exit status 4). */
function zbarimg(image) {
  return new Promise((resolve, reject) => {
    execFile("zbarimg", ["-q", "--raw", image], { timeout: 30000 }, (error, stdout, stderr) => {
      if (!error) resolve(stdout);
      else if (error.code === 4) resolve(null);
      else reject(new Fatal(`zbarimg failed: ${stderr || error.message}`));
    });
  });
}

// The step list of the Setup view: which steps read as done, by their lamps and their labels.
async function stepsDone() {
  return session.execute(`
    return [...document.querySelectorAll(".win-steps__item")].map((item) => {
      const label = item.getAttribute("aria-label") ?? "";
      const lamp = item.querySelector(".ui-lamp");
      return { label, done: label.endsWith(", done"), lit: !!lamp && lamp.classList.contains("ui-lamp--lit") };
    });`);
}

const STEPS = ["server", "certificate", "admin", "plant", "people", "phones", "first_task", "backup"];
async function expectDone(done) {
  const want = STEPS.map((step) => done.includes(step));
  await waitFor(`the step list to show ${done.join(", ")} done`, async () => {
    const items = await stepsDone();
    if (items.length !== STEPS.length) return false;
    return items.every((item, index) => item.done === want[index] && item.lit === want[index]);
  });
  await waitText(".win-steps__progress", `${done.length} of 8 steps done`);
}

async function expectPane(title) {
  await waitText(".win-pane__title", title);
}

// ---------------------------------------------------------------------------------------------
// The walk.

let stepNumber = 0;
async function step(name, body) {
  stepNumber += 1;
  const started = Date.now();
  try {
    await body();
    console.log(`ok ${stepNumber} - ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    console.log(`not ok ${stepNumber} - ${name}\n  ${error.message}`);
    if (session) {
      try {
        writeFileSync(join(artifacts, "failed.png"), await session.screenshot());
        console.log(`  the page reads: ${JSON.stringify(await session.execute("return document.body.innerText;"))}`);
      } catch (inner) {
        console.log(`  no screenshot: ${inner.message}`);
      }
    }
    throw error;
  }
}

async function startProgram() {
  session = await driver.newSession(program, ["--automation"]);
  // The first screenshot of a session may show an older frame.
  await session.screenshot();
}

function busOwned(name) {
  return run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", `string:${name}`]).then((out) => /boolean true/.test(out));
}

async function quitProgram() {
  try {
    await session.delete();
  } catch {
    // The window cannot be closed (it hides to the tray); the driver ends the program anyway.
  }
  session = undefined;
  await waitFor("the program to end", async () => !(await busOwned("net.morvantide.ro.assistant")));
}

async function shootEveryView(prefix) {
  for (const view of TABS) {
    await openTab(view);
    await waitFor(`the ${view} view to show`, () =>
      session.execute(`${VISIBLE} return all(".win-view").some((e) => e.children.length > 0 && text(e).length > 0);`));
    await shot(`${prefix}-${view}`);
  }
}

let failed = false;
try {
  await step("the stand-in and the driver start", async () => {
    standin = await startStandin();
    // The program asks the stand-in's port from its first start on.
    writeFileSync(join(dataFolder, "settings.json"), JSON.stringify({ port: standin.port }, null, 2) + "\n");
    driver = await Driver.start({ env, log: openSync(driverLog, "a") });
  });

  await step("first start: the lamp turns green, the Overview runs and asks for an invite", async () => {
    await startProgram();
    await waitFor("a green lamp", () => present('.win-overview__head[data-lamp="green"]'), 180000);
    await waitText(".win-overview__state", /^Running · v0\.24\.1( · #\d+)?$/);
    await waitText(".win-prompt__text", "This app is not connected as an administrator. Enter an administrator invite code once.");
    await shot("en-overview-first-start");
    const pin = JSON.parse(readFileSync(join(dataFolder, "trust.json"), "utf8"));
    if (JSON.stringify(pin).indexOf(standin.fingerprint) < 0) throw new Error("trust.json does not hold the served CA's fingerprint");
  });

  await step("pair by typing the invite into the Overview's form", async () => {
    await type(".win-prompt form.win-invite input", standin.invite.toLowerCase());
    await click(".win-prompt form.win-invite button", "Connect");
    await waitGone(".win-prompt");
    await waitText(".win-line__text", /^Signed in as an administrator on this PC( \(.+\))?$/);
    if (!existsSync(join(dataFolder, "station-node.bin"))) throw new Error("no station-node.bin after pairing");
    await shot("en-overview-paired");
  });

  await step("setup, server: the step is done and continues", async () => {
    await openTab("setup");
    await expectDone(["server"]);
    await click(".win-steps__item", /^1\s*Server$/);
    await expectPane("The server on this PC");
    await waitText(".win-pane .win-line__text", "Service “vexo”: running");
    await shot("en-setup-server");
    await button("Continue");
  });

  await step("setup, certificate: the fingerprints match and the trust button adds the pinned CA", async () => {
    await expectPane("Trust the certificate");
    const fingerprints = await waitText(".win-trust__fps", new RegExp(standin.fingerprint.replace(/[+/]/g, "\\$&")));
    if (fingerprints.split(standin.fingerprint).length !== 3) throw new Error(`the fingerprints read ${fingerprints}`);
    await waitText(".win-pane p", "They match: this is the certificate the assistant pinned on its first run.");
    await button("Trust in this PC's browsers");
    // The system store here is the run's own folder, which the browsers' check does not read.
    await waitText(".win-outcome", "The certificate was added, but the system still does not accept the server's certificate. Check again in a moment.");
    const added = new X509Certificate(readFileSync(addedCertificate));
    if (added.fingerprint256 !== new X509Certificate(standin.ca).fingerprint256) throw new Error("another certificate was added");
    await shot("en-setup-certificate");
    await button("Continue");
  });

  await step("setup, administrator: e-mail and password", async () => {
    await expectPane("Your administrator account");
    await type("#admin-email", "  admin@acme-plastics.example ");
    await type("#admin-password", "short");
    await type("#admin-repeat", "short");
    await button("Continue");
    await waitText(".win-pane .win-error", "The password needs at least 8 characters.");
    await type("#admin-password", "plant-admin-2026");
    await type("#admin-repeat", "plant-admin-2026");
    await button("Continue");
    await expectDone(["server", "admin"]);
  });

  await step("setup, plant: organization, site and time zone", async () => {
    await expectPane("Name the plant");
    await type("#plant-org", "Acme Plastics");
    await type("#plant-site", "North plant");
    await choose("#plant-zone", "Europe/Madrid");
    await shot("en-setup-plant");
    await button("Continue");
    await expectDone(["server", "admin", "plant"]);
  });

  await step("setup, people: a manager and a technician", async () => {
    await expectPane("Add a manager and a technician");
    await type("#manager-name", "Marta Vidal");
    await type("#manager-email", "marta@acme-plastics.example");
    await type("#technician-name", "Tomás Ruiz");
    await button("Continue");
    await expectDone(["server", "admin", "plant", "people"]);
  });

  await step("setup, phone: the technician's phone pairs with the invite read off the step", async () => {
    await expectPane("Connect the technician's phone");
    const code = await waitText(".win-phone__code", /^[A-Z2-7]{4}-[A-Z2-7]{4}$/);
    await waitFor("the phone's QR code", () => present(".win-phone__qr .win-qr__image svg"));
    const link = new URL(await decodeQr(".win-phone__qr .win-qr__image", "phone-qr"));
    if (link.protocol !== "vexo:" || link.searchParams.get("invite") !== code) throw new Error(`the phone's QR reads ${link}`);
    await waitText(".win-pane .win-line__text", "Waiting for the phone…");
    await shot("en-setup-phone");
    await standinCall("POST", "/standin/phones", { code, label: "Tomás's phone" });
    await waitText(".win-pane .win-line__text", "Tomás Ruiz's phone is connected");
    await expectDone(["server", "admin", "plant", "people", "phones"]);
    await button("Continue");
  });

  await step("setup, first task: created here, done on the phone", async () => {
    await expectPane("The first task");
    await button("Create the first task");
    await waitText(".win-task", /Check in from your phone$/);
    await waitText(".win-pane .win-line__text", "Waiting: not opened on the phone yet");
    const { work_orders: orders } = await standinCall("GET", "/standin/work-orders");
    const task = orders.find((order) => order.title === "Check in from your phone");
    if (!task) throw new Error("the stand-in has no first task");
    await standinCall("POST", `/standin/work-orders/${encodeURIComponent(task.work_order_id)}/status`, { status: "in_progress" });
    await waitText(".win-pane .win-line__text", "In progress on the phone — press Done there");
    await standinCall("POST", `/standin/work-orders/${encodeURIComponent(task.work_order_id)}/status`, { status: "done" });
    await waitText(".win-pane .win-line__text", "Done — the phone is connected, signed in and syncing");
    await expectDone(["server", "admin", "plant", "people", "phones", "first_task"]);
    await shot("en-setup-first-task");
    await button("Continue");
  });

  await step("setup, backup and finish: the plant is set up", async () => {
    await expectPane("Backup and finish");
    await waitText(".win-pane .win-line__text", "No backup yet");
    await button("Backup now");
    await waitText(".win-pane .win-line__text", /^The newest snapshot is from /);
    await button("Finish");
    await waitText(".win-pane .win-line__text", "Your plant is set up");
    await expectDone(["server", "admin", "plant", "people", "phones", "first_task", "backup"]);
    await shot("en-setup-finished");
    await openTab("overview");
    await waitFor("the overview", () => present(".win-overview__head"));
    if (await present(".win-setupcard")) throw new Error("the overview still offers the setup");
  });

  await step("people: this PC's node, a new person and the QR of their invite", async () => {
    await openTab("people");
    await waitFor("this PC's node under the administrator", () =>
      session.execute(`${VISIBLE}
        return all(".win-people__list > *").some((card) =>
          card.querySelector(".win-person__name")?.textContent.trim() === "Administrator" &&
          [...card.querySelectorAll('.win-device__status[data-kind="own"]')].some((status) => text(status) === "This PC"));`));
    await shot("en-people");
    await button("Add person");
    await type("#people-name", "Ana Pérez");
    await choose("#people-role", "operator");
    await button("Add and invite");
    await waitText(".win-phone__text", /Invite for Ana Pérez/);
    const code = await waitText(".win-people__code", /^[A-Z2-7]{4}-[A-Z2-7]{4}$/);
    await waitFor("the invite's QR code", () => present(".win-phone .win-qr__image svg"));
    const link = new URL(await decodeQr(".win-phone .win-qr__image", "people-qr"));
    const expected = { url: `https://127.0.0.1:${standin.port}`, fp: standin.fingerprint, id: standin.instance, invite: code };
    const got = Object.fromEntries(link.searchParams);
    if (link.protocol !== "vexo:" || link.host !== "connect" ||
        Object.keys(got).join() !== "url,fp,id,invite" || got.fp !== expected.fp || got.id !== expected.id ||
        got.invite !== expected.invite || !got.url.startsWith(expected.url)) {
      throw new Error(`the invite's QR reads ${link}, expected ${JSON.stringify(expected)}`);
    }
    await shot("en-people-invite");
    await button("Done");
    await waitFor("Ana Pérez in the list", () =>
      session.execute(`${VISIBLE} return all(".win-person__name").some((e) => text(e) === "Ana Pérez");`));
  });

  await step("every view in English", () => shootEveryView("en"));

  await step("settings: Spanish and back", async () => {
    await openTab("settings");
    await chooseLanguage("es");
    await waitText(".win-tab", spanish("Settings"));
    await shootEveryView("es");
    await openTab("settings");
    await chooseLanguage("en");
    await waitText(".win-tab", "Settings");
  });

  await step("settings: a port where nothing listens turns the lamp grey, the right one green again", async () => {
    const deadPort = await freePort();
    await openTab("settings");
    await type("#settings-port", deadPort);
    await button("Apply");
    await waitText("[role=status]", `The assistant now asks the server on port ${deadPort}.`);
    const saved = JSON.parse(readFileSync(join(dataFolder, "settings.json"), "utf8"));
    if (saved.port !== deadPort) throw new Error(`settings.json holds port ${saved.port}`);
    await openTab("overview");
    await waitFor("a grey lamp", () => present('.win-overview__head[data-lamp="grey"]'));
    await waitText(".win-overview__state", "Server: not answering");
    await waitText(".win-overview__detail", "The Morvantide Ro service is not running or does not answer on its port.");
    await shot("en-overview-wrong-port");
    await openTab("settings");
    await type("#settings-port", standin.port);
    await button("Apply");
    await waitText("[role=status]", `The assistant now asks the server on port ${standin.port}.`);
    await openTab("overview");
    await waitFor("a green lamp again", () => present('.win-overview__head[data-lamp="green"]'));
    await waitText(".win-overview__state", /^Running · v0\.24\.1/);
  });

  await step("quit and start again: pin, node and language are kept, green without a prompt", async () => {
    await openTab("settings");
    await chooseLanguage("es");
    const pin = readFileSync(join(dataFolder, "trust.json"));
    const node = readFileSync(join(dataFolder, "station-node.bin"));
    await quitProgram();

    await startProgram();
    // From the first look on, until this PC is signed in again, no invite prompt may show.
    const signedIn = spanish("Signed in as an administrator on this PC");
    let prompted = false;
    await waitFor("a green lamp and this PC signed in", async () => {
      if (await present(".win-prompt")) prompted = true;
      return (await present('.win-overview__head[data-lamp="green"]')) &&
        (await textsOf(".win-line__text")).some((text) => text.startsWith(signedIn));
    }, 180000);
    if (prompted) throw new Error("the invite prompt showed after the restart");
    if (!(await present('html[lang="es"]'))) throw new Error("the language was not kept");
    await waitText(".win-tab", spanish("Overview"));
    await shot("es-overview-after-restart");
    if (!readFileSync(join(dataFolder, "trust.json")).equals(pin)) throw new Error("the pin changed");
    if (!readFileSync(join(dataFolder, "station-node.bin")).equals(node)) throw new Error("the node changed");
    await openTab("settings");
    await waitFor("the paired session", () => present('.win-session[data-phase="paired"]'));
    await chooseLanguage("en");
    await waitText(".win-line__text", /^Signed in as an administrator on this PC/);
    if (await present(".win-prompt")) throw new Error("the invite prompt showed after the restart");
  });

  await step("the program reported no memory or behaviour errors", async () => {
    await quitProgram();
    const reports = readdirSync(artifacts).filter((name) => name.startsWith("sanitizer."));
    if (reports.length) {
      throw new Error(`sanitizer reports: ${reports.join(", ")}\n${readFileSync(join(artifacts, reports[0]), "utf8").slice(0, 4000)}`);
    }
  });
} catch {
  failed = true;
} finally {
  if (session) await session.delete().catch(() => {});
  if (driver) await driver.stop();
  for (const child of children) child.kill();
  if (!failed) {
    // A web process that is still on its way out may write its shader cache a moment longer.
    try {
      rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    } catch (error) {
      console.log(`could not remove the run's folder ${work}: ${error.message}`);
    }
  }
  else console.log(`the run's folder is kept: ${work}; screenshots and logs: ${artifacts}`);
}
console.log(failed ? "the walk FAILED" : "the walk passed");
process.exit(failed ? 1 : 0);
