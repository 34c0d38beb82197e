// Setup steps five to seven: the first manager and technician, the technician's phone with its
// one-time invite as a QR code, and the first work order done on that phone.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorString, invoke } from "../bridge";
import { commandErrorText } from "../command-errors";
import { useAlive, useCommandRunner } from "../hooks";
import { formatDateTime, t } from "../i18n";
import { Button, Field, Input } from "../kit";
import type { AdminPerson, InviteResponse } from "../records";
import { ErrorText, StatusLine } from "../widgets";
import { connectLink, plantQrFromServer } from "./connect-link";
import { usableInvite } from "./people-rules";
import { QrImage } from "./qr";
import { StepFooter } from "./setup-footer";
import {
  activePhone,
  findFirstTask,
  firstSite,
  firstTaskDescription,
  firstTaskTitle,
  inviteStillFresh,
  isFinishedStatus,
  looksLikeEmail,
  personWithRole,
  type StepContext,
} from "./setup-steps";

interface PersonCardProps {
  title: string;
  note: string;
  person: AdminPerson | null;
  name: string;
  email: string;
  onName: (value: string) => void;
  onEmail: (value: string) => void;
  idPrefix: "manager" | "technician";
}

function PersonCard({ title, note, person, name, email, onName, onEmail, idPrefix }: PersonCardProps) {
  return (
    <div class="win-card" data-role={idPrefix}>
      <h3 class="win-card__title">{title}</h3>
      {person ? (
        <StatusLine tone="run" text={person.name} detail={person.email ?? t("no email")} />
      ) : (
        <>
          <Field id={`${idPrefix}-name`} label={t("Name")}>
            <Input
              id={`${idPrefix}-name`}
              value={name}
              placeholder={t("First and last name")}
              autocomplete="off"
              onInput={(event) => onName(event.currentTarget.value)}
            />
          </Field>
          <Field id={`${idPrefix}-email`} label={t("Email")} optional={t("optional")}>
            <Input
              id={`${idPrefix}-email`}
              type="email"
              value={email}
              placeholder={t("name@example.com")}
              autocomplete="off"
              spellcheck={false}
              onInput={(event) => onEmail(event.currentTarget.value)}
            />
          </Field>
        </>
      )}
      <p class="win-muted">{note}</p>
    </div>
  );
}

interface Entry {
  role: "manager" | "technician";
  name: string;
  email: string;
}

export function PeopleStep({ ctx }: { ctx: StepContext }) {
  const manager = personWithRole(ctx.bundle.people, "manager");
  const technician = personWithRole(ctx.bundle.people, "technician");
  const siteId = firstSite(ctx.bundle.plant)?.id ?? null;
  const [managerName, setManagerName] = useState("");
  const [managerEmail, setManagerEmail] = useState("");
  const [technicianName, setTechnicianName] = useState("");
  const [technicianEmail, setTechnicianEmail] = useState("");
  const runner = useCommandRunner();

  const problemOf = (entry: Entry): string | null => {
    if (entry.name === "") {
      return entry.role === "manager"
        ? t("Enter the manager's name, or skip for now.")
        : t("Enter the technician's name, or skip for now.");
    }
    if (entry.email !== "" && !looksLikeEmail(entry.email)) {
      return entry.role === "manager"
        ? t("The manager's email does not look right.")
        : t("The technician's email does not look right.");
    }
    return null;
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (runner.busy) return;
    const entries: Entry[] = [];
    if (!manager) entries.push({ role: "manager", name: managerName.trim(), email: managerEmail.trim() });
    if (!technician) entries.push({ role: "technician", name: technicianName.trim(), email: technicianEmail.trim() });
    if (entries.length === 0) {
      ctx.next();
      return;
    }
    for (const entry of entries) {
      const problem = problemOf(entry);
      if (problem !== null) {
        runner.setError(problem);
        return;
      }
    }
    const created = await runner.run(async () => {
      try {
        // One after the other: a refusal stops the rest, and the refresh shows who was created.
        for (const entry of entries) {
          await invoke<string>("create_person", {
            name: entry.name,
            role: entry.role,
            site_id: siteId,
            email: entry.email === "" ? null : entry.email,
          });
        }
      } finally {
        await ctx.refresh();
      }
    });
    if (created) ctx.next();
  };

  const missing = !manager || !technician;
  return (
    <form class="win-step" noValidate onSubmit={submit}>
      <PersonCard
        idPrefix="manager"
        title={t("Manager")}
        note={t("Triages requests, assigns work, keeps the asset list. Works in the web app with the email and a password, or on a phone.")}
        person={manager}
        name={managerName}
        email={managerEmail}
        onName={setManagerName}
        onEmail={setManagerEmail}
      />
      <PersonCard
        idPrefix="technician"
        title={t("Technician")}
        note={t("Does the work orders on the phone. The email is optional; the phone signs in with an invite.")}
        person={technician}
        name={technicianName}
        email={technicianEmail}
        onName={setTechnicianName}
        onEmail={setTechnicianEmail}
      />
      <ErrorText text={runner.error} />
      <StepFooter
        ctx={ctx}
        step="people"
        primary={t("Continue")}
        submit
        busy={runner.busy}
        secondary={
          missing ? (
            <Button disabled={runner.busy} onClick={ctx.next}>
              {t("Skip for now")}
            </Button>
          ) : null
        }
      />
    </form>
  );
}

