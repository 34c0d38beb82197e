// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AssistantApp } from "../../src/app";
import type { HealthState, TrustResult } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import { ForgetServer, InviteForm, ServiceControl, TrustButton } from "../../src/widgets";
import { closeTestRoot, mount, openTestRoot, settle, type FakeWindow } from "./fake-window";

// The overview stands in for any view that offers the trust action: it shows the shell's OS
// trust and hands the trust result back through the shell's own callback.
vi.mock("../../src/views/overview", async () => {
  const { TrustButton: Trust } = await import("../../src/widgets");
  return {
    OverviewView: ({ osTrust, onTrusted }: { osTrust: boolean | null; onTrusted: (result: TrustResult) => void }) => (
      <div>
        <p id="os-trust">{String(osTrust)}</p>
        <Trust canTrust onDone={onTrusted} />
      </div>
    ),
  };
});

let fake: FakeWindow;
let root: HTMLElement;

beforeEach(async () => {
  ({ fake, root } = await openTestRoot());
});

afterEach(() => closeTestRoot(root));

/**
 * Keeps the requests of one command unanswered until the test settles them; every other command
 * goes on to the fake window's answers.
 */
function holdCommand(command: string) {
  const held: number[] = [];
  const handler = window.webkit!.messageHandlers!.vexo!;
  const passOn = handler.postMessage.bind(handler);
  handler.postMessage = (text: string) => {
    const request = JSON.parse(text) as { id: number; command: string; args: Record<string, unknown> };
    if (request.command !== command) return passOn(text);
    fake.calls.push({ command: request.command, args: request.args });
    held.push(request.id);
  };
  return {
    get count() {
      return held.length;
    },
    async answer(ok: boolean, value: unknown) {
      const id = held.shift();
      if (id === undefined) throw new Error(`no ${command} request is waiting`);
      await act(() => window.__vexoBridge!.settle(id, ok, value));
      await settle();
    },
  };
}

const buttons = () => [...root.querySelectorAll<HTMLButtonElement>("button")];
const button = (text: string) => {
  const found = buttons().find((candidate) => candidate.textContent === text);
  if (!found) throw new Error(`no button "${text}" among ${JSON.stringify(buttons().map((b) => b.textContent))}`);
  return found;
};
const press = async (text: string) => {
  await act(() => button(text).click());
  await settle();
};
const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;

const health = (reason: HealthState["reason"], lamp: HealthState["lamp"] = "red"): HealthState => ({ ...initialHealth, lamp, reason });

const PROMPT =
  "This app will forget the server it was set up with and trust the one that answers now. Do this only if you reinstalled Morvantide Ro on this PC on purpose. You will connect again as the administrator with an invite code.";

