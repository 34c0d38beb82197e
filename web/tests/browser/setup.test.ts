import { mkdirSync } from "node:fs";
import { join } from "node:path";
import jsQR from "jsqr";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectLink } from "../../src/views/connect-link";
import { qrSvg } from "../../src/views/qr";
import {
  argsOf,
  closeStage,
  commands,
  emit,
  fail,
  GREEN_HEALTH,
  ok,
  openStage,
  PAIRED_SESSION,
  RESULTS,
  Session,
  setAnswer,
  settleHeld,
  textOutsideFontRanges,
  waitForCommand,
  waitForHeld,
  type Answer,
  type FakeWindowOptions,
  type Served,
} from "./harness";

let server: Served;
let browser: Session;

beforeAll(async () => {
  ({ server, browser } = await openStage());
});

afterAll(() => closeStage({ server, browser }));

// ---- Facts -------------------------------------------------------------------------------------

type Json = Record<string, unknown>;

const HOUR = 3_600_000;
const ADDRESS = "https://192.168.1.20:8420";

const person = (changes: Json): Json => ({
  person_id: "p",
  name: "Someone",
  email: null,
  role: null,
  site_ids: ["s1"],
  created_at: 1,
  has_password: false,
  has_pin: false,
  nodes: [],
  ...changes,
});

const ADMIN = person({ person_id: "p1", name: "Ana García", role: "admin" });
const ADMIN_DONE = { ...ADMIN, email: "ana@plant.example", has_password: true };
const MANAGER = person({ person_id: "p2", name: "Marta Ruiz", role: "manager", email: "marta@plant.example" });
const TECHNICIAN = person({ person_id: "p3", name: "Tomás Vidal", role: "technician" });
const PHONE = { node_id: "n-phone", kind: "phone", label: "Pixel 7", created_at: 1, last_seen_at: 2, revoked_at: null, forgotten_at: null };

const plant = (name: string, completedAt: number | null = null, sites = [{ id: "s1", name: "Main site", code: null, timezone: "UTC", locale: "", currency: "" }]) => ({
  org: { id: "o1", name, currency: null, setup_completed_at: completedAt },
  sites,
});

const backups = (changes: Json = {}) => ({
  last_snapshot_at: null,
  next_snapshot_at: null,
  target: null,
  last_copy_at: null,
  last_copy_error: null,
  ...changes,
});

const readout = (changes: Json = {}) => ({
  addresses: [ADDRESS + "/"],
  instance_id: "01HZX3ABCDEFGHJK",
  fingerprint: "sha256:AAAA",
  version: "1.4.0",
  snapshot_dir: "/var/lib/vexo/snapshots",
  backups: backups(),
  data_dir: null,
  ...changes,
});

const task = (status: string, changes: Json = {}) => ({
  work_order_id: "wo1",
  number: "WO-0001",
  title: "Check in from your phone",
  description: null,
  status,
  priority: "medium",
  type: "corrective",
  site_id: "s1",
  assignee_id: "p3",
  created_at: 1,
  updated_at: 2,
  closed_at: null,
  ...changes,
});

/** A fresh server: only this PC's administrator, without e-mail or password. */
const facts = (changes: Json = {}): Json => ({
  paired: true,
  session: { person_id: "p1", role: "admin", node_id: "n1", has_password: false },
  people: [ADMIN],
  plant: plant("Morvantide Ro"),
  work_orders: [],
  server: readout(),
  setup_task_id: null,
  trusted_in_os: true,
  ...changes,
});

const SESSION_DONE = { person_id: "p1", role: "admin", node_id: "n1", has_password: true };

/** Steps 1 to 5 done; the phone, the task and the backup still open. */
const midway = (changes: Json = {}): Json =>
  facts({
    session: SESSION_DONE,
    people: [ADMIN_DONE, MANAGER, TECHNICIAN],
    plant: plant("Acme Plastics", null, [{ id: "s1", name: "North plant", code: null, timezone: "Europe/Madrid", locale: "", currency: "" }]),
    ...changes,
  });

const UNPAIRED_FACTS = {
  paired: false,
  session: null,
  people: null,
  plant: null,
  work_orders: null,
  server: null,
  setup_task_id: null,
  trusted_in_os: null,
};

// ---- Page helpers ------------------------------------------------------------------------------

async function openSetup(setupFacts: Json | Answer, options: FakeWindowOptions = {}, locale?: string): Promise<Page> {
  const answer = "ok" in setupFacts && "value" in setupFacts ? (setupFacts as Answer) : ok(setupFacts);
  // The health record is held back until the Setup view is current, so that the poll runs at its
  // on-screen pace from the first answer on.
  const page = await browser.open(server.url, {
    ...options,
    hold: [...(options.hold ?? []), "health_state"],
    storage: { ...(locale ? { "vexo.locale": locale } : {}), ...options.storage },
    answers: {
      health_state: ok(GREEN_HEALTH),
      session_state: ok(PAIRED_SESSION),
      setup_facts: answer,
      person_invite: ok({ code: "ABCD-EFGH", expires_at: Date.now() + HOUR }),
      ...options.answers,
    },
  });
  await page.click('.win-tab[data-view="setup"]');
  await page.waitForSelector(".win-setup");
  await page.evaluate(() => (window as unknown as { __fake: { release(key: string): void } }).__fake.release("health_state"));
  return page;
}

