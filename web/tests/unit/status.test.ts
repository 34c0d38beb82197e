import { beforeAll, describe, expect, it } from "vitest";
import { activateLocale } from "../../src/i18n";
import type { HealthState, SessionState } from "../../src/records";
import {
  exitCodeText,
  healthText,
  initialHealth,
  initialSession,
  lampTone,
  normalizeInviteCode,
  osTrustLine,
  pairErrorText,
  pinSummary,
  portProblem,
  parsePort,
  refusalText,
  serviceLine,
  sessionText,
  startOutcomeText,
  trustOutcomeText,
} from "../../src/status";

beforeAll(() => activateLocale("en"));

const health = (changes: Partial<HealthState>): HealthState => ({ ...initialHealth, ...changes });
const session = (changes: Partial<SessionState>): SessionState => ({ ...initialSession, ...changes });

describe("lampTone", () => {
  it.each([
    ["green", "run"],
    ["red", "stop"],
    ["grey", "warn"],
  ] as const)("%s gives %s", (lamp, tone) => expect(lampTone(lamp)).toBe(tone));
});

describe("healthText", () => {
  it("shows ? for a missing version and instance", () => {
    expect(healthText(health({ lamp: "green", reason: "ok" }))).toEqual({
      title: "Server: running",
      detail: "Morvantide Ro ? · instance ?",
    });
  });

  it("shortens the instance id to eight characters where it is shown", () => {
    const instance = "01HZX3ABCDEFGHJKMNPQ";
    expect(healthText(health({ reason: "ok", version: "1.4.0", instance_id: instance })).detail).toBe(
      "Morvantide Ro 1.4.0 · instance 01HZX3AB",
    );
    expect(healthText(health({ lamp: "red", reason: "instance_changed", instance_id: instance })).detail).toContain(
      "(instance 01HZX3AB)",
    );
  });

  it("uses the record's detail for a bad response, else a fixed sentence", () => {
    expect(healthText(health({ reason: "bad_response", detail: "bad response: line 1" })).detail).toBe("bad response: line 1");
    expect(healthText(health({ reason: "bad_response" })).detail).toBe("The server answered, but not like Morvantide Ro.");
  });

  it.each([
    ["checking", "Checking the server…", null],
    ["unreachable", "Server: not answering", "The Morvantide Ro service is not running or does not answer on its port."],
    ["tls", "Server: certificate not trusted", expect.stringContaining("use “Forget this server…” below.")],
    ["pin_mismatch", "Server: certificate does not match", expect.stringContaining("Nothing was pinned")],
    ["fingerprint_changed", "Server: certificate changed", expect.stringContaining("The pin was kept.")],
  ] as const)("reason %s", (reason, title, detail) => {
    expect(healthText(health({ reason }))).toEqual({ title, detail });
  });
});

describe("pinSummary", () => {
  it.each([
    [{ reason: "pin_mismatch", fingerprint: "sha256:S" }, "mismatch", "sha256:S", null],
    [{ reason: "checking", fingerprint: "sha256:S" }, "pending", "sha256:S", null],
    [{ reason: "fingerprint_changed", fingerprint: "sha256:S", pinned: "sha256:P" }, "mismatch", "sha256:P", "sha256:S"],
    [{ reason: "ok", fingerprint: "sha256:P", pinned: "sha256:P" }, "pinned", "sha256:P", null],
    [{ reason: "unreachable", pinned: "sha256:P" }, "pinned", "sha256:P", null],
  ] as const)("%o", (changes, tone, fingerprint, observed) => {
    expect(pinSummary(health(changes as Partial<HealthState>))).toMatchObject({ tone, fingerprint, observed });
  });
});

