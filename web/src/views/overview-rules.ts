// The overview's rules: what the head says about the server, the journal line, which problems
// stand in the way, the web app card's texts, the setup card and the server's addresses.
import { formatDateTime, t } from "../i18n";
import type { HealthState, OsTrust, ServerReadout, ServiceState, SessionState } from "../records";
import { healthText, isServerChange, pinMatches, refusalText, type TitleDetail } from "../status";
import type { SetupProgress } from "./contract";

export function overviewStateText(health: HealthState): TitleDetail {
  if (health.lamp !== "green") return healthText(health);
  const version = health.version ?? "?";
  return {
    title:
      health.seq_high === null
        ? t("Running · v{version}", { version })
        : t("Running · v{version} · #{seq}", { version, seq: health.seq_high }),
    detail: null,
  };
}

export function journalText(health: HealthState, now: number): string | null {
  if (health.journal_exported_at !== null) {
    return t("Journal exported up to #{seq}, {seconds} s ago", {
      seq: health.journal_exported_seq ?? "?",
      seconds: Math.max(0, Math.floor((now - health.journal_exported_at) / 1000)),
    });
  }
  if (health.seq_high !== null && health.journal_exported_seq !== null) {
    const count = Math.max(0, health.seq_high - health.journal_exported_seq);
    return t("Journal not exported yet ({waiting})", {
      waiting: t("{0, plural, one {# op waiting} other {# ops waiting}}", { 0: count }),
    });
  }
  return null;
}

export interface OverviewProblems {
  service: boolean;
  invite: boolean;
  refusal: string | null;
  forget: boolean;
}

export function overviewProblems(service: ServiceState, health: HealthState, session: SessionState): OverviewProblems {
  const invite = health.lamp === "green" && (session.phase === "needs_invite" || session.phase === "pairing");
  return {
    service: service === "stopped" || service === "not_installed",
    invite,
    refusal: invite || session.phase === "paired" ? null : refusalText(session.refused),
    forget: isServerChange(health),
  };
}

export function hasProblems(problems: OverviewProblems): boolean {
  return problems.service || problems.invite || problems.refusal !== null || problems.forget;
}

export function needsOsTrust(osTrust: OsTrust, health: HealthState): boolean {
  return osTrust === false && pinMatches(health);
}

export function adminSessionLine(session: SessionState): string | null {
  if (session.phase !== "paired") return null;
  return session.label === ""
    ? t("Signed in as an administrator on this PC")
    : t("Signed in as an administrator on this PC ({label})", { label: session.label });
}

export function canOpenWebApp(health: HealthState): boolean {
  return health.lamp === "green";
}

export function webAppTooltip(session: SessionState): string {
  return session.phase === "paired"
    ? t("Opens the web app in your browser and signs you in as the administrator.")
    : t("Opens the web app in your browser, without signing in.");
}

export function webAppHint(session: SessionState): string | null {
  return session.phase === "paired"
    ? null
    : t("Not signed in: connect this app as an administrator (above) to open it signed in.");
}

export interface SetupCardModel {
  title: string;
  count: string;
  percent: number;
  nextStep: string | null;
  button: string;
}

export function setupCardModel(progress: SetupProgress | null): SetupCardModel | null {
  if (!progress || progress.finished) return null;
  const { done, total } = progress;
  return {
    title: t("Set up your plant"),
    count: t("{done} of {total}", { done, total }),
    percent: total === 0 ? 0 : Math.round((done / total) * 100),
    nextStep: progress.firstIncomplete,
    button: done === 0 ? t("Start setup") : t("Continue setup"),
  };
}

export interface ServerAddresses {
  addresses: string[];
  note: string | null;
}

export function serverAddresses(readout: ServerReadout | null, paired: boolean, port: number | null): ServerAddresses {
  if (paired) return { addresses: readout ? readout.addresses : [], note: null };
  if (port === null) return { addresses: [], note: null };
  return {
    addresses: [`https://127.0.0.1:${port}/`],
    note: t("The addresses on the plant network need an administrator session."),
  };
}

export interface SnapshotSummary {
  exists: boolean;
  text: string;
}

export function snapshotSummary(readout: ServerReadout | null): SnapshotSummary | null {
  if (!readout) return null;
  const newest = readout.backups?.last_snapshot_at ?? null;
  return newest === null
    ? { exists: false, text: t("No backup yet") }
    : { exists: true, text: t("The newest snapshot is from {snapshotText}", { snapshotText: formatDateTime(newest) }) };
}
