// Settings: the service and the port the Assistant asks the server on, this PC's pairing, the
// server's certificate, starting at sign-in, the language, and where the files are.
import { useState } from "preact/hooks";
import { invoke } from "../bridge";
import { useAlive, useCommandRunner } from "../hooks";
import { activateLocale, activeLocale, LOCALES, t, type Locale } from "../i18n";
import { Button, Field, Input } from "../kit";
import type { AppPrefs } from "../records";
import { osTrustLine, pinSummary, portProblem, portProblemText, sessionText } from "../status";
import { CopyValue, ErrorText, ForgetServer, InviteForm, ServiceControl, StatusLine, TrustButton } from "../widgets";
import type { SettingsViewProps } from "./contract";

/** How the server's logs are read: its service writes them to the system journal. Shown as text only. */
export const SERVER_LOGS_DIR = "journalctl -u vexo";
/** The Assistant's data folder where XDG_DATA_HOME is not set (the usual case), shown as text only. */
export const APP_FILES_DIR = "~/.local/share/Morvantide Ro";

const NO_VALUE = "—";

/** Each language's name in its own language; the same in both catalogs. */
function languageName(locale: Locale): string {
  return locale === "es" ? t("Español") : t("English");
}

interface PrefsProps {
  prefs: AppPrefs;
  onPrefs: (prefs: AppPrefs) => void;
}

function AutostartSwitch({ prefs, onPrefs }: PrefsProps) {
  const runner = useCommandRunner();
  const change = (event: Event) => {
    const box = event.currentTarget as HTMLInputElement;
    const enabled = box.checked;
    // The box keeps showing the last known state until the backend answers with the new one.
    box.checked = prefs.autostart;
    void runner.run(async () => onPrefs(await invoke<AppPrefs>("set_autostart", { enabled })));
  };
  return (
    <>
      <label class="win-switch">
        <input
          type="checkbox"
          checked={prefs.autostart}
          disabled={prefs.autostart_locked || runner.busy}
          onChange={change}
        />
        <span>{t("Start the assistant when I sign in to the desktop")}</span>
      </label>
      <p class="win-muted">
        {prefs.autostart_locked
          ? t("Not available in a development build.")
          : t("The assistant waits in the tray; its lamp shows whether the server answers.")}
      </p>
      <ErrorText text={runner.error} />
    </>
  );
}

function PortForm({ prefs, onPrefs }: PrefsProps) {
  const runner = useCommandRunner();
  const [text, setText] = useState(() => String(prefs.port));
  const [applied, setApplied] = useState<number | null>(null);
  const unchanged = text.trim() === String(prefs.port);

  const apply = (port: number) => {
    setApplied(null);
    void runner.run(async () => {
      const next = await invoke<AppPrefs>("set_port", { port });
      onPrefs(next);
      setText(String(next.port));
      setApplied(next.port);
    });
  };

  const submit = (event: Event) => {
    event.preventDefault();
    const problem = portProblem(text);
    if (problem !== null) {
      setApplied(null);
      runner.setError(portProblemText(problem));
      return;
    }
    apply(Number(text.trim()));
  };

  return (
    <>
      <form noValidate onSubmit={submit}>
        <Field
          label={t("Server port")}
          id="settings-port"
          hint={t("Change this only if the service listens on another port; the default is {defaultPort}.", {
            defaultPort: prefs.default_port,
          })}
        >
          <div class="win-port">
            <Input
              id="settings-port"
              value={text}
              inputMode="numeric"
              autocomplete="off"
              spellcheck={false}
              disabled={runner.busy}
              onInput={(event) => {
                setText(event.currentTarget.value);
                setApplied(null);
                runner.setError(null);
              }}
            />
            <Button type="submit" disabled={runner.busy || unchanged}>
              {t("Apply")}
            </Button>
            {prefs.port !== prefs.default_port ? (
              <Button disabled={runner.busy} onClick={() => apply(prefs.default_port)}>
                {t("Use {defaultPort}", { defaultPort: prefs.default_port })}
              </Button>
            ) : null}
          </div>
        </Field>
      </form>
      {applied !== null ? (
        <p class="win-muted" role="status">
          {t("The assistant now asks the server on port {applied}.", { applied })}
        </p>
      ) : null}
      <ErrorText text={runner.error} />
    </>
  );
}

