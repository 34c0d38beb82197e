// A fake Assistant window for tests that render the interface in a simulated DOM: it records
// every command and answers from a table of functions; answers can be held back and released.
// Each such test renders into an element of its own, opened and closed around it.
import { render, type VNode } from "preact";
import { act } from "preact/test-utils";
import { activateLocale } from "../../src/i18n";

export type Responder = (args: Record<string, unknown>) => unknown;

export interface FakeWindow {
  calls: { command: string; args: Record<string, unknown> }[];
  answer(command: string, responder: Responder | { fail: string }): void;
  emit(name: string, payload: unknown): Promise<void>;
  count(command: string): number;
}

export function installFakeWindow(): FakeWindow {
  const responders = new Map<string, Responder | { fail: string }>();
  const calls: FakeWindow["calls"] = [];
  window.webkit = {
    messageHandlers: {
      vexo: {
        postMessage(text: string) {
          const request = JSON.parse(text) as { kind: string; id: number; command?: string; args?: Record<string, unknown>; options?: Record<string, unknown> };
          // Requests other than commands (the folder dialog, the app info) go by their kind.
          const command = request.kind === "invoke" ? request.command! : request.kind;
          const args = request.args ?? request.options ?? {};
          calls.push({ command, args });
          const responder = responders.get(command);
          void Promise.resolve().then(() => {
            if (responder && "fail" in responder) window.__vexoBridge!.settle(request.id, false, responder.fail);
            else window.__vexoBridge!.settle(request.id, true, responder ? responder(args) : null);
          });
        },
      },
    },
  };
  return {
    calls,
    answer: (command, responder) => responders.set(command, responder),
    emit: (name, payload) => act(() => window.__vexoBridge!.event(name, payload)),
    count: (command) => calls.filter((call) => call.command === command).length,
  };
}

/** What a test renders into: a fresh fake window, the English texts and an empty element in the page. */
export async function openTestRoot(): Promise<{ fake: FakeWindow; root: HTMLElement }> {
  const fake = installFakeWindow();
  await activateLocale("en");
  const root = document.createElement("div");
  document.body.append(root);
  return { fake, root };
}

/** Unmounts what a test rendered, so that its effects and timers end with it, and takes the element away. */
export function closeTestRoot(root: HTMLElement): void {
  render(null, root);
  root.remove();
}

/** Renders `element` into a test's root and lets the first answers and renders run. */
export async function mount(root: HTMLElement, element: VNode): Promise<void> {
  await act(() => render(element, root));
  await settle();
}

/** Lets answered promises and the renders they cause run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 5; round += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}
