// The eight setup steps, their texts, and the pure rules that decide from one bundle of setup
// facts which steps are done. The Setup view and the overview's setup card both read these.
import { MIN_PASSWORD_LENGTH } from "../command-errors";
import { msg, t } from "../i18n";
import type {
  AdminNode,
  AdminPerson,
  Backups,
  HealthState,
  Plant,
  PlantSite,
  ServiceState,
  SessionInfo,
  SetupFacts,
  WorkOrder,
} from "../records";

export type StepId = "server" | "certificate" | "admin" | "plant" | "people" | "phones" | "first_task" | "backup";
export type StepState = "done" | "todo" | "unknown";

export interface SetupStep {
  id: StepId;
  label: string;
  title: string;
  lead: string;
  needsPairing: boolean;
}

export const SETUP_STEPS: readonly SetupStep[] = [
  {
    id: "server",
    label: msg("Server"),
    title: msg("The server on this PC"),
    lead: msg(
      "Morvantide Ro runs as a systemd service on this PC: it starts with the system and keeps running after you close this window. Phones on the same Wi‑Fi connect to it.",
    ),
    needsPairing: false,
  },
  {
    id: "certificate",
    label: msg("Certificate"),
    title: msg("Trust the certificate"),
    lead: msg(
      "The server uses its own certificate. Trusting it once keeps the browsers on this PC from warning when you open the web app.",
    ),
    needsPairing: false,
  },
  {
    id: "admin",
    label: msg("Administrator"),
    title: msg("Your administrator account"),
    lead: msg(
      "With an email and a password you can sign in to the web app from any computer on the plant network, without this PC.",
    ),
    needsPairing: true,
  },
  {
    id: "plant",
    label: msg("Plant"),
    title: msg("Name the plant"),
    lead: msg(
      "The organization is the company; the site is the plant your people belong to. More sites can be added later in the web app.",
    ),
    needsPairing: true,
  },
  {
    id: "people",
    label: msg("People"),
    title: msg("Add a manager and a technician"),
    lead: msg(
      "Two people to start: a manager who triages requests and assigns work, and a technician who does it on the phone. You can add more later in the web app.",
    ),
    needsPairing: true,
  },
  {
    id: "phones",
    label: msg("Phone"),
    title: msg("Connect the technician's phone"),
    lead: msg(
      "Install Morvantide Ro on the technician's phone and scan this code. It carries the server address, the certificate fingerprint and a one-time invite; the phone connects and signs in by itself.",
    ),
    needsPairing: true,
  },
  {
    id: "first_task",
    label: msg("First task"),
    title: msg("The first task"),
    lead: msg(
      "A small work order for the technician. When it turns green here, the phone is connected, signed in and syncing — the whole path works.",
    ),
    needsPairing: true,
  },
  {
    id: "backup",
    label: msg("Backup & finish"),
    title: msg("Backup and finish"),
    lead: msg("Make the first backup, check the list, and finish. Everything here can be changed later."),
    needsPairing: true,
  },
];

export const TOTAL_STEPS = SETUP_STEPS.length;

function stepOf(id: StepId): SetupStep {
  const step = SETUP_STEPS.find((candidate) => candidate.id === id);
  if (!step) throw new RangeError(`no setup step "${id}"`);
  return step;
}

export function isStepId(value: unknown): value is StepId {
  return SETUP_STEPS.some((step) => step.id === value);
}

export function stepLabel(id: StepId): string {
  return t(stepOf(id).label);
}

export function stepTitle(id: StepId): string {
  return t(stepOf(id).title);
}

export function stepLead(id: StepId): string {
  return t(stepOf(id).lead);
}

export function stepNeedsPairing(id: StepId): boolean {
  return stepOf(id).needsPairing;
}

/** The step's number, counted from 1. */
export function stepNumber(id: StepId): number {
  return SETUP_STEPS.indexOf(stepOf(id)) + 1;
}

export function nextStep(id: StepId): StepId | null {
  return SETUP_STEPS[stepNumber(id)]?.id ?? null;
}

export function previousStep(id: StepId): StepId | null {
  const number = stepNumber(id);
  return number > 1 ? SETUP_STEPS[number - 2].id : null;
}

// ---- Constants ----

