// The window's first view: one glance at whether the server runs and answers, what stands in the
// way, how far the setup has come, the way into the web app, the server's addresses and the
// backups. It polls nothing itself; the only timer is the journal line's clock.
import { useState } from "preact/hooks";
import { useNow } from "../hooks";
import { t } from "../i18n";
import { Button, LampDot } from "../kit";
import type { HealthState } from "../records";
import { lampTone } from "../status";
import { CopyValue, ErrorText, ForgetServer, InviteForm, ServiceControl, StatusLine, TrustButton } from "../widgets";
import { BackupTargetEditor } from "./backup-target";
import type { OverviewViewProps } from "./contract";
import {
  adminSessionLine,
  canOpenWebApp,
  hasProblems,
  journalText,
  needsOsTrust,
  overviewProblems,
  overviewStateText,
  serverAddresses,
  setupCardModel,
  snapshotSummary,
  webAppHint,
  webAppTooltip,
  type SetupCardModel,
} from "./overview-rules";
import { isStepId, stepLabel } from "./setup-steps";
import { ASSISTANT_VERSION } from "../version";

const JOURNAL_CLOCK_MS = 1000;

/** The journal line; once there is an export time, its seconds count up between health records. */
function JournalLine({ health }: { health: HealthState }) {
  if (health.journal_exported_at !== null) return <JournalClock health={health} />;
  const text = journalText(health, Date.now());
  return text === null ? null : <p class="win-journal">{text}</p>;
}

/** The only part of the journal line that ticks, so that nothing else renders every second. */
function JournalClock({ health }: { health: HealthState }) {
  const now = useNow(JOURNAL_CLOCK_MS);
  return <p class="win-journal">{journalText(health, now)}</p>;
}

function SetupCard({ model, onContinue }: { model: SetupCardModel; onContinue: () => void }) {
  return (
    <section class="win-card win-setupcard">
      <div class="win-setupcard__head">
        <h3 class="win-setupcard__title" id="win-setupcard-title">
          {model.title}
        </h3>
        <span class="win-setupcard__count">{model.count}</span>
      </div>
      <div
        class="win-bar"
        role="progressbar"
        aria-labelledby="win-setupcard-title"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={model.percent}
      >
        <div class="win-bar__fill" style={{ width: `${model.percent}%` }} />
      </div>
      {model.nextStep !== null && isStepId(model.nextStep) ? (
        <p class="win-muted">{t("Next: {cardNext}", { cardNext: stepLabel(model.nextStep) })}</p>
      ) : null}
      <div class="win-actions">
        <Button variant="primary" onClick={onContinue}>
          {model.button}
        </Button>
      </div>
    </section>
  );
}

