import { beforeAll, describe, expect, it } from "vitest";
import { activateLocale } from "../../src/i18n";
import type { AdminNode, AdminPerson, Plant, WorkOrder } from "../../src/records";
import {
  activePhone,
  checklistFacts,
  checklistProgress,
  findFirstTask,
  firstTaskTitle,
  inviteStillFresh,
  looksLikeEmail,
  nextStep,
  passwordProblem,
  passwordProblemText,
  previousStep,
  SETUP_STEPS,
  setupPollDelay,
  stepLabel,
  stepNumber,
  timeZoneOptions,
  type ChecklistInputs,
} from "../../src/views/setup-steps";

beforeAll(() => activateLocale("en"));

const node = (changes: Partial<AdminNode> = {}): AdminNode => ({
  node_id: "n-phone",
  kind: "phone",
  label: "Pixel 7",
  created_at: 1,
  last_seen_at: null,
  revoked_at: null,
  forgotten_at: null,
  ...changes,
});

const person = (changes: Partial<AdminPerson>): AdminPerson => ({
  person_id: "p",
  name: "Someone",
  email: null,
  role: null,
  site_ids: [],
  created_at: 1,
  has_password: false,
  has_pin: false,
  nodes: [],
  ...changes,
});

const order = (changes: Partial<WorkOrder>): WorkOrder => ({
  work_order_id: "wo",
  number: "WO-1",
  title: "Check in from your phone",
  description: null,
  status: "open",
  priority: "medium",
  type: "corrective",
  site_id: "s1",
  assignee_id: null,
  created_at: null,
  updated_at: null,
  closed_at: null,
  ...changes,
});

const plant = (name: string, completed: number | null = null): Plant => ({
  org: { id: "o1", name, currency: null, setup_completed_at: completed },
  sites: [{ id: "s1", name: "Main site", code: null, timezone: "UTC", locale: "", currency: "" }],
});

/** Every step done; each case below changes one thing. */
const allDone = (): ChecklistInputs => ({
  serverRunning: true,
  trustedInBrowsers: true,
  session: { person_id: "admin", role: "admin", node_id: "n1", has_password: true },
  people: [
    person({ person_id: "admin", role: "admin", email: "ana@plant.example", has_password: true }),
    person({ person_id: "m", role: "manager" }),
    person({ person_id: "t", role: "technician", nodes: [node()] }),
  ],
  plant: plant("Acme Plastics", 1_700_000_000_000),
  workOrders: [order({ work_order_id: "wo1", status: "done" })],
  backups: { last_snapshot_at: 1, next_snapshot_at: null, target: null, last_copy_at: null, last_copy_error: null },
  setupTaskId: "wo1",
  firstTaskTitle: "Check in from your phone",
});

const progressOf = (inputs: ChecklistInputs) => checklistProgress(checklistFacts(inputs));

describe("the steps", () => {
  it("are eight, numbered from 1, each with its neighbours", () => {
    expect(SETUP_STEPS.map((step) => step.id)).toEqual([
      "server",
      "certificate",
      "admin",
      "plant",
      "people",
      "phones",
      "first_task",
      "backup",
    ]);
    expect(stepNumber("server")).toBe(1);
    expect(stepNumber("backup")).toBe(8);
    expect(previousStep("server")).toBeNull();
    expect(nextStep("server")).toBe("certificate");
    expect(previousStep("backup")).toBe("first_task");
    expect(nextStep("backup")).toBeNull();
    expect(stepLabel("backup")).toBe("Backup & finish");
    expect(SETUP_STEPS.filter((step) => !step.needsPairing).map((step) => step.id)).toEqual(["server", "certificate"]);
  });
});

