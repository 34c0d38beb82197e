// The plant QR: a printable poster with the connect link of this plant's server, without any
// invite, to hang where the phones are. Scanning it connects a phone; signing in still needs an
// invite. The QR data is fetched once per visit and once per "Try again".
import { useEffect, useState } from "preact/hooks";
import { errorString, invoke } from "../bridge";
import { commandErrorText } from "../command-errors";
import { useCopyFeedback } from "../hooks";
import { t } from "../i18n";
import { Button } from "../kit";
import type { PlantQr } from "../records";
import { COPY_FEEDBACK_MS } from "../status";
import { ErrorText } from "../widgets";
import { connectLink } from "./connect-link";
import type { PlantQrViewProps } from "./contract";
import { QrImage } from "./qr";
import { ASSISTANT_VERSION } from "../version";

function PlantPoster({ qr, text }: { qr: PlantQr; text: string }) {
  return (
    <article class="win-poster">
      <h2 class="win-poster__title">{t("Morvantide Ro")}</h2>
      <p class="win-poster__subtitle">{t("Connect your phone to this plant's server")}</p>
      <div class="win-poster__qr">
        <QrImage text={text} />
      </div>
      <ol class="win-poster__steps">
        <li>{t("Install the Morvantide Ro app from the App Store or Google Play.")}</li>
        <li>{t("Open it and scan this code, or type the address below.")}</li>
        <li>{t("Check the fingerprint matches, then sign in with the invite from your admin.")}</li>
      </ol>
      <dl class="win-poster__facts">
        <dt>{t("Address")}</dt>
        <dd class="ui-mono">{qr.url}</dd>
        {qr.fingerprint !== "" ? (
          <>
            <dt>{t("Fingerprint")}</dt>
            <dd class="ui-mono win-poster__small">{qr.fingerprint}</dd>
          </>
        ) : null}
        {qr.instance_id !== "" ? (
          <>
            <dt>{t("Instance")}</dt>
            <dd class="ui-mono win-poster__small">{qr.instance_id}</dd>
          </>
        ) : null}
      </dl>
      <p class="win-poster__version">{t("Morvantide Ro {version}", { version: ASSISTANT_VERSION })}</p>
    </article>
  );
}

export function PlantQrView({ session, onGoOverview }: PlantQrViewProps) {
  const paired = session.phase === "paired";
  const [qr, setQr] = useState<PlantQr | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const { copied, copyError, copy } = useCopyFeedback(COPY_FEEDBACK_MS);

  useEffect(() => {
    if (!paired) {
      setQr(null);
      return;
    }
    // Cleared when the view goes or a newer fetch begins, so only the newest answer lands.
    let current = true;
    setError(null);
    invoke<PlantQr>("plant_qr").then(
      (answer) => {
        if (current) setQr(answer);
      },
      (failure) => {
        if (current) setError(commandErrorText(errorString(failure)));
      },
    );
    return () => {
      current = false;
    };
  }, [paired, retry]);

  if (!paired) {
    return (
      <div class="win-qrtab win-qrtab--empty">
        <p class="win-line__text">{t("The plant QR needs an administrator session.")}</p>
        <Button variant="primary" onClick={onGoOverview}>
          {t("Open Overview")}
        </Button>
      </div>
    );
  }

  if (qr === null) {
    return (
      <div class="win-qrtab win-qrtab--empty">
        {error === null ? (
          <p class="win-muted">{t("Asking the server for its address…")}</p>
        ) : (
          <>
            <ErrorText text={error} />
            <Button onClick={() => setRetry((count) => count + 1)}>{t("Try again")}</Button>
          </>
        )}
      </div>
    );
  }

  // The poster hangs on a wall: its link never carries an invite.
  const text = connectLink(qr);

  return (
    <div class="win-qrtab">
      <PlantPoster qr={qr} text={text} />
      <div class="win-qrtab__side win-noprint">
        <p class="win-qrtab__hint">
          {t("Post it where the phones are. Scanning it connects a phone; signing in still needs an invite.")}
        </p>
        <Button variant="primary" onClick={() => window.print()}>
          {t("Print poster…")}
        </Button>
        <Button onClick={() => void copy(text, t("Could not copy the QR text."))}>{t("Copy QR text")}</Button>
        {copied ? (
          <p class="win-muted" role="status">
            {t("Copied")}
          </p>
        ) : null}
        <ErrorText text={copyError} />
      </div>
    </div>
  );
}
