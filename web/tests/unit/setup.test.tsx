// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AdminPerson, HealthState, SessionState, SetupFacts } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import type { SetupViewProps } from "../../src/views/contract";
import { SetupView } from "../../src/views/setup";
import { personRecord } from "../records";
import { closeTestRoot, openTestRoot, settle, type FakeWindow } from "./fake-window";

let fake: FakeWindow;
let root: HTMLElement;

beforeEach(async () => {
  ({ fake, root } = await openTestRoot());
});

afterEach(() => closeTestRoot(root));

const GREEN: HealthState = {
  ...initialHealth,
  lamp: "green",
  reason: "ok",
  version: "1.4.0",
  fingerprint: "sha256:AAAA",
  pinned: "sha256:AAAA",
};
const PAIRED: SessionState = { ...initialSession, phase: "paired", person_id: "p1", role: "admin", node_id: "n1", label: "PC" };

const person = (person_id: string, name: string, role: string, changes: Partial<AdminPerson> = {}): AdminPerson =>
  ({ ...personRecord({ person_id, name, role }), ...changes });

/** Facts of a plant done up to the phones step, with the technician given; `changes` open earlier steps. */
function facts(technicianId: string, changes: Partial<SetupFacts> = {}): SetupFacts {
  return {
    paired: true,
    session: { person_id: "p1", role: "admin", node_id: "n1", has_password: true },
    people: [
      person("p1", "Ana", "admin", { email: "ana@example.com", has_password: true }),
      person("m1", "Max", "manager"),
      person(technicianId, `Tech ${technicianId}`, "technician"),
    ],
    plant: {
      org: { id: "o1", name: "Acme", currency: null, setup_completed_at: null },
      sites: [{ id: "s1", name: "Main plant", code: null, timezone: "UTC", locale: "", currency: "" }],
    },
    work_orders: [],
    server: {
      addresses: ["https://192.168.1.20:8420"],
      instance_id: "01HZX3",
      fingerprint: "sha256:AAAA",
      version: "1.4.0",
      snapshot_dir: null,
      backups: null,
      data_dir: null,
    },
    setup_task_id: null,
    trusted_in_os: true,
    ...changes,
  };
}

function props(changes: Partial<SetupViewProps> = {}): SetupViewProps {
  return {
    health: GREEN,
    session: PAIRED,
    service: "running",
    active: true,
    resumeSignal: 0,
    onProgress: () => {},
    onGoOverview: () => {},
    openWebApp: async () => {},
    showQr: () => {},
    ...changes,
  };
}

const show = async (changes: Partial<SetupViewProps> = {}) => {
  await act(() => render(<SetupView {...props(changes)} />, root));
  await settle();
};

/** Lets the next answers to a command wait until the test settles them, in the order they were asked. */
function hold(command: string) {
  const waiting: { resolve: (value: unknown) => void; reject: (error: string) => void }[] = [];
  fake.answer(command, () => new Promise((resolve, reject) => waiting.push({ resolve, reject })));
  return {
    get count() {
      return waiting.length;
    },
    async answer(index: number, value: unknown) {
      waiting[index].resolve(value);
      await settle();
    },
    async fail(index: number, error: string) {
      waiting[index].reject(error);
      await settle();
    },
  };
}

