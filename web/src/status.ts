// The rules that turn the backend's records into the words every view shows about them, so the
// server, the session, the service and the certificate read the same everywhere.
import { msg, t } from "./i18n";
import type {
  HealthState,
  Lamp,
  OsTrust,
  ServiceState,
  SessionState,
  StartResult,
  TrustResult,
} from "./records";

export type Tone = "run" | "warn" | "stop";
export type OutcomeTone = "ok" | "calm" | "error";

export interface TitleDetail {
  title: string;
  detail: string | null;
}

export interface StatusText extends TitleDetail {
  tone: Tone;
  lit: boolean;
}

export interface Outcome {
  tone: OutcomeTone;
  text: string;
}

export const initialHealth: HealthState = {
  lamp: "grey",
  reason: "checking",
  version: null,
  instance_id: null,
  fingerprint: null,
  pinned: null,
  detail: null,
  checked_at: null,
  seq_high: null,
  journal_exported_seq: null,
  journal_exported_at: null,
};

export const initialSession: SessionState = {
  phase: "waiting",
  person_id: null,
  role: null,
  node_id: null,
  label: "",
  error: null,
  refused: null,
};

export const INVITE_CODE_PATTERN = /^[A-Z2-7]{8}$/;
export const MIN_PORT = 1;
export const MAX_PORT = 65535;
export const COPY_FEEDBACK_MS = 1500;

export function lampTone(lamp: Lamp): Tone {
  if (lamp === "green") return "run";
  if (lamp === "red") return "stop";
  return "warn";
}

export function shortInstance(instance: string | null): string {
  return instance === null ? "?" : instance.slice(0, 8);
}

export function healthText(health: HealthState): TitleDetail {
  const instance = shortInstance(health.instance_id);
  switch (health.reason) {
    case "checking":
      return { title: t("Checking the server…"), detail: null };
    case "ok":
      return {
        title: t("Server: running"),
        detail: t("Morvantide Ro {version} · instance {instance}", { version: health.version ?? "?", instance }),
      };
    case "unreachable":
      return {
        title: t("Server: not answering"),
        detail: t("The Morvantide Ro service is not running or does not answer on its port."),
      };
    case "tls":
      return {
        title: t("Server: certificate not trusted"),
        detail: t(
          "The server's certificate is not signed by the CA this app pinned on its first run. If you reinstalled Morvantide Ro on this PC on purpose, use “Forget this server…” below.",
        ),
      };
    case "instance_changed":
      return {
        title: t("Server: a different instance"),
        detail: t(
          "The server answering is not the one this PC was set up with (instance {instance}). If you reinstalled Morvantide Ro on this PC on purpose, use “Forget this server…” below.",
          { instance },
        ),
      };
    case "bad_response":
      return {
        title: t("Server: unexpected answer"),
        detail: health.detail ?? t("The server answered, but not like Morvantide Ro."),
      };
    case "pin_mismatch":
      return {
        title: t("Server: certificate does not match"),
        detail: t(
          "The certificate the server hands out is not the one its fingerprint names. Nothing was pinned; the server may not be Morvantide Ro.",
        ),
      };
    case "fingerprint_changed":
      return {
        title: t("Server: certificate changed"),
        detail: t(
          "The server names a CA other than the one this app pinned. The pin was kept. If you reinstalled Morvantide Ro on this PC on purpose, use “Forget this server…” below.",
        ),
      };
  }
}

/** The cases in which forgetting the server is offered. */
export function isServerChange(health: HealthState): boolean {
  return health.reason === "tls" || health.reason === "instance_changed" || health.reason === "fingerprint_changed";
}

export interface PinSummary {
  tone: "pending" | "mismatch" | "pinned";
  fingerprint: string | null;
  observed: string | null;
  label: string;
}

export function pinSummary(health: HealthState): PinSummary {
  const served = health.fingerprint;
  const pin = health.pinned;
  if (pin === null) {
    return health.reason === "pin_mismatch"
      ? {
          tone: "mismatch",
          fingerprint: served,
          observed: null,
          label: t("Not pinned: the server's certificate and its fingerprint disagree"),
        }
      : { tone: "pending", fingerprint: served, observed: null, label: t("Not pinned yet: waiting for the server's certificate") };
  }
  if (served !== null && served !== pin) {
    return { tone: "mismatch", fingerprint: pin, observed: served, label: t("The server names another CA") };
  }
  return { tone: "pinned", fingerprint: pin, observed: null, label: t("Pinned on the first run; only this CA is trusted") };
}

export function pinMatches(health: HealthState): boolean {
  return health.lamp === "green" && health.pinned !== null && health.fingerprint === health.pinned;
}

