// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { formatDateTime } from "../../src/i18n";
import type { Backups } from "../../src/records";
import { BackupTargetEditor, backupRefusalText, copyStatus, folderPathOf, refusalReasonOf } from "../../src/views/backup-target";
import { closeTestRoot, openTestRoot, settle, type FakeWindow } from "./fake-window";

const backups = (changes: Partial<Backups>): Backups => ({
  last_snapshot_at: null,
  next_snapshot_at: null,
  target: "/mnt/nas/copies",
  last_copy_at: null,
  last_copy_error: null,
  ...changes,
});

let fake: FakeWindow;
let root: HTMLElement;

beforeEach(async () => {
  ({ fake, root } = await openTestRoot());
});

afterEach(() => closeTestRoot(root));

describe("the rules", () => {
  it.each([
    ["  /mnt/copies  ", "/mnt/copies"],
    ["   ", null],
    ["", null],
  ])("folderPathOf(%j) is %j", (text, path) => expect(folderPathOf(text)).toBe(path));

  it.each([
    ["not_absolute", null, "Type the full path, starting with /."],
    ["inside_data_dir", null, "Choose a folder outside the Morvantide Ro data folder."],
    [
      "not_found",
      "ignored",
      "The server cannot see this folder. It runs as a system service, so a share opened in your desktop session, such as /run/user/1000/gvfs, is invisible to it: use a share mounted on the server's machine, such as /mnt/share, instead.",
    ],
    ["not_a_directory", null, "That path is a file, not a folder."],
    ["not_writable", null, "The server cannot write to this folder."],
    ["not_writable", "", "The server cannot write to this folder."],
    ["not_writable", "access denied", "The server cannot write to this folder (access denied)."],
    ["disk_on_fire", "quota exceeded", "The server cannot write to this folder (quota exceeded)."],
  ])("%s with detail %j reads as expected", (reason, detail, text) => {
    expect(backupRefusalText(reason, detail)).toBe(text);
  });

  it("turns unknown reasons into not_writable", () => {
    expect(refusalReasonOf("not_found")).toBe("not_found");
    expect(refusalReasonOf("NOT_FOUND")).toBe("not_writable");
  });

  it.each([
    ["no record", null, null],
    ["no folder", backups({ target: null, last_copy_error: "boom" }), null],
    ["an empty error and no copy", backups({ last_copy_error: "" }), { tone: "warn", text: "No copy yet", detail: null }],
    ["a copy", backups({ last_copy_at: 1_700_000_000_000 }), { tone: "run", text: `Last copy: ${formatDateTime(1_700_000_000_000)}`, detail: null }],
    [
      "a failed copy after a good one",
      backups({ last_copy_at: 1_700_000_000_000, last_copy_error: "disk full" }),
      { tone: "stop", text: "The last copy failed: disk full", detail: `Last copy: ${formatDateTime(1_700_000_000_000)}` },
    ],
    ["a failure before any copy", backups({ last_copy_error: "no share" }), { tone: "stop", text: "The last copy failed: no share", detail: null }],
  ])("copyStatus with %s", (_, record, status) => {
    expect(copyStatus(record)).toEqual(status);
  });
});

describe("BackupTargetEditor", () => {
  const mount = async (record: Backups | null, onSaved: () => Promise<unknown> = async () => {}) => {
    await act(() => render(<BackupTargetEditor backups={record} onSaved={onSaved} />, root));
  };
  const input = () => root.querySelector<HTMLInputElement>(".win-folder input")!;
  const button = (label: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === label)!;
  const type = async (text: string) => {
    await act(() => {
      input().value = text;
      input().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const submit = async () => {
    await act(() => {
      root.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    await settle();
  };

  it("keeps Save disabled for blanks and sends nothing", async () => {
    await mount(null);
    expect(root.textContent).toContain("No folder for automatic copies");
    await type("   ");
    expect(button("Save").disabled).toBe(true);
    await submit();
    expect(fake.count("set_backup_target")).toBe(0);
  });

  it("shows a refusal and keeps the form and the text", async () => {
    fake.answer("set_backup_target", () => ({ status: "refused", reason: "not_found", detail: null }));
    let saved = 0;
    await mount(null, async () => void (saved += 1));
    await type("  /run/user/1000/gvfs/smb-share:server=nas,share=copies ");
    await submit();
    expect(fake.calls.find((call) => call.command === "set_backup_target")!.args).toEqual({ path: "/run/user/1000/gvfs/smb-share:server=nas,share=copies" });
    expect(root.querySelector('[role="alert"]')!.textContent).toContain("a share opened in your desktop session, such as /run/user/1000/gvfs,");
    expect(input().value).toBe("  /run/user/1000/gvfs/smb-share:server=nas,share=copies ");
    expect(saved).toBe(0);
    // Typing again clears the refusal.
    await type("/run/user/1000/gvfs/smb-share:server=nas,share=copies2");
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("shows a command failure in words", async () => {
    fake.answer("set_backup_target", { fail: "invalid" });
    await mount(null);
    await type("/mnt/x");
    await submit();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("The server did not accept that value. Check the fields and try again.");
  });

  it("changes a folder: the form starts from it, Cancel closes it, Save closes it and refreshes", async () => {
    fake.answer("set_backup_target", (args) => ({ status: "saved", backups: backups({ target: String(args.path) }) }));
    let saved = 0;
    await mount(backups({ last_copy_at: 1 }), async () => void (saved += 1));
    expect(root.querySelector(".win-path")!.textContent).toBe("/mnt/nas/copies");
    expect(root.querySelector("form")).toBeNull();
    await act(() => button("Change…").click());
    expect(input().value).toBe("/mnt/nas/copies");
    await act(() => button("Cancel").click());
    expect(root.querySelector("form")).toBeNull();
    await act(() => button("Change…").click());
    await type("/mnt/nas/other");
    await submit();
    expect(fake.calls.at(-1)!.args).toEqual({ path: "/mnt/nas/other" });
    expect(saved).toBe(1);
    expect(root.querySelector("form")).toBeNull();
  });

  it("stops the copies with a null path", async () => {
    fake.answer("set_backup_target", () => ({ status: "saved", backups: backups({ target: null }) }));
    let saved = 0;
    await mount(backups({}), async () => void (saved += 1));
    await act(() => button("Stop automatic copies").click());
    await settle();
    expect(fake.calls.at(-1)).toEqual({ command: "set_backup_target", args: { path: null } });
    expect(saved).toBe(1);
  });

  it("takes a picked folder into the field without saving; a cancel changes nothing; a failure shows", async () => {
    await mount(null);
    await type("keep me");
    fake.answer("dialog_open", () => null);
    await act(() => button("Choose folder…").click());
    await settle();
    expect(input().value).toBe("keep me");
    expect(fake.calls.at(-1)).toEqual({
      command: "dialog_open",
      args: { directory: true, multiple: false, title: "Choose the folder for automatic copies" },
    });

    fake.answer("dialog_open", () => "/mnt/copies");
    await act(() => button("Choose folder…").click());
    await settle();
    expect(input().value).toBe("/mnt/copies");
    expect(fake.count("set_backup_target")).toBe(0);

    fake.answer("dialog_open", { fail: "no display" });
    await act(() => button("Choose folder…").click());
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("The folder window could not be opened (no display).");
  });
});