/** A fresh server's organization name; an organization that still bears it is not named yet. */
export const DEFAULT_ORG_NAME = "Morvantide Ro";
export const DEFAULT_SITE_NAME = "Main site";
export const WORK_ORDER_STATUSES = ["open", "in_progress", "on_hold", "done", "closed"] as const;
export type WorkOrderStatus = (typeof WORK_ORDER_STATUSES)[number];

export function isFinishedStatus(status: string | null | undefined): boolean {
  return status === "done" || status === "closed";
}

/** The first task's title in the current language: it is also what finds the task again. */
export function firstTaskTitle(): string {
  return t("Check in from your phone");
}

export function firstTaskDescription(): string {
  return t(
    "This is a test task from the setup on the plant PC. Press Start, then Done. That proves your phone is connected, signed in and syncing.",
  );
}

// ---- Lookups ----

export function firstSite(plant: Plant | null | undefined): PlantSite | null {
  return plant?.sites?.[0] ?? null;
}

export function personWithRole(people: readonly AdminPerson[] | null | undefined, role: string): AdminPerson | null {
  return people?.find((person) => person.role === role) ?? null;
}

export function activePhone(person: AdminPerson | null | undefined): AdminNode | null {
  return (
    person?.nodes?.find((node) => node.kind === "phone" && node.revoked_at === null && node.forgotten_at === null) ?? null
  );
}

/** The checklist's task: by its remembered id, else the last work order titled exactly so. */
export function findFirstTask(
  workOrders: readonly WorkOrder[] | null | undefined,
  setupTaskId: string | null | undefined,
  title: string,
): WorkOrder | null {
  const list = workOrders ?? [];
  if (setupTaskId) {
    const byId = list.find((order) => order.work_order_id === setupTaskId);
    if (byId) return byId;
  }
  for (let index = list.length - 1; index >= 0; index -= 1) {
    if (list[index].title === title) return list[index];
  }
  return null;
}

/** The person this PC is paired as. */
export function adminPerson(
  session: SessionInfo | null | undefined,
  people: readonly AdminPerson[] | null | undefined,
): AdminPerson | null {
  if (!session) return null;
  return people?.find((person) => person.person_id === session.person_id) ?? null;
}

// ---- Checklist ----

export interface ChecklistInputs {
  serverRunning: boolean;
  trustedInBrowsers: boolean | null;
  session: SessionInfo | null;
  people: AdminPerson[] | null;
  plant: Plant | null;
  workOrders: WorkOrder[] | null;
  backups: Backups | null;
  setupTaskId: string | null;
  firstTaskTitle: string;
}

export interface ChecklistFacts {
  serverRunning: boolean;
  trustedInBrowsers: boolean | null;
  adminHasPassword: boolean;
  adminEmail: string | null;
  orgName: string | null;
  siteName: string | null;
  hasManager: boolean;
  hasTechnician: boolean;
  technicianPhoneConnected: boolean;
  firstTaskStatus: WorkOrderStatus | null;
  hasSnapshot: boolean;
  setupCompletedAt: number | null;
}

export function checklistFacts(inputs: ChecklistInputs): ChecklistFacts {
  const admin = adminPerson(inputs.session, inputs.people);
  const people = inputs.people ?? [];
  const status = findFirstTask(inputs.workOrders, inputs.setupTaskId, inputs.firstTaskTitle)?.status ?? null;
  return {
    serverRunning: inputs.serverRunning,
    trustedInBrowsers: inputs.trustedInBrowsers,
    // The session's own flag is the newest word on the password, so it wins when there is one.
    adminHasPassword: inputs.session ? inputs.session.has_password === true : admin?.has_password === true,
    adminEmail: admin?.email ?? null,
    orgName: inputs.plant?.org?.name ?? null,
    siteName: firstSite(inputs.plant)?.name ?? null,
    hasManager: people.some((person) => person.role === "manager"),
    hasTechnician: people.some((person) => person.role === "technician"),
    technicianPhoneConnected: people.some((person) => person.role === "technician" && activePhone(person) !== null),
    firstTaskStatus: (WORK_ORDER_STATUSES as readonly string[]).includes(status ?? "") ? (status as WorkOrderStatus) : null,
    hasSnapshot: inputs.backups?.last_snapshot_at !== null && inputs.backups?.last_snapshot_at !== undefined,
    setupCompletedAt: inputs.plant?.org?.setup_completed_at ?? null,
  };
}

export interface ChecklistProgress {
  states: Record<StepId, StepState>;
  doneCount: number;
  total: number;
  firstIncomplete: StepId | null;
  complete: boolean;
}

