// The people who have access to the server with their devices: add a person and hand out a
// one-time invite for the phone, or revoke a device. Everything comes from the server through
// this PC's administrator session. The view stays mounted while hidden and polls only while it
// is the current view.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorString, invoke } from "../bridge";
import { pollWhileVisible, useAlive, useCopyFeedback } from "../hooks";
import { t } from "../i18n";
import { Button, Field, Input, LampDot, Select } from "../kit";
import type { AdminNode, AdminPerson, InviteResponse, PlantQr } from "../records";
import { ErrorText, PairFirstCard } from "../widgets";
import { connectLink } from "./connect-link";
import type { PeopleViewProps } from "./contract";
import {
  canRevoke,
  CARDS_AT_ONCE,
  CODE_COPIED_MS,
  DEFAULT_ROLE,
  deviceKindLabel,
  deviceName,
  deviceStatus,
  inviteLine,
  isRole,
  MAX_NAME_LENGTH,
  PEOPLE_POLL_MS,
  peopleErrorText,
  ROLES,
  roleLabel,
  usableInvite,
  validName,
  type Role,
} from "./people-rules";
import { QrImage } from "./qr";

type Mode = { kind: "list" } | { kind: "add" } | { kind: "invite"; personName: string; invite: InviteResponse };

/**
 * How many people's cards the list draws: the first CARDS_AT_ONCE, and that many more each time
 * the end of what is drawn comes within a screen or so of the view. Thousands of cards drawn at
 * once keep WebKit busy for many seconds (a plant of 5,000 people took over ten), while the few
 * that fit on the screen take a moment; the rest are drawn as the view scrolls towards them.
 */
function useDrawnCards(total: number): { drawn: number; end: (element: HTMLElement | null) => void } {
  const [drawn, setDrawn] = useState(CARDS_AT_ONCE);
  const [end, setEnd] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!end || drawn >= total) return;
    if (typeof IntersectionObserver === "undefined") {
      setDrawn(total);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setDrawn((count) => count + CARDS_AT_ONCE);
      },
      // The view scrolls inside its own box under the fixed header: measure against that box, so
      // the margin reaches below what it shows.
      { root: end.closest(".win-view"), rootMargin: "0px 0px 1000px 0px" },
    );
    observer.observe(end);
    return () => observer.disconnect();
  }, [end, drawn, total]);
  return { drawn: Math.min(drawn, total), end: setEnd };
}

const LIST: Mode = { kind: "list" };

interface DeviceRowProps {
  node: AdminNode;
  ownNodeId: string | null;
  now: number;
  confirming: boolean;
  revoking: boolean;
  onRevoke: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}

function DeviceRow({ node, ownNodeId, now, confirming, revoking, onRevoke, onCancel, onConfirm }: DeviceRowProps) {
  const status = deviceStatus(node, ownNodeId, now);
  return (
    <li class="win-device">
      <LampDot state={status.tone} lit={status.lit} />
      <span class="win-device__kind">{deviceKindLabel(node.kind)}</span>
      <span class="win-device__name" title={node.node_id}>
        {deviceName(node)}
      </span>
      <span class="win-device__status" data-kind={status.kind}>
        {status.text}
      </span>
      {canRevoke(node, ownNodeId) ? (
        <span class="win-device__actions">
          {confirming ? (
            <>
              <Button variant="danger" size="sm" disabled={revoking} onClick={onConfirm}>
                {t("Confirm revoke")}
              </Button>
              <Button size="sm" disabled={revoking} onClick={onCancel}>
                {t("Cancel")}
              </Button>
            </>
          ) : (
            <Button size="sm" onClick={onRevoke}>
              {t("Revoke")}
            </Button>
          )}
        </span>
      ) : null}
    </li>
  );
}

interface InvitePanelProps {
  personName: string;
  invite: InviteResponse;
  qr: PlantQr | null;
  qrError: string | null;
  onDone: () => void;
}

function InvitePanel({ personName, invite, qr, qrError, onDone }: InvitePanelProps) {
  const { copied, copyError, copy } = useCopyFeedback(CODE_COPIED_MS);
  return (
    <section class="win-card win-phone">
      <div class="win-phone__qr">
        <QrImage text={qr ? connectLink(qr, invite.code) : null} />
      </div>
      <div class="win-phone__text">
        <h3 class="win-card__title">{t("Invite for {personName}", { personName })}</h3>
        <p class="win-people__code ui-mono">{invite.code}</p>
        <p class="win-muted">{inviteLine(invite.expires_at)}</p>
        {qr ? <p class="win-muted">{t("The address to type: {address}", { address: qr.url })}</p> : null}
        <ErrorText text={qrError} />
        <ErrorText text={copyError} />
      </div>
      <div class="win-footer-row">
        <Button onClick={() => void copy(invite.code, t("Could not copy the code. Select it and press Ctrl+C."))}>
          {t("Copy code")}
        </Button>
        {copied ? (
          <span class="win-muted" role="status">
            {t("Copied")}
          </span>
        ) : null}
        <span class="win-spacer" />
        <Button variant="primary" onClick={onDone}>
          {t("Done")}
        </Button>
      </div>
    </section>
  );
}

