// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleRoot } from "../../src/app";
import { useFreshBoot, usePolledCommand, useRecord } from "../../src/hooks";
import { activateLocale } from "../../src/i18n";
import type { SessionState } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import { CopyValue, InviteForm, ServiceControl } from "../../src/widgets";
import { closeTestRoot, mount, openTestRoot, settle, type FakeWindow } from "./fake-window";

let fake: FakeWindow;
let root: HTMLElement;

beforeEach(async () => {
  ({ fake, root } = await openTestRoot());
});

afterEach(() => {
  closeTestRoot(root);
  vi.useRealTimers();
});

describe("a language switch", () => {
  it("mounts the shell afresh: back on the overview, records and subscriptions renewed", async () => {
    fake.answer("take_new_server_notice", () => false);
    fake.answer("health_state", () => initialHealth);
    fake.answer("service_state", () => "running");
    fake.answer("session_state", () => ({ ...initialSession, phase: "needs_invite" }));
    await mount(root, <LocaleRoot />);
    await fake.emit("action", "people");
    expect(root.querySelector('[aria-selected="true"]')?.textContent).toBe("People");

    await act(() => activateLocale("es"));
    await settle();
    expect(root.querySelector('[aria-selected="true"]')?.textContent).toBe("Resumen");
    expect(document.documentElement.lang).toBe("es");
    expect(fake.count("health_state")).toBe(2);
    expect(fake.count("take_new_server_notice")).toBe(2);
    expect(fake.count("app_prefs")).toBe(2);

    // The old shell's subscriptions are gone: one tray action, one backup.
    await fake.emit("action", "backup");
    await settle();
    expect(fake.count("backup_now")).toBe(1);
    await act(() => activateLocale("en"));
  });
});

describe("useRecord", () => {
  const setVisibility = (state: "visible" | "hidden") => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  afterEach(() => {
    delete (document as { visibilityState?: string }).visibilityState;
  });

  it("renders only for a changed record, and applies each one while the page is hidden too", async () => {
    let renders = 0;
    let apply: (value: SessionState) => void = () => {};
    const Probe = () => {
      const [session, setSession] = useRecord<SessionState>(initialSession);
      apply = setSession;
      renders += 1;
      return <p>{session.phase}</p>;
    };
    await mount(root, <Probe />);
    const waiting = { ...initialSession, phase: "needs_invite" } as SessionState;
    await act(() => apply(waiting));
    expect(root.textContent).toBe("needs_invite");
    const afterChange = renders;
    // The same record again, as a new object: nothing to do.
    await act(() => apply({ ...waiting }));
    expect(renders).toBe(afterChange);

    // Closed to the tray: the page still follows every change, and still skips an equal record.
    await act(() => setVisibility("hidden"));
    await act(() => apply({ ...initialSession, phase: "pairing" }));
    expect(root.textContent).toBe("pairing");
    await act(() => apply({ ...initialSession, phase: "paired" }));
    await act(() => apply({ ...initialSession, phase: "paired" }));
    expect(root.textContent).toBe("paired");
    expect(renders).toBe(afterChange + 2);
    await act(() => setVisibility("visible"));
    expect(renders).toBe(afterChange + 2);
  });
});

describe("usePolledCommand", () => {
  it("drops an answer that arrives after the value was set directly", async () => {
    let release: (value: boolean) => void = () => {};
    let polled: ReturnType<typeof usePolledCommand<boolean>> | undefined;
    const Probe = () => {
      polled = usePolledCommand<boolean>("os_trust_state", true, true);
      return <p>{String(polled.value)}</p>;
    };
    // Hold the answer back until the value has been set directly.
    window.webkit!.messageHandlers!.vexo!.postMessage = (text: string) => {
      const request = JSON.parse(text) as { id: number; command: string };
      fake.calls.push({ command: request.command, args: {} });
      new Promise<boolean>((resolve) => (release = resolve)).then((value) => window.__vexoBridge!.settle(request.id, true, value));
    };
    await mount(root, <Probe />);
    expect(fake.count("os_trust_state")).toBe(1);
    await act(() => {
      polled!.set(true);
    });
    release(false);
    await settle();
    expect(root.textContent).toBe("true");
  });
});

describe("useFreshBoot", () => {
  it.each([
    [179, true, 1000],
    [180, false, 0],
    [-5, false, 0],
    [null, false, 0],
  ])("uptime %s", async (uptime, fresh, lasts) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fake.answer("uptime_seconds", () => uptime);
    let flag: boolean | undefined;
    const Probe = () => {
      flag = useFreshBoot();
      return null;
    };
    await act(() => render(<Probe />, root));
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(flag).toBe(fresh);
    if (fresh) {
      await act(() => {
        vi.advanceTimersByTime(lasts - 1);
      });
      expect(flag).toBe(true);
      await act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(flag).toBe(false);
    }
  });
});