describe("ForgetServer", () => {
  it.each([
    ["tls", true],
    ["instance_changed", true],
    ["fingerprint_changed", true],
    ["ok", false],
    ["unreachable", false],
    ["pin_mismatch", false],
    ["bad_response", false],
    ["checking", false],
  ] as const)("for the reason %s offers forgetting: %s", async (reason, offered) => {
    await mount(root, <ForgetServer health={health(reason)} />);
    expect(buttons().map((b) => b.textContent)).toEqual(offered ? ["Forget this server…"] : []);
  });

  it("asks first, and Cancel goes back without a command", async () => {
    await mount(root, <ForgetServer health={health("tls")} />);
    expect(root.querySelector(".win-prompt")).toBeNull();
    expect(button("Forget this server…").className).toBe("ui-btn ui-btn--secondary");

    await press("Forget this server…");
    expect(text(".win-prompt__text")).toBe(PROMPT);
    expect(buttons().map((b) => [b.textContent, b.className])).toEqual([
      ["Forget and connect again", "ui-btn ui-btn--danger"],
      ["Cancel", "ui-btn ui-btn--secondary"],
    ]);

    await press("Cancel");
    expect(root.querySelector(".win-prompt")).toBeNull();
    expect(buttons().map((b) => b.textContent)).toEqual(["Forget this server…"]);
    expect(fake.calls).toEqual([]);
  });

  it("sends forget_server on the second press, disables both buttons meanwhile, and closes on success", async () => {
    const forget = holdCommand("forget_server");
    await mount(root, <ForgetServer health={health("instance_changed")} />);
    await press("Forget this server…");
    await press("Forget and connect again");
    expect(fake.calls).toEqual([{ command: "forget_server", args: {} }]);
    expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([
      ["Forget and connect again", true],
      ["Cancel", true],
    ]);

    await forget.answer(true, { session: { ...initialSession, phase: "needs_invite" }, health: initialHealth });
    expect(root.querySelector(".win-prompt")).toBeNull();
    expect(root.querySelector(".win-error")).toBeNull();
    expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([["Forget this server…", false]]);
    expect(fake.count("forget_server")).toBe(1);
  });

  it("keeps the confirmation open with the error under it when forgetting fails", async () => {
    fake.answer("forget_server", { fail: "forget_failed: access denied" });
    await mount(root, <ForgetServer health={health("fingerprint_changed")} />);
    await press("Forget this server…");
    await press("Forget and connect again");
    expect(text(".win-prompt__text")).toBe(PROMPT);
    const error = root.querySelector(".win-error")!;
    expect([error.textContent, error.getAttribute("role")]).toEqual(["The old server could not be forgotten (access denied).", "alert"]);
    expect(error.previousElementSibling?.className).toBe("win-prompt");
    expect(buttons().every((b) => !b.disabled)).toBe(true);

    // A second try clears the old error first.
    fake.answer("forget_server", () => null);
    await press("Forget and connect again");
    expect(root.querySelector(".win-error")).toBeNull();
    expect(root.querySelector(".win-prompt")).toBeNull();
  });

  it("disappears once the server is the right one again, and drops an open confirmation", async () => {
    await mount(root, <ForgetServer health={health("tls")} />);
    await press("Forget this server…");
    await mount(root, <ForgetServer health={health("ok", "green")} />);
    expect(root.innerHTML).toBe("");
    await mount(root, <ForgetServer health={health("tls")} />);
    expect(buttons().map((b) => b.textContent)).toEqual(["Forget this server…"]);
  });
});

const TRUSTED: TrustResult = { outcome: "trusted", trusted_in_os: true, exit_code: null };

describe("TrustButton", () => {
  it("is offered only while canTrust holds", async () => {
    await mount(root, <TrustButton canTrust={false} onDone={() => {}} />);
    expect(root.innerHTML).toBe("");
    await mount(root, <TrustButton canTrust onDone={() => {}} />);
    expect(buttons().map((b) => [b.textContent, b.className, b.disabled])).toEqual([
      ["Trust in this PC's browsers", "ui-btn ui-btn--primary", false],
    ]);
  });

  it("calls trust_in_os at the first press, stays disabled while it runs, shows the outcome and hands the result on", async () => {
    const trust = holdCommand("trust_in_os");
    const done: TrustResult[] = [];
    const busy: boolean[] = [];
    const onBusy = (flag: boolean) => busy.push(flag);
    await mount(root, <TrustButton canTrust onDone={(result) => void done.push(result)} onBusy={onBusy} />);
    expect(busy).toEqual([false]);

    await press("Trust in this PC's browsers");
    expect(fake.calls).toEqual([{ command: "trust_in_os", args: {} }]);
    expect(button("Trust in this PC's browsers").disabled).toBe(true);
    expect(text(".win-muted")).toBe("Waiting for the system; this can take up to a minute.");
    expect(busy).toEqual([false, true]);

    // The parent stops offering the action while it runs: the button stays until the end.
    await mount(root, <TrustButton canTrust={false} onDone={(result) => void done.push(result)} onBusy={onBusy} />);
    expect(button("Trust in this PC's browsers").disabled).toBe(true);

    await trust.answer(true, TRUSTED);
    const outcome = root.querySelector(".win-outcome")!;
    expect([outcome.textContent, outcome.getAttribute("data-tone"), outcome.getAttribute("role")]).toEqual([
      "Done: this PC's browsers now trust the server's certificate.",
      "ok",
      "status",
    ]);
    expect(done).toEqual([TRUSTED]);
    expect(busy).toEqual([false, true, false]);
    expect(root.querySelector(".win-muted")).toBeNull();
    expect(buttons()).toEqual([]);
  });

  it("stays busy until onDone has finished", async () => {
    fake.answer("trust_in_os", () => ({ outcome: "failed", trusted_in_os: false, exit_code: -2147024891 }));
    let finish: () => void = () => {};
    await mount(root, <TrustButton canTrust onDone={() => new Promise<void>((resolve) => (finish = resolve))} />);
    await press("Trust in this PC's browsers");
    expect(text(".win-outcome")).toBe("The system could not add the certificate (code 0x80070005).");
    expect(root.querySelector(".win-outcome")!.getAttribute("role")).toBe("alert");
    expect(button("Trust in this PC's browsers").disabled).toBe(true);
    await act(() => finish());
    await settle();
    expect(button("Trust in this PC's browsers").disabled).toBe(false);
  });

  it("clears the last outcome on a new press and shows a failure as the command's error", async () => {
    fake.answer("trust_in_os", () => ({ outcome: "declined", trusted_in_os: null, exit_code: null }));
    const done = vi.fn();
    await mount(root, <TrustButton canTrust onDone={done} />);
    await press("Trust in this PC's browsers");
    expect(text(".win-outcome")).toBe("Not trusted yet, nothing changed. The authentication prompt was declined.");

    fake.answer("trust_in_os", { fail: "transport: connection refused" });
    await press("Trust in this PC's browsers");
    expect(root.querySelector(".win-outcome")).toBeNull();
    expect(text(".win-error")).toBe("The server could not be reached. Check the lamp and try again.");
    expect(done).toHaveBeenCalledTimes(1);
    expect(button("Trust in this PC's browsers").disabled).toBe(false);
  });

  describe("in the shell", () => {
    const GREEN: HealthState = { ...initialHealth, lamp: "green", reason: "ok", fingerprint: "sha256:AAAA", pinned: "sha256:AAAA" };

    it.each([
      ["the new trust", TRUSTED, "true"],
      ["the polled trust when the result could not tell", { outcome: "added_unchecked", trusted_in_os: null, exit_code: null }, "false"],
    ] as const)("keeps %s", async (_, result, shown) => {
      fake.answer("health_state", () => GREEN);
      fake.answer("session_state", () => initialSession);
      fake.answer("service_state", () => "running");
      fake.answer("os_trust_state", () => false);
      fake.answer("trust_in_os", () => result);
      await mount(root, <AssistantApp />);
      expect(text("#os-trust")).toBe("false");

      await press("Trust in this PC's browsers");
      expect(text("#os-trust")).toBe(shown);
      expect(fake.count("os_trust_state")).toBe(1);
    });
  });
});