const currentStep = () => root.querySelector('.win-steps__item[aria-current="step"]')?.getAttribute("data-step");
const button = (label: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((candidate) => candidate.textContent === label)!;
const click = async (target: HTMLElement) => {
  await act(() => target.click());
  await settle();
};
const type = async (id: string, value: string) => {
  const input = root.querySelector<HTMLInputElement>(`#${id}`)!;
  await act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const submit = async () => {
  await act(() => {
    root.querySelector("form.win-step")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
  await settle();
};
/** Turns the lamp grey and green again, which starts the facts poll afresh with a fetch at once. */
const fetchFactsAgain = async () => {
  await show({ health: { ...GREEN, lamp: "grey", reason: "unreachable" } });
  await show();
};

describe("a save that ends after the administrator moved on", () => {
  it.each([
    [
      "admin",
      "save_admin",
      facts("t-save1", {
        session: { person_id: "p1", role: "admin", node_id: "n1", has_password: false },
        people: [person("p1", "Ana", "admin"), person("m1", "Max", "manager"), person("t-save1", "Eva", "technician")],
      }),
      async () => {
        await type("admin-email", "ana@example.com");
        await type("admin-password", "correct horse");
        await type("admin-repeat", "correct horse");
      },
      null,
    ],
    [
      "plant",
      "save_plant",
      facts("t-save2", { plant: { org: { id: "o1", name: "Morvantide Ro", currency: null, setup_completed_at: null }, sites: [] } }),
      async () => {
        await type("plant-org", "Acme");
        await type("plant-site", "Main plant");
      },
      { org: { id: "o1", name: "Acme", currency: null, setup_completed_at: null }, sites: [] },
    ],
    [
      "people",
      "create_person",
      facts("t-save3", { people: [person("p1", "Ana", "admin", { email: "ana@example.com" }), person("t-save3", "Eva", "technician")] }),
      () => type("manager-name", "Max"),
      "m1",
    ],
  ])("on the %s step moves nothing", async (step, command, bundle, fill, result) => {
    fake.answer("setup_facts", () => bundle);
    await show();
    expect(currentStep()).toBe(step);
    await fill();
    const save = hold(command);
    await submit();
    expect(save.count).toBe(1);
    await click(root.querySelector<HTMLElement>('.win-steps__item[data-step="server"]')!);
    await save.answer(0, result);
    expect(currentStep()).toBe("server");

    // Going away and coming back while the save runs is another visit: it does not move either.
    await click(root.querySelector<HTMLElement>(`.win-steps__item[data-step="${step}"]`)!);
    await fill();
    await submit();
    await click(root.querySelector<HTMLElement>('.win-steps__item[data-step="server"]')!);
    await click(root.querySelector<HTMLElement>(`.win-steps__item[data-step="${step}"]`)!);
    await save.answer(1, result);
    expect(currentStep()).toBe(step);
  });

  it("moves on from its own step when the save ends while the step is still current", async () => {
    fake.answer("setup_facts", () =>
      facts("t-save4", { plant: { org: { id: "o1", name: "Morvantide Ro", currency: null, setup_completed_at: null }, sites: [] } }),
    );
    await show();
    await type("plant-org", "Acme");
    await type("plant-site", "Main plant");
    const save = hold("save_plant");
    await submit();
    await save.answer(0, { org: { id: "o1", name: "Acme", currency: null, setup_completed_at: null }, sites: [] });
    expect(currentStep()).toBe("people");
  });
});

describe("the certificate step", () => {
  it("counts as busy while the trust action runs: neither Back nor Continue can be pressed", async () => {
    fake.answer("setup_facts", () => facts("t-cert", { trusted_in_os: false }));
    await show();
    expect(currentStep()).toBe("certificate");
    const trust = hold("trust_in_os");
    await click(button("Trust in this PC's browsers"));
    expect([button("Back").disabled, button("Continue").disabled]).toEqual([true, true]);
    await trust.answer(0, { outcome: "declined", trusted_in_os: false, exit_code: null });
    expect([button("Back").disabled, button("Continue").disabled]).toEqual([false, false]);
  });
});

describe("the phones step", () => {
  const code = () => root.querySelector(".win-phone__code")?.textContent ?? null;
  const errorLine = () => root.querySelector(".win-step > .win-error")?.textContent ?? null;

  it("shows an invite that never expires with a dash for its expiry", async () => {
    fake.answer("setup_facts", () => facts("t-never"));
    // The largest expiry a server may write for "never", past the last JavaScript date.
    fake.answer("person_invite", () => ({ code: "NEVR-2345", expires_at: 8_640_000_000_000_001 }));
    await show();
    expect(currentStep()).toBe("phones");
    expect(code()).toBe("NEVR-2345");
    expect(root.textContent).toContain("Valid until —");
    expect(root.querySelector(".win-phone .win-qr__image svg")).not.toBeNull();
  });

  it("takes an invite with an empty code for a missing one: no code, no expiry, no QR code of the plain link", async () => {
    fake.answer("setup_facts", () => facts("t-empty"));
    fake.answer("person_invite", () => ({ code: "", expires_at: Date.now() + 86_400_000 }));
    await show();
    expect(currentStep()).toBe("phones");
    expect(code()).toBeNull();
    expect(root.textContent).not.toContain("Valid until");
    expect(root.querySelector(".win-phone .win-qr__image--empty")).not.toBeNull();
    expect(errorLine()).toBe("The server answered with an error (bad response: the invite has no code).");
  });

  it("keeps its request, its code and its button through polls that bring the same technician", async () => {
    fake.answer("setup_facts", () => facts("t-same"));
    const invite = hold("person_invite");
    await show();
    await fetchFactsAgain();
    expect(invite.count).toBe(1);
    expect(button("New code").disabled).toBe(true);
    await invite.answer(0, { code: "SAME-2345", expires_at: Date.now() + 86_400_000 });
    await fetchFactsAgain();
    expect([invite.count, code(), button("New code").disabled]).toEqual([1, "SAME-2345", false]);

    // While "New code" runs, and after it failed, the code shown stays and a poll asks nothing.
    await click(button("New code"));
    await fetchFactsAgain();
    expect([invite.count, code(), button("New code").disabled]).toEqual([2, "SAME-2345", true]);
    await invite.fail(1, "http_500: boom");
    await fetchFactsAgain();
    expect([invite.count, code(), button("New code").disabled]).toEqual([2, "SAME-2345", false]);
    expect(errorLine()).toBe("The server answered with an error (http_500: boom).");
  });

  it("lets only the newest request of the current technician change what shows", async () => {
    let bundle = facts("t-old");
    fake.answer("setup_facts", () => bundle);
    const invite = hold("person_invite");
    await show();
    expect(currentStep()).toBe("phones");
    expect(button("New code").disabled).toBe(true);

    // The technician changes while the first request still runs.
    bundle = facts("t-new");
    await fetchFactsAgain();
    expect(root.querySelector(".win-phone .win-card__title")?.textContent).toBe("For Tech t-new");
    expect(invite.count).toBe(2);

    await invite.fail(0, "http_500: boom");
    expect(errorLine()).toBeNull();
    expect(button("New code").disabled).toBe(true);

    await invite.answer(1, { code: "NEWC-2345", expires_at: Date.now() + 86_400_000 });
    expect(code()).toBe("NEWC-2345");
    expect(button("New code").disabled).toBe(false);
  });

  it("keeps the newer invite when the technician comes back and an older request for them answers late", async () => {
    let bundle = facts("t-back");
    fake.answer("setup_facts", () => bundle);
    const invite = hold("person_invite");
    await show();
    bundle = facts("t-other");
    await fetchFactsAgain();
    bundle = facts("t-back");
    await fetchFactsAgain();
    expect(invite.count).toBe(3);
    await invite.answer(2, { code: "NEWC-2345", expires_at: Date.now() + 86_400_000 });
    await invite.answer(0, { code: "OLDC-2345", expires_at: Date.now() + 86_400_000 });
    expect(code()).toBe("NEWC-2345");
    expect(button("New code").disabled).toBe(false);

    // The next visit of the step shows the same, newer code from the page's cache.
    await click(root.querySelector<HTMLElement>('.win-steps__item[data-step="server"]')!);
    await click(root.querySelector<HTMLElement>('.win-steps__item[data-step="phones"]')!);
    expect(code()).toBe("NEWC-2345");
    expect(invite.count).toBe(3);
  });
});
