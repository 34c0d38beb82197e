// The records the backend hands to the page, as JSON: snake_case keys, null for an absent value.

export type Lamp = "green" | "grey" | "red";

export type HealthReason =
  | "checking"
  | "ok"
  | "unreachable"
  | "tls"
  | "instance_changed"
  | "bad_response"
  | "pin_mismatch"
  | "fingerprint_changed";

export interface HealthState {
  lamp: Lamp;
  reason: HealthReason;
  version: string | null;
  instance_id: string | null;
  fingerprint: string | null;
  pinned: string | null;
  detail: string | null;
  checked_at: number | null;
  seq_high: number | null;
  journal_exported_seq: number | null;
  journal_exported_at: number | null;
}

export type SessionPhase = "waiting" | "needs_invite" | "pairing" | "paired";

export interface SessionState {
  phase: SessionPhase;
  person_id: string | null;
  role: string | null;
  node_id: string | null;
  label: string;
  error: string | null;
  refused: string | null;
}

export type ServiceState = "running" | "starting" | "stopping" | "stopped" | "not_installed" | "unknown";

export type StartOutcome = "started" | "already_running" | "not_installed" | "declined" | "failed" | "timed_out";

export interface StartResult {
  outcome: StartOutcome;
  exit_code: number | null;
  service: ServiceState;
}

export type TrustOutcome =
  | "trusted"
  | "not_trusted_yet"
  | "added_unchecked"
  | "declined"
  | "failed"
  | "timed_out"
  | "mismatch"
  | "not_pinned"
  | "unreachable"
  | "write_failed";

export interface TrustResult {
  outcome: TrustOutcome;
  trusted_in_os: boolean | null;
  exit_code: number | null;
}

/** Whether the system trusts the server's certificate: null when it could not be tested. */
export type OsTrust = boolean | null;

export interface AppPrefs {
  port: number;
  default_port: number;
  autostart: boolean;
  autostart_locked: boolean;
}

export interface ForgetResult {
  session: SessionState;
  health: HealthState;
}

export interface Backups {
  last_snapshot_at: number | null;
  next_snapshot_at: number | null;
  target: string | null;
  last_copy_at: number | null;
  last_copy_error: string | null;
}

export interface ServerReadout {
  addresses: string[];
  instance_id: string;
  fingerprint: string;
  version: string | null;
  snapshot_dir: string | null;
  backups: Backups | null;
  data_dir: string | null;
}

export interface Snapshot {
  file: string;
  seq_high: number | null;
  epoch: number | null;
}

export type ActionPayload = "web" | "qr" | "setup" | "backup" | "people" | "settings";

/** The backend's five events and their payloads. */
export interface EventPayloads {
  health: HealthState;
  session: SessionState;
  service: ServiceState;
  server_forgotten: null;
  action: ActionPayload | string;
}

export type EventName = keyof EventPayloads;

// ---- Administration records, as the backend writes them back from the server's replies ----

export interface PlantQr {
  url: string;
  fingerprint: string;
  instance_id: string;
}

export interface InviteResponse {
  code: string;
  expires_at: number;
}

export interface PlantOrg {
  id: string;
  name: string;
  currency: string | null;
  setup_completed_at: number | null;
}

export interface PlantSite {
  id: string;
  name: string;
  code: string | null;
  timezone: string;
  locale: string;
  currency: string;
}

export interface Plant {
  org: PlantOrg;
  sites: PlantSite[];
}

export interface AdminNode {
  node_id: string;
  kind: string;
  label: string | null;
  created_at: number;
  last_seen_at: number | null;
  revoked_at: number | null;
  forgotten_at: number | null;
}

export interface AdminPerson {
  person_id: string;
  name: string;
  email: string | null;
  role: string | null;
  site_ids: string[];
  created_at: number;
  has_password: boolean;
  has_pin: boolean;
  nodes: AdminNode[];
}

export interface WorkOrder {
  work_order_id: string;
  number: string | null;
  title: string;
  description: string | null;
  status: string;
  priority: string;
  type: string;
  site_id: string;
  assignee_id: string | null;
  created_at: number | null;
  updated_at: number | null;
  closed_at: number | null;
}

export interface SessionInfo {
  person_id: string;
  role: string;
  node_id: string;
  has_password: boolean;
}

/** Everything the setup checklist decides from; the five server keys are null while not paired. */
export interface SetupFacts {
  paired: boolean;
  session: SessionInfo | null;
  people: AdminPerson[] | null;
  plant: Plant | null;
  work_orders: WorkOrder[] | null;
  server: ServerReadout | null;
  setup_task_id: string | null;
  trusted_in_os: boolean | null;
}

export type BackupTargetResult =
  | { status: "saved"; backups: Backups }
  | { status: "refused"; reason: string; detail: string | null };