export interface OsTrustLine extends StatusText {
  canTrust: boolean;
}

export function osTrustLine(trust: OsTrust, health: HealthState): OsTrustLine {
  if (trust === true) {
    return {
      tone: "run",
      lit: true,
      title: t("Trusted: the system's certificate store accepts the server's certificate, so the browsers on this PC will not warn."),
      detail: null,
      canTrust: false,
    };
  }
  if (trust === null) {
    return {
      tone: "warn",
      lit: false,
      title: t("Not checked: the server does not answer, so the certificate cannot be tested."),
      detail: null,
      canTrust: false,
    };
  }
  if (health.pinned !== null && health.fingerprint !== null && health.pinned !== health.fingerprint) {
    return {
      tone: "stop",
      lit: true,
      title: t(
        "The certificate the server hands out does not match its fingerprint. Do not trust it; nothing was installed.",
      ),
      detail: null,
      canTrust: false,
    };
  }
  const title = t("Not trusted yet: the browsers on this PC will warn about the server's certificate.");
  if (pinMatches(health)) {
    return {
      tone: "warn",
      lit: true,
      title,
      detail: t(
        "The installer normally adds the certificate to the system's certificate store; here that did not work out. Adding it takes one authentication prompt.",
      ),
      canTrust: true,
    };
  }
  return {
    tone: "warn",
    lit: true,
    title,
    detail: t(
      "The installer normally adds the certificate to the system's certificate store; here that did not work out. The button appears once the server answers and its certificate is pinned.",
    ),
    canTrust: false,
  };
}

/** Exit codes: small ones in decimal, anything else as the unsigned 32-bit value in hex. */
export function exitCodeText(code: number): string {
  if (Number.isInteger(code) && code >= 0 && code <= 65535) return String(code);
  return "0x" + (Math.trunc(code) >>> 0).toString(16).toUpperCase();
}

export function trustOutcomeText(result: TrustResult): Outcome {
  switch (result.outcome) {
    case "trusted":
      return { tone: "ok", text: t("Done: this PC's browsers now trust the server's certificate.") };
    case "declined":
      return { tone: "calm", text: t("Not trusted yet, nothing changed. The authentication prompt was declined.") };
    case "not_trusted_yet":
      return {
        tone: "error",
        text: t(
          "The certificate was added, but the system still does not accept the server's certificate. Check again in a moment.",
        ),
      };
    case "added_unchecked":
      return {
        tone: "calm",
        text: t(
          "The certificate was added, but the server stopped answering, so it could not be tested again. Check the lamp, then look at this step again.",
        ),
      };
    case "failed":
      return result.exit_code === null
        ? { tone: "error", text: t("The system could not add the certificate.") }
        : { tone: "error", text: t("The system could not add the certificate (code {code}).", { code: exitCodeText(result.exit_code) }) };
    case "timed_out":
      return {
        tone: "error",
        text: t("The system did not finish adding the certificate in time. Check this step again before trying once more."),
      };
    case "mismatch":
      return {
        tone: "error",
        text: t("The certificate the server hands out is not the one this assistant pinned. Nothing was added."),
      };
    case "not_pinned":
      return {
        tone: "error",
        text: t(
          "This assistant has not pinned the server's certificate yet, so it cannot tell which one to add. Wait for the lamp to turn green and try again.",
        ),
      };
    case "unreachable":
      return {
        tone: "error",
        text: t("The server did not answer, so its certificate could not be fetched. Check the lamp and try again."),
      };
    case "write_failed":
      return { tone: "error", text: t("The certificate could not be saved to a file on this PC. Nothing was added.") };
  }
}

export interface ServiceLine extends StatusText {
  canStart: boolean;
}

export function serviceLine(state: ServiceState, lamp: Lamp, freshBoot = false): ServiceLine {
  const line = (tone: Tone, lit: boolean, title: string, detail: string | null, canStart: boolean): ServiceLine => ({
    tone,
    lit,
    title,
    detail,
    canStart,
  });
  switch (state) {
    case "running":
      return lamp === "grey"
        ? line(
            "warn",
            true,
            t("Service “vexo”: starting…"),
            t("The service is running, but the server has not answered yet. That takes a few seconds after a start."),
            false,
          )
        : line("run", true, t("Service “vexo”: running"), null, false);
    case "starting":
      return line("warn", true, t("Service “vexo”: starting…"), null, false);
    case "stopping":
      return line("warn", true, t("Service “vexo”: stopping…"), null, false);
    case "stopped":
      return line(
        "stop",
        true,
        t("Service “vexo”: stopped"),
        freshBoot
          ? t(
              "The system started a moment ago. The server starts with the system and is usually up within a minute; this window checks again by itself.",
            )
          : t("The system asks for permission once."),
        true,
      );
    case "not_installed":
      return line("stop", true, t("Service “vexo”: not installed"), t("Run the Morvantide Ro installer again."), false);
    default:
      return line("warn", false, t("Service “vexo”: state unknown"), null, false);
  }
}