/** Waits, with a deadline fit for a busy machine, until a command was sent as often as asked. */
const waitForCount = (page: Page, command: string, count: number) => waitForCommand(page, command, count, 20_000);

const currentStep = (page: Page) => page.locator(".win-pane").getAttribute("data-step");

async function waitForStep(page: Page, step: string): Promise<void> {
  await page.waitForSelector(`.win-pane[data-step="${step}"]`, { timeout: 10_000 });
}

async function goTo(page: Page, step: string): Promise<void> {
  await page.click(`.win-steps__item[data-step="${step}"]`);
  await waitForStep(page, step);
}

const alertText = (page: Page) => page.locator(".win-pane__body .win-error").first().textContent();

async function press(page: Page, label: string): Promise<void> {
  await page.getByRole("button", { name: label, exact: true }).click();
}

/**
 * Gives a command its next answer and presses a button in one turn of the page. The Setup view
 * polls its facts every two seconds: a poll between the two would bring the new facts before the
 * press, and with them take away the form or the button that the press was meant for.
 */
async function answerThenPress(page: Page, key: string, reply: Answer, label: string): Promise<void> {
  await page.getByRole("button", { name: label, exact: true }).waitFor();
  await page.evaluate(
    ([name, value, text]) => {
      (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers[name as string] = value;
      const button = [...document.querySelectorAll("button")].find((candidate) => candidate.textContent?.trim() === text);
      if (!button) throw new Error(`no button ${text as string}`);
      button.click();
    },
    [key, reply, label] as const,
  );
}

async function fill(page: Page, id: string, text: string): Promise<void> {
  await page.fill(`#${id}`, text);
}

// ---- The checklist -----------------------------------------------------------------------------

describe("the checklist", () => {
  it("waits for the server under a grey lamp and sends no facts request", async () => {
    const page = await browser.open(server.url, { answers: { session_state: ok(PAIRED_SESSION) } });
    await page.click('.win-tab[data-view="setup"]');
    await page.waitForSelector(".win-setup");
    expect(await page.locator(".win-pane__body").textContent()).toBe("Waiting for the server…");
    expect(await currentStep(page)).toBe("server");
    expect(await page.locator('.win-steps__item[data-step="server"]').getAttribute("aria-label")).toBe("Step 1: Server, to do");
    expect(await page.locator('.win-steps__item[data-step="certificate"]').getAttribute("aria-label")).toBe(
      "Step 2: Certificate, not checked yet",
    );
    expect(await page.locator(".win-steps__progress").textContent()).toBe("0 of 8 steps done");
    expect(await page.locator(".win-pane__head .win-muted").textContent()).toBe("Step 1 of 8");
    // A health turn to grey again and a session event restart the loop; still nothing is sent.
    await emit(page, "session", { ...PAIRED_SESSION, label: "again" });
    await emit(page, "health", { ...GREEN_HEALTH, lamp: "grey", reason: "unreachable" });
    expect(await commands(page)).not.toContain("setup_facts");
    expect(await commands(page)).not.toContain("setup_progress");
    await page.close();
  });

  it("jumps once to the first open step and reports the progress of paired facts", async () => {
    const page = await openSetup(midway());
    await waitForStep(page, "phones");
    expect(await page.locator(".win-steps__progress").textContent()).toBe("5 of 8 steps done");
    expect(await page.locator('.win-steps__item[aria-current="step"]').getAttribute("aria-label")).toBe("Step 6: Phone, to do");
    await waitForCommand(page, "setup_progress");
    expect((await argsOf(page, "setup_progress"))[0]).toEqual({ done: 5, total: 8, finished: false });

    // Moving freely, then more facts: no second automatic jump.
    await goTo(page, "server");
    await waitForCount(page, "setup_facts", (await argsOf(page, "setup_facts")).length + 2);
    expect(await currentStep(page)).toBe("server");
    // The overview's continue button raises the resume signal and jumps again.
    await emit(page, "action", "setup");
    await waitForStep(page, "phones");
    // Unchanged progress is not reported again.
    expect(await argsOf(page, "setup_progress")).toHaveLength(1);
    await page.close();
  });

  it("jumps to the backup step when every step is done", async () => {
    const page = await openSetup(
      midway({
        people: [ADMIN_DONE, MANAGER, { ...TECHNICIAN, nodes: [PHONE] }],
        plant: plant("Acme Plastics", 1_700_000_000_000),
        work_orders: [task("closed")],
        setup_task_id: "wo1",
        server: readout({ backups: backups({ last_snapshot_at: 1_700_000_000_000 }) }),
      }),
    );
    await waitForStep(page, "backup");
    expect(await page.locator(".win-pane__body").textContent()).toContain("Your plant is set up");
    await waitForCommand(page, "setup_progress");
    expect((await argsOf(page, "setup_progress"))[0]).toEqual({ done: 8, total: 8, finished: true });
    await page.close();
  });

  it("applies only the answer of the newest request, whichever arrives first", async () => {
    const older = facts({ session: SESSION_DONE, people: [ADMIN_DONE], plant: plant("Older name") });
    const newer = facts({ session: SESSION_DONE, people: [ADMIN_DONE] });
    for (const order of ["newest first", "newest last"]) {
      const page = await openSetup(ok(newer), { hold: ["setup_facts"] });
      await waitForHeld(page, "setup_facts", 1);
      // The first answer is let through so that the administrator step can be shown.
      await settleHeld(page, "setup_facts", 0, ok(newer));
      await waitForStep(page, "plant");
      await goTo(page, "admin");
      await waitForHeld(page, "setup_facts", 1); // the poll
      await press(page, "Continue"); // password set, e-mail unchanged: a refresh only
      await waitForHeld(page, "setup_facts", 2);
      expect(await argsOf(page, "save_admin")).toEqual([]);
      if (order === "newest first") {
        await settleHeld(page, "setup_facts", 1, ok(newer));
        await waitForStep(page, "plant");
        await settleHeld(page, "setup_facts", 0, ok(older));
      } else {
        await settleHeld(page, "setup_facts", 0, ok(older));
        await settleHeld(page, "setup_facts", 0, ok(newer));
        await waitForStep(page, "plant");
      }
      await waitForHeld(page, "setup_facts", 1); // the next poll shows the view has settled
      expect(await page.locator('.win-steps__item[data-step="plant"]').getAttribute("data-state")).toBe("todo");
      expect(await page.inputValue("#plant-org")).toBe("");
      await page.close();
    }
  });

  it("shows a failed facts request under the pane and keeps the last facts", async () => {
    const page = await openSetup(midway());
    await waitForStep(page, "phones");
    await setAnswer(page, "setup_facts", fail("transport: connection refused"));
    await page.waitForSelector('.win-pane > .win-error[role="alert"]', { timeout: 10_000 });
    expect(await page.locator(".win-pane > .win-error").textContent()).toBe("The server could not be reached. Check the lamp and try again.");
    expect(await page.locator(".win-steps__progress").textContent()).toBe("5 of 8 steps done");
    expect(await page.locator(".win-phone").count()).toBe(1);
    await setAnswer(page, "setup_facts", ok(midway()));
    await page.waitForSelector(".win-pane > .win-error", { state: "detached", timeout: 10_000 });
    await page.close();
  });

  it("keeps the plant steps behind the pairing", async () => {
    const page = await openSetup(ok(UNPAIRED_FACTS), { answers: { session_state: ok({ ...PAIRED_SESSION, phase: "needs_invite" }) } });
    await goTo(page, "admin");
    expect(await page.locator(".win-pane__body .win-line__text").textContent()).toBe("Pair this PC with the server first.");
    await press(page, "Open Overview");
    await page.waitForSelector('.win-tab[data-view="overview"][aria-selected="true"]');
    // Paired by the session, but the facts still say not paired: the plant is being read.
    await emit(page, "session", PAIRED_SESSION);
    await page.click('.win-tab[data-view="setup"]');
    await page.waitForFunction(() => document.querySelector(".win-pane__body")?.textContent === "Reading the plant from the server…");
    expect(await currentStep(page)).toBe("admin");
    expect(await commands(page)).not.toContain("setup_progress");
    // The server step is open to an unpaired PC.
    await goTo(page, "server");
    expect(await page.locator(".win-pane__body .win-line__text").first().textContent()).toBe("Server: running");
    await page.close();
  });
});

// ---- Steps 1 to 4 ------------------------------------------------------------------------------

describe("the first four steps", () => {
  it("compares the fingerprints on the certificate step", async () => {
    const cases: [Json, string, boolean, boolean][] = [
      [{ pinned: null, fingerprint: null }, "——", false, false],
      [{}, "sha256:AAAAsha256:AAAA", true, false],
      [{ fingerprint: "sha256:BBBB" }, "sha256:AAAAsha256:BBBB", false, true],
    ];
    for (const [health, values, match, differ] of cases) {
      const page = await openSetup(facts({ trusted_in_os: false }), { answers: { health_state: ok({ ...GREEN_HEALTH, ...health }) } });
      await goTo(page, "certificate");
      expect((await page.locator(".win-trust__fps dd").allTextContents()).join("")).toBe(values);
      expect(await page.getByText("They match:").count()).toBe(match ? 1 : 0);
      expect(await page.locator('.win-step .win-error[role="alert"]').count()).toBe(differ ? 1 : 0);
      await page.close();
    }
  });

  it("checks the administrator's fields one at a time, then saves and moves on", async () => {
    const page = await openSetup(facts());
    await waitForStep(page, "admin");
    const attempts: [string, string, string, string][] = [
      ["ana@plant", "", "", "Enter a valid email address; it is what you sign in with."],
      ["ana @plant.example", "", "", "Enter a valid email address; it is what you sign in with."],
      ["ana@@plant.example", "", "", "Enter a valid email address; it is what you sign in with."],
      [" ana@plant.example ", "short12", "short12", "The password needs at least 8 characters."],
      [" ana@plant.example ", "x".repeat(201), "x".repeat(201), "The password is too long."],
      [" ana@plant.example ", "x".repeat(8), "y".repeat(8), "The two passwords differ."],
    ];
    for (const [email, password, repeat, problem] of attempts) {
      await fill(page, "admin-email", email);
      await fill(page, "admin-password", password);
      await fill(page, "admin-repeat", repeat);
      await press(page, "Continue");
      expect(await alertText(page)).toBe(problem);
    }
    expect(await argsOf(page, "save_admin")).toEqual([]);

    await fill(page, "admin-password", "x".repeat(200));
    await fill(page, "admin-repeat", "x".repeat(200));
    await answerThenPress(page, "setup_facts", ok(facts({ session: SESSION_DONE, people: [ADMIN_DONE] })), "Continue");
    await waitForStep(page, "plant");
    expect(await argsOf(page, "save_admin")).toEqual([{ email: "ana@plant.example", password: "x".repeat(200) }]);
    const order = (await commands(page)).filter((name) => name === "save_admin" || name === "setup_facts");
    expect(order[order.indexOf("save_admin") + 1]).toBe("setup_facts");

    // Back on the step, with a password set: only a changed e-mail is sent, without a password.
    await goTo(page, "admin");
    expect(await page.inputValue("#admin-email")).toBe("ana@plant.example");
    expect(await page.locator("#admin-password").count()).toBe(0);
    expect(await page.getByText("A password is set.").count()).toBe(1);
    await fill(page, "admin-email", "ana.garcia@plant.example");
    await press(page, "Continue");
    await waitForStep(page, "plant");
    expect((await argsOf(page, "save_admin"))[1]).toEqual({ email: "ana.garcia@plant.example", password: null });
    await page.close();
  });

  it("keeps the typed values when the server refuses the administrator", async () => {
    const page = await openSetup(facts(), { answers: { save_admin: fail("password_too_short") }, hold: ["setup_facts"] });
    await waitForHeld(page, "setup_facts", 1);
    await settleHeld(page, "setup_facts", 0, ok(facts()));
    await waitForStep(page, "admin");
    // The next poll stays unanswered, so any further request would be the step's own.
    await waitForHeld(page, "setup_facts", 1);
    await fill(page, "admin-email", "ana@plant.example");
    await fill(page, "admin-password", "12345678");
    await fill(page, "admin-repeat", "12345678");
    await press(page, "Continue");
    await page.waitForSelector(".win-pane__body .win-error");
    expect(await alertText(page)).toBe("The password needs at least 8 characters.");
    expect(await currentStep(page)).toBe("admin");
    expect(await page.inputValue("#admin-password")).toBe("12345678");
    expect(await argsOf(page, "setup_facts")).toHaveLength(2);
    await page.close();
  });

  it("starts the plant fields empty on a fresh server and sends the names trimmed", async () => {
    const page = await openSetup(facts({ session: SESSION_DONE, people: [ADMIN_DONE] }));
    await waitForStep(page, "plant");
    expect(await page.inputValue("#plant-org")).toBe("");
    expect(await page.inputValue("#plant-site")).toBe("");
    const zones = await page.locator("#plant-zone option").allTextContents();
    expect(zones).toContain("UTC");
    expect([...zones].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))).toEqual(zones);
    expect(new Set(zones).size).toBe(zones.length);
    const local = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(await page.inputValue("#plant-zone")).toBe(local);

    await press(page, "Continue");
    expect(await alertText(page)).toBe("Enter the organization's name.");
    await fill(page, "plant-org", "  Acme Plastics ");
    await press(page, "Continue");
    expect(await alertText(page)).toBe("Enter the site's name.");
    expect(await argsOf(page, "save_plant")).toEqual([]);
    await fill(page, "plant-site", " North plant ");
    await page.selectOption("#plant-zone", "Europe/Madrid");
    await press(page, "Continue");
    await waitForStep(page, "people");
    expect(await argsOf(page, "save_plant")).toEqual([
      { org_name: "Acme Plastics", site_id: "s1", site_name: "North plant", timezone: "Europe/Madrid" },
    ]);
    await page.close();
  });

  it("offers a named plant's own zone and sends no site id for a plant without sites", async () => {
    const named = midway({
      plant: plant("Acme Plastics", null, [{ id: "s9", name: "Lunar plant", code: null, timezone: "Moon/Base", locale: "", currency: "" }]),
    });
    let page = await openSetup(named);
    await goTo(page, "plant");
    expect(await page.inputValue("#plant-org")).toBe("Acme Plastics");
    expect(await page.inputValue("#plant-site")).toBe("Lunar plant");
    expect(await page.inputValue("#plant-zone")).toBe("Moon/Base");
    await page.close();

    page = await openSetup(facts({ session: SESSION_DONE, people: [ADMIN_DONE], plant: plant("Morvantide Ro", null, []) }));
    await waitForStep(page, "plant");
    await fill(page, "plant-org", "Acme");
    await fill(page, "plant-site", "North");
    await press(page, "Continue");
    await waitForStep(page, "people");
    expect((await argsOf(page, "save_plant"))[0]).toMatchObject({ site_id: null });
    await page.close();
  });
});

