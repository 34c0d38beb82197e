// The versions of the Assistant and of the running server, and how a new version is installed.
// There is no update check: the Assistant neither looks for nor fetches new versions.
import { t } from "../i18n";
import type { UpdatesViewProps } from "./contract";
import { ASSISTANT_VERSION } from "../version";

export function UpdatesView({ health }: UpdatesViewProps) {
  return (
    <div class="win-settings">
      <section class="win-session">
        <dl class="win-kv">
          <dt>{t("App version")}</dt>
          <dd class="ui-mono">{ASSISTANT_VERSION}</dd>
          <dt>{t("Running server version")}</dt>
          <dd class="ui-mono">{health.version ?? "—"}</dd>
        </dl>
      </section>
      <section class="win-session">
        <p class="win-session__detail">
          {t(
            "Automatic updates are not available yet. A new version is a new Morvantide Ro installer: run it. It closes this app, replaces the program, restarts the service by itself and keeps your data.",
          )}
        </p>
      </section>
    </div>
  );
}