describe("ServiceControl while the start runs", () => {
  it("reads “Starting the service…”, is disabled, waits for the system, and stays until the answer", async () => {
    const start = holdCommand("start_service");
    await mount(root, <ServiceControl service="stopped" lamp="grey" />);
    const primary = () => root.querySelector<HTMLButtonElement>(".ui-btn--primary");
    expect([primary()!.textContent, primary()!.disabled]).toEqual(["Start the service", false]);
    expect(root.querySelector(".win-muted")).toBeNull();

    await act(() => primary()!.click());
    await settle();
    expect([primary()!.textContent, primary()!.disabled]).toEqual(["Starting the service…", true]);
    expect(text(".win-muted")).toBe("Waiting for the system; this can take up to half a minute.");
    // A second click on the disabled button sends nothing.
    await act(() => primary()!.click());
    expect(start.count).toBe(1);

    // The "service" event arrives before the answer: the button stays while the start runs.
    await mount(root, <ServiceControl service="running" lamp="grey" />);
    expect(text(".win-line__text")).toBe("Service “vexo”: starting…");
    expect([primary()!.textContent, primary()!.disabled]).toEqual(["Starting the service…", true]);

    await start.answer(true, { outcome: "started", exit_code: null, service: "running" });
    expect(primary()).toBeNull();
    expect(root.querySelector(".win-muted")).toBeNull();
    const outcome = root.querySelector(".win-outcome")!;
    expect([outcome.textContent, outcome.getAttribute("data-tone")]).toEqual(["Start requested; waiting for the server…", "ok"]);
    expect(fake.count("start_service")).toBe(1);
  });
});

describe("InviteForm while pairing", () => {
  it("disables the code field and Connect while the session is pairing", async () => {
    await mount(root, <InviteForm session={{ ...initialSession, phase: "pairing" }} onSession={() => {}} />);
    expect(root.querySelector("input")!.disabled).toBe(true);
    expect(button("Connect").disabled).toBe(true);
    await mount(root, <InviteForm session={{ ...initialSession, phase: "needs_invite" }} onSession={() => {}} />);
    expect(root.querySelector("input")!.disabled).toBe(false);
    expect(button("Connect").disabled).toBe(false);
  });
});
