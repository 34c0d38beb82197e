// The overview, people, plant QR, settings and updates views in Chromium, with the fake window.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import jsQR from "jsqr";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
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
  setVisibility,
  textOutsideFontRanges,
  waitForCommand,
  type Answer,
  type FakeWindowOptions,
  type Served,
} from "./harness";
import { personRecord as person, serverReadout } from "../records";

let server: Served;
let browser: Session;

beforeAll(async () => {
  ({ server, browser } = await openStage());
});

afterAll(() => closeStage({ server, browser }));

const HOUR = 3_600_000;
const OWN_NODE = PAIRED_SESSION.node_id;
const PHONE_ID = "01HZX3ABCDEFGHJKMNPQRSTVWX";

const node = (changes: Record<string, unknown>) => ({
  node_id: "n0",
  kind: "phone",
  label: null,
  created_at: 0,
  last_seen_at: null,
  revoked_at: null,
  forgotten_at: null,
  ...changes,
});

function people(now = Date.now()) {
  return [
    person({
      person_id: "p1",
      name: "Ana Admin",
      role: "admin",
      nodes: [
        node({ node_id: OWN_NODE, kind: "station", label: "Linux PC · PLANT-01", last_seen_at: now }),
        node({ node_id: PHONE_ID, last_seen_at: now - 2 * HOUR }),
      ],
    }),
    person({
      person_id: "p2",
      name: 'Tomás <img src=x onerror="window.__injected=1">',
      role: "auditor",
      nodes: [node({ node_id: "n3", kind: "browser", label: " Laptop " }), node({ node_id: "n4", label: "Old phone", revoked_at: 5 })],
    }),
    person({ person_id: "p3", name: "Nadie", role: null }),
  ];
}

const PLANT_QR = { url: "https://192.168.1.20:8420", fingerprint: "sha256:Ab+/Cd=", instance_id: "01HZX3" };
const POSTER_LINK = "vexo://connect?url=https%3A%2F%2F192.168.1.20%3A8420&fp=sha256%3AAb%2B%2FCd%3D&id=01HZX3";

const PAIRED: Record<string, Answer> = {
  health_state: ok(GREEN_HEALTH),
  session_state: ok(PAIRED_SESSION),
  service_state: ok("running"),
};

async function openView(view: string, options: FakeWindowOptions = {}, before?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await browser.open(server.url, options, undefined, before);
  await waitForCommand(page, "session_state");
  await page.click(`.win-tab[data-view="${view}"]`);
  return page;
}

async function count(page: Page, command: string): Promise<number> {
  return (await commands(page)).filter((name) => name === command).length;
}

/** Reads the QR code of an image box with a real QR reader, from the SVG the page draws. */
async function decodeQr(page: Page, box: string): Promise<string | null> {
  const image = await page.evaluate(async (selector) => {
    const svg = document.querySelector(`${selector} svg`);
    if (!svg) return null;
    const picture = new Image();
    picture.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg.outerHTML);
    await picture.decode();
    const side = 400;
    const quiet = 32;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = side + 2 * quiet;
    const context = canvas.getContext("2d")!;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.imageSmoothingEnabled = false;
    context.drawImage(picture, quiet, quiet, side, side);
    return { side: canvas.width, data: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
  }, box);
  if (!image) return null;
  return jsQR(Uint8ClampedArray.from(image.data), image.side, image.side)?.data ?? null;
}

async function allowClipboard(page: Page): Promise<void> {
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
}

function refuseClipboard(page: Page): Promise<void> {
  return page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
  });
}

const text = (page: Page, selector: string) => page.locator(selector).allTextContents();

