import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { activateLocale } from "../../src/i18n";
import type { AdminNode } from "../../src/records";
import {
  canRevoke,
  deviceKindLabel,
  deviceName,
  deviceStatus,
  inviteLine,
  peopleErrorText,
  relativeTime,
  roleLabel,
  validName,
} from "../../src/views/people-rules";

beforeAll(() => activateLocale("en"));
afterAll(() => activateLocale("en"));

const node = (changes: Partial<AdminNode> = {}): AdminNode => ({
  node_id: "01HZX3ABCDEFGHJKMNPQRSTVWX",
  kind: "phone",
  label: null,
  created_at: 0,
  last_seen_at: null,
  revoked_at: null,
  forgotten_at: null,
  ...changes,
});

const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

describe("roleLabel and deviceKindLabel", () => {
  it.each([
    ["operator", "Operator"],
    ["technician", "Technician"],
    ["manager", "Manager"],
    ["admin", "Admin"],
    [null, "No role"],
    ["auditor", "auditor"],
  ])("role %j reads %s", (role, text) => expect(roleLabel(role)).toBe(text));

  it.each([
    ["phone", "Phone"],
    ["browser", "Browser"],
    ["station", "Station"],
    ["server", "Server"],
    ["toaster", "Device"],
    ["constructor", "Device"],
  ])("kind %s reads %s", (kind, text) => expect(deviceKindLabel(kind)).toBe(text));
});

describe("deviceName", () => {
  it.each([
    [{ label: "  Ana's phone " }, "Ana's phone"],
    [{ label: "   " }, "…PQRSTVWX"],
    // a 26-character id without a label
    [{ label: null }, "…PQRSTVWX"],
    [{ label: null, node_id: "ABCDEFGH" }, "ABCDEFGH"],
  ])("%j gives %s", (changes, name) => expect(deviceName(node(changes))).toBe(name));
});

describe("relativeTime", () => {
  it.each([
    [59 * SECOND, "just now"],
    [-5 * MINUTE, "just now"],
    [61 * SECOND, "1 minute ago"],
    [59 * MINUTE, "59 minutes ago"],
    [HOUR, "1 hour ago"],
    [23 * HOUR, "23 hours ago"],
    [DAY, "1 day ago"],
    [6 * DAY, "6 days ago"],
  ])("%i ms ago reads %s", (ago, text) => expect(relativeTime(NOW - ago, NOW)).toBe(text));

  it("gives the date after seven days, in the interface's language", async () => {
    const time = NOW - 8 * DAY;
    expect(relativeTime(time, NOW)).toBe(new Intl.DateTimeFormat("en", { dateStyle: "medium" }).format(time));
    await activateLocale("es");
    expect(relativeTime(NOW - 61 * SECOND, NOW)).toBe("hace 1 minuto");
    expect(relativeTime(NOW - 3 * DAY, NOW)).toBe("hace 3 días");
    expect(relativeTime(time, NOW)).toBe(new Intl.DateTimeFormat("es", { dateStyle: "medium" }).format(time));
    await activateLocale("en");
  });
});

describe("deviceStatus", () => {
  const own = "01HZX3OWNNODE";
  it.each([
    ["a revoked node", node({ revoked_at: 5, node_id: own }), "revoked", "stop", true, "Revoked"],
    ["a forgotten node", node({ forgotten_at: 5 }), "revoked", "stop", true, "Revoked"],
    ["this PC's node", node({ node_id: own, kind: "station", last_seen_at: NOW }), "own", "run", true, "This PC"],
    ["a node seen an hour ago", node({ last_seen_at: NOW - HOUR }), "seen", "run", true, "Seen 1 hour ago"],
    ["a node never seen", node(), "never", "warn", false, "Never seen"],
  ] as const)("%s", (_, subject, kind, tone, lit, text) => {
    expect(deviceStatus(subject, own, NOW)).toEqual({ kind, tone, lit, text });
  });

  it("offers revoking only for other nodes that are not gone", () => {
    expect(canRevoke(node(), own)).toBe(true);
    expect(canRevoke(node(), null)).toBe(true);
    expect(canRevoke(node({ node_id: own }), own)).toBe(false);
    expect(canRevoke(node({ revoked_at: 1 }), own)).toBe(false);
    expect(canRevoke(node({ forgotten_at: 1 }), own)).toBe(false);
  });
});

describe("inviteLine", () => {
  it("ends with the expiry: day, short month, hour and two-digit minute", () => {
    const expiry = new Date(2026, 11, 24, 9, 5).getTime();
    // Some ICU versions put a narrow no-break space before AM.
    const line = inviteLine(expiry).replace(/\s+/g, " ");
    expect(line).toMatch(/^One person, one use\. On the phone: Connect .* Valid until /);
    expect(line.endsWith(" Valid until Dec 24, 9:05 AM")).toBe(true);
  });

  it("writes a dash for an expiry past every date, which a server may send for never", () => {
    expect(inviteLine(8_640_000_000_000_001).endsWith(" Valid until —")).toBe(true);
  });
});

describe("peopleErrorText", () => {
  it.each([
    ["node_not_found", "That device is already gone from the server. Refresh the list."],
    ["node_not_found: no such node", "That device is already gone from the server. Refresh the list."],
    ["person_not_found: gone", "That person is gone from the server. Refresh the list and try again."],
    ["invalid", "The server did not accept that name or role. Check them and try again."],
    ["forbidden: admins only", "Only an administrator can add people, issue invites or revoke devices."],
    ["not paired", "Pair this PC with the server first: enter an invite on the Overview tab."],
    ["transport: connection refused", "The server could not be reached. Check the lamp and try again."],
    ["reply_too_large: the reply is larger than 64 MiB", "The server's answer is too large for the Assistant to read."],
    ["own_node", "The server answered with an error (own_node)."],
    ["http_500: boom", "The server answered with an error (http_500: boom)."],
  ])("%s", (error, text) => expect(peopleErrorText(error)).toBe(text));
});

describe("validName", () => {
  it.each([
    ["Ana", true],
    ["  Ana  ", true],
    ["   ", false],
    ["", false],
    ["a".repeat(200), true],
    [` ${"a".repeat(200)} `, true],
    ["a".repeat(201), false],
  ])("%j: %s", (name, valid) => expect(validName(name)).toBe(valid));
});
