// The Setup view: the eight steps as a list beside the pane of the current step. It polls the
// setup facts (fast while it is on screen), tells the tray and the overview how far the setup
// got, jumps once to the first open step, and keeps the plant steps behind the pairing.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorString, invoke } from "../bridge";
import { commandErrorText } from "../command-errors";
import { pageVisible, useAlive } from "../hooks";
import { t } from "../i18n";
import { LampDot } from "../kit";
import type { SetupFacts } from "../records";
import { ErrorText, PairFirstCard } from "../widgets";
import type { SetupViewProps } from "./contract";
import { BackupStep } from "./setup-backup";
import { AdminStep, CertificateStep, PlantStep, ServerStep } from "./setup-basics";
import { FirstTaskStep, PeopleStep, PhoneStep } from "./setup-people";
import {
  checklistFacts,
  checklistInputs,
  checklistProgress,
  firstTaskTitle,
  nextStep,
  previousStep,
  SETUP_STEPS,
  setupFinished,
  setupPollDelay,
  stepLabel,
  stepLead,
  stepNeedsPairing,
  stepNumber,
  stepTitle,
  type StepContext,
  type StepId,
  type StepState,
} from "./setup-steps";

/**
 * The body of the current step, created afresh for each visit. A step moves on only from its own
 * visit: a save that ends after the administrator went to another step (or left and came back)
 * moves nothing.
 */
function SetupStepBody({ id, ctx: shared }: { id: StepId; ctx: StepContext }) {
  const alive = useAlive();
  const ctx: StepContext = {
    ...shared,
    next: () => {
      if (alive.current) shared.next();
    },
  };
  switch (id) {
    case "server":
      return <ServerStep ctx={ctx} />;
    case "certificate":
      return <CertificateStep ctx={ctx} />;
    case "admin":
      return <AdminStep ctx={ctx} />;
    case "plant":
      return <PlantStep ctx={ctx} />;
    case "people":
      return <PeopleStep ctx={ctx} />;
    case "phones":
      return <PhoneStep ctx={ctx} />;
    case "first_task":
      return <FirstTaskStep ctx={ctx} />;
    case "backup":
      return <BackupStep ctx={ctx} />;
  }
}

function stepAccessibleLabel(id: StepId, state: StepState): string {
  const values = { number: stepNumber(id), title: stepLabel(id) };
  if (state === "done") return t("Step {number}: {title}, done", values);
  if (state === "unknown") return t("Step {number}: {title}, not checked yet", values);
  return t("Step {number}: {title}, to do", values);
}