// ---- Steps 5 to 7 ------------------------------------------------------------------------------

describe("people, phones and the first task", () => {
  it("creates the manager, stops at the refused technician and creates only the technician next time", async () => {
    const start = midway({ people: [ADMIN_DONE] });
    const page = await openSetup(start, { answers: { create_person: ok("p2") } });
    await waitForStep(page, "people");
    expect(await page.getByRole("button", { name: "Skip for now" }).count()).toBe(1);

    // A bad technician e-mail stops everything before any command.
    await fill(page, "manager-name", "Marta Ruiz");
    await fill(page, "technician-name", "Tomás Vidal");
    await fill(page, "technician-email", "tomas@");
    await press(page, "Continue");
    expect(await alertText(page)).toBe("The technician's email does not look right.");
    expect(await argsOf(page, "create_person")).toEqual([]);

    // The manager goes through, the technician is refused; the refresh shows the manager.
    await fill(page, "technician-email", "");
    await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake;
      let count = 0;
      // The second create_person fails: the fake answers from a table, so switch it after the first.
      const original = window.webkit!.messageHandlers!.vexo!.postMessage.bind(window.webkit!.messageHandlers!.vexo!);
      window.webkit!.messageHandlers!.vexo!.postMessage = (text: string) => {
        const request = JSON.parse(text) as { command?: string };
        if (request.command === "create_person" && ++count === 2) fake.answers.create_person = { ok: false, value: "invalid" };
        original(text);
      };
    });
    await answerThenPress(page, "setup_facts", ok(midway({ people: [ADMIN_DONE, MANAGER] })), "Continue");
    await page.waitForSelector('.win-card[data-role="manager"] .win-line');
    expect(await alertText(page)).toBe("The server did not accept that value. Check the fields and try again.");
    expect(await currentStep(page)).toBe("people");
    expect(await argsOf(page, "create_person")).toEqual([
      { name: "Marta Ruiz", role: "manager", site_id: "s1", email: null },
      { name: "Tomás Vidal", role: "technician", site_id: "s1", email: null },
    ]);
    expect(await page.locator('.win-card[data-role="manager"]').textContent()).toContain("marta@plant.example");

    await setAnswer(page, "create_person", ok("p3"));
    await answerThenPress(page, "setup_facts", ok(midway()), "Continue");
    await waitForStep(page, "phones");
    expect((await argsOf(page, "create_person")).slice(2)).toEqual([{ name: "Tomás Vidal", role: "technician", site_id: "s1", email: null }]);
    await page.close();
  });

  it("moves on without a command when both people exist", async () => {
    const page = await openSetup(midway({ people: [ADMIN_DONE, MANAGER, { ...TECHNICIAN, nodes: [PHONE] }] }));
    await goTo(page, "people");
    expect(await page.locator(".win-pane__body .win-line").count()).toBe(2);
    expect(await page.getByRole("button", { name: "Skip for now" }).count()).toBe(0);
    await press(page, "Continue");
    await waitForStep(page, "phones");
    expect(await argsOf(page, "create_person")).toEqual([]);
    await page.close();
  });

  it("reuses a fresh invite, asks again with less than a minute left, and draws a QR code that reads back", async () => {
    const expires = Date.now() + 23 * HOUR;
    const page = await openSetup(midway(), { answers: { person_invite: ok({ code: "ABCD-EFGH", expires_at: expires }) } });
    await waitForStep(page, "phones");
    await page.waitForSelector(".win-phone__code");
    expect(await page.locator(".win-phone__code").textContent()).toBe("ABCD-EFGH");
    expect(await argsOf(page, "person_invite")).toEqual([{ person_id: "p3" }]);
    expect(await page.getByText("Typing instead: the address https://192.168.1.20:8420 and").count()).toBe(1);
    expect(await page.locator(".win-phone__text .win-line__text").textContent()).toBe("Waiting for the phone…");
    expect(await decodeQr(page, ".win-phone__qr .win-qr__image")).toBe(
      "vexo://connect?url=https%3A%2F%2F192.168.1.20%3A8420&fp=sha256%3AAAAA&id=01HZX3ABCDEFGHJK&invite=ABCD-EFGH",
    );
    const box = await page.locator(".win-phone__qr .win-qr__image").boundingBox();
    expect([box!.width, box!.height]).toEqual([180, 180]);

    // Away and back within the invite's life: the same code, no request.
    await goTo(page, "first_task");
    await goTo(page, "phones");
    expect(await page.locator(".win-phone__code").textContent()).toBe("ABCD-EFGH");
    expect(await argsOf(page, "person_invite")).toHaveLength(1);

    // "New code" asks at once; an invite with less than a minute left is asked again on return.
    await setAnswer(page, "person_invite", ok({ code: "WXYZ-2345", expires_at: Date.now() + 30_000 }));
    await press(page, "New code");
    await page.waitForFunction(() => document.querySelector(".win-phone__code")?.textContent === "WXYZ-2345");
    await setAnswer(page, "person_invite", ok({ code: "KLMN-6789", expires_at: expires }));
    await goTo(page, "first_task");
    await goTo(page, "phones");
    await page.waitForFunction(() => document.querySelector(".win-phone__code")?.textContent === "KLMN-6789");
    expect(await argsOf(page, "person_invite")).toHaveLength(3);

    // The phone connects: the line follows the facts.
    await setAnswer(page, "setup_facts", ok(midway({ people: [ADMIN_DONE, MANAGER, { ...TECHNICIAN, nodes: [PHONE] }] })));
    await page.waitForFunction(() => document.querySelector(".win-phone__text .win-line__text")?.textContent === "Tomás Vidal's phone is connected");
    expect(await page.locator(".win-phone__text .win-line__detail").textContent()).toBe("Pixel 7");
    await page.close();
  });

  it("never shows one technician's invite under another's name", async () => {
    const page = await openSetup(midway(), {
      answers: { person_invite: ok({ code: "ABCD-EFGH", expires_at: Date.now() + HOUR }) },
    });
    await waitForStep(page, "phones");
    await page.waitForSelector(".win-phone__code");
    // The technician is replaced; the new one's invite is held back by the server.
    await setAnswer(page, "person_invite", fail("transport: timed out"));
    const other = person({ person_id: "p4", name: "Luis Peña", role: "technician" });
    await setAnswer(page, "setup_facts", ok(midway({ people: [ADMIN_DONE, MANAGER, other] })));
    await page.waitForFunction(() => document.querySelector(".win-phone__text .win-card__title")?.textContent === "For Luis Peña");
    await page.waitForSelector(".win-pane__body .win-error");
    expect(await page.locator(".win-phone__code").count()).toBe(0);
    expect(await page.locator(".win-qr__image--empty").count()).toBe(1);
    expect((await argsOf(page, "person_invite")).at(-1)).toEqual({ person_id: "p4" });
    await page.close();
  });

  it("shows the empty QR box and no typing hint without a server address, but still the code", async () => {
    const page = await openSetup(midway({ server: readout({ addresses: [] }) }), {
      answers: { person_invite: ok({ code: "ABCD-EFGH", expires_at: Date.now() + HOUR }) },
    });
    await waitForStep(page, "phones");
    await page.waitForSelector(".win-phone__code");
    expect(await page.locator(".win-qr__image--empty").count()).toBe(1);
    expect(await page.getByText("Typing instead").count()).toBe(0);
    expect(await page.getByText("Valid until").count()).toBe(1);
    await page.close();
  });

  it("creates the first task and follows its status", async () => {
    const withPhone = { people: [ADMIN_DONE, MANAGER, { ...TECHNICIAN, nodes: [PHONE] }] };
    const page = await openSetup(midway(withPhone), { answers: { create_first_task: ok({ work_order_id: "wo1", number: "WO-0001" }) } });
    await waitForStep(page, "first_task");
    expect(await page.locator(".win-pane__body .win-muted").first().textContent()).toBe(
      "The task is called “Check in from your phone” and goes to Tomás Vidal.",
    );
    await answerThenPress(page, "setup_facts", ok(midway({ ...withPhone, work_orders: [task("open")], setup_task_id: "wo1" })), "Create the first task");
    await page.waitForSelector(".win-task");
    expect(await argsOf(page, "create_first_task")).toEqual([
      {
        title: "Check in from your phone",
        description:
          "This is a test task from the setup on the plant PC. Press Start, then Done. That proves your phone is connected, signed in and syncing.",
        assignee_id: "p3",
        site_id: "s1",
      },
    ]);
    const lines: [string, string, string][] = [
      ["open", "Waiting: not opened on the phone yet", "false"],
      ["in_progress", "In progress on the phone — press Done there", "true"],
      ["on_hold", "On hold on the phone — press Start, then Done", "true"],
      ["done", "Done — the phone is connected, signed in and syncing", "true"],
    ];
    for (const [status, text, lit] of lines) {
      await setAnswer(page, "setup_facts", ok(midway({ ...withPhone, work_orders: [task(status)], setup_task_id: "wo1" })));
      await page.waitForSelector(`.win-card[data-status="${status}"]`, { timeout: 10_000 });
      const line = page.locator(".win-task ~ .win-line").first();
      expect(await line.locator(".win-line__text").textContent()).toBe(text);
      expect(await line.locator(".ui-lamp").getAttribute("data-lit")).toBe(lit);
    }
    expect(await page.locator('.win-steps__item[data-step="first_task"]').getAttribute("data-state")).toBe("done");
    expect(await page.locator(".win-task").textContent()).toBe("WO-0001 Check in from your phone");
    await page.close();
  });

  it("writes WO for a task without a number and warns while the phone is not connected", async () => {
    const page = await openSetup(midway({ work_orders: [task("on_hold", { number: null })], setup_task_id: "wo1" }));
    await goTo(page, "first_task");
    expect(await page.locator(".win-task").textContent()).toBe("WO Check in from your phone");
    expect(await page.getByText("The technician's phone is not connected yet").count()).toBe(1);
    expect(await page.locator('.win-steps__item[data-step="first_task"]').getAttribute("data-state")).toBe("todo");
    await page.close();
  });
});

