// The row at the foot of every setup step: "Back" where there is a step before, the step's own
// extra button, and its main button.
import type { ComponentChildren } from "preact";
import { t } from "../i18n";
import { Button } from "../kit";
import { previousStep, type StepContext, type StepId } from "./setup-steps";

export interface StepFooterProps {
  ctx: StepContext;
  step: StepId;
  primary: string;
  submit?: boolean;
  disabled?: boolean;
  busy?: boolean;
  secondary?: ComponentChildren;
  onPrimary?: () => void;
}

export function StepFooter({ ctx, step, primary, submit = false, disabled = false, busy = false, secondary, onPrimary }: StepFooterProps) {
  return (
    <div class="win-footer-row">
      {previousStep(step) !== null ? (
        <Button variant="secondary" disabled={busy} onClick={ctx.back}>
          {t("Back")}
        </Button>
      ) : null}
      <span class="win-spacer" />
      {secondary}
      {submit ? (
        <Button variant="primary" type="submit" disabled={disabled || busy}>
          {primary}
        </Button>
      ) : (
        <Button variant="primary" disabled={disabled || busy} onClick={onPrimary}>
          {primary}
        </Button>
      )}
    </div>
  );
}