/** The last invite the phones step received for each person; it lasts as long as the page. */
const inviteCache = new Map<string, InviteResponse>();

interface ShownInvite {
  personId: string;
  invite: InviteResponse;
}

export function PhoneStep({ ctx }: { ctx: StepContext }) {
  const technician = personWithRole(ctx.bundle.people, "technician");
  const technicianId = technician?.person_id ?? null;
  const phone = activePhone(technician);
  const [shown, setShown] = useState<ShownInvite | null>(() => {
    if (technicianId === null) return null;
    const cached = inviteCache.get(technicianId);
    return cached ? { personId: technicianId, invite: cached } : null;
  });
  const [error, setError] = useState<{ personId: string; text: string } | null>(null);
  const [running, setRunning] = useState<readonly string[]>([]);
  const ensuredFor = useRef<string | null>(null);
  const requests = useRef({ count: 0, newest: new Map<string, number>() });
  const technicianNow = useRef(technicianId);
  technicianNow.current = technicianId;
  const alive = useAlive();

  const request = async (personId: string) => {
    // Requests overlap when the technician changes while one runs. Only the newest request for a
    // person counts, and it changes what the step shows only while that person is the technician.
    const mine = ++requests.current.count;
    requests.current.newest.set(personId, mine);
    const newest = () => requests.current.newest.get(personId) === mine;
    const shows = () => alive.current && newest() && technicianNow.current === personId;
    setError(null);
    setRunning((persons) => (persons.includes(personId) ? persons : [...persons, personId]));
    try {
      const invite = usableInvite(await invoke<InviteResponse | null>("person_invite", { person_id: personId }));
      if (newest()) inviteCache.set(personId, invite);
      if (shows()) setShown({ personId, invite });
    } catch (failure) {
      if (!shows()) return;
      setError({ personId, text: commandErrorText(errorString(failure)) });
      ensuredFor.current = null;
    } finally {
      if (alive.current && newest()) setRunning((persons) => persons.filter((id) => id !== personId));
    }
  };

  useEffect(() => {
    if (technicianId === null || technicianId === ensuredFor.current) return;
    ensuredFor.current = technicianId;
    const cached = inviteCache.get(technicianId);
    if (cached && inviteStillFresh(cached.expires_at, Date.now())) setShown({ personId: technicianId, invite: cached });
    else void request(technicianId);
  }, [technicianId]);

  // Never one person's invite under another's name: an invite shows only for the person it is for.
  const invite = shown !== null && shown.personId === technicianId ? shown.invite : null;
  const errorText = error !== null && error.personId === technicianId ? error.text : null;
  const qr = plantQrFromServer(ctx.bundle.server);
  const qrText = qr && invite ? connectLink(qr, invite.code) : null;

  return (
    <div class="win-step">
      {technician === null ? (
        <div class="win-card">
          <StatusLine tone="warn" text={t("No technician yet")} detail={t("Add one in the previous step; the phone is theirs.")} />
          <div class="win-actions">
            <Button onClick={() => ctx.go("people")}>{t("Back to People")}</Button>
          </div>
        </div>
      ) : (
        <div class="win-card win-phone">
          <div class="win-phone__qr">
            <QrImage text={qrText} />
            {invite ? (
              <>
                <p class="win-phone__code ui-mono">{invite.code}</p>
                <p class="win-muted">{t("Valid until {validUntil}", { validUntil: formatDateTime(invite.expires_at) })}</p>
              </>
            ) : null}
          </div>
          <div class="win-phone__text">
            <h3 class="win-card__title">{t("For {personName}", { personName: technician.name })}</h3>
            <ol class="win-steps-list">
              <li>{t("On the phone, install Morvantide Ro from the App Store or Google Play.")}</li>
              <li>{t("Open it, tap Scan plant QR and point the camera here.")}</li>
              <li>{t("Check the fingerprint, tap Trust. The phone signs in by itself.")}</li>
            </ol>
            {qr ? (
              <p class="win-muted">
                {t("Typing instead: the address {address} and the code, on the Connect and Sign in screens.", { address: qr.url })}
              </p>
            ) : null}
            {phone ? (
              <StatusLine tone="run" text={t("{personName}'s phone is connected", { personName: technician.name })} detail={phone.label} />
            ) : (
              <StatusLine tone="warn" lit={false} text={t("Waiting for the phone…")} />
            )}
            <div class="win-actions">
              <Button size="sm" disabled={running.includes(technician.person_id)} onClick={() => void request(technician.person_id)}>
                {t("New code")}
              </Button>
            </div>
          </div>
        </div>
      )}
      <p class="win-muted">
        {t("An invite works once and expires in 24 hours. The plant QR without a code is under Plant QR… — post it where the phones are.")}
      </p>
      <ErrorText text={errorText} />
      <StepFooter ctx={ctx} step="phones" primary={t("Continue")} onPrimary={ctx.next} />
    </div>
  );
}

