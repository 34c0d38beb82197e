// The top of the interface: starts the page in the chosen language, keeps the health, session
// and service records current from the backend's events, turns the tray menu's choices into view
// changes and actions, shows one notice at a time, and lays out the header, the views and the footer.
import { render } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorString, invoke, listen } from "./bridge";
import { commandErrorText } from "./command-errors";
import { FreshBootContext, useAppPrefs, useFreshBoot, usePolledCommand, useRecord } from "./hooks";
import { activateLocale, activeLocale, initialLocale, msg, onLocaleChange, t, type Locale } from "./i18n";
import type { HealthState, OsTrust, ServerReadout, ServiceState, SessionState, Snapshot, TrustResult } from "./records";
import { initialHealth, initialSession } from "./status";
import { NoticeBar, type Notice } from "./widgets";
import type { SetupProgress, ViewId } from "./views/contract";
import { OverviewView } from "./views/overview";
import { PeopleView } from "./views/people";
import { PlantQrView } from "./views/plant-qr";
import { SettingsView } from "./views/settings";
import { SetupView } from "./views/setup";
import { UpdatesView } from "./views/updates";
import { ASSISTANT_VERSION } from "./version";
import { ViewBoundary } from "./view-boundary";

export const VIEWS: readonly { id: ViewId; label: string; keepMounted: boolean }[] = [
  { id: "overview", label: msg("Overview"), keepMounted: false },
  { id: "setup", label: msg("Setup"), keepMounted: true },
  { id: "people", label: msg("People"), keepMounted: true },
  { id: "qr", label: msg("Plant QR"), keepMounted: false },
  { id: "settings", label: msg("Settings"), keepMounted: false },
  { id: "updates", label: msg("Updates"), keepMounted: false },
];

const POLLING_VIEWS: readonly ViewId[] = ["overview", "settings"];

