// Widgets that several views share: the notice bar, the copyable value, status, error and
// outcome lines, the card that sends an unpaired PC to the Overview, and the four widgets that
// carry an action of their own. Every text that comes
// from the server is rendered as text, never as markup.
import { useContext, useEffect, useRef, useState } from "preact/hooks";
import { errorString, invoke } from "./bridge";
import { FreshBootContext, useAlive, useCommandRunner } from "./hooks";
import { t } from "./i18n";
import { CheckIcon, CloseIcon, CopyIcon, InfoIcon, SuccessIcon, WarningIcon } from "./icons";
import { Button, Input, LampDot } from "./kit";
import type { HealthState, Lamp, ServiceState, SessionState, StartResult, TrustResult } from "./records";
import {
  COPY_FEEDBACK_MS,
  isServerChange,
  normalizeInviteCode,
  serviceLine,
  sessionText,
  startOutcomeText,
  trustOutcomeText,
  type Outcome,
  type Tone,
} from "./status";

export type NoticeKind = "info" | "success" | "failure";

export interface Notice {
  kind: NoticeKind;
  text: string;
}

const NOTICE_ICONS = { info: InfoIcon, success: SuccessIcon, failure: WarningIcon } as const;

export function NoticeBar({ notice, onDismiss }: { notice: Notice; onDismiss: () => void }) {
  const Icon = NOTICE_ICONS[notice.kind];
  return (
    <div class="win-notice win-noprint" data-kind={notice.kind} role={notice.kind === "failure" ? "alert" : "status"}>
      <Icon class="win-notice__icon" />
      <p class="win-notice__text">{notice.text}</p>
      <button type="button" class="win-notice__close" aria-label={t("Dismiss")} title={t("Dismiss")} onClick={onDismiss}>
        <CloseIcon />
      </button>
    </div>
  );
}

export function CopyValue({ value }: { value: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useAlive();
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      // A refused clipboard leaves the plain state, without a message.
      if (!alive.current) return;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      setCopied(false);
      return;
    }
    // The feedback runs from the first success; another click meanwhile does not extend it. A
    // clipboard that answers after the widget is gone leaves no timer behind.
    if (!alive.current || timer.current) return;
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPY_FEEDBACK_MS);
  };
  return (
    <button type="button" class="win-copy" data-copied={copied ? "true" : "false"} title={copied ? t("Copied") : t("Click to copy")} onClick={copy}>
      <span class="win-copy__value ui-mono">{value}</span>
      {copied ? <CheckIcon class="win-copy__mark" /> : <CopyIcon class="win-copy__mark" />}
    </button>
  );
}

export function StatusLine({ tone, lit = true, text, detail }: { tone: Tone; lit?: boolean; text: string; detail?: string | null }) {
  return (
    <div class="win-line">
      <LampDot state={tone} lit={lit} />
      <div class="win-line__body">
        <p class="win-line__text">{text}</p>
        {detail ? <p class="win-line__detail">{detail}</p> : null}
      </div>
    </div>
  );
}

export function ErrorText({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p class="win-error" role="alert">
      {text}
    </p>
  );
}

export function OutcomeText({ outcome }: { outcome: Outcome | null | undefined }) {
  if (!outcome) return null;
  return (
    <p class="win-outcome" data-tone={outcome.tone} role={outcome.tone === "error" ? "alert" : "status"}>
      {outcome.text}
    </p>
  );
}

/** Stands in for a view's content while the PC has no administrator session; the explanation says what waits for it. */
export function PairFirstCard({ explanation, onGoOverview }: { explanation: string; onGoOverview: () => void }) {
  return (
    <div class="win-card">
      <p class="win-line__text">{t("Pair this PC with the server first.")}</p>
      <p class="win-muted">{explanation}</p>
      <div class="win-actions">
        <Button variant="primary" onClick={onGoOverview}>
          {t("Open Overview")}
        </Button>
      </div>
    </div>
  );
}

