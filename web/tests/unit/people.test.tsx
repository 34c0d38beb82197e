// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HealthState, SessionState } from "../../src/records";
import { initialHealth, initialSession } from "../../src/status";
import { PeopleView } from "../../src/views/people";
import { personRecord } from "../records";
import { closeTestRoot, openTestRoot, settle, type FakeWindow } from "./fake-window";

let fake: FakeWindow;
let root: HTMLElement;

beforeEach(async () => {
  ({ fake, root } = await openTestRoot());
  fake.answer("list_people", () => [EVA]);
  fake.answer("plant_qr", () => ({ url: "https://192.168.1.20:8420", fingerprint: "sha256:AAAA", instance_id: "01HZX3" }));
});

afterEach(() => closeTestRoot(root));

const GREEN: HealthState = { ...initialHealth, lamp: "green", reason: "ok" };
const PAIRED: SessionState = { ...initialSession, phase: "paired", person_id: "p1", role: "admin", node_id: "n1", label: "PC" };
const UNPAIRED: SessionState = { ...initialSession, phase: "needs_invite" };
const EVA = personRecord({ person_id: "p2", name: "Eva" });
const INVITE = { code: "ABCD-EFGH", expires_at: Date.now() + 86_400_000 };

const show = async (session: SessionState) => {
  await act(() => render(<PeopleView session={session} health={GREEN} active onGoOverview={() => {}} />, root));
  await settle();
};
const button = (label: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((candidate) => candidate.textContent === label)!;
const click = async (target: HTMLElement) => {
  await act(() => target.click());
  await settle();
};

/** Keeps the answers to a command back until the test gives them, in the order they were asked. */
function hold(command: string) {
  const waiting: ((value: unknown) => void)[] = [];
  fake.answer(command, () => new Promise((resolve) => waiting.push(resolve)));
  return async (index: number, value: unknown) => {
    waiting[index](value);
    await settle();
  };
}

describe("answers of an ended session", () => {
  it("an invite that arrives after the session ended opens no panel, neither then nor after pairing again", async () => {
    await show(PAIRED);
    const answerInvite = hold("person_invite");
    await click(button("Invite…"));
    await show(UNPAIRED);
    await answerInvite(0, INVITE);
    expect(fake.count("plant_qr")).toBe(0);
    await show(PAIRED);
    expect(root.querySelector(".win-phone")).toBeNull();
    expect(root.querySelector(".win-people__list")).not.toBeNull();
    expect(root.textContent).not.toContain("ABCD-EFGH");
  });

  it("a person created before the session ended asks for no invite", async () => {
    await show(PAIRED);
    await click(button("Add person"));
    const input = root.querySelector<HTMLInputElement>("#people-name")!;
    await act(() => {
      input.value = "Nora";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const answerCreate = hold("create_person");
    await act(() => {
      root.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    await show(UNPAIRED);
    const listed = fake.count("list_people");
    await answerCreate(0, "p9");
    expect([fake.count("person_invite"), fake.count("list_people")]).toEqual([0, listed]);
  });
});

describe("an invite without a code", () => {
  it("is a failed invite: no panel, and the reason above the list", async () => {
    fake.answer("person_invite", () => ({ code: "", expires_at: INVITE.expires_at }));
    await show(PAIRED);
    await click(button("Invite…"));
    expect(root.querySelector(".win-phone")).toBeNull();
    expect(root.querySelector(".win-error")?.textContent).toBe(
      "The server answered with an error (bad response: the invite has no code).",
    );
    expect(fake.count("plant_qr")).toBe(0);
  });
});