export function PeopleView({ session, health, active, onGoOverview }: PeopleViewProps) {
  const [people, setPeople] = useState<AdminPerson[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>(LIST);
  const [name, setName] = useState("");
  const [role, setRole] = useState<Role>(DEFAULT_ROLE);
  const [adding, setAdding] = useState(false);
  const [inviting, setInviting] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  const [qr, setQr] = useState<PlantQr | null>(null);
  const [qrError, setQrError] = useState<string | null>(null);
  const listSeq = useRef(0);
  const qrSeq = useRef(0);
  // Raised when the session ends: an answer to a request of an ended session changes nothing.
  const sessionEpoch = useRef(0);
  const alive = useAlive();
  const cards = useDrawnCards(people?.length ?? 0);

  const paired = session.phase === "paired";
  const green = health.lamp === "green";
  const pairedNow = useRef(paired);
  pairedNow.current = paired;

  const load = useCallback(async () => {
    const mine = ++listSeq.current;
    const current = () => alive.current && listSeq.current === mine;
    setLoading(true);
    try {
      const list = await invoke<AdminPerson[]>("list_people");
      if (current()) {
        setPeople(list);
        setListError(null);
      }
    } catch (error) {
      if (current()) setListError(peopleErrorText(errorString(error)));
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (!paired || !active || !green) return;
    void load();
    return pollWhileVisible(() => void load(), PEOPLE_POLL_MS);
  }, [paired, active, green, load]);

  useEffect(() => {
    if (paired) return;
    // Answers still on their way belong to a session that has ended: they must not come back.
    sessionEpoch.current += 1;
    listSeq.current += 1;
    qrSeq.current += 1;
    setPeople(null);
    setLoading(false);
    setMode(LIST);
    setConfirming(null);
    setQr(null);
    setQrError(null);
  }, [paired]);

  /** Whether the session a request was sent in (its epoch) is still the one this view shows. */
  const sameSession = (epoch: number) => alive.current && pairedNow.current && sessionEpoch.current === epoch;

  const issueInvite = async (personId: string, personName: string) => {
    const epoch = sessionEpoch.current;
    const invite = usableInvite(await invoke<InviteResponse | null>("person_invite", { person_id: personId }));
    if (!sameSession(epoch)) return;
    const mine = ++qrSeq.current;
    setQr(null);
    setQrError(null);
    setMode({ kind: "invite", personName, invite });
    invoke<PlantQr>("plant_qr").then(
      (answer) => {
        if (alive.current && qrSeq.current === mine) setQr(answer);
      },
      (error) => {
        if (alive.current && qrSeq.current === mine) setQrError(peopleErrorText(errorString(error)));
      },
    );
  };

  const inviteFor = async (person: AdminPerson) => {
    const epoch = sessionEpoch.current;
    setActionError(null);
    setInviting(person.person_id);
    try {
      await issueInvite(person.person_id, person.name);
    } catch (error) {
      if (sameSession(epoch)) setActionError(peopleErrorText(errorString(error)));
    } finally {
      if (alive.current) setInviting(null);
    }
  };

  const addPerson = async (event: Event) => {
    event.preventDefault();
    if (adding || !validName(name)) return;
    const trimmed = name.trim();
    const epoch = sessionEpoch.current;
    setActionError(null);
    setAdding(true);
    try {
      const personId = await invoke<string>("create_person", { name: trimmed, role, site_id: null, email: null });
      if (!sameSession(epoch)) return;
      setName("");
      setRole(DEFAULT_ROLE);
      setMode(LIST);
      void load();
      await issueInvite(personId, trimmed);
    } catch (error) {
      if (sameSession(epoch)) setActionError(peopleErrorText(errorString(error)));
    } finally {
      if (alive.current) setAdding(false);
    }
  };

  const confirmRevoke = async (nodeId: string) => {
    const epoch = sessionEpoch.current;
    setActionError(null);
    setRevoking(nodeId);
    try {
      await invoke("revoke_node", { node_id: nodeId });
    } catch (error) {
      if (sameSession(epoch)) setActionError(peopleErrorText(errorString(error)));
    }
    if (!alive.current) return;
    setConfirming(null);
    setRevoking(null);
    if (sameSession(epoch)) await load();
  };

  const cancelAdd = () => {
    setActionError(null);
    setName("");
    setRole(DEFAULT_ROLE);
    setMode(LIST);
  };

  let body;
  if (!paired) {
    body = (
      <PairFirstCard
        explanation={t(
          "The people come from the server through an administrator session. Enter the administrator's invite code on the Overview tab to pair this PC.",
        )}
        onGoOverview={onGoOverview}
      />
    );
  } else if (mode.kind === "invite") {
    body = (
      <InvitePanel personName={mode.personName} invite={mode.invite} qr={qr} qrError={qrError} onDone={() => setMode(LIST)} />
    );
  } else if (mode.kind === "add") {
    body = (
      <form class="win-card win-people__form" noValidate onSubmit={addPerson}>
        <h3 class="win-card__title">{t("Add a person")}</h3>
        <Field label={t("Name")} id="people-name">
          <Input
            id="people-name"
            value={name}
            placeholder={t("First and last name")}
            maxLength={MAX_NAME_LENGTH}
            autocomplete="off"
            disabled={adding}
            onInput={(event) => setName(event.currentTarget.value)}
          />
        </Field>
        <Field label={t("Role")} id="people-role">
          <Select
            id="people-role"
            value={role}
            disabled={adding}
            onChange={(event) => {
              const value = event.currentTarget.value;
              setRole(isRole(value) ? value : DEFAULT_ROLE);
            }}
          >
            {ROLES.map((entry) => (
              <option key={entry} value={entry}>
                {roleLabel(entry)}
              </option>
            ))}
          </Select>
        </Field>
        <ErrorText text={actionError} />
        <div class="win-footer-row">
          <Button disabled={adding} onClick={cancelAdd}>
            {t("Cancel")}
          </Button>
          <span class="win-spacer" />
          <Button variant="primary" type="submit" disabled={adding || !validName(name)}>
            {t("Add and invite")}
          </Button>
        </div>
      </form>
    );
  } else {
    // One clock reading for the whole list, so every "seen" time is measured from the same moment.
    const now = Date.now();
    body = (
      <>
        <header class="win-people__head">
          <p class="win-people__lead">
            {t("People with access to this server. Each person signs in on their own phone with a one-time invite.")}
          </p>
          <Button disabled={loading} onClick={() => void load()}>
            {t("Refresh")}
          </Button>
          <Button
            variant="primary"
            onClick={() => {
              setActionError(null);
              setMode({ kind: "add" });
            }}
          >
            {t("Add person")}
          </Button>
        </header>
        <ErrorText text={actionError} />
        <ErrorText text={listError} />
        {people === null ? (
          listError === null ? (
            <p class="win-muted">{green ? t("Reading the people from the server…") : t("Waiting for the server…")}</p>
          ) : null
        ) : people.length === 0 ? (
          <p class="win-muted">{t("No people yet.")}</p>
        ) : (
          <ul class="win-people__list">
            {people.slice(0, cards.drawn).map((person) => (
              <li key={person.person_id}>
                <article class="win-card">
                  <div class="win-person__head">
                    <h3 class="win-person__name">{person.name}</h3>
                    <span class="win-badge" data-empty={person.role === null ? "true" : "false"}>
                      {roleLabel(person.role)}
                    </span>
                    <span class="win-spacer" />
                    <Button size="sm" disabled={inviting === person.person_id} onClick={() => void inviteFor(person)}>
                      {t("Invite…")}
                    </Button>
                  </div>
                  {person.nodes.length === 0 ? (
                    <p class="win-muted">{t("No devices yet")}</p>
                  ) : (
                    <ul class="win-devices">
                      {person.nodes.map((node) => (
                        <DeviceRow
                          key={node.node_id}
                          node={node}
                          ownNodeId={session.node_id}
                          now={now}
                          confirming={confirming === node.node_id}
                          revoking={revoking === node.node_id}
                          onRevoke={() => setConfirming(node.node_id)}
                          onCancel={() => setConfirming(null)}
                          onConfirm={() => void confirmRevoke(node.node_id)}
                        />
                      ))}
                    </ul>
                  )}
                </article>
              </li>
            ))}
          </ul>
        )}
        {people !== null && cards.drawn < people.length ? <div class="win-people__more" ref={cards.end} aria-hidden="true" /> : null}
      </>
    );
  }

  return <div class="win-people">{body}</div>;
}