export function startOutcomeText(result: StartResult): Outcome {
  switch (result.outcome) {
    case "started":
      return { tone: "ok", text: t("Start requested; waiting for the server…") };
    case "already_running":
      return { tone: "calm", text: t("The service is already running.") };
    case "not_installed":
      return { tone: "error", text: t("The service “vexo” is not installed. Run the Morvantide Ro installer again.") };
    case "declined":
      return { tone: "calm", text: t("Not started, nothing changed. The authentication prompt was declined.") };
    case "failed":
      return result.exit_code === null
        ? { tone: "error", text: t("The system could not start the service.") }
        : { tone: "error", text: t("The system could not start the service (code {code}).", { code: exitCodeText(result.exit_code) }) };
    case "timed_out":
      return { tone: "error", text: t("The service did not report running in time. Look at it with “systemctl status vexo”, or try again.") };
  }
}

export type PortProblem = "empty" | "not_a_number" | "out_of_range";

export function portProblem(text: string): PortProblem | null {
  const trimmed = text.trim();
  if (trimmed === "") return "empty";
  if (!/^[0-9]+$/.test(trimmed)) return "not_a_number";
  const port = Number(trimmed);
  if (port < MIN_PORT || port > MAX_PORT) return "out_of_range";
  return null;
}

export function parsePort(text: string): number | null {
  return portProblem(text) === null ? Number(text.trim()) : null;
}

export function portProblemText(problem: PortProblem): string {
  switch (problem) {
    case "empty":
      return t("Enter the port the service listens on.");
    case "not_a_number":
      return t("The port is a whole number: digits only.");
    case "out_of_range":
      return t("The port must be from {MIN_PORT} to {MAX_PORT}.", { MIN_PORT, MAX_PORT });
  }
}

export function normalizeInviteCode(text: string | null | undefined): string | null {
  const compact = (text ?? "").replace(/[\s-]/g, "").toUpperCase();
  return INVITE_CODE_PATTERN.test(compact) ? `${compact.slice(0, 4)}-${compact.slice(4)}` : null;
}

function leadingCode(text: string): string {
  const at = text.indexOf(":");
  return at < 0 ? text : text.slice(0, at);
}

// Maps, not plain objects: the keys are codes the server sent, and a code such as "constructor"
// must not find something every object inherits.
const REFUSALS = new Map<string, string>([
  ["node_revoked", msg("The server revoked this PC's access. Enter a new invite to pair again with a fresh key.")],
  ["node_forgotten", msg("The server forgot this PC. Enter a new invite to pair again with a fresh key.")],
  ["node_key_mismatch", msg("The server knows this node under another key. Enter a new invite to pair again with a fresh key.")],
]);

export function refusalText(refused: string | null | undefined): string | null {
  if (refused === null || refused === undefined) return null;
  const known = REFUSALS.get(leadingCode(refused));
  return known
    ? t(known)
    : t("The server no longer accepts this PC's session ({refused}). Enter a new invite to pair again.", { refused });
}

const PAIR_ERRORS = new Map<string, string>([
  ["invite_malformed", msg("That is not an invite code: eight letters or digits, as XXXX-XXXX.")],
  ["invite_invalid", msg("The invite is not valid any more: it was used, expired or mistyped. Ask for a new one.")],
  ["client_too_old", msg("The server wants a newer Assistant. Update the Assistant and try again.")],
  ["transport", msg("The server could not be reached. Check the lamp and try again.")],
]);

export function pairErrorText(error: string | null | undefined): string | null {
  if (error === null || error === undefined) return null;
  const known = PAIR_ERRORS.get(leadingCode(error));
  return known ? t(known) : t("Pairing failed ({error}).", { error });
}

export function sessionText(session: SessionState): TitleDetail {
  switch (session.phase) {
    case "waiting":
      return { title: t("Waiting for the server"), detail: null };
    case "pairing":
      return { title: t("Pairing…"), detail: null };
    case "paired":
      return {
        title: t("Paired as {role}", { role: session.role ?? "?" }),
        detail: t("This PC is the node “{0}” of the plant.", { 0: session.label }),
      };
    case "needs_invite":
      return { title: t("Not paired"), detail: refusalText(session.refused) ?? pairErrorText(session.error) };
  }
}
