// The first four setup steps: the server and its service, the certificate, the administrator's
// account and the plant's names and time zone.
import { useMemo, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { useCommandRunner } from "../hooks";
import { t } from "../i18n";
import { Field, Input, Select } from "../kit";
import { healthText, lampTone, osTrustLine } from "../status";
import { ErrorText, ForgetServer, ServiceControl, StatusLine, TrustButton } from "../widgets";
import { StepFooter } from "./setup-footer";
import {
  adminPerson,
  DEFAULT_ORG_NAME,
  DEFAULT_SITE_NAME,
  firstSite,
  looksLikeEmail,
  MIN_PASSWORD_LENGTH,
  passwordProblem,
  passwordProblemText,
  timeZoneOptions,
  type StepContext,
} from "./setup-steps";

export function ServerStep({ ctx }: { ctx: StepContext }) {
  const text = healthText(ctx.health);
  return (
    <div class="win-step">
      <div class="win-card">
        <StatusLine tone={lampTone(ctx.health.lamp)} lit={ctx.health.lamp !== "grey"} text={text.title} detail={text.detail} />
        <ForgetServer health={ctx.health} />
        <ServiceControl service={ctx.service} lamp={ctx.health.lamp} />
      </div>
      <p class="win-muted">
        {t(
          "The server runs as the systemd service “vexo”, which systemd starts with the PC. This app can start it when it is stopped; to stop it, run “systemctl stop vexo” as an administrator.",
        )}
      </p>
      <StepFooter ctx={ctx} step="server" primary={t("Continue")} onPrimary={ctx.next} />
    </div>
  );
}

const NONE = "—";

export function CertificateStep({ ctx }: { ctx: StepContext }) {
  const [busy, setBusy] = useState(false);
  const line = osTrustLine(ctx.facts.trustedInBrowsers, ctx.health);
  const pinned = ctx.health.pinned;
  const served = ctx.health.fingerprint;
  const match = pinned !== null && pinned === served;
  const differ = pinned !== null && served !== null && pinned !== served;
  return (
    <div class="win-step">
      <div class="win-card">
        <StatusLine tone={line.tone} lit={line.lit} text={line.title} detail={line.detail} />
        <TrustButton canTrust={line.canTrust} onDone={ctx.refresh} onBusy={setBusy} />
      </div>
      <div class="win-card">
        <h3 class="win-card__title">{t("Fingerprints")}</h3>
        <dl class="win-trust__fps">
          <dt>{t("Pinned by this assistant")}</dt>
          <dd class="ui-mono">{pinned ?? NONE}</dd>
          <dt>{t("The server names")}</dt>
          <dd class="ui-mono">{served ?? NONE}</dd>
        </dl>
        {match ? <p class="win-muted">{t("They match: this is the certificate the assistant pinned on its first run.")}</p> : null}
        <ErrorText
          text={differ ? t("They differ: the server hands out another certificate than the pinned one. Do not trust it.") : null}
        />
      </div>
      <p class="win-muted">
        {t(
          "This assistant already trusts the server's certificate for its own requests: it pinned it on the first run. Whether the browsers on this PC trust it is a separate question that the system answers from its own certificate store. The installer normally adds it there; the button does the same, once the two fingerprints above match, and the system asks for permission once.",
        )}
      </p>
      <StepFooter ctx={ctx} step="certificate" primary={t("Continue")} busy={busy} onPrimary={ctx.next} />
    </div>
  );
}

export function AdminStep({ ctx }: { ctx: StepContext }) {
  const admin = adminPerson(ctx.bundle.session, ctx.bundle.people);
  const hasPassword = ctx.facts.adminHasPassword;
  const [email, setEmail] = useState(admin?.email ?? "");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const runner = useCommandRunner();

  const submit = async (event: Event) => {
    event.preventDefault();
    if (runner.busy) return;
    const trimmed = email.trim();
    if (!looksLikeEmail(trimmed)) {
      runner.setError(t("Enter a valid email address; it is what you sign in with."));
      return;
    }
    if (!hasPassword) {
      const problem = passwordProblem(password, repeat);
      if (problem !== null) {
        runner.setError(passwordProblemText(problem));
        return;
      }
    }
    const changed = trimmed !== (admin?.email ?? "");
    const saved = await runner.run(async () => {
      if (changed || !hasPassword) {
        await invoke("save_admin", { email: changed ? trimmed : null, password: hasPassword ? null : password });
      }
      await ctx.refresh();
    });
    if (saved) {
      setPassword("");
      setRepeat("");
      ctx.next();
    }
  };

  return (
    <form class="win-step" noValidate onSubmit={submit}>
      <div class="win-card">
        <Field id="admin-email" label={t("Email")} hint={t("It is your login, together with the password.")}>
          <Input
            id="admin-email"
            type="email"
            value={email}
            autocomplete="off"
            spellcheck={false}
            placeholder={t("name@example.com")}
            onInput={(event) => setEmail(event.currentTarget.value)}
          />
        </Field>
        {hasPassword ? (
          <StatusLine tone="run" text={t("A password is set.")} detail={t("Change it in the web app under My security.")} />
        ) : (
          <>
            <Field id="admin-password" label={t("Password")} hint={t("At least {MIN_PASSWORD_LENGTH} characters.", { MIN_PASSWORD_LENGTH })}>
              <Input
                id="admin-password"
                type="password"
                value={password}
                autocomplete="new-password"
                onInput={(event) => setPassword(event.currentTarget.value)}
              />
            </Field>
            <Field id="admin-repeat" label={t("Repeat")}>
              <Input
                id="admin-repeat"
                type="password"
                value={repeat}
                autocomplete="new-password"
                onInput={(event) => setRepeat(event.currentTarget.value)}
              />
            </Field>
          </>
        )}
      </div>
      <ErrorText text={runner.error} />
      <StepFooter ctx={ctx} step="admin" primary={t("Continue")} submit busy={runner.busy} />
    </form>
  );
}

/** Every IANA zone the page's runtime can list; none when it cannot. */
function runtimeZones(): string[] {
  try {
    const list = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone");
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function localZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export function PlantStep({ ctx }: { ctx: StepContext }) {
  const site = firstSite(ctx.bundle.plant);
  const orgName = ctx.bundle.plant?.org.name ?? "";
  const local = useMemo(localZone, []);
  const zones = useMemo(() => timeZoneOptions(runtimeZones(), site?.timezone ?? "", local, "UTC"), [site?.timezone, local]);
  const [org, setOrg] = useState(orgName === DEFAULT_ORG_NAME ? "" : orgName);
  const [siteName, setSiteName] = useState(!site || site.name === DEFAULT_SITE_NAME ? "" : site.name);
  const [zone, setZone] = useState(ctx.progress.states.plant === "done" && site ? site.timezone || local : local);
  const runner = useCommandRunner();

  const submit = async (event: Event) => {
    event.preventDefault();
    if (runner.busy) return;
    const organization = org.trim();
    const siteText = siteName.trim();
    if (organization === "") {
      runner.setError(t("Enter the organization's name."));
      return;
    }
    if (siteText === "") {
      runner.setError(t("Enter the site's name."));
      return;
    }
    const saved = await runner.run(async () => {
      await invoke("save_plant", { org_name: organization, site_id: site?.id ?? null, site_name: siteText, timezone: zone });
      await ctx.refresh();
    });
    if (saved) ctx.next();
  };

  return (
    <form class="win-step" noValidate onSubmit={submit}>
      <div class="win-card">
        <Field id="plant-org" label={t("Organization")}>
          <Input
            id="plant-org"
            value={org}
            placeholder={t("Acme Plastics")}
            autocomplete="off"
            onInput={(event) => setOrg(event.currentTarget.value)}
          />
        </Field>
        <Field id="plant-site" label={t("Site")}>
          <Input
            id="plant-site"
            value={siteName}
            placeholder={t("Main plant")}
            autocomplete="off"
            onInput={(event) => setSiteName(event.currentTarget.value)}
          />
        </Field>
        <Field id="plant-zone" label={t("Time zone")} hint={t("Work orders and reports show times in the site's time zone.")}>
          <Select id="plant-zone" value={zone} onChange={(event) => setZone(event.currentTarget.value)}>
            {zones.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </Select>
        </Field>
      </div>
      <ErrorText text={runner.error} />
      <StepFooter ctx={ctx} step="plant" primary={t("Continue")} submit busy={runner.busy} />
    </form>
  );
}
