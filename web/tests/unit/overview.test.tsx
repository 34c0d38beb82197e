// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HealthState, SessionState } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import type { OverviewViewProps } from "../../src/views/contract";
import { OverviewView } from "../../src/views/overview";
import { closeTestRoot, openTestRoot, settle } from "./fake-window";

let root: HTMLElement;

beforeEach(async () => {
  ({ root } = await openTestRoot());
});

afterEach(() => closeTestRoot(root));

const green: HealthState = { ...initialHealth, lamp: "green", reason: "ok", version: "1.4.0" };
const paired: SessionState = { ...initialSession, phase: "paired", role: "admin", label: "Linux PC · A" };

function props(changes: Partial<OverviewViewProps>): OverviewViewProps {
  return {
    health: green,
    session: paired,
    service: "running",
    osTrust: true,
    info: null,
    prefs: null,
    setup: null,
    onSession: () => {},
    onTrusted: () => {},
    openWebApp: async () => {},
    backupNow: async () => {},
    refreshInfo: () => {},
    continueSetup: () => {},
    ...changes,
  };
}

const mount = async (changes: Partial<OverviewViewProps>) => {
  await act(() => render(<OverviewView {...props(changes)} />, root));
  await settle();
};

const button = (label: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((candidate) => candidate.textContent === label);

describe("the setup card", () => {
  it("shows 3 of 8 as a 38 % bar, the next step and Continue setup", async () => {
    let continued = 0;
    await mount({ setup: { done: 3, total: 8, finished: false, firstIncomplete: "plant" }, continueSetup: () => (continued += 1) });
    const card = root.querySelector(".win-setupcard")!;
    expect(card.querySelector(".win-setupcard__title")?.textContent).toBe("Set up your plant");
    expect(card.querySelector(".win-setupcard__count")?.textContent).toBe("3 of 8");
    const bar = card.querySelector<HTMLElement>(".win-bar")!;
    expect([bar.getAttribute("role"), bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual([
      "progressbar",
      "38",
      "100",
    ]);
    expect(document.getElementById(bar.getAttribute("aria-labelledby")!)?.textContent).toBe("Set up your plant");
    expect(card.querySelector<HTMLElement>(".win-bar__fill")!.style.width).toBe("38%");
    expect(card.querySelector(".win-muted")?.textContent).toBe("Next: Plant");
    await act(() => button("Continue setup")!.click());
    expect(continued).toBe(1);
  });

  it("reads Start setup at 0 done and is gone once the setup is finished", async () => {
    await mount({ setup: { done: 0, total: 8, finished: false, firstIncomplete: "server" } });
    expect(button("Start setup")).toBeDefined();
    await mount({ setup: { done: 8, total: 8, finished: true, firstIncomplete: null } });
    expect(root.querySelector(".win-setupcard")).toBeNull();
  });
});

describe("Backup now", () => {
  it("is disabled while a backup runs and enabled again whatever the outcome", async () => {
    let finish: (failed: boolean) => void = () => {};
    const backupNow = () =>
      new Promise<void>((resolve, reject) => {
        finish = (failed) => (failed ? reject(new Error("failed")) : resolve());
      });
    await mount({ backupNow });
    const backup = button("Backup now")!;
    expect(backup.disabled).toBe(false);
    await act(() => backup.click());
    expect(backup.disabled).toBe(true);
    await act(async () => finish(true));
    await settle();
    expect(button("Backup now")!.disabled).toBe(false);
  });

  it("is disabled while the lamp is grey, even when paired, and while not paired", async () => {
    await mount({ health: { ...green, lamp: "grey", reason: "unreachable" } });
    expect(button("Backup now")!.disabled).toBe(true);
    await mount({ session: { ...paired, phase: "needs_invite" } });
    expect(button("Backup now")!.disabled).toBe(true);
    expect(root.textContent).toContain("A backup needs an administrator session.");
  });
});

describe("the automatic copies", () => {
  const readout = (target: string | null) => ({
    addresses: ["https://192.168.1.20:8420/"],
    instance_id: "01HZX3",
    fingerprint: "sha256:AAAA",
    version: "1.4.0",
    snapshot_dir: null,
    backups: { last_snapshot_at: null, next_snapshot_at: null, target, last_copy_at: null, last_copy_error: null },
    data_dir: null,
  });
  const copiesHeading = () => [...root.querySelectorAll("h4")].find((heading) => heading.textContent === "Automatic copies");

  it.each([
    ["not paired", { session: { ...paired, phase: "needs_invite" } as SessionState }],
    ["paired, before the first readout", {}],
    ["with the server down", { health: { ...green, lamp: "red", reason: "unreachable" } as HealthState }],
  ])("are left out without a readout: %s", async (_case, changes) => {
    await mount({ ...changes, info: null });
    expect(copiesHeading()).toBeUndefined();
    expect(root.textContent).not.toContain("No folder for automatic copies");
  });

  it("show the readout's folder, and say so when none is set", async () => {
    await mount({ info: readout("\\\\nas\\copies") });
    expect(copiesHeading()).toBeDefined();
    expect(root.querySelector(".win-path")?.textContent).toBe("\\\\nas\\copies");
    await mount({ info: readout(null) });
    expect(root.textContent).toContain("No folder for automatic copies");
  });
});