function TaskLine({ status }: { status: string }) {
  if (isFinishedStatus(status)) return <StatusLine tone="run" text={t("Done — the phone is connected, signed in and syncing")} />;
  if (status === "in_progress") return <StatusLine tone="warn" text={t("In progress on the phone — press Done there")} />;
  if (status === "on_hold") return <StatusLine tone="warn" text={t("On hold on the phone — press Start, then Done")} />;
  return <StatusLine tone="warn" lit={false} text={t("Waiting: not opened on the phone yet")} />;
}

export function FirstTaskStep({ ctx }: { ctx: StepContext }) {
  const technician = personWithRole(ctx.bundle.people, "technician");
  const siteId = firstSite(ctx.bundle.plant)?.id ?? null;
  const title = firstTaskTitle();
  const task = findFirstTask(ctx.bundle.work_orders ?? [], ctx.bundle.setup_task_id, title);
  const runner = useCommandRunner();

  const create = () => {
    if (!technician) return;
    void runner.run(async () => {
      await invoke("create_first_task", {
        title,
        description: firstTaskDescription(),
        assignee_id: technician.person_id,
        site_id: siteId,
      });
      await ctx.refresh();
    });
  };

  let card;
  if (task) {
    card = (
      <div class="win-card" data-status={task.status}>
        <p class="win-task">
          <span class="ui-mono">{task.number ?? "WO"}</span> {task.title}
        </p>
        {technician ? <p class="win-muted">{t("Assigned to {technicianName}", { technicianName: technician.name })}</p> : null}
        <TaskLine status={task.status} />
        {!ctx.facts.technicianPhoneConnected ? (
          <StatusLine
            tone="warn"
            text={t("The technician's phone is not connected yet")}
            detail={t("Connect it in the previous step; the task waits here.")}
          />
        ) : null}
        <div class="win-muted">
          <p>{t("On the phone:")}</p>
          <ol class="win-steps-list">
            <li>{t("Open Work orders (or Assigned to me on the home screen) and tap the task.")}</li>
            <li>{t("Press Start, then Done.")}</li>
            <li>{t("Watch this line turn green — usually within a few seconds.")}</li>
          </ol>
        </div>
      </div>
    );
  } else if (!technician) {
    card = (
      <div class="win-card">
        <StatusLine tone="warn" text={t("No technician yet")} detail={t("Add one in step 5; the first task is theirs.")} />
        <div class="win-actions">
          <Button onClick={() => ctx.go("people")}>{t("Back to People")}</Button>
        </div>
      </div>
    );
  } else {
    card = (
      <div class="win-card">
        <p class="win-muted">
          {t("The task is called “{taskTitle}” and goes to {technicianName}.", { taskTitle: title, technicianName: technician.name })}
        </p>
        <div class="win-actions">
          <Button variant="primary" disabled={runner.busy} onClick={create}>
            {t("Create the first task")}
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div class="win-step">
      {card}
      <ErrorText text={runner.error} />
      <StepFooter ctx={ctx} step="first_task" primary={t("Continue")} onPrimary={ctx.next} />
    </div>
  );
}