function LanguagePicker() {
  const [switching, setSwitching] = useState(false);
  const alive = useAlive();
  const current = activeLocale();
  const choose = (locale: Locale) => {
    if (locale === current || switching) return;
    setSwitching(true);
    // The switch remounts the whole interface in the new language; this picker goes with it.
    activateLocale(locale)
      .catch((error: unknown) => console.error("could not switch the language", error))
      .finally(() => {
        if (alive.current) setSwitching(false);
      });
  };
  return (
    <fieldset class="win-lang">
      <legend class="win-lang__legend">{t("Language")}</legend>
      <div class="win-lang__segments">
        {LOCALES.map((locale) => (
          <button
            key={locale}
            type="button"
            class="win-lang__btn"
            lang={locale}
            aria-pressed={locale === current ? "true" : "false"}
            disabled={switching}
            onClick={() => choose(locale)}
          >
            <span class="win-lang__code" aria-hidden="true">
              {locale.toUpperCase()}
            </span>
            <span class="ui-visually-hidden">{languageName(locale)}</span>
          </button>
        ))}
      </div>
    </fieldset>
  );
}

function PathValue({ path }: { path: string }) {
  return <span class="win-path ui-mono">{path}</span>;
}

export function SettingsView(props: SettingsViewProps) {
  const { health, session, service, osTrust, info, prefs, prefsError } = props;
  const status = sessionText(session);
  const trust = osTrustLine(osTrust, health);
  const pin = pinSummary(health);
  const pinnedTerm = pin.tone === "pinned" || pin.observed !== null ? t("Pinned") : t("Server");
  return (
    <div class="win-settings">
      <section class="win-session">
        <h2 class="win-card__title">{t("Server")}</h2>
        <ServiceControl service={service} lamp={health.lamp} />
        {prefs ? <PortForm prefs={prefs} onPrefs={props.onPrefs} /> : <ErrorText text={prefsError} />}
      </section>

      <section class="win-session" data-phase={session.phase}>
        <h2 class="win-card__title">{t("This PC")}</h2>
        <p class="win-session__title">{status.title}</p>
        {session.phase === "paired" && status.detail ? <p class="win-session__detail">{status.detail}</p> : null}
        {session.phase === "needs_invite" || session.phase === "pairing" ? (
          <InviteForm session={session} onSession={props.onSession} />
        ) : null}
        <div class="win-actions">
          <Button variant="primary" disabled={health.lamp !== "green"} onClick={() => void props.openWebApp()}>
            {t("Open web app")}
          </Button>
        </div>
      </section>

      <section class="win-session win-trust" data-tone={pin.tone}>
        <h2 class="win-card__title">{t("Certificate")}</h2>
        <StatusLine tone={trust.tone} lit={trust.lit} text={trust.title} detail={trust.detail} />
        <TrustButton canTrust={trust.canTrust} onDone={props.onTrusted} />
        <p class="win-trust__label">{pin.label}</p>
        <dl class="win-trust__fps">
          <dt>{pinnedTerm}</dt>
          <dd class="ui-mono">{pin.fingerprint ?? NO_VALUE}</dd>
          {pin.observed !== null ? (
            <>
              <dt>{t("Server now")}</dt>
              <dd class="ui-mono">{pin.observed}</dd>
            </>
          ) : null}
        </dl>
        <ForgetServer health={health} />
      </section>

      <section class="win-session">
        <h2 class="win-card__title">{t("This app")}</h2>
        {prefs ? <AutostartSwitch prefs={prefs} onPrefs={props.onPrefs} /> : <ErrorText text={prefsError} />}
        <LanguagePicker />
      </section>

      <section class="win-session">
        <h2 class="win-card__title">{t("Where things are")}</h2>
        <dl class="win-kv">
          <dt>{t("Data folder")}</dt>
          <dd>
            <PathValue path={info?.data_dir ?? NO_VALUE} />
            <p class="win-muted">{t("on the server PC")}</p>
          </dd>
          <dt>{t("Server logs")}</dt>
          <dd>
            <PathValue path={SERVER_LOGS_DIR} />
            <p class="win-muted">{t("run it as an administrator")}</p>
          </dd>
          <dt>{t("This app's files")}</dt>
          <dd>
            <PathValue path={APP_FILES_DIR} />
            <p class="win-muted">{t("under $XDG_DATA_HOME when that is set")}</p>
          </dd>
          <dt>{t("This app's node")}</dt>
          <dd>{session.node_id === null ? NO_VALUE : <CopyValue value={session.node_id} />}</dd>
        </dl>
      </section>
    </div>
  );
}