// ---- Backup and finish -------------------------------------------------------------------------

describe("backup and finish", () => {
  const ready = (changes: Json = {}) =>
    midway({
      people: [ADMIN_DONE, MANAGER, { ...TECHNICIAN, nodes: [PHONE] }],
      work_orders: [task("done")],
      setup_task_id: "wo1",
      ...changes,
    });

  it("takes the first backup before finishing when there is none", async () => {
    const page = await openSetup(ready({ trusted_in_os: null }));
    await waitForStep(page, "backup");
    expect(await page.getByText("No backup yet").count()).toBe(1);
    // No "Go" for the backup step itself, nor for a certificate that cannot be checked.
    const goes = await page.locator(".win-checklist li:has(button)").evaluateAll((items) => items.map((item) => item.getAttribute("data-step")));
    expect(goes).toEqual([]);
    const finished = ready({ plant: plant("Acme Plastics", 1_700_000_000_000), server: readout({ backups: backups({ last_snapshot_at: 1 }) }) });
    await answerThenPress(page, "setup_facts", ok(finished), "Finish");
    await page.waitForSelector("text=Your plant is set up");
    const sent = (await commands(page)).filter((name) => ["backup_now", "finish_setup"].includes(name));
    expect(sent).toEqual(["backup_now", "finish_setup"]);
    await page.close();
  });

  it("finishes with only finish_setup when a snapshot exists, and offers Go for open steps", async () => {
    const page = await openSetup(ready({ trusted_in_os: false, server: readout({ backups: backups({ last_snapshot_at: 1_700_000_000_000 }) }) }));
    await goTo(page, "backup");
    expect(await page.getByText("The newest snapshot is from").count()).toBe(1);
    const goes = await page.locator(".win-checklist li:has(button)").evaluateAll((items) => items.map((item) => item.getAttribute("data-step")));
    expect(goes).toEqual(["certificate"]);
    await press(page, "Finish");
    await waitForCommand(page, "finish_setup");
    expect(await commands(page)).not.toContain("backup_now");
    await page.locator(".win-checklist li[data-step=certificate] button").click();
    await waitForStep(page, "certificate");
    await page.close();
  });

  it("stops before finishing when the backup fails", async () => {
    const page = await openSetup(ready(), { answers: { backup_now: fail("restoring") } });
    await waitForStep(page, "backup");
    await press(page, "Finish");
    await page.waitForSelector(".win-pane__body .win-error");
    expect(await alertText(page)).toBe("The server is restoring a backup. Try again in a minute.");
    expect(await commands(page)).not.toContain("finish_setup");
    await page.close();
  });

  it("runs the setup again from the finished step", async () => {
    const finished = ready({ plant: plant("Acme Plastics", 1_700_000_000_000), server: readout({ backups: backups({ last_snapshot_at: 1 }) }) });
    const page = await openSetup(finished);
    await waitForStep(page, "backup");
    await waitForCommand(page, "setup_progress");
    await answerThenPress(page, "setup_facts", ok(ready({ server: readout({ backups: backups({ last_snapshot_at: 1 }) }) })), "Run the setup again");
    await page.waitForSelector("text=Finish marks the setup as complete");
    expect(await commands(page)).toContain("reopen_setup");
    await waitForCommand(page, "setup_progress", 2);
    expect((await argsOf(page, "setup_progress")).map((args) => args.finished)).toEqual([true, false]);
    await page.close();
  });

  it("words the backup editor's refusals and stops the copies with a null path", async () => {
    const page = await openSetup(ready(), {
      answers: { set_backup_target: ok({ status: "refused", reason: "not_found", detail: null }) },
    });
    await waitForStep(page, "backup");
    const field = page.locator(".win-folder input");
    expect(await field.getAttribute("placeholder")).toBe("/media/backup/Morvantide backups");
    await field.fill("/run/user/1000/gvfs/smb-share:server=nas,share=copies");
    await press(page, "Save");
    await page.waitForSelector(".win-target .win-error");
    expect(await page.locator(".win-target .win-error").textContent()).toBe(
      "The server cannot see this folder. It runs as a system service, so a share opened in your desktop session, such as /run/user/1000/gvfs, is invisible to it: use a share mounted on the server's machine, such as /mnt/share, instead.",
    );
    expect(await field.inputValue()).toBe("/run/user/1000/gvfs/smb-share:server=nas,share=copies");

    await setAnswer(page, "set_backup_target", ok({ status: "refused", reason: "quota", detail: "disk full" }));
    await press(page, "Save");
    await page.waitForFunction(() => document.querySelector(".win-target .win-error")?.textContent === "The server cannot write to this folder (disk full).");

    const saved = backups({ target: "/mnt/nas/copies", last_copy_at: null, last_copy_error: "" });
    await setAnswer(page, "set_backup_target", ok({ status: "saved", backups: saved }));
    await field.fill("/mnt/nas/copies");
    await answerThenPress(page, "setup_facts", ok(ready({ server: readout({ backups: saved }) })), "Save");
    await page.waitForSelector(".win-target .win-path");
    expect(await page.locator(".win-target .win-line__text").textContent()).toBe("No copy yet");

    await setAnswer(page, "set_backup_target", ok({ status: "saved", backups: backups() }));
    await answerThenPress(page, "setup_facts", ok(ready()), "Stop automatic copies");
    await page.waitForSelector("text=No folder for automatic copies");
    expect((await argsOf(page, "set_backup_target")).at(-1)).toEqual({ path: null });
    await page.close();
  });
});