/** The address of an opened link without its query, so a sign-in code never shows on screen. */
export function addressWithoutQuery(url: string): string {
  const end = url.search(/[?#]/);
  return end < 0 ? url : url.slice(0, end);
}

export function AssistantApp() {
  const [health, setHealth] = useRecord<HealthState>(initialHealth);
  const [session, setSession] = useRecord<SessionState>(initialSession);
  const [service, setService] = useRecord<ServiceState>("unknown");
  const [view, setView] = useState<ViewId>("overview");
  const [resumeSignal, setResumeSignal] = useState(0);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [progress, setProgress] = useState<SetupProgress | null>(null);
  const { prefs, setPrefs, loadError } = useAppPrefs();
  const freshBoot = useFreshBoot();

  // Handlers registered once read the newest records through these.
  const alive = useRef(true);
  const sessionNow = useRef(session);
  sessionNow.current = session;

  const paired = session.phase === "paired";
  const green = health.lamp === "green";
  const polling = POLLING_VIEWS.includes(view);
  const osTrust = usePolledCommand<OsTrust>("os_trust_state", green, polling);
  const info = usePolledCommand<ServerReadout>("server_info", green && paired, polling);

  const show = useCallback((next: Notice) => {
    if (alive.current) setNotice(next);
  }, []);

  const openWebApp = useCallback(async () => {
    const command = sessionNow.current.phase === "paired" ? "open_web_app" : "open_web_plain";
    try {
      const url = await invoke<string>(command);
      show({ kind: "info", text: t("Opened in the browser: {webUrl}", { webUrl: addressWithoutQuery(String(url)) }) });
    } catch (error) {
      show({ kind: "failure", text: t("Could not open the web app: {webError}", { webError: errorString(error) }) });
    }
  }, [show]);

  const takeBackup = useCallback(async () => {
    try {
      const snapshot = await invoke<Snapshot>("backup_now");
      show({ kind: "success", text: t("Backup saved: {backupFile}", { backupFile: snapshot.file }) });
    } catch (error) {
      show({
        kind: "failure",
        text: t("Could not make the backup: {backupError}", { backupError: commandErrorText(errorString(error)) }),
      });
    }
  }, [show]);

  const continueSetup = useCallback(() => {
    if (!alive.current) return;
    setView("setup");
    setResumeSignal((count) => count + 1);
  }, []);

  useEffect(() => {
    alive.current = true;
    const apply =
      <T,>(setter: (value: T) => void) =>
      (value: T) => {
        if (alive.current) setter(value);
      };
    const ignore = () => {};
    invoke<HealthState>("health_state").then(apply(setHealth), ignore);
    invoke<SessionState>("session_state").then(apply(setSession), ignore);
    invoke<ServiceState>("service_state").then(apply(setService), ignore);

    const checkNewServer = () => {
      invoke<boolean>("take_new_server_notice").then((fresh) => {
        if (fresh === true) show({ kind: "info", text: t("This is a new server. The Assistant forgot the old one.") });
      }, ignore);
    };
    checkNewServer();

    const onAction = (action: string) => {
      if (!alive.current) return;
      switch (action) {
        case "web":
          void openWebApp();
          break;
        case "qr":
          setView("qr");
          break;
        case "setup":
          continueSetup();
          break;
        case "backup":
          void takeBackup();
          break;
        case "people":
          setView("people");
          break;
        case "settings":
          setView("settings");
          break;
      }
    };

    const subscriptions = [
      listen<null>("server_forgotten", () => alive.current && checkNewServer()),
      listen<HealthState>("health", apply(setHealth)),
      listen<SessionState>("session", apply(setSession)),
      listen<ServiceState>("service", apply(setService)),
      listen<string>("action", onAction),
    ];
    return () => {
      alive.current = false;
      for (const subscription of subscriptions) subscription.then((unlisten) => unlisten(), ignore);
    };
  }, []);

  const onTrusted = useCallback(
    (result: TrustResult) => {
      if (result.trusted_in_os !== null) osTrust.set(result.trusted_in_os);
    },
    [osTrust.set],
  );

  const backupNow = useCallback(async () => {
    await takeBackup();
    info.refresh();
  }, [takeBackup, info.refresh]);

  const goOverview = useCallback(() => setView("overview"), []);
  const showQr = useCallback(() => setView("qr"), []);

  const viewBody = (id: ViewId) => {
    switch (id) {
      case "overview":
        return (
          <OverviewView
            health={health}
            session={session}
            service={service}
            osTrust={osTrust.value}
            info={info.value}
            prefs={prefs}
            setup={paired ? progress : null}
            onSession={setSession}
            onTrusted={onTrusted}
            openWebApp={openWebApp}
            backupNow={backupNow}
            refreshInfo={info.refresh}
            continueSetup={continueSetup}
          />
        );
      case "setup":
        return (
          <SetupView
            health={health}
            session={session}
            service={service}
            active={view === "setup"}
            resumeSignal={resumeSignal}
            onProgress={setProgress}
            onGoOverview={goOverview}
            openWebApp={openWebApp}
            showQr={showQr}
          />
        );
      case "people":
        return <PeopleView session={session} health={health} active={view === "people"} onGoOverview={goOverview} />;
      case "qr":
        return <PlantQrView session={session} onGoOverview={goOverview} />;
      case "settings":
        return (
          <SettingsView
            health={health}
            session={session}
            service={service}
            osTrust={osTrust.value}
            info={info.value}
            prefs={prefs}
            prefsError={loadError}
            onPrefs={setPrefs}
            onSession={setSession}
            onTrusted={onTrusted}
            openWebApp={openWebApp}
          />
        );
      case "updates":
        return <UpdatesView health={health} />;
    }
  };

  return (
    <FreshBootContext.Provider value={freshBoot}>
      <main class="win-main">
        <header class="win-header win-header--row win-noprint">
          <h1>{t("Morvantide Ro Assistant")}</h1>
          <div class="win-tabs" role="tablist" aria-label={t("Assistant views")}>
            {VIEWS.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                class="win-tab"
                role="tab"
                data-view={id}
                aria-selected={view === id ? "true" : "false"}
                onClick={() => setView(id)}
              >
                {t(label)}
              </button>
            ))}
          </div>
        </header>
        {notice ? <NoticeBar notice={notice} onDismiss={() => setNotice(null)} /> : null}
        {VIEWS.map(({ id, keepMounted }) =>
          keepMounted || view === id ? (
            <div key={id} class="win-view" data-view={id} hidden={view !== id}>
              <ViewBoundary active={view === id}>{viewBody(id)}</ViewBoundary>
            </div>
          ) : null,
        )}
        <footer class="win-footer win-noprint">
          {t("Assistant {version} · the server runs as the systemd service “vexo”.", { version: ASSISTANT_VERSION })}
        </footer>
      </main>
    </FreshBootContext.Provider>
  );
}

/** Follows the active language; a switch unmounts the whole shell and mounts it afresh. */
export function LocaleRoot() {
  const [locale, setLocale] = useState<Locale>(activeLocale());
  useEffect(() => onLocaleChange(setLocale), []);
  return <AssistantApp key={locale} />;
}

export async function startUi(): Promise<void> {
  await activateLocale(initialLocale());
  const root = document.getElementById("root");
  if (!root) throw new Error("#root is missing from index.html");
  render(<LocaleRoot />, root);
}
