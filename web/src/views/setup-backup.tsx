// The last setup step: the first snapshot, the folder for automatic copies, the checklist of
// all eight steps, and finishing (or, once finished, what to do next and running it again).
import { invoke } from "../bridge";
import { useCommandRunner } from "../hooks";
import { formatDateTime, t } from "../i18n";
import { Button, LampDot } from "../kit";
import { ErrorText, StatusLine } from "../widgets";
import { BackupTargetEditor } from "./backup-target";
import { StepFooter } from "./setup-footer";
import { SETUP_STEPS, stepLabel, type StepContext } from "./setup-steps";

export function BackupStep({ ctx }: { ctx: StepContext }) {
  const server = ctx.bundle.server;
  const backups = server?.backups ?? null;
  const snapshotDir = server?.snapshot_dir ?? null;
  const runner = useCommandRunner();

  const backupNow = () =>
    void runner.run(async () => {
      await invoke("backup_now");
      await ctx.refresh();
    });
  const finish = () =>
    void runner.run(async () => {
      // Finishing needs a backup; a failed one stops before the plant is marked set up.
      if (!ctx.facts.hasSnapshot) await invoke("backup_now");
      await invoke("finish_setup");
      await ctx.refresh();
    });
  const runAgain = () =>
    void runner.run(async () => {
      await invoke("reopen_setup");
      await ctx.refresh();
    });

  const completedAt = ctx.facts.setupCompletedAt;
  if (completedAt !== null) {
    return (
      <div class="win-step">
        <div class="win-card">
          <StatusLine
            tone="run"
            text={t("Your plant is set up")}
            detail={t("Finished {finishedText}", { finishedText: formatDateTime(completedAt) })}
          />
        </div>
        <div class="win-card">
          <h3 class="win-card__title">{t("What next")}</h3>
          <ul class="win-steps-list">
            <li>{t("Open web app signs you in as the administrator: assets, requests, work orders and people live there.")}</li>
            <li>{t("Plant QR prints the poster for the shop floor; phones connect with it, people sign in with an invite.")}</li>
          </ul>
        </div>
        <div class="win-actions">
          <Button variant="primary" onClick={() => void ctx.openWebApp()}>
            {t("Open web app (signed in)")}
          </Button>
          <Button onClick={ctx.showQr}>{t("Plant QR…")}</Button>
          <span class="win-spacer" />
          <Button size="sm" disabled={runner.busy} onClick={runAgain}>
            {t("Run the setup again")}
          </Button>
        </div>
        <ErrorText text={runner.error} />
      </div>
    );
  }

  const snapshotAt = backups?.last_snapshot_at ?? null;
  return (
    <div class="win-step">
      <div class="win-card">
        <h3 class="win-card__title">{t("Backup")}</h3>
        {snapshotAt !== null ? (
          <StatusLine
            tone="run"
            text={t("The newest snapshot is from {snapshotText}", { snapshotText: formatDateTime(snapshotAt) })}
            detail={snapshotDir}
          />
        ) : (
          <StatusLine tone="warn" text={t("No backup yet")} detail={snapshotDir} />
        )}
        <div class="win-actions">
          <Button disabled={runner.busy} onClick={backupNow}>
            {t("Backup now")}
          </Button>
        </div>
        <p class="win-muted">{t("Snapshots are complete copies of the database, kept on this PC; the server also takes one every night.")}</p>
      </div>
      <div class="win-card">
        <h3 class="win-card__title">{t("Automatic copies")}</h3>
        <BackupTargetEditor backups={backups} onSaved={ctx.refresh} />
        <p class="win-muted">{t("A copy away from this PC survives a broken disk. Choose a folder on another disk or a network share.")}</p>
      </div>
      <div class="win-card">
        <h3 class="win-card__title">{t("Checklist")}</h3>
        <ul class="win-checklist">
          {SETUP_STEPS.map(({ id }) => {
            const state = ctx.progress.states[id];
            return (
              <li key={id} data-step={id} data-state={state}>
                <LampDot state={state === "done" ? "run" : "warn"} lit={state === "done"} />
                <span>{stepLabel(id)}</span>
                {state === "todo" && id !== "backup" ? (
                  <Button size="sm" onClick={() => ctx.go(id)}>
                    {t("Go")}
                  </Button>
                ) : null}
              </li>
            );
          })}
        </ul>
        <p class="win-muted">{t("Finish marks the setup as complete; the steps that are still open stay reachable here.")}</p>
      </div>
      <ErrorText text={runner.error} />
      <StepFooter ctx={ctx} step="backup" primary={t("Finish")} busy={runner.busy} onPrimary={finish} />
    </div>
  );
}