describe("osTrustLine", () => {
  const matching = health({ lamp: "green", reason: "ok", fingerprint: "sha256:P", pinned: "sha256:P" });

  it("offers the trust button only when the pin matches on a green lamp", () => {
    expect(osTrustLine(false, matching)).toMatchObject({ tone: "warn", lit: true, canTrust: true });
    expect(osTrustLine(false, matching).detail).toContain("Adding it takes one authentication prompt.");
  });

  it("explains when the button will appear while no pin exists or the lamp is not green", () => {
    for (const record of [health({ lamp: "green", reason: "ok", fingerprint: "sha256:P" }), { ...matching, lamp: "grey" as const }]) {
      const line = osTrustLine(false, record);
      expect(line.canTrust).toBe(false);
      expect(line.detail).toContain("The button appears once the server answers and its certificate is pinned.");
    }
  });

  it.each([
    [true, matching, "run", true],
    [null, matching, "warn", false],
    [false, health({ lamp: "red", fingerprint: "sha256:S", pinned: "sha256:P" }), "stop", true],
  ] as const)("trust %s", (trust, record, tone, lit) => {
    expect(osTrustLine(trust, record)).toMatchObject({ tone, lit, canTrust: false, detail: null });
  });
});

describe("exitCodeText", () => {
  it.each([
    [0, "0"],
    [1223, "1223"],
    [65535, "65535"],
    [65536, "0x10000"],
    [-1, "0xFFFFFFFF"],
    [-2147024891, "0x80070005"],
    [3221225477, "0xC0000005"],
  ])("%d gives %s", (code, text) => expect(exitCodeText(code)).toBe(text));

  it("is used in the failed outcomes", () => {
    expect(trustOutcomeText({ outcome: "failed", trusted_in_os: null, exit_code: -2147024891 }).text).toBe(
      "The system could not add the certificate (code 0x80070005).",
    );
    expect(startOutcomeText({ outcome: "failed", exit_code: null, service: "stopped" })).toEqual({
      tone: "error",
      text: "The system could not start the service.",
    });
  });
});

describe("outcome tones", () => {
  // A declined prompt or an unconfirmed add is calm, not an error; only a clean success is ok.
  it.each([
    ["trusted", "ok"],
    ["declined", "calm"],
    ["not_trusted_yet", "error"],
    ["added_unchecked", "calm"],
    ["timed_out", "error"],
    ["mismatch", "error"],
    ["not_pinned", "error"],
    ["unreachable", "error"],
    ["write_failed", "error"],
  ] as const)("trust %s is %s", (outcome, tone) => {
    expect(trustOutcomeText({ outcome, trusted_in_os: null, exit_code: null }).tone).toBe(tone);
  });

  it.each([
    ["started", "ok", "Start requested; waiting for the server…"],
    ["already_running", "calm", "The service is already running."],
    ["not_installed", "error", "The service “vexo” is not installed. Run the Morvantide Ro installer again."],
    ["declined", "calm", "Not started, nothing changed. The authentication prompt was declined."],
    ["failed", "error", "The system could not start the service (code 1223)."],
    ["timed_out", "error", "The service did not report running in time. Look at it with “systemctl status vexo”, or try again."],
  ] as const)("start %s is %s", (outcome, tone, text) => {
    const exit_code = outcome === "failed" ? 1223 : null;
    expect(startOutcomeText({ outcome, exit_code, service: "stopped" })).toEqual({ tone, text });
  });
});

describe("serviceLine", () => {
  it.each([
    ["running", "grey", false, "warn", true, "Service “vexo”: starting…", true, false],
    ["running", "red", false, "run", true, "Service “vexo”: running", false, false],
    ["running", "green", false, "run", true, "Service “vexo”: running", false, false],
    ["starting", "grey", false, "warn", true, "Service “vexo”: starting…", false, false],
    ["stopping", "grey", false, "warn", true, "Service “vexo”: stopping…", false, false],
    ["stopped", "grey", false, "stop", true, "Service “vexo”: stopped", true, true],
    ["not_installed", "grey", false, "stop", true, "Service “vexo”: not installed", true, false],
    ["unknown", "green", false, "warn", false, "Service “vexo”: state unknown", false, false],
  ] as const)("%s with lamp %s", (state, lamp, fresh, tone, lit, title, hasDetail, canStart) => {
    const line = serviceLine(state, lamp, fresh);
    expect(line).toMatchObject({ tone, lit, title, canStart });
    expect(line.detail !== null).toBe(hasDetail);
  });

  it("explains the automatic start right after the system started, and still offers the button", () => {
    expect(serviceLine("stopped", "grey", true)).toMatchObject({
      canStart: true,
      detail: expect.stringContaining("The system started a moment ago."),
    });
    expect(serviceLine("stopped", "grey").detail).toBe("The system asks for permission once.");
  });
});