const done = (condition: boolean): StepState => (condition ? "done" : "todo");

export function checklistProgress(facts: ChecklistFacts): ChecklistProgress {
  const orgName = facts.orgName?.trim() ?? "";
  const states: Record<StepId, StepState> = {
    server: done(facts.serverRunning),
    certificate: facts.trustedInBrowsers === true ? "done" : facts.trustedInBrowsers === null ? "unknown" : "todo",
    admin: done(facts.adminHasPassword && (facts.adminEmail?.trim() ?? "") !== ""),
    plant: done(orgName !== "" && orgName !== DEFAULT_ORG_NAME),
    people: done(facts.hasManager && facts.hasTechnician),
    phones: done(facts.technicianPhoneConnected),
    first_task: done(isFinishedStatus(facts.firstTaskStatus)),
    backup: done(facts.hasSnapshot && facts.setupCompletedAt !== null),
  };
  const doneCount = SETUP_STEPS.filter((step) => states[step.id] === "done").length;
  return {
    states,
    doneCount,
    total: TOTAL_STEPS,
    firstIncomplete: SETUP_STEPS.find((step) => states[step.id] === "todo")?.id ?? null,
    complete: doneCount === TOTAL_STEPS,
  };
}

/** Finished means the plant was marked set up after a backup, whatever the other steps say. */
export function setupFinished(progress: ChecklistProgress): boolean {
  return progress.states.backup === "done";
}

/** What the checklist reads from the last facts and the lamp. */
export function checklistInputs(bundle: SetupFacts | null, green: boolean, title: string): ChecklistInputs {
  return {
    serverRunning: green,
    trustedInBrowsers: green ? (bundle?.trusted_in_os ?? null) : null,
    session: bundle?.session ?? null,
    people: bundle?.people ?? null,
    plant: bundle?.plant ?? null,
    workOrders: bundle?.work_orders ?? null,
    backups: bundle?.server?.backups ?? null,
    setupTaskId: bundle?.setup_task_id ?? null,
    firstTaskTitle: title,
  };
}

// ---- Polling ----

const POLL_CURRENT_MS = 2_000;
const POLL_FINISHED_MS = 60_000;
const POLL_OTHER_MS = 15_000;

export function setupPollDelay(current: boolean, visible: boolean, finished: boolean): number {
  if (current && visible) return POLL_CURRENT_MS;
  return finished ? POLL_FINISHED_MS : POLL_OTHER_MS;
}

// ---- Rules the step bodies share ----

export { MIN_PASSWORD_LENGTH };
export const MAX_PASSWORD_LENGTH = 200;

/** One "@", a dot after it with something on both sides, no blanks. */
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());
}

export type PasswordProblem = "too_short" | "too_long" | "differs";

/** Lengths count UTF-16 code units, as the server does. */
export function passwordProblem(password: string, repeat: string): PasswordProblem | null {
  if (password.length < MIN_PASSWORD_LENGTH) return "too_short";
  if (password.length > MAX_PASSWORD_LENGTH) return "too_long";
  if (repeat !== password) return "differs";
  return null;
}

export function passwordProblemText(problem: PasswordProblem): string {
  switch (problem) {
    case "too_short":
      return t("The password needs at least {MIN_PASSWORD_LENGTH} characters.", { MIN_PASSWORD_LENGTH });
    case "too_long":
      return t("The password is too long.");
    case "differs":
      return t("The two passwords differ.");
  }
}

const INVITE_FRESH_MARGIN_MS = 60_000;

/** An invite is shown again only while it has more than a minute to run. */
export function inviteStillFresh(expiresAt: number, now: number): boolean {
  return expiresAt - now > INVITE_FRESH_MARGIN_MS;
}

/** The zones and the further names that are not empty, without duplicates, in code-unit order. */
export function timeZoneOptions(zones: readonly string[], ...extra: (string | null | undefined)[]): string[] {
  const names = new Set<string>();
  for (const name of [...zones, ...extra]) if (name) names.add(name);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** What every step body receives from the Setup view. */
export interface StepContext {
  bundle: SetupFacts;
  facts: ChecklistFacts;
  progress: ChecklistProgress;
  health: HealthState;
  service: ServiceState;
  refresh: () => Promise<void>;
  go: (step: StepId) => void;
  next: () => void;
  back: () => void;
  openWebApp: () => Promise<void> | void;
  showQr: () => void;
}