describe("checklistProgress", () => {
  it("counts all eight done as complete, and jumps to nothing", () => {
    const progress = progressOf(allDone());
    expect(progress.doneCount).toBe(8);
    expect(progress.total).toBe(8);
    expect(progress.complete).toBe(true);
    expect(progress.firstIncomplete).toBeNull();
  });

  type Case = [string, (inputs: ChecklistInputs) => ChecklistInputs, string, "todo" | "unknown"];
  const cases: Case[] = [
    ["the lamp not green", (i) => ({ ...i, serverRunning: false }), "server", "todo"],
    ["the certificate not trusted", (i) => ({ ...i, trustedInBrowsers: false }), "certificate", "todo"],
    ["the certificate not testable", (i) => ({ ...i, trustedInBrowsers: null }), "certificate", "unknown"],
    [
      "the session saying no password while the person says one",
      (i) => ({ ...i, session: { ...i.session!, has_password: false } }),
      "admin",
      "todo",
    ],
    [
      "an administrator e-mail of blanks",
      (i) => ({ ...i, people: i.people!.map((p) => (p.role === "admin" ? { ...p, email: "  " } : p)) }),
      "admin",
      "todo",
    ],
    ["the default organization name", (i) => ({ ...i, plant: plant("Morvantide Ro", 1) }), "plant", "todo"],
    ["an organization named with blanks", (i) => ({ ...i, plant: plant("   ", 1) }), "plant", "todo"],
    ["no manager", (i) => ({ ...i, people: i.people!.filter((p) => p.role !== "manager") }), "people", "todo"],
    [
      "the technician's phone revoked",
      (i) => ({ ...i, people: i.people!.map((p) => (p.role === "technician" ? { ...p, nodes: [node({ revoked_at: 5 })] } : p)) }),
      "phones",
      "todo",
    ],
    [
      "the technician's phone forgotten",
      (i) => ({ ...i, people: i.people!.map((p) => (p.role === "technician" ? { ...p, nodes: [node({ forgotten_at: 5 })] } : p)) }),
      "phones",
      "todo",
    ],
    [
      "only a browser node",
      (i) => ({ ...i, people: i.people!.map((p) => (p.role === "technician" ? { ...p, nodes: [node({ kind: "browser" })] } : p)) }),
      "phones",
      "todo",
    ],
    [
      "the remembered task in progress while another of the title is done",
      (i) => ({
        ...i,
        workOrders: [order({ work_order_id: "wo1", status: "in_progress" }), order({ work_order_id: "wo2", status: "done" })],
      }),
      "first_task",
      "todo",
    ],
    [
      "a task status the checklist does not know",
      (i) => ({ ...i, workOrders: [order({ work_order_id: "wo1", status: "finished" })] }),
      "first_task",
      "todo",
    ],
    [
      "a snapshot but no finishing time",
      (i) => ({ ...i, plant: plant("Acme Plastics", null) }),
      "backup",
      "todo",
    ],
    [
      "a finishing time but no snapshot",
      (i) => ({ ...i, backups: { ...i.backups!, last_snapshot_at: null } }),
      "backup",
      "todo",
    ],
  ];

  it.each(cases)("%s leaves its step open", (_, change, step, state) => {
    const progress = progressOf(change(allDone()));
    expect(progress.states[step as keyof typeof progress.states]).toBe(state);
    expect(progress.doneCount).toBe(7);
    expect(progress.complete).toBe(false);
    expect(progress.firstIncomplete).toBe(state === "unknown" ? null : step);
  });

  it("passes over an unknown certificate to the next open step", () => {
    const progress = progressOf({ ...allDone(), trustedInBrowsers: null, plant: plant("Morvantide Ro", 1) });
    expect(progress.firstIncomplete).toBe("plant");
  });

  it("reads the administrator's password from the person only without a session", () => {
    const inputs = allDone();
    expect(progressOf({ ...inputs, session: null }).states.admin).toBe("todo"); // no person either, without a session
    const facts = checklistFacts({ ...inputs, session: null });
    expect(facts.adminEmail).toBeNull();
    expect(facts.adminHasPassword).toBe(false);
  });

  it("finds nothing without facts", () => {
    const facts = checklistFacts({
      serverRunning: false,
      trustedInBrowsers: null,
      session: null,
      people: null,
      plant: null,
      workOrders: null,
      backups: null,
      setupTaskId: null,
      firstTaskTitle: firstTaskTitle(),
    });
    expect(facts).toMatchObject({ orgName: null, siteName: null, firstTaskStatus: null, hasSnapshot: false, setupCompletedAt: null });
    const progress = checklistProgress(facts);
    expect(progress.states.server).toBe("todo");
    expect(progress.states.certificate).toBe("unknown");
    expect(progress.firstIncomplete).toBe("server");
  });
});