describe("InviteForm", () => {
  const submit = async (text: string) => {
    const input = root.querySelector("input")!;
    await act(() => {
      input.value = text;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => {
      root.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    await settle();
  };
  const errorLine = () => root.querySelector(".win-error")?.textContent ?? null;

  it("calls nothing for a text that is not a code", async () => {
    await mount(root, <InviteForm session={{ ...initialSession, phase: "needs_invite" }} onSession={() => {}} />);
    await submit("");
    expect(fake.calls).toEqual([]);
    expect(errorLine()).toBe("That is not an invite code: eight letters or digits, as XXXX-XXXX.");
  });

  it("lets a refusal win over its own pairing error", async () => {
    fake.answer("pair", { fail: "invite_malformed" });
    await mount(root, <InviteForm session={{ ...initialSession, phase: "needs_invite", refused: "node_revoked: gone" }} onSession={() => {}} />);
    expect(errorLine()).toBe("The server revoked this PC's access. Enter a new invite to pair again with a fresh key.");
    await submit("short");
    expect(errorLine()).toBe("The server revoked this PC's access. Enter a new invite to pair again with a fresh key.");
  });

  it("pairs with the normalised code and hands the new session up", async () => {
    const paired: SessionState = { ...initialSession, phase: "paired", role: "admin" };
    fake.answer("pair", () => paired);
    const received: SessionState[] = [];
    await mount(root, <InviteForm session={{ ...initialSession, phase: "needs_invite" }} onSession={(next) => received.push(next)} />);
    await submit(" abcd-efgh ");
    expect(fake.calls).toEqual([{ command: "pair", args: { code: "ABCD-EFGH" } }]);
    expect(received).toEqual([paired]);
    expect(root.querySelector("input")!.value).toBe("");
  });

  it("reads a failed pairing through the pairing texts", async () => {
    fake.answer("pair", { fail: "invite_invalid: used" });
    await mount(root, <InviteForm session={{ ...initialSession, phase: "needs_invite" }} onSession={() => {}} />);
    await submit("ABCDEFGH");
    expect(errorLine()).toBe("The invite is not valid any more: it was used, expired or mistyped. Ask for a new one.");
  });
});

describe("ServiceControl", () => {
  it("starts the service and shows the outcome; a failure reads through the command error text", async () => {
    fake.answer("start_service", () => ({ outcome: "declined", exit_code: null, service: "stopped" }));
    await mount(root, <ServiceControl service="stopped" lamp="grey" />);
    expect(root.querySelector(".win-line__text")?.textContent).toBe("Service “vexo”: stopped");
    await act(() => root.querySelector<HTMLButtonElement>(".ui-btn--primary")!.click());
    await settle();
    expect(root.querySelector(".win-outcome")?.getAttribute("data-tone")).toBe("calm");
    expect(root.querySelector(".win-outcome")?.textContent).toBe("Not started, nothing changed. The Windows prompt was declined.");

    fake.answer("start_service", { fail: "busy" });
    await act(() => root.querySelector<HTMLButtonElement>(".ui-btn--primary")!.click());
    await settle();
    expect(root.querySelector(".win-outcome")).toBeNull();
    expect(root.querySelector(".win-error")?.textContent).toBe("The server answered with an error (busy).");
  });

  it("offers no start for a running service", async () => {
    await mount(root, <ServiceControl service="running" lamp="green" />);
    expect(root.querySelector("button")).toBeNull();
  });
});

describe("CopyValue", () => {
  it("shows the copied state for 1.5 s from the first success, and the plain state on a refusal", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await act(() => render(<CopyValue value="sha256:AAAA" />, root));
    const button = root.querySelector<HTMLButtonElement>(".win-copy")!;
    const click = () => act(async () => button.click());
    await click();
    expect(button.dataset.copied).toBe("true");
    expect(button.title).toBe("Copied");
    await act(() => {
        vi.advanceTimersByTime(1000);
      });
    await click();
    await act(() => {
        vi.advanceTimersByTime(500);
      });
    expect(button.dataset.copied).toBe("false");
    expect(writeText).toHaveBeenCalledWith("sha256:AAAA");

    writeText.mockRejectedValueOnce(new Error("denied"));
    await click();
    expect(button.dataset.copied).toBe("false");
    expect(button.title).toBe("Click to copy");
  });
});
