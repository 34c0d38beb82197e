import { beforeAll, describe, expect, it } from "vitest";
import { activateLocale } from "../../src/i18n";
import type { HealthState, ServerReadout, SessionState } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import {
  adminSessionLine,
  journalText,
  needsOsTrust,
  overviewProblems,
  overviewStateText,
  serverAddresses,
  setupCardModel,
  snapshotSummary,
  webAppHint,
} from "../../src/views/overview-rules";

beforeAll(() => activateLocale("en"));

const health = (changes: Partial<HealthState>): HealthState => ({ ...initialHealth, ...changes });
const session = (changes: Partial<SessionState>): SessionState => ({ ...initialSession, ...changes });
const green = health({ lamp: "green", reason: "ok", version: "1.4.0", fingerprint: "sha256:AA", pinned: "sha256:AA" });

const readout = (changes: Partial<ServerReadout> = {}): ServerReadout => ({
  addresses: ["https://10.0.0.5:8420/"],
  instance_id: "01HZX3",
  fingerprint: "sha256:AA",
  version: "1.4.0",
  snapshot_dir: null,
  backups: null,
  data_dir: null,
  ...changes,
});

describe("overviewStateText", () => {
  it.each([
    [{ seq_high: 42 }, "Running · v1.4.0 · #42"],
    [{ seq_high: null }, "Running · v1.4.0"],
    [{ version: null, seq_high: 7 }, "Running · v? · #7"],
  ])("green %j reads %s, without a detail", (changes, title) => {
    expect(overviewStateText({ ...green, ...changes })).toEqual({ title, detail: null });
  });

  it("falls back to the health text when the lamp is not green", () => {
    expect(overviewStateText(health({ lamp: "red", reason: "unreachable", seq_high: 3 }))).toEqual({
      title: "Server: not answering",
      detail: "The Morvantide Ro service is not running or does not answer on its port.",
    });
  });
});

describe("journalText", () => {
  const now = 1_700_000_010_000;
  it.each([
    ["an export 2.4 s ago", { journal_exported_at: now - 2_400, journal_exported_seq: 40 }, "Journal exported up to #40, 2 s ago"],
    ["an export in the future", { journal_exported_at: now + 5_000, journal_exported_seq: 40 }, "Journal exported up to #40, 0 s ago"],
    ["an export without a sequence", { journal_exported_at: now, journal_exported_seq: null }, "Journal exported up to #?, 0 s ago"],
    ["one op waiting", { seq_high: 11, journal_exported_seq: 10 }, "Journal not exported yet (1 op waiting)"],
    ["seven ops waiting", { seq_high: 17, journal_exported_seq: 10 }, "Journal not exported yet (7 ops waiting)"],
    ["a sequence below the export", { seq_high: 8, journal_exported_seq: 10 }, "Journal not exported yet (0 ops waiting)"],
    ["nothing known", { seq_high: 8 }, null],
  ] as const)("%s", (_, changes, text) => {
    expect(journalText(health(changes), now)).toBe(text);
  });
});

describe("overviewProblems", () => {
  it("shows a refusal while the lamp is grey and the invite prompt once it is green", () => {
    const refused = session({ phase: "needs_invite", refused: "node_revoked: gone" });
    const grey = overviewProblems("running", health({}), refused);
    expect(grey.invite).toBe(false);
    expect(grey.refusal).toBe("The server revoked this PC's access. Enter a new invite to pair again with a fresh key.");
    expect(overviewProblems("running", green, refused)).toEqual({ service: false, invite: true, refusal: null, forget: false });
  });

  it.each([
    ["stopped", true],
    ["not_installed", true],
    ["running", false],
    ["unknown", false],
  ] as const)("service %s is a problem: %s", (service, problem) => {
    expect(overviewProblems(service, green, session({ phase: "paired" })).service).toBe(problem);
  });

  it("offers forgetting for a replaced server and shows no refusal once paired", () => {
    const problems = overviewProblems("running", health({ reason: "instance_changed", lamp: "red" }), session({ phase: "paired", refused: "x" }));
    expect(problems.forget).toBe(true);
    expect(problems.refusal).toBeNull();
  });
});

describe("the web app card", () => {
  it("needs OS trust only when the system says no and the pin matches the served certificate", () => {
    expect(needsOsTrust(false, green)).toBe(true);
    expect(needsOsTrust(null, green)).toBe(false);
    expect(needsOsTrust(false, { ...green, fingerprint: "sha256:BB" })).toBe(false);
    expect(needsOsTrust(false, { ...green, lamp: "grey" })).toBe(false);
  });

  it("names this PC's label in the session line, and hints at signing in while not paired", () => {
    expect(adminSessionLine(session({ phase: "paired", label: "" }))).toBe("Signed in as an administrator on this PC");
    expect(adminSessionLine(session({ phase: "paired", label: "Linux PC · A" }))).toBe(
      "Signed in as an administrator on this PC (Linux PC · A)",
    );
    expect(adminSessionLine(session({ phase: "needs_invite" }))).toBeNull();
    expect(webAppHint(session({ phase: "paired" }))).toBeNull();
    expect(webAppHint(session({ phase: "waiting" }))).toMatch(/^Not signed in/);
  });
});

describe("setupCardModel", () => {
  it.each([
    [{ done: 3, total: 8, finished: false, firstIncomplete: "plant" }, "3 of 8", 38, "Continue setup", "plant"],
    [{ done: 0, total: 8, finished: false, firstIncomplete: "server" }, "0 of 8", 0, "Start setup", "server"],
    [{ done: 0, total: 0, finished: false, firstIncomplete: null }, "0 of 0", 0, "Start setup", null],
  ])("%j", (progress, count, percent, button, nextStep) => {
    expect(setupCardModel(progress)).toEqual({ title: "Set up your plant", count, percent, button, nextStep });
  });

  it("gives no card without progress or once finished", () => {
    expect(setupCardModel(null)).toBeNull();
    expect(setupCardModel({ done: 8, total: 8, finished: true, firstIncomplete: null })).toBeNull();
  });
});

describe("serverAddresses", () => {
  it.each([
    ["paired with a readout", readout(), true, 8420, ["https://10.0.0.5:8420/"], false],
    ["paired before the first readout", null, true, 8420, [], false],
    ["not paired, preferences not loaded", readout(), false, null, [], false],
    ["not paired on port 8421", readout(), false, 8421, ["https://127.0.0.1:8421/"], true],
  ] as const)("%s", (_, info, paired, port, addresses, noted) => {
    const result = serverAddresses(info, paired, port);
    expect(result.addresses).toEqual(addresses);
    expect(result.note).toBe(noted ? "The addresses on the plant network need an administrator session." : null);
  });
});

describe("snapshotSummary", () => {
  it("tells whether a snapshot exists", () => {
    expect(snapshotSummary(null)).toBeNull();
    expect(snapshotSummary(readout())).toEqual({ exists: false, text: "No backup yet" });
    const backups = { last_snapshot_at: null, next_snapshot_at: 5, target: null, last_copy_at: null, last_copy_error: null };
    expect(snapshotSummary(readout({ backups }))).toEqual({ exists: false, text: "No backup yet" });
    const summary = snapshotSummary(readout({ backups: { ...backups, last_snapshot_at: 1_700_000_000_000 } }));
    expect(summary?.exists).toBe(true);
    expect(summary?.text).toMatch(/^The newest snapshot is from \d+\/\d+\/\d{4}/);
  });
});