describe("overview", () => {
  it("shows a refusal while the lamp is grey and the invite prompt once it turns green", async () => {
    const refused = { ...PAIRED_SESSION, phase: "needs_invite", refused: "node_revoked: revoked by the admin" };
    const page = await browser.open(server.url, { answers: { session_state: ok(refused), service_state: ok("running") } });
    await page.waitForSelector(".win-overview__problems .win-error");
    expect(await text(page, ".win-overview__problems .win-error")).toEqual([
      "The server revoked this PC's access. Enter a new invite to pair again with a fresh key.",
    ]);
    expect(await page.locator(".win-prompt").count()).toBe(0);
    expect(await page.locator(".win-overview__head").getAttribute("data-lamp")).toBe("grey");
    expect(await page.locator(".win-overview__lamp").getAttribute("data-lit")).toBe("false");

    await emit(page, "health", GREEN_HEALTH);
    await page.waitForSelector(".win-overview__problems .win-prompt");
    expect(await page.locator(".win-overview__problems > .win-error").count()).toBe(0);
    expect(await page.locator(".win-prompt__text").textContent()).toBe(
      "This app is not connected as an administrator. Enter an administrator invite code once.",
    );
    // The invite form carries the refusal as its message.
    expect(await page.locator(".win-prompt .win-error").textContent()).toMatch(/^The server revoked/);
    expect(await page.locator(".win-overview__state").textContent()).toBe("Running · v1.4.0 · #12");
    await page.close();
  });

  it("shows a stopped service once, in the problems section", async () => {
    const page = await browser.open(server.url, { answers: { ...PAIRED, service_state: ok("stopped") } });
    await page.waitForSelector(".win-overview__problems .win-line");
    const stopped = page.locator(".win-line__text", { hasText: "Service “vexo”: stopped" });
    expect(await stopped.count()).toBe(1);
    expect(await page.locator(".win-overview__problems .win-line__text").textContent()).toBe("Service “vexo”: stopped");
    expect(await page.locator(".win-overview__problems").getByRole("button", { name: "Start the service" }).count()).toBe(1);

    await emit(page, "service", "running");
    await page.waitForSelector(".win-overview__problems", { state: "detached" });
    expect(await page.locator(".win-line__text", { hasText: "Service “vexo”: running" }).count()).toBe(1);
    await page.close();
  });

  it("shows the local address with the preferred port while not paired, and none before the first readout", async () => {
    const prefs = { port: 8421, default_port: 8420, autostart: true, autostart_locked: false };
    const page = await browser.open(server.url, { answers: { app_prefs: ok(prefs), health_state: ok(GREEN_HEALTH) } });
    await page.waitForSelector(".win-kv");
    expect(await text(page, ".win-kv dt")).toEqual(["Addresses", "CA fingerprint"]);
    expect(await text(page, ".win-kv .win-copy__value")).toEqual(["https://127.0.0.1:8421/", "sha256:AAAA"]);
    expect(await text(page, ".win-kv .win-muted")).toEqual(["The addresses on the plant network need an administrator session."]);
    expect(await page.locator(".win-card", { hasText: "A backup needs an administrator session." }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Backup now" }).isDisabled()).toBe(true);
    await page.close();

    // Paired, with the readout held back: no addresses row yet.
    const paired = await browser.open(server.url, { answers: PAIRED, hold: ["server_info"] });
    await waitForCommand(paired, "server_info");
    expect(await text(paired, ".win-kv dt")).toEqual(["CA fingerprint"]);
    await paired.close();
  });

  it("lists the readout's addresses and backs up only while paired and green", async () => {
    const readout = serverReadout({ instance_id: "01HZX3" });
    const page = await browser.open(server.url, {
      answers: { ...PAIRED, server_info: ok(readout), backup_now: ok({ file: "snap-1.vexo", seq_high: 12, epoch: 1 }) },
    });
    await page.waitForSelector(".win-kv .win-copy");
    expect(await text(page, ".win-kv .win-copy__value")).toEqual([...readout.addresses, "sha256:AAAA"]);
    expect(await page.locator(".win-line__text", { hasText: "No backup yet" }).count()).toBe(1);
    expect(await page.locator("h4.win-card__title").textContent()).toBe("Automatic copies");
    expect(await page.locator(".win-card", { hasText: "Signed in as an administrator on this PC (Linux PC · PLANT-01)" }).count()).toBe(1);

    const backup = page.getByRole("button", { name: "Backup now" });
    await backup.click();
    await page.waitForSelector('.win-notice[data-kind="success"]');
    await waitForCommand(page, "server_info", 2);

    await emit(page, "health", { ...GREEN_HEALTH, lamp: "grey", reason: "unreachable" });
    expect(await backup.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Open web app" }).isDisabled()).toBe(true);
    await page.close();
  });

  it("counts the journal's seconds up between health records", async () => {
    const exported = { ...GREEN_HEALTH, journal_exported_at: 1_700_000_000_000, journal_exported_seq: 12 };
    const page = await browser.open(server.url, { answers: { ...PAIRED, health_state: ok(exported) } }, undefined, (target) =>
      target.clock.install({ time: 1_700_000_002_400 }),
    );
    await page.waitForSelector(".win-journal");
    await page.clock.pauseAt(1_700_000_060_000);
    const seconds = async () => {
      const line = await page.locator(".win-journal").textContent();
      const match = /^Journal exported up to #12, (\d+) s ago$/.exec(line ?? "");
      expect(match, line ?? "").not.toBeNull();
      return Number(match![1]);
    };
    await page.clock.runFor(1_000);
    const first = await seconds();
    expect(first).toBeGreaterThanOrEqual(60);
    await page.clock.runFor(3_000);
    expect(await seconds()).toBe(first + 3);

    // Hidden in the tray the clock stands still, and showing the window takes the time at once.
    await setVisibility(page, "hidden");
    await page.clock.runFor(20_000);
    expect(await seconds()).toBe(first + 3);
    await setVisibility(page, "visible");
    expect(await seconds()).toBe(first + 23);
    await page.clock.runFor(1_000);
    expect(await seconds()).toBe(first + 24);
    await page.close();
  });
});

describe("people", () => {
  it("polls only while it is current, paired, green and visible", async () => {
    const page = await openView("people", { answers: { ...PAIRED, list_people: ok(people()) } }, (target) => target.clock.install());
    await page.waitForSelector(".win-people__list");
    expect(await count(page, "list_people")).toBe(1);
    await page.clock.runFor(15_000);
    expect(await count(page, "list_people")).toBe(2);

    await setVisibility(page, "hidden");
    await page.clock.runFor(45_000);
    expect(await count(page, "list_people")).toBe(2);
    await setVisibility(page, "visible");
    await page.clock.runFor(50);
    expect(await count(page, "list_people")).toBe(3);

    await page.click('.win-tab[data-view="overview"]');
    await page.clock.runFor(45_000);
    expect(await count(page, "list_people")).toBe(3);
    await page.click('.win-tab[data-view="people"]');
    await page.clock.runFor(50);
    expect(await count(page, "list_people")).toBe(4);

    // A grey lamp stops the polls and keeps the last list; green again loads at once.
    await emit(page, "health", { ...GREEN_HEALTH, lamp: "grey", reason: "unreachable" });
    await page.clock.runFor(45_000);
    expect(await count(page, "list_people")).toBe(4);
    expect(await page.locator(".win-person__name").count()).toBe(3);
    await emit(page, "health", GREEN_HEALTH);
    await page.clock.runFor(50);
    expect(await count(page, "list_people")).toBe(5);

    // No longer paired: the list is dropped and nothing more is asked.
    await emit(page, "session", { ...PAIRED_SESSION, phase: "needs_invite" });
    await page.clock.runFor(45_000);
    expect(await count(page, "list_people")).toBe(5);
    expect(await page.locator(".win-person__name").count()).toBe(0);
    expect(await page.locator(".win-people .win-line__text").textContent()).toBe("Pair this PC with the server first.");
    await page.getByRole("button", { name: "Open Overview" }).click();
    expect(await page.locator('.win-tab[aria-selected="true"]').getAttribute("data-view")).toBe("overview");
    await page.close();
  });

  it("shows roles, devices and their states, with server texts as text", async () => {
    const page = await openView("people", { answers: { ...PAIRED, list_people: ok(people()) } });
    await page.waitForSelector(".win-people__list");
    expect(await text(page, ".win-person__name")).toEqual(["Ana Admin", 'Tomás <img src=x onerror="window.__injected=1">', "Nadie"]);
    expect(await page.locator(".win-people img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();

    const badges = await page.locator(".win-badge").evaluateAll((all) => all.map((badge) => [badge.textContent, (badge as HTMLElement).dataset.empty]));
    expect(badges).toEqual([
      ["Admin", "false"],
      ["auditor", "false"],
      ["No role", "true"],
    ]);

    const rows = await page.locator(".win-device").evaluateAll((all) =>
      all.map((row) => [
        row.querySelector(".win-device__kind")?.textContent,
        row.querySelector(".win-device__name")?.textContent,
        row.querySelector(".win-device__name")?.getAttribute("title"),
        row.querySelector(".win-device__status")?.textContent,
        (row.querySelector(".win-device__status") as HTMLElement | null)?.dataset.kind,
        row.querySelectorAll(".win-device__actions button").length,
      ]),
    );
    expect(rows).toEqual([
      ["Station", "Linux PC · PLANT-01", OWN_NODE, "This PC", "own", 0],
      ["Phone", "…PQRSTVWX", PHONE_ID, "Seen 2 hours ago", "seen", 1],
      ["Browser", "Laptop", "n3", "Never seen", "never", 1],
      ["Phone", "Old phone", "n4", "Revoked", "revoked", 0],
    ]);
    expect(await page.locator(".win-card", { hasText: "Nadie" }).locator(".win-muted").textContent()).toBe("No devices yet");
    await page.close();
  });

  it("draws a long list's first cards at once and the rest as it scrolls, in the server's order", async () => {
    const many = Array.from({ length: 500 }, (_, index) =>
      person({
        person_id: `p${index}`,
        name: `Person ${index}`,
        nodes: [node({ node_id: `n${index}a`, last_seen_at: 1 }), node({ node_id: `n${index}b`, kind: "browser" })],
      }),
    );
    const page = await openView("people", { answers: { ...PAIRED, list_people: ok(many) } });
    await page.waitForSelector(".win-people__list");
    const names = () => text(page, ".win-person__name");
    const first = await names();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(500);
    expect(first).toEqual(many.slice(0, first.length).map((entry) => entry.name));
    // Every scroll to the end brings more, until the whole list is there.
    for (let drawn = first.length; drawn < 500; ) {
      await page.locator(".win-people__list > li").last().scrollIntoViewIfNeeded();
      await page.waitForFunction((before) => document.querySelectorAll(".win-people__list > li").length > before, drawn);
      drawn = await page.locator(".win-people__list > li").count();
    }
    expect(await names()).toEqual(many.map((entry) => entry.name));
    expect(await page.locator(".win-people__more").count()).toBe(0);
    await page.close();
  });

  it("keeps one revoke confirmation for the whole view and reloads the list after a revocation", async () => {
    const page = await openView("people", {
      answers: { ...PAIRED, list_people: ok(people()), revoke_node: fail("node_not_found: no such node") },
    });
    await page.waitForSelector(".win-people__list");
    const row = (id: string) => page.locator(`.win-device:has(.win-device__name[title="${id}"])`);

    await row(PHONE_ID).getByRole("button", { name: "Revoke" }).click();
    expect(await row(PHONE_ID).getByRole("button", { name: "Confirm revoke" }).count()).toBe(1);
    await row("n3").getByRole("button", { name: "Revoke" }).click();
    expect(await page.getByRole("button", { name: "Confirm revoke" }).count()).toBe(1);
    expect(await row("n3").getByRole("button", { name: "Confirm revoke" }).count()).toBe(1);
    expect(await row(PHONE_ID).getByRole("button", { name: "Revoke" }).count()).toBe(1);

    await row("n3").getByRole("button", { name: "Cancel" }).click();
    expect(await page.getByRole("button", { name: "Confirm revoke" }).count()).toBe(0);

    const loads = await count(page, "list_people");
    await row("n3").getByRole("button", { name: "Revoke" }).click();
    await row("n3").getByRole("button", { name: "Confirm revoke" }).click();
    await page.waitForSelector(".win-people > .win-error");
    expect(await page.locator(".win-people > .win-error").textContent()).toBe(
      "That device is already gone from the server. Refresh the list.",
    );
    await waitForCommand(page, "list_people", loads + 1);
    expect(await argsOf(page, "revoke_node")).toEqual([{ node_id: "n3" }]);
    expect(await page.getByRole("button", { name: "Confirm revoke" }).count()).toBe(0);
    await page.close();
  });

  it("adds a person and shows the invite with a QR code a phone can scan", async () => {
    const expires = new Date(2026, 11, 24, 9, 5).getTime();
    const page = await openView("people", {
      answers: {
        ...PAIRED,
        list_people: ok(people()),
        create_person: ok("p9"),
        person_invite: ok({ code: "ABCD-EFGH", expires_at: expires }),
        plant_qr: ok(PLANT_QR),
      },
    });
    await page.waitForSelector(".win-people__list");
    await page.getByRole("button", { name: "Add person" }).click();
    const submit = page.getByRole("button", { name: "Add and invite" });
    expect(await submit.isDisabled()).toBe(true);
    await page.fill("#people-name", "    ");
    expect(await submit.isDisabled()).toBe(true);
    expect(await page.locator("#people-name").getAttribute("maxlength")).toBe("200");
    expect(await page.locator("#people-role option").allTextContents()).toEqual(["Operator", "Technician", "Manager", "Admin"]);
    expect(await page.locator("#people-role").inputValue()).toBe("technician");
    await page.fill("#people-name", "  Marta Ruiz  ");
    await page.selectOption("#people-role", "manager");
    await submit.click();

    await page.waitForSelector(".win-phone .win-qr__image svg");
    expect(await argsOf(page, "create_person")).toEqual([{ name: "Marta Ruiz", role: "manager", site_id: null, email: null }]);
    expect(await argsOf(page, "person_invite")).toEqual([{ person_id: "p9" }]);
    expect(await page.locator(".win-phone .win-card__title").textContent()).toBe("Invite for Marta Ruiz");
    expect(await page.locator(".win-people__code").textContent()).toBe("ABCD-EFGH");
    const lines = (await text(page, ".win-phone__text .win-muted")).map((line) => line.replace(/\s+/g, " "));
    expect(lines).toEqual([
      "One person, one use. On the phone: Connect (scan the QR or type the address), then Sign in with this code. Valid until Dec 24, 9:05 AM",
      "The address to type: https://192.168.1.20:8420",
    ]);
    expect(await decodeQr(page, ".win-phone")).toBe(`${POSTER_LINK}&invite=ABCD-EFGH`);

    await allowClipboard(page);
    await page.getByRole("button", { name: "Copy code" }).click();
    await page.waitForSelector('.win-phone [role="status"]');
    expect(await page.locator('.win-phone [role="status"]').textContent()).toBe("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("ABCD-EFGH");

    await refuseClipboard(page);
    await page.getByRole("button", { name: "Copy code" }).click();
    await page.waitForSelector(".win-phone .win-error");
    expect(await page.locator(".win-phone .win-error").textContent()).toBe("Could not copy the code. Select it and press Ctrl+C.");
    expect(await page.locator('.win-phone [role="status"]').count()).toBe(0);

    await page.getByRole("button", { name: "Done" }).click();
    await page.waitForSelector(".win-people__list");
    await page.close();
  });

  it("keeps a person whose invite failed, and shows the invite without a QR code when the address is missing", async () => {
    const page = await openView("people", {
      answers: {
        ...PAIRED,
        list_people: ok(people()),
        create_person: ok("p9"),
        person_invite: fail("forbidden: admins only"),
        plant_qr: fail("the server lists no address"),
      },
    });
    await page.waitForSelector(".win-people__list");
    await page.getByRole("button", { name: "Add person" }).click();
    await page.fill("#people-name", "Marta");
    await page.getByRole("button", { name: "Add and invite" }).click();
    await page.waitForSelector(".win-people > .win-error");
    expect(await page.locator(".win-people > .win-error").textContent()).toBe(
      "Only an administrator can add people, issue invites or revoke devices.",
    );
    expect(await page.locator(".win-people__list").count()).toBe(1);

    await setAnswer(page, "person_invite", ok({ code: "WXYZ-2345", expires_at: Date.now() + HOUR }));
    await page.locator(".win-card", { hasText: "Nadie" }).getByRole("button", { name: "Invite…" }).click();
    await page.waitForSelector(".win-phone .win-error");
    expect(await page.locator(".win-phone .win-qr__image--empty").count()).toBe(1);
    expect(await page.locator(".win-people__code").textContent()).toBe("WXYZ-2345");
    expect(await page.locator(".win-phone .win-error").textContent()).toBe(
      "The server answered with an error (the server lists no address).",
    );
    await page.close();
  });
});

describe("plant QR", () => {
  it("explains itself while not paired and asks nothing", async () => {
    const page = await openView("qr");
    await page.waitForSelector(".win-qrtab--empty");
    expect(await page.locator(".win-qrtab .win-line__text").textContent()).toBe("The plant QR needs an administrator session.");
    await page.getByRole("button", { name: "Open Overview" }).click();
    expect(await page.locator('.win-tab[aria-selected="true"]').getAttribute("data-view")).toBe("overview");
    expect(await commands(page)).not.toContain("plant_qr");
    await page.close();
  });

  it("offers Try again after a failure and fetches once per try", async () => {
    const page = await openView("qr", { answers: { ...PAIRED, plant_qr: fail("the server lists no address") } });
    await page.waitForSelector(".win-qrtab .win-error");
    expect(await page.locator(".win-qrtab .win-error").textContent()).toBe(
      "The server answered with an error (the server lists no address).",
    );
    await setAnswer(page, "plant_qr", ok({ url: "https://10.0.0.5:8420", fingerprint: "", instance_id: "" }));
    await page.getByRole("button", { name: "Try again" }).click();
    await page.waitForSelector(".win-poster");
    expect(await count(page, "plant_qr")).toBe(2);
    // Without fingerprint and instance, the link holds only the address and the poster only shows it.
    expect(await text(page, ".win-poster__facts dt")).toEqual(["Address"]);
    expect(await decodeQr(page, ".win-poster")).toBe("vexo://connect?url=https%3A%2F%2F10.0.0.5%3A8420");
    await page.close();
  });

  it("draws the poster whose QR code never carries an invite, copies its text and prints", async () => {
    const page = await openView("qr", { answers: { ...PAIRED, plant_qr: ok(PLANT_QR) } });
    await page.waitForSelector(".win-poster .win-qr__image svg");
    expect(await page.locator(".win-poster__title").textContent()).toBe("Morvantide Ro");
    expect(await text(page, ".win-poster__steps li")).toHaveLength(3);
    expect(await text(page, ".win-poster__facts dt")).toEqual(["Address", "Fingerprint", "Instance"]);
    expect(await text(page, ".win-poster__facts dd")).toEqual([PLANT_QR.url, PLANT_QR.fingerprint, PLANT_QR.instance_id]);
    expect(await page.locator(".win-poster__version").textContent()).toBe("Morvantide Ro 0.18.2");
    const link = await decodeQr(page, ".win-poster");
    expect(link).toBe(POSTER_LINK);
    expect(link).not.toContain("invite");

    await allowClipboard(page);
    await page.getByRole("button", { name: "Copy QR text" }).click();
    await page.waitForSelector('.win-qrtab__side [role="status"]');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(POSTER_LINK);
    await refuseClipboard(page);
    await page.getByRole("button", { name: "Copy QR text" }).click();
    await page.waitForSelector(".win-qrtab__side .win-error");
    expect(await page.locator(".win-qrtab__side .win-error").textContent()).toBe("Could not copy the QR text.");

    await page.evaluate(() => {
      (window as unknown as { __printed: number }).__printed = 0;
      window.print = () => {
        (window as unknown as { __printed: number }).__printed += 1;
      };
    });
    await page.getByRole("button", { name: "Print poster…" }).click();
    expect(await page.evaluate(() => (window as unknown as { __printed: number }).__printed)).toBe(1);
    expect(await count(page, "plant_qr")).toBe(1);
    await page.close();
  });

  it("prints only the poster on one A4 page, its QR code 100 mm wide", async () => {
    const page = await openView("qr", {
      answers: { ...PAIRED, plant_qr: ok(PLANT_QR), take_new_server_notice: ok(true) },
    });
    await page.waitForSelector(".win-poster .win-qr__image svg");
    await page.waitForSelector(".win-notice");
    await page.evaluate(() => document.fonts.ready);
    await page.emulateMedia({ media: "print" });
    const shown = await page.evaluate(() =>
      [".win-header", ".win-tabs", ".win-footer", ".win-notice", ".win-qrtab__side", ".win-poster"].map(
        (selector) => document.querySelector(selector)!.checkVisibility(),
      ),
    );
    expect(shown).toEqual([false, false, false, false, false, true]);
    expect(await textOutsideFontRanges(page)).toEqual([]);
    const MM = 96 / 25.4;
    const sizes = await page.evaluate(() => {
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      return { qr: box(".win-poster .win-qr__image").width, qrHeight: box(".win-poster .win-qr__image").height, poster: box(".win-poster").width };
    });
    expect(sizes.qr).toBeCloseTo(100 * MM, 0);
    expect(sizes.qrHeight).toBeCloseTo(100 * MM, 0);
    expect(sizes.poster).toBeLessThanOrEqual(170 * MM + 0.5);

    const pdf = (await page.pdf({ preferCSSPageSize: true, printBackground: true })).toString("latin1");
    const pages = pdf.match(/\/Type\s*\/Page(?!s)/g) ?? [];
    expect(pages).toHaveLength(1);
    const box = /\/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]/.exec(pdf);
    expect(box).not.toBeNull();
    // A4 is 210 × 297 mm: 595.3 × 841.9 points.
    expect(Number(box![1])).toBeCloseTo(595.3, -1);
    expect(Number(box![2])).toBeCloseTo(841.9, -1);
    // The printed page as a picture, for looking at: A4 at 96 dpi less the 12 mm margins.
    mkdirSync(RESULTS, { recursive: true });
    await page.setViewportSize({ width: Math.round(186 * MM), height: Math.round(273 * MM) });
    await page.screenshot({ path: join(RESULTS, "poster-print.png"), fullPage: true });
    await page.close();
  });
});

describe("settings", () => {
  const prefs = { port: 8421, default_port: 8420, autostart: true, autostart_locked: false };

  it("applies the default port and says so, and leaves an unchanged port alone", async () => {
    const page = await openView("settings", {
      answers: { ...PAIRED, app_prefs: ok(prefs), set_port: ok({ ...prefs, port: 8420 }) },
    });
    await page.waitForSelector("#settings-port");
    expect(await page.locator("#settings-port").inputValue()).toBe("8421");
    const apply = page.getByRole("button", { name: "Apply", exact: true });
    expect(await apply.isDisabled()).toBe(true);
    await page.fill("#settings-port", " 8421 ");
    expect(await apply.isDisabled()).toBe(true);

    await page.fill("#settings-port", "84.21");
    await apply.click();
    expect(await page.locator(".win-session .win-error").textContent()).toBe("The port is a whole number: digits only.");
    expect(await commands(page)).not.toContain("set_port");

    await page.getByRole("button", { name: "Use 8420" }).click();
    await page.waitForSelector('.win-session [role="status"]');
    expect(await argsOf(page, "set_port")).toEqual([{ port: 8420 }]);
    expect(await page.locator("#settings-port").inputValue()).toBe("8420");
    expect(await page.locator('.win-session [role="status"]').textContent()).toBe("The assistant now asks the server on port 8420.");
    expect(await page.getByRole("button", { name: "Use 8420" }).count()).toBe(0);
    expect(await page.locator(".win-session .win-error").count()).toBe(0);

    // The overview sees the new port too.
    await emit(page, "session", { ...PAIRED_SESSION, phase: "needs_invite" });
    await page.click('.win-tab[data-view="overview"]');
    expect(await text(page, ".win-kv .win-copy__value")).toContain("https://127.0.0.1:8420/");
    await page.close();
  });

  it("shows a refused port change with its text and keeps the typed value", async () => {
    const page = await openView("settings", { answers: { app_prefs: ok(prefs), set_port: fail("port_invalid") } });
    await page.fill("#settings-port", "9000");
    await page.getByRole("button", { name: "Apply", exact: true }).click();
    await page.waitForSelector(".win-session .win-error");
    expect(await page.locator(".win-session .win-error").textContent()).toBe("The port must be a whole number from 1 to 65535.");
    expect(await page.locator("#settings-port").inputValue()).toBe("9000");
    await page.close();
  });

  it("locks the autostart switch when the backend says so, and keeps the last state after a failure", async () => {
    const locked = await openView("settings", { answers: { app_prefs: ok({ ...prefs, autostart_locked: true }) } });
    await locked.waitForSelector(".win-switch input");
    expect(await locked.locator(".win-switch input").isDisabled()).toBe(true);
    expect(await locked.locator(".win-switch + .win-muted").textContent()).toBe("Not available in a development build.");
    await locked.close();

    const page = await openView("settings", {
      answers: { app_prefs: ok(prefs), set_autostart: fail("autostart_failed: read-only folder") },
    });
    const box = page.locator(".win-switch input");
    await box.click();
    await page.waitForSelector(".win-session .win-error");
    expect(await page.locator(".win-session .win-error").textContent()).toBe(
      "The system did not let this app change whether it starts when you sign in (read-only folder).",
    );
    expect(await box.isChecked()).toBe(true);
    expect(await argsOf(page, "set_autostart")).toEqual([{ enabled: false }]);

    await setAnswer(page, "set_autostart", ok({ ...prefs, autostart: false }));
    await box.click();
    await page.waitForFunction(() => !(document.querySelector(".win-switch input") as HTMLInputElement).checked);
    expect(await page.locator(".win-session .win-error").count()).toBe(0);
    await page.close();
  });

  it("shows this PC, the certificate and the paths, with a dash for what is not known", async () => {
    const page = await openView("settings", { answers: { session_state: ok({ ...PAIRED_SESSION, phase: "needs_invite", node_id: null }) } });
    await page.waitForSelector(".win-settings");
    expect(await text(page, ".win-settings h2")).toEqual(["Server", "This PC", "Certificate", "This app", "Where things are"]);
    expect(await page.locator('.win-session[data-phase="needs_invite"] .win-invite').count()).toBe(1);
    expect(await page.locator(".win-trust").getAttribute("data-tone")).toBe("pending");
    expect(await text(page, ".win-trust__fps dt")).toEqual(["Server"]);
    expect(await text(page, ".win-trust__fps dd")).toEqual(["—"]);
    expect(await text(page, ".win-kv dd .win-path")).toEqual(["—", "journalctl -u vexo", "~/.local/share/Morvantide Ro"]);
    expect(await page.locator(".win-kv dd").last().textContent()).toBe("—");

    await emit(page, "session", PAIRED_SESSION);
    await emit(page, "health", { ...GREEN_HEALTH, fingerprint: "sha256:BBBB" });
    expect(await page.locator(".win-trust").getAttribute("data-tone")).toBe("mismatch");
    expect(await text(page, ".win-trust__fps dt")).toEqual(["Pinned", "Server now"]);
    expect(await text(page, ".win-trust__fps dd")).toEqual(["sha256:AAAA", "sha256:BBBB"]);
    expect(await page.locator(".win-kv dd .win-copy__value").textContent()).toBe(OWN_NODE);
    expect(await page.locator(".win-session__detail").first().textContent()).toBe("This PC is the node “Linux PC · PLANT-01” of the plant.");
    await page.close();
  });

  it("switches the language from Settings, remounting in Spanish, and keeps it after a reload", async () => {
    const page = await openView("settings", { answers: PAIRED });
    await page.waitForSelector(".win-lang");
    const buttons = await page.locator(".win-lang__btn").evaluateAll((all) =>
      all.map((button) => [button.getAttribute("lang"), button.getAttribute("aria-pressed"), button.textContent]),
    );
    expect(buttons).toEqual([
      ["en", "true", "ENEnglish"],
      ["es", "false", "ESEspañol"],
    ]);
    const before = (await commands(page)).length;
    await page.click('.win-lang__btn[lang="en"]');
    expect((await commands(page)).length).toBe(before);
    expect(await page.locator('.win-tab[aria-selected="true"]').getAttribute("data-view")).toBe("settings");

    await page.click('.win-lang__btn[lang="es"]');
    await page.waitForFunction(() => document.documentElement.lang === "es");
    await page.waitForSelector('.win-tab[data-view="overview"][aria-selected="true"]');
    expect(await page.locator('.win-tab[data-view="overview"]').textContent()).toBe("Resumen");
    expect(await page.evaluate(() => localStorage.getItem("vexo.locale"))).toBe("es");

    await page.reload();
    await page.waitForSelector(".win-main");
    expect(await page.locator('.win-tab[data-view="settings"]').textContent()).toBe("Ajustes");
    await page.click('.win-tab[data-view="settings"]');
    expect(await page.locator('.win-lang__btn[aria-pressed="true"]').getAttribute("lang")).toBe("es");
    await page.close();
  });
});

describe("updates", () => {
  it("shows the app's version and a dash for an unknown server version; it checks for nothing", async () => {
    const page = await openView("updates");
    await page.waitForSelector(".win-settings .win-kv");
    expect(await text(page, ".win-kv dd")).toEqual(["0.18.2", "—"]);
    await emit(page, "health", GREEN_HEALTH);
    expect(await text(page, ".win-kv dd")).toEqual(["0.18.2", "1.4.0"]);
    expect(await page.locator(".win-session__detail").textContent()).toMatch(/^Automatic updates are not available yet\./);
    const asked = new Set(await commands(page));
    expect([...asked].filter((name) => /update|version|release/.test(name))).toEqual([]);
    await page.close();
  });
});

describe("screenshots", () => {
  const readout = serverReadout({
    addresses: ["https://192.168.1.20:8420/"],
    backups: { last_snapshot_at: 1_765_800_000_000, next_snapshot_at: null, target: "/media/backup/Morvantide backups", last_copy_at: 1_765_800_100_000, last_copy_error: null },
  });

  it.each(["en", "es"])("draws every view at 880 × 660 in %s", async (locale) => {
    mkdirSync(RESULTS, { recursive: true });
    const page = await browser.open(server.url, {
      storage: { "vexo.locale": locale },
      answers: {
        ...PAIRED,
        server_info: ok(readout),
        os_trust_state: ok(false),
        list_people: ok(people()),
        plant_qr: ok(PLANT_QR),
      },
    });
    await page.evaluate(() => document.fonts.ready);
    for (const view of ["overview", "people", "qr", "settings", "updates"]) {
      await page.click(`.win-tab[data-view="${view}"]`);
      await page.waitForSelector(`.win-view[data-view="${view}"]:not([hidden]) > *`);
      if (view === "people") await page.waitForSelector(".win-people__list");
      if (view === "qr") await page.waitForSelector(".win-poster svg");
      if (view === "overview") await page.waitForSelector(".win-kv .win-copy");
      expect(await textOutsideFontRanges(page), view).toEqual([]);
      await page.screenshot({ path: join(RESULTS, `view-${view}-${locale}.png`) });
    }
    await page.close();
  });
});
