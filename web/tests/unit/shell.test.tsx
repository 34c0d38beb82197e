// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleRoot } from "../../src/app";
import { useCopyFeedback, useFreshBoot, usePolledCommand, useRecord } from "../../src/hooks";
import { activateLocale } from "../../src/i18n";
import type { SessionState } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import { CopyValue, InviteForm, ServiceControl } from "../../src/widgets";
import { personRecord } from "../records";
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
    expect(root.querySelector(".win-outcome")?.textContent).toBe("Not started, nothing changed. The authentication prompt was declined.");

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

describe("a copy button whose clipboard answers after the button is gone", () => {
  const CopyCode = () => {
    const { copy } = useCopyFeedback(2000);
    return (
      <button type="button" onClick={() => void copy("ABCD-EFGH", "Could not copy the code.")}>
        Copy code
      </button>
    );
  };

  it.each([
    ["CopyValue", () => <CopyValue value="sha256:AAAA" />],
    ["useCopyFeedback", () => <CopyCode />],
  ])("%s leaves no feedback timer behind", async (_name, widget) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let answer: () => void = () => {};
    const writeText = vi.fn(() => new Promise<void>((resolve) => (answer = resolve)));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await act(() => render(widget(), root));
    await act(async () => root.querySelector("button")!.click());
    await act(() => render(null, root));
    await act(async () => answer());
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("a value the views cannot draw", () => {
  const green = { ...initialHealth, lamp: "green", reason: "ok", version: "1.4.0" };
  const paired: SessionState = { ...initialSession, phase: "paired", person_id: "p1", role: "admin", node_id: "n1", label: "PC" };
  const technician = personRecord({ person_id: "p2", name: "Eva" });
  const tab = (label: string) => [...root.querySelectorAll<HTMLButtonElement>(".win-tab")].find((button) => button.textContent === label)!;
  const button = (label: string) => [...root.querySelectorAll<HTMLButtonElement>("button")].find((candidate) => candidate.textContent === label)!;
  const view = (id: string) => root.querySelector<HTMLElement>(`.win-view[data-view="${id}"]`)!;
  const click = async (target: HTMLButtonElement) => {
    await act(() => target.click());
    await settle();
  };

  beforeEach(() => {
    fake.answer("health_state", () => green);
    fake.answer("session_state", () => paired);
    fake.answer("service_state", () => "running");
  });

  it("an invite that never expires shows in the People view with a dash for its expiry", async () => {
    fake.answer("list_people", () => [technician]);
    // The largest expiry a server may write for "never", past the last JavaScript date.
    fake.answer("person_invite", () => ({ code: "ABCD-EFGH", expires_at: 8_640_000_000_000_001 }));
    await mount(root, <LocaleRoot />);
    await click(tab("People"));
    await click(button("Invite…"));
    expect(view("people").querySelector(".win-people__code")?.textContent).toBe("ABCD-EFGH");
    expect(view("people").textContent).toContain("Valid until —");
  });

  it("keeps a failure inside its view: the error line shows there, the other views work, and a visit draws it afresh", async () => {
    // People whose devices are missing altogether: nothing the records allow, so the view fails.
    fake.answer("list_people", () => [{ ...technician, nodes: null }]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount(root, <LocaleRoot />);
    await click(tab("People"));
    const line = view("people").querySelector(".win-error");
    expect(line?.getAttribute("role")).toBe("alert");
    expect(line?.textContent).toMatch(/^This view could not be shown \(.+\)\. The other views still work\.$/);
    expect(logged).toHaveBeenCalled();
    logged.mockRestore();

    await click(tab("Overview"));
    expect(view("overview").querySelector(".win-overview__state")?.textContent).toBe("Running · v1.4.0");
    await click(tab("Setup"));
    expect(view("setup").querySelector(".win-steps")).not.toBeNull();

    fake.answer("list_people", () => [technician]);
    await click(tab("People"));
    expect(view("people").querySelector(".win-error")).toBeNull();
    expect(view("people").querySelector(".win-person__name")?.textContent).toBe("Eva");
  });
});