export function OverviewView(props: OverviewViewProps) {
  const { health, session, service, osTrust, info, prefs } = props;
  const [backingUp, setBackingUp] = useState(false);
  const paired = session.phase === "paired";
  const green = health.lamp === "green";
  const state = overviewStateText(health);
  const problems = overviewProblems(service, health, session);
  const card = setupCardModel(props.setup);
  const trustNeeded = needsOsTrust(osTrust, health);
  const sessionLine = adminSessionLine(session);
  const hint = webAppHint(session);
  const { addresses, note } = serverAddresses(info, paired, prefs ? prefs.port : null);
  const summary = snapshotSummary(info);

  const backup = async () => {
    setBackingUp(true);
    try {
      await props.backupNow();
    } catch (error) {
      // The shell's action reports its own failures as a notice; anything else is only logged.
      console.error("the backup action failed", error);
    } finally {
      setBackingUp(false);
    }
  };

  return (
    <div class="win-overview">
      <header class="win-overview__head" data-lamp={health.lamp}>
        <LampDot class="win-overview__lamp" state={lampTone(health.lamp)} lit={health.lamp !== "grey"} />
        <div class="win-overview__title" aria-live="polite">
          <h2 class="win-overview__name">{t("Morvantide Ro")}</h2>
          <p class="win-overview__state">{state.title}</p>
          {state.detail ? <p class="win-overview__detail">{state.detail}</p> : null}
        </div>
        <p class="win-overview__version">{t("Assistant v{version}", { version: ASSISTANT_VERSION })}</p>
      </header>

      {hasProblems(problems) ? (
        <section class="win-overview__problems">
          {problems.forget ? (
            <div class="win-card">
              <ForgetServer health={health} />
            </div>
          ) : null}
          {problems.service ? (
            <div class="win-card">
              <ServiceControl service={service} lamp={health.lamp} />
            </div>
          ) : null}
          <ErrorText text={problems.refusal} />
          {problems.invite ? (
            <div class="win-prompt">
              <p class="win-prompt__text">
                {t("This app is not connected as an administrator. Enter an administrator invite code once.")}
              </p>
              <InviteForm session={session} onSession={props.onSession} />
            </div>
          ) : null}
        </section>
      ) : null}

      {card ? <SetupCard model={card} onContinue={props.continueSetup} /> : null}

      <section class="win-card">
        <h3 class="win-card__title">{t("Web app")}</h3>
        {trustNeeded ? (
          <p class="win-warn">
            {t("The system does not trust this server's certificate yet: the browser will show a warning until you trust it.")}
          </p>
        ) : null}
        <TrustButton canTrust={trustNeeded} onDone={props.onTrusted} />
        {sessionLine !== null ? <StatusLine tone="run" text={sessionLine} /> : null}
        <div class="win-webapp">
          <p class="win-webapp__text">{t("Assets, requests, work orders and people live in the web app.")}</p>
          <Button
            variant="primary"
            disabled={!canOpenWebApp(health)}
            title={webAppTooltip(session)}
            onClick={() => void props.openWebApp()}
          >
            {t("Open web app")}
          </Button>
        </div>
        {hint !== null ? <p class="win-muted">{hint}</p> : null}
      </section>

      <section class="win-card">
        <h3 class="win-card__title">{t("Server")}</h3>
        <JournalLine health={health} />
        {problems.service ? null : <ServiceControl service={service} lamp={health.lamp} />}
        <p class="win-muted">{t("Stopping the service is left to systemd: “systemctl stop vexo”.")}</p>
        {addresses.length > 0 || health.fingerprint !== null ? (
          <dl class="win-kv">
            {addresses.length > 0 ? (
              <>
                <dt>{t("Addresses")}</dt>
                <dd>
                  {addresses.map((address, index) => (
                    <CopyValue key={`${index}:${address}`} value={address} />
                  ))}
                  {note !== null ? <p class="win-muted">{note}</p> : null}
                </dd>
              </>
            ) : null}
            {health.fingerprint !== null ? (
              <>
                <dt>{t("CA fingerprint")}</dt>
                <dd>
                  <CopyValue value={health.fingerprint} />
                </dd>
              </>
            ) : null}
          </dl>
        ) : null}
      </section>

      <section class="win-card">
        <h3 class="win-card__title">{t("Backups")}</h3>
        {summary !== null ? (
          <StatusLine tone={summary.exists ? "run" : "warn"} lit={summary.exists} text={summary.text} />
        ) : null}
        {info !== null ? (
          // Without a readout nothing is known of the copies: saying "no folder" could be wrong.
          <>
            <h4 class="win-card__title">{t("Automatic copies")}</h4>
            <BackupTargetEditor backups={info.backups} onSaved={props.refreshInfo} />
          </>
        ) : null}
        {paired ? null : <p class="win-muted">{t("A backup needs an administrator session.")}</p>}
        <div class="win-actions">
          <Button disabled={!paired || !green || backingUp} onClick={() => void backup()}>
            {t("Backup now")}
          </Button>
        </div>
      </section>
    </div>
  );
}