describe("portProblem", () => {
  it.each([
    [" 8420 ", null],
    ["65535", null],
    ["1", null],
    ["84.20", "not_a_number"],
    ["-1", "not_a_number"],
    ["0", "out_of_range"],
    ["65536", "out_of_range"],
    ["", "empty"],
    ["   ", "empty"],
  ])("%j", (text, problem) => expect(portProblem(text)).toBe(problem));

  it("parses only a port without a problem", () => {
    expect(parsePort(" 8421 ")).toBe(8421);
    expect(parsePort("0")).toBeNull();
  });
});

describe("normalizeInviteCode", () => {
  it.each([
    ["abcd-efgh", "ABCD-EFGH"],
    ["  abcd efgh \n", "ABCD-EFGH"],
    ["AB-CD-EF-23", "ABCD-EF23"],
    ["ABCDEFG", null],
    ["ABCDEFGHI", null],
    ["ABCD-EFG0", null],
    ["ABCD-EFG1", null],
    ["ABCD-EFG8", null],
    ["ABCD-EFG9", null],
    ["ÄBCD-EFGH", null],
    ["", null],
    [null, null],
    [undefined, null],
  ])("%j gives %j", (text, code) => expect(normalizeInviteCode(text)).toBe(code));
});

describe("refusalText and pairErrorText", () => {
  it.each([
    ["node_revoked: the node was revoked", "The server revoked this PC's access. Enter a new invite to pair again with a fresh key."],
    ["node_forgotten", "The server forgot this PC. Enter a new invite to pair again with a fresh key."],
    ["node_key_mismatch: x", "The server knows this node under another key. Enter a new invite to pair again with a fresh key."],
    [
      "http_401: no token",
      "The server no longer accepts this PC's session (http_401: no token). Enter a new invite to pair again.",
    ],
    // Names every object inherits are codes like any other unknown one.
    ...["constructor", "toString", "__proto__", "hasOwnProperty: x"].map((refused) => [
      refused,
      `The server no longer accepts this PC's session (${refused}). Enter a new invite to pair again.`,
    ]),
  ])("refusal %j", (refused, text) => expect(refusalText(refused)).toBe(text));

  it.each([
    ["invite_malformed", "That is not an invite code: eight letters or digits, as XXXX-XXXX."],
    ["invite_invalid: used", "The invite is not valid any more: it was used, expired or mistyped. Ask for a new one."],
    ["client_too_old: 0.18.2", "The server wants a newer Assistant. Update the Assistant and try again."],
    ["transport: connection refused", "The server could not be reached. Check the lamp and try again."],
    ["http_500: oops", "Pairing failed (http_500: oops)."],
    ...["constructor", "toString", "__proto__", "valueOf: x"].map((error) => [error, `Pairing failed (${error}).`]),
  ])("pair error %j", (error, text) => expect(pairErrorText(error)).toBe(text));

  it("gives none for none", () => {
    expect(refusalText(null)).toBeNull();
    expect(pairErrorText(null)).toBeNull();
  });
});

describe("sessionText", () => {
  it("reads the role and the node label when paired", () => {
    expect(sessionText(session({ phase: "paired", role: "admin", label: "Linux PC · PLANT-01" }))).toEqual({
      title: "Paired as admin",
      detail: "This PC is the node “Linux PC · PLANT-01” of the plant.",
    });
    expect(sessionText(session({ phase: "paired" })).title).toBe("Paired as ?");
  });

  it("prefers the refusal over the pairing error", () => {
    const both = session({ phase: "needs_invite", refused: "node_revoked", error: "invite_invalid" });
    expect(sessionText(both).detail).toBe(refusalText("node_revoked"));
    expect(sessionText({ ...both, refused: null }).detail).toBe(pairErrorText("invite_invalid"));
    expect(sessionText({ ...both, refused: null, error: null })).toEqual({ title: "Not paired", detail: null });
  });
});