// ---- QR codes ----------------------------------------------------------------------------------

/** Draws an element's SVG on a canvas in Chromium and reads it back with a real QR reader. */
async function decodeQr(page: Page, selector: string): Promise<string | null> {
  const svg = await page.locator(selector).evaluate((box) => box.innerHTML);
  return decodeSvg(page, svg);
}

async function decodeSvg(page: Page, svg: string): Promise<string | null> {
  const margin = 20;
  const drawn = await page.evaluate(
    async ([text, border]) => {
      const image = new Image();
      image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(text as string);
      await image.decode();
      // One pixel per SVG unit: four pixels per module with the default cell size.
      const side = /viewBox="0 0 (\d+)/.exec(text as string) ? Number(/viewBox="0 0 (\d+)/.exec(text as string)![1]) : 256;
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = side + 2 * (border as number);
      const context = canvas.getContext("2d")!;
      // The white box around the image gives the reader its quiet zone, as on screen.
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, canvas.width, canvas.height);
      context.imageSmoothingEnabled = false;
      context.drawImage(image, border as number, border as number, side, side);
      const bytes = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let binary = "";
      for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      return { width: canvas.width, data: btoa(binary) };
    },
    [svg, margin] as const,
  );
  const pixels = new Uint8ClampedArray(Buffer.from(drawn.data, "base64"));
  return jsQR(pixels, drawn.width, drawn.width)?.data ?? null;
}