describe("findFirstTask", () => {
  const orders = [
    order({ work_order_id: "a", title: "Check in from your phone", status: "open" }),
    order({ work_order_id: "b", title: "Check in from your phone", status: "on_hold" }),
    order({ work_order_id: "c", title: "Confirme desde su teléfono", status: "done" }),
  ];
  it.each([
    ["the remembered id", "a", "Check in from your phone", "a"],
    ["the last of the title when the id is unknown", "gone", "Check in from your phone", "b"],
    ["the last of the title without an id", null, "Check in from your phone", "b"],
    ["the title of the other language", null, "Confirme desde su teléfono", "c"],
    ["nothing for a title that differs in case", null, "check in from your phone", null],
  ])("takes %s", (_, id, title, expected) => {
    expect(findFirstTask(orders, id, title)?.work_order_id ?? null).toBe(expected);
  });
});

describe("activePhone", () => {
  it("takes the first phone neither revoked nor forgotten", () => {
    const phones = [node({ node_id: "old", revoked_at: 3 }), node({ node_id: "station", kind: "station" }), node({ node_id: "new" })];
    expect(activePhone(person({ nodes: phones }))?.node_id).toBe("new");
    expect(activePhone(null)).toBeNull();
  });
});

describe("setupPollDelay", () => {
  it.each([
    [true, true, false, 2_000],
    [true, true, true, 2_000],
    [true, false, false, 15_000],
    [false, true, false, 15_000],
    [false, true, true, 60_000],
    [true, false, true, 60_000],
  ])("current %s, visible %s, finished %s: %i ms", (current, visible, finished, delay) => {
    expect(setupPollDelay(current, visible, finished)).toBe(delay);
  });
});

describe("passwordProblem", () => {
  it.each([
    ["x".repeat(7), "x".repeat(7), "too_short"],
    ["x".repeat(8), "x".repeat(8), null],
    ["x".repeat(200), "x".repeat(200), null],
    ["x".repeat(201), "x".repeat(201), "too_long"],
    ["x".repeat(8), "y".repeat(8), "differs"],
    ["x".repeat(7), "y", "too_short"],
    // Four emoji are eight code units: long enough.
    ["😀😀😀😀", "😀😀😀😀", null],
  ])("%s / %s gives %s", (password, repeat, problem) => {
    expect(passwordProblem(password, repeat)).toBe(problem);
  });

  it("words each problem", () => {
    expect(passwordProblemText("too_short")).toBe("The password needs at least 8 characters.");
    expect(passwordProblemText("too_long")).toBe("The password is too long.");
    expect(passwordProblemText("differs")).toBe("The two passwords differ.");
  });
});

describe("looksLikeEmail", () => {
  it.each([
    ["ana@plant.example", true],
    ["  ana@plant.example  ", true],
    ["a@b.c", true],
    ["ana@plant", false],
    ["ana@plant.", false],
    ["ana@.example", false],
    ["an a@plant.example", false],
    ["ana@@plant.example", false],
    ["ana@pl@ant.example", false],
    ["@plant.example", false],
    ["", false],
  ])("%s: %s", (text, expected) => expect(looksLikeEmail(text)).toBe(expected));
});

describe("inviteStillFresh", () => {
  it.each([
    [1_000_000 + 60_001, true],
    [1_000_000 + 60_000, false],
    [1_000_000 - 1, false],
  ])("an expiry of %i at 1000000: %s", (expiry, fresh) => expect(inviteStillFresh(expiry, 1_000_000)).toBe(fresh));
});

describe("timeZoneOptions", () => {
  it("adds the extra names, drops empties and duplicates, sorts by code unit", () => {
    expect(timeZoneOptions(["Europe/Madrid", "America/New_York", "UTC"], "UTC", "Europe/Madrid", "", "Mars/Olympus", null)).toEqual([
      "America/New_York",
      "Europe/Madrid",
      "Mars/Olympus",
      "UTC",
    ]);
    // Code-unit order puts upper case before lower case, unlike a locale's collation.
    expect(timeZoneOptions([], "etc/lower", "Zulu")).toEqual(["Zulu", "etc/lower"]);
    expect(timeZoneOptions([], "UTC")).toEqual(["UTC"]);
  });
});