export function ServiceControl({ service, lamp }: { service: ServiceState; lamp: Lamp }) {
  const freshBoot = useContext(FreshBootContext);
  const runner = useCommandRunner();
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const line = serviceLine(service, lamp, freshBoot);
  const start = () => {
    setOutcome(null);
    void runner.run(async () => {
      const result = await invoke<StartResult>("start_service");
      setOutcome(startOutcomeText(result));
    });
  };
  return (
    <>
      <StatusLine tone={line.tone} lit={line.lit} text={line.title} detail={line.detail} />
      {line.canStart || runner.busy ? (
        <div class="win-actions">
          <Button variant="primary" disabled={runner.busy} onClick={start}>
            {runner.busy ? t("Starting the service…") : t("Start the service")}
          </Button>
        </div>
      ) : null}
      {runner.busy ? <p class="win-muted">{t("Waiting for the system; this can take up to half a minute.")}</p> : null}
      <OutcomeText outcome={outcome} />
      <ErrorText text={runner.error} />
    </>
  );
}

export function ForgetServer({ health }: { health: HealthState }) {
  // A separate body, so that an open confirmation is dropped once the condition no longer holds.
  return isServerChange(health) ? <ForgetServerBody /> : null;
}

function ForgetServerBody() {
  const [confirming, setConfirming] = useState(false);
  const runner = useCommandRunner();
  if (!confirming) {
    return (
      <div class="win-actions">
        <Button onClick={() => setConfirming(true)}>{t("Forget this server…")}</Button>
      </div>
    );
  }
  const forget = async () => {
    // The result is not needed: the "health" and "session" events that follow bring the new records.
    if (await runner.run(() => invoke("forget_server"))) setConfirming(false);
  };
  return (
    <>
      <div class="win-prompt">
        <p class="win-prompt__text">
          {t(
            "This app will forget the server it was set up with and trust the one that answers now. Do this only if you reinstalled Morvantide Ro on this PC on purpose. You will connect again as the administrator with an invite code.",
          )}
        </p>
        <div class="win-actions">
          <Button variant="danger" disabled={runner.busy} onClick={forget}>
            {t("Forget and connect again")}
          </Button>
          <Button disabled={runner.busy} onClick={() => setConfirming(false)}>
            {t("Cancel")}
          </Button>
        </div>
      </div>
      <ErrorText text={runner.error} />
    </>
  );
}

export interface TrustButtonProps {
  canTrust: boolean;
  onDone: (result: TrustResult) => void | Promise<void>;
  onBusy?: (busy: boolean) => void;
}

export function TrustButton({ canTrust, onDone, onBusy }: TrustButtonProps) {
  const runner = useCommandRunner();
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  useEffect(() => {
    onBusy?.(runner.busy);
  }, [runner.busy, onBusy]);
  const trust = () => {
    setOutcome(null);
    void runner.run(async () => {
      const result = await invoke<TrustResult>("trust_in_os");
      setOutcome(trustOutcomeText(result));
      await onDone(result);
    });
  };
  return (
    <>
      {canTrust || runner.busy ? (
        <div class="win-actions">
          <Button variant="primary" disabled={runner.busy} onClick={trust}>
            {t("Trust in this PC's browsers")}
          </Button>
        </div>
      ) : null}
      {runner.busy ? <p class="win-muted">{t("Waiting for the system; this can take up to a minute.")}</p> : null}
      <OutcomeText outcome={outcome} />
      <ErrorText text={runner.error} />
    </>
  );
}

export function InviteForm({ session, onSession }: { session: SessionState; onSession: (session: SessionState) => void }) {
  const [text, setText] = useState("");
  const [localError, setLocalError] = useState<string | null>(null);
  const disabled = session.phase === "pairing";
  const message =
    localError === null
      ? sessionText(session).detail
      : sessionText({ ...session, phase: "needs_invite", error: localError }).detail;
  const submit = async (event: Event) => {
    event.preventDefault();
    setLocalError(null);
    const code = normalizeInviteCode(text);
    if (code === null) {
      setLocalError("invite_malformed");
      return;
    }
    try {
      const next = await invoke<SessionState>("pair", { code });
      onSession(next);
      setText("");
    } catch (error) {
      setLocalError(errorString(error));
    }
  };
  return (
    <>
      <form class="win-invite" onSubmit={submit}>
        <Input
          class="ui-mono"
          value={text}
          placeholder="XXXX-XXXX"
          aria-label={t("Invite code")}
          autocomplete="off"
          spellcheck={false}
          disabled={disabled}
          onInput={(event) => setText(event.currentTarget.value)}
        />
        <Button variant="primary" type="submit" disabled={disabled}>
          {t("Connect")}
        </Button>
      </form>
      {message ? (
        <p class="win-error" role="alert">
          {message}
        </p>
      ) : null}
    </>
  );
}
