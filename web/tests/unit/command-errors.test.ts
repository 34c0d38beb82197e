import { beforeAll, describe, expect, it } from "vitest";
import { commandErrorText, splitError } from "../../src/command-errors";
import { activateLocale } from "../../src/i18n";

beforeAll(() => activateLocale("en"));

describe("commandErrorText", () => {
  it.each([
    ["transport: connection refused", "The server could not be reached. Check the lamp and try again."],
    [
      "reply_too_large: error sending request for url (https://127.0.0.1:8420/api/admin/people): the reply is larger than 64 MiB, the most this program reads",
      "The server's answer is too large for the Assistant to read.",
    ],
    ["password_too_short", "The password needs at least 8 characters."],
    ["password_too_long", "The password is too long."],
    ["own_password", "This administrator already has a password. Change it in the web app under My security."],
    ["invalid", "The server did not accept that value. Check the fields and try again."],
    ["person_not_found: gone", "That person is gone from the server. Reload the step and try again."],
    ["no_site", "The plant has no site yet."],
    ["rejected", "The server refused the change."],
    ["rejected: email: already taken", "The server refused the change (email: already taken)."],
    ["restoring", "The server is restoring a backup. Try again in a minute."],
    ["forbidden: admin only", "Only an administrator can change the setup."],
    ["client_too_old", "The server wants a newer Assistant. Update the Assistant and try again."],
    ["not paired", "This PC is not paired with the server yet."],
    ["port_invalid", "The port must be a whole number from 1 to 65535."],
    ["not_applicable", "There is nothing to forget: the server is the one this app was set up with."],
    ["forget_failed", "The old server could not be forgotten."],
    ["forget_failed: disk full", "The old server could not be forgotten (disk full)."],
    ["autostart_locked", "Not available in a development build."],
    ["autostart_failed", "The system did not let this app change whether it starts when you sign in."],
    ["autostart_failed: access denied", "The system did not let this app change whether it starts when you sign in (access denied)."],
    ["busy", "The server answered with an error (busy)."],
    ["bad response: missing field `x`", "The server answered with an error (bad response: missing field `x`)."],
    ["http_502: upstream", "The server answered with an error (http_502: upstream)."],
    ["the server's CA is not pinned yet", "The server answered with an error (the server's CA is not pinned yet)."],
    // The code is the text before ": " exactly; a bare colon does not split.
    ["transport:x", "The server answered with an error (transport:x)."],
  ])("%j", (error, text) => expect(commandErrorText(error)).toBe(text));

  it("splits at the first \": \" only", () => {
    expect(splitError("rejected: a: b")).toEqual({ code: "rejected", detail: "a: b" });
    expect(splitError("rejected")).toEqual({ code: "rejected", detail: "" });
  });
});
