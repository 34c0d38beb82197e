// Turns a command's failure string into a message for the user. Every failure string starts
// with a short code; what follows the first ": " is a detail (it may hold further ": ").
import { t } from "./i18n";

export const MIN_PASSWORD_LENGTH = 8;

export function splitError(error: string): { code: string; detail: string } {
  const at = error.indexOf(": ");
  return at < 0 ? { code: error, detail: "" } : { code: error.slice(0, at), detail: error.slice(at + 2) };
}

export function commandErrorText(error: string): string {
  const { code, detail } = splitError(error);
  switch (code) {
    case "transport":
      return t("The server could not be reached. Check the lamp and try again.");
    // The server answered, but with more than the backend reads (a people list past its limit):
    // not a lamp problem, so it must not read as one.
    case "reply_too_large":
      return t("The server's answer is too large for the Assistant to read.");
    case "password_too_short":
      return t("The password needs at least {MIN_PASSWORD_LENGTH} characters.", { MIN_PASSWORD_LENGTH });
    case "password_too_long":
      return t("The password is too long.");
    case "own_password":
      return t("This administrator already has a password. Change it in the web app under My security.");
    case "invalid":
      return t("The server did not accept that value. Check the fields and try again.");
    case "person_not_found":
      return t("That person is gone from the server. Reload the step and try again.");
    case "no_site":
      return t("The plant has no site yet.");
    case "rejected":
      return detail ? t("The server refused the change ({detail}).", { detail }) : t("The server refused the change.");
    case "restoring":
      return t("The server is restoring a backup. Try again in a minute.");
    case "forbidden":
      return t("Only an administrator can change the setup.");
    case "client_too_old":
      return t("The server wants a newer Assistant. Update the Assistant and try again.");
    case "not paired":
      return t("This PC is not paired with the server yet.");
    case "port_invalid":
      return t("The port must be a whole number from 1 to 65535.");
    case "not_applicable":
      return t("There is nothing to forget: the server is the one this app was set up with.");
    case "forget_failed":
      return detail
        ? t("The old server could not be forgotten ({detail}).", { detail })
        : t("The old server could not be forgotten.");
    case "autostart_locked":
      return t("Not available in a development build.");
    case "autostart_failed":
      return detail
        ? t("The system did not let this app change whether it starts when you sign in ({detail}).", { detail })
        : t("The system did not let this app change whether it starts when you sign in.");
    default:
      return t("The server answered with an error ({code}).", { code: error });
  }
}