export function SetupView({
  health,
  session,
  service,
  active,
  resumeSignal,
  onProgress,
  onGoOverview,
  openWebApp,
  showQr,
}: SetupViewProps) {
  const [bundle, setBundle] = useState<SetupFacts | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [current, setCurrent] = useState<StepId>("server");
  const sequence = useRef(0);
  const lastResume = useRef(0);
  const jumped = useRef(false);
  const alive = useAlive();

  const green = health.lamp === "green";
  const title = firstTaskTitle();
  const facts = useMemo(() => checklistFacts(checklistInputs(bundle, green, title)), [bundle, green, title]);
  const progress = useMemo(() => checklistProgress(facts), [facts]);
  const finished = setupFinished(progress);

  // The poll reads these when it sets its next wait, not when it started.
  const greenNow = useRef(green);
  greenNow.current = green;
  const delayInputs = useRef({ active, finished });
  delayInputs.current = { active, finished };

  const refresh = useCallback(async () => {
    if (!greenNow.current) return;
    const mine = ++sequence.current;
    try {
      const answer = await invoke<SetupFacts>("setup_facts");
      if (alive.current && sequence.current === mine) {
        setBundle(answer);
        setError(null);
      }
    } catch (failure) {
      if (alive.current && sequence.current === mine) setError(commandErrorText(errorString(failure)));
    }
  }, []);

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = async () => {
      await refresh();
      if (stopped) return;
      const { active: current, finished: done } = delayInputs.current;
      timer = setTimeout(round, setupPollDelay(current, pageVisible(), done));
    };
    void round();
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [green, session.phase, refresh]);

  // Progress goes out only from facts of a paired PC; without them the shell keeps what it had.
  const reported = useRef<string | null>(null);
  const paired = bundle?.paired === true;
  useEffect(() => {
    if (!paired) {
      reported.current = null;
      return;
    }
    const key = [progress.doneCount, progress.total, finished, progress.firstIncomplete].join("|");
    if (reported.current === key) return;
    reported.current = key;
    invoke("setup_progress", { done: progress.doneCount, total: progress.total, finished }).catch(() => {});
    onProgress({ done: progress.doneCount, total: progress.total, finished, firstIncomplete: progress.firstIncomplete });
  }, [paired, progress.doneCount, progress.total, finished, progress.firstIncomplete, onProgress]);

  const target: StepId = progress.firstIncomplete ?? "backup";
  useEffect(() => {
    if (resumeSignal !== lastResume.current) {
      lastResume.current = resumeSignal;
      jumped.current = true;
      setCurrent(target);
    } else if (paired && !jumped.current) {
      jumped.current = true;
      setCurrent(target);
    }
  }, [resumeSignal, paired, target]);

  const go = useCallback((step: StepId) => setCurrent(step), []);
  // From the given step only, and only while it is still the current one.
  const nextFrom = useCallback((from: StepId) => setCurrent((step) => (step === from ? (nextStep(step) ?? step) : step)), []);
  const back = useCallback(() => setCurrent((step) => previousStep(step) ?? step), []);

  const body = () => {
    if (stepNeedsPairing(current) && session.phase !== "paired") {
      return (
        <PairFirstCard
          explanation={t(
            "The setup changes the plant through an administrator session. Enter the administrator's invite code on the Overview tab to pair this PC.",
          )}
          onGoOverview={onGoOverview}
        />
      );
    }
    if (stepNeedsPairing(current) && !paired) {
      return <p class="win-muted">{green ? t("Reading the plant from the server…") : t("Waiting for the server…")}</p>;
    }
    if (!bundle) return <p class="win-muted">{t("Waiting for the server…")}</p>;
    const next = () => nextFrom(current);
    const ctx: StepContext = { bundle, facts, progress, health, service, refresh, go, next, back, openWebApp, showQr };
    return <SetupStepBody key={current} id={current} ctx={ctx} />;
  };

  return (
    <div class="win-setup">
      <nav class="win-steps" aria-label={t("Setup steps")}>
        <ol class="win-steps__list">
          {SETUP_STEPS.map(({ id }) => {
            const state = progress.states[id];
            return (
              <li key={id}>
                <button
                  type="button"
                  class="win-steps__item"
                  data-step={id}
                  data-state={state}
                  aria-current={id === current ? "step" : undefined}
                  aria-label={stepAccessibleLabel(id, state)}
                  onClick={() => setCurrent(id)}
                >
                  <LampDot state={state === "done" ? "run" : "warn"} lit={state === "done"} />
                  <span class="win-steps__number ui-mono">{stepNumber(id)}</span>
                  <span class="win-steps__title">{stepLabel(id)}</span>
                </button>
              </li>
            );
          })}
        </ol>
        <p class="win-steps__progress">
          {t("{doneCount} of {total} steps done", { doneCount: progress.doneCount, total: progress.total })}
        </p>
      </nav>
      <section class="win-pane" data-step={current}>
        <header class="win-pane__head">
          <p class="win-muted">
            {t("Step {currentNumber} of {total}", { currentNumber: stepNumber(current), total: progress.total })}
          </p>
          <h2 class="win-pane__title">{stepTitle(current)}</h2>
          <p class="win-pane__lead">{stepLead(current)}</p>
        </header>
        <div class="win-pane__body">{body()}</div>
        <ErrorText text={error} />
      </section>
    </div>
  );
}
