// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { appInfo, invoke, listen, NO_SHELL_ERROR, openFolderDialog } from "../../src/bridge";

const posted: unknown[] = [];
const withShell = () => {
  posted.length = 0;
  window.webkit = { messageHandlers: { vexo: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } };
};
const lastId = () => (posted.at(-1) as { id: number }).id;

afterEach(() => {
  delete window.webkit;
});

describe("bridge", () => {
  it("rejects with a clear text outside the Assistant's window", async () => {
    await expect(invoke("health_state")).rejects.toBe(NO_SHELL_ERROR);
  });

  it("sends the three kinds of request and settles each once, by id", async () => {
    withShell();
    const result = invoke<number>("set_port", { port: 8421 });
    const first = lastId();
    const failing = invoke("backup_now");
    const dialog = openFolderDialog({ directory: true, multiple: false, title: "Backup folder" });
    const info = appInfo();
    expect(posted).toEqual([
      { kind: "invoke", id: first, command: "set_port", args: { port: 8421 } },
      { kind: "invoke", id: first + 1, command: "backup_now", args: {} },
      { kind: "dialog_open", id: first + 2, options: { directory: true, multiple: false, title: "Backup folder" } },
      { kind: "app_info", id: first + 3 },
    ]);
    window.__vexoBridge!.settle(first + 1, false, "not paired");
    window.__vexoBridge!.settle(first, true, 8421);
    window.__vexoBridge!.settle(first, true, 1); // a second answer is ignored
    window.__vexoBridge!.settle(9999, true, 1); // so is an unknown id
    window.__vexoBridge!.settle(first + 2, true, null);
    window.__vexoBridge!.settle(first + 3, true, { name: "Morvantide Ro Assistant", version: "0.18.2", identifier: "x" });
    await expect(result).resolves.toBe(8421);
    await expect(failing).rejects.toBe("not paired");
    await expect(dialog).resolves.toBeNull();
    await expect(info).resolves.toMatchObject({ version: "0.18.2" });
  });

  it("delivers events to every listener until it is cancelled, even when one throws", async () => {
    const heard: unknown[] = [];
    const stopThrowing = await listen("health", () => {
      throw new Error("broken listener");
    });
    const stop = await listen("health", (payload) => heard.push(payload));
    window.__vexoBridge!.event("health", { lamp: "green" });
    window.__vexoBridge!.event("session", { phase: "paired" });
    stop();
    stopThrowing();
    window.__vexoBridge!.event("health", { lamp: "red" });
    expect(heard).toEqual([{ lamp: "green" }]);
  });
});