function modulesPerSide(svg: string): number {
  const match = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
  return (Number(match![1]) - 4) / 4;
}

describe("the QR code", () => {
  it("of connect links of 150, 152 and 153 bytes reads back exactly, at 49, 49 and 53 modules per side", async () => {
    const page = await browser.blankPage();
    await page.goto(server.url);
    for (const [length, side] of [
      [150, 49],
      [152, 49],
      [153, 53],
    ]) {
      const base = connectLink({ url: "https://plant.example", fingerprint: "sha256:Ab+/Cd=", instance_id: "" }, "ABCD-EFGH");
      const link = connectLink(
        { url: "https://plant.example", fingerprint: "sha256:Ab+/Cd=", instance_id: "X".repeat(length - base.length - 4) },
        "ABCD-EFGH",
      );
      expect(link).toHaveLength(length);
      const svg = qrSvg(link);
      expect(modulesPerSide(svg)).toBe(side);
      expect(await decodeSvg(page, svg)).toBe(link);
    }
    await page.close();
  });
});

// ---- Screenshots -------------------------------------------------------------------------------

describe("screenshots", () => {
  const invite = ok({ code: "ABCD-EFGH", expires_at: 1_900_000_000_000 });
  const shots: [string, Json][] = [
    ["server", facts()],
    ["certificate", facts({ trusted_in_os: false })],
    ["admin", facts()],
    ["plant", facts({ session: SESSION_DONE, people: [ADMIN_DONE] })],
    ["people", midway({ people: [ADMIN_DONE] })],
    ["phones", midway()],
    ["first_task", midway({ work_orders: [task("in_progress")], setup_task_id: "wo1" })],
    ["backup", midway({ work_orders: [task("done")], setup_task_id: "wo1" })],
    [
      "finished",
      midway({
        people: [ADMIN_DONE, MANAGER, { ...TECHNICIAN, nodes: [PHONE] }],
        plant: plant("Acme Plastics", 1_700_000_000_000),
        work_orders: [task("done")],
        setup_task_id: "wo1",
        server: readout({ backups: backups({ last_snapshot_at: 1_700_000_000_000, target: "/mnt/nas/copies", last_copy_at: 1_700_000_100_000 }) }),
      }),
    ],
  ];

  it.each(["en", "es"])("of every step in %s at 880 × 660", { timeout: 180_000 }, async (locale) => {
    const folder = join(RESULTS, "setup");
    mkdirSync(folder, { recursive: true });
    const page = await openSetup(shots[0][1], { answers: { person_invite: invite, service_state: ok("running") } }, locale);
    await page.waitForSelector(".win-pane .win-step", { timeout: 10_000 });
    for (const [index, [name, bundle]] of shots.entries()) {
      // The next poll brings the shot's facts; a step's body starts from the facts it finds.
      await setAnswer(page, "setup_facts", ok(bundle));
      await waitForCount(page, "setup_facts", (await argsOf(page, "setup_facts")).length + 1);
      const step = name === "finished" ? "backup" : name;
      await goTo(page, step === "server" ? "certificate" : "server");
      await goTo(page, step);
      if (step === "phones") await page.waitForSelector(".win-phone__code");
      await page.evaluate(() => document.fonts.ready);
      // Nothing may stick out of the window sideways, in either language.
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(880);
      expect(await textOutsideFontRanges(page), name).toEqual([]);
      await page.screenshot({ path: join(folder, `${locale}-${index + 1}-${name}.png`) });
    }
    await page.close();
  });
});
