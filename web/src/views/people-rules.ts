// The People view's rules: role and device names, how long ago a device was seen, a device's
// status, the invite's expiry line and the words for the server's refusals.
import { splitError, commandErrorText } from "../command-errors";
import { formatDate, msg, t } from "../i18n";
import type { AdminNode, InviteResponse } from "../records";
import type { Tone } from "../status";

/** The roles offered when adding a person, in this order. */
export const ROLES = ["operator", "technician", "manager", "admin"] as const;
export type Role = (typeof ROLES)[number];
export const DEFAULT_ROLE: Role = "technician";

/** A new person's name, trimmed, in UTF-16 code units. */
export const MAX_NAME_LENGTH = 200;
export const PEOPLE_POLL_MS = 15_000;
export const CODE_COPIED_MS = 2_000;
/** The People list draws this many cards at first, and this many more at a time as it scrolls. */
export const CARDS_AT_ONCE = 40;

export function isRole(value: unknown): value is Role {
  return typeof value === "string" && (ROLES as readonly string[]).includes(value);
}

const ROLE_LABELS: Record<Role, string> = {
  operator: msg("Operator"),
  technician: msg("Technician"),
  manager: msg("Manager"),
  admin: msg("Admin"),
};

/** A role the interface does not know is shown as the server wrote it. */
export function roleLabel(role: string | null): string {
  if (role === null) return t("No role");
  return isRole(role) ? t(ROLE_LABELS[role]) : role;
}

const KIND_LABELS: Record<string, string> = {
  phone: msg("Phone"),
  browser: msg("Browser"),
  station: msg("Station"),
  server: msg("Server"),
};

export function deviceKindLabel(kind: string): string {
  return Object.hasOwn(KIND_LABELS, kind) ? t(KIND_LABELS[kind]) : t("Device");
}

export function deviceName(node: Pick<AdminNode, "label" | "node_id">): string {
  const label = (node.label ?? "").trim();
  if (label !== "") return label;
  return node.node_id.length > 8 ? `…${node.node_id.slice(-8)}` : node.node_id;
}

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;
const WEEK_MS = 7 * DAY_MS;

export function relativeTime(time: number, now: number): string {
  const elapsed = now - time;
  if (elapsed < MINUTE_MS) return t("just now");
  if (elapsed < HOUR_MS) {
    return t("{minutes, plural, one {# minute ago} other {# minutes ago}}", { minutes: Math.floor(elapsed / MINUTE_MS) });
  }
  if (elapsed < DAY_MS) {
    return t("{hours, plural, one {# hour ago} other {# hours ago}}", { hours: Math.floor(elapsed / HOUR_MS) });
  }
  if (elapsed < WEEK_MS) {
    return t("{days, plural, one {# day ago} other {# days ago}}", { days: Math.floor(elapsed / DAY_MS) });
  }
  return formatDate(time, { dateStyle: "medium" });
}

export type DeviceKind = "revoked" | "own" | "seen" | "never";

export interface DeviceStatus {
  kind: DeviceKind;
  tone: Tone;
  lit: boolean;
  text: string;
}

function isGone(node: AdminNode): boolean {
  return node.revoked_at !== null || node.forgotten_at !== null;
}

export function deviceStatus(node: AdminNode, ownNodeId: string | null, now: number): DeviceStatus {
  if (isGone(node)) return { kind: "revoked", tone: "stop", lit: true, text: t("Revoked") };
  if (ownNodeId !== null && node.node_id === ownNodeId) return { kind: "own", tone: "run", lit: true, text: t("This PC") };
  if (node.last_seen_at !== null) {
    return { kind: "seen", tone: "run", lit: true, text: t("Seen {when}", { when: relativeTime(node.last_seen_at, now) }) };
  }
  return { kind: "never", tone: "warn", lit: false, text: t("Never seen") };
}

/** This PC's own node is never revoked from here, and a gone node has nothing left to revoke. */
export function canRevoke(node: AdminNode, ownNodeId: string | null): boolean {
  return !isGone(node) && node.node_id !== ownNodeId;
}

function formatInviteExpiry(expiresAt: number): string {
  return formatDate(expiresAt, { day: "numeric", month: "short", hour: "numeric", minute: "2-digit" });
}

export function inviteLine(expiresAt: number): string {
  return t(
    "One person, one use. On the phone: Connect (scan the QR or type the address), then Sign in with this code. Valid until {validUntil}",
    { validUntil: formatInviteExpiry(expiresAt) },
  );
}

/**
 * The invite of a `person_invite` answer, or the failure that stands for it: an answer without a
 * code, or with an empty one, carries no invite (a QR code of it would be the poster's link).
 */
export function usableInvite(answer: InviteResponse | null | undefined): InviteResponse {
  if (!answer || typeof answer.code !== "string" || answer.code === "" || typeof answer.expires_at !== "number") {
    throw "bad response: the invite has no code";
  }
  return answer;
}

const PEOPLE_ERRORS: Record<string, string> = {
  node_not_found: msg("That device is already gone from the server. Refresh the list."),
  person_not_found: msg("That person is gone from the server. Refresh the list and try again."),
  invalid: msg("The server did not accept that name or role. Check them and try again."),
  forbidden: msg("Only an administrator can add people, issue invites or revoke devices."),
  "not paired": msg("Pair this PC with the server first: enter an invite on the Overview tab."),
};

export function peopleErrorText(error: string): string {
  const { code } = splitError(error);
  return Object.hasOwn(PEOPLE_ERRORS, code) ? t(PEOPLE_ERRORS[code]) : commandErrorText(error);
}

/** A name the add form accepts: 1 to 200 code units once trimmed. */
export function validName(name: string): boolean {
  const trimmed = name.trim();
  return trimmed.length >= 1 && trimmed.length <= MAX_NAME_LENGTH;
}
