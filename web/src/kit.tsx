// The shared kit's small pieces: button, field, text input, select box and lamp.
import type { ComponentChildren, JSX } from "preact";

function classes(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

export type ButtonVariant = "primary" | "secondary" | "danger";

export type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, "size" | "type"> & {
  variant?: ButtonVariant;
  size?: "md" | "sm";
  block?: boolean;
  class?: string;
  type?: "button" | "submit" | "reset";
};

export function Button({ variant = "secondary", size = "md", block = false, class: extra, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      class={classes("ui-btn", `ui-btn--${variant}`, size === "sm" && "ui-btn--sm", block && "ui-btn--block", extra)}
    />
  );
}

export interface FieldProps {
  label: ComponentChildren;
  id: string;
  optional?: ComponentChildren;
  hint?: ComponentChildren;
  error?: ComponentChildren;
  class?: string;
  children: ComponentChildren;
}

export function Field({ label, id, optional, hint, error, class: extra, children }: FieldProps) {
  const hasError = error !== undefined && error !== null && error !== false && error !== "";
  return (
    <div class={classes("ui-field", hasError && "ui-field--error", extra)}>
      <label class="ui-field__label" for={id}>
        {label}
        {optional ? <span class="ui-field__opt"> {optional}</span> : null}
      </label>
      {children}
      {hint ? <p class="ui-field__hint">{hint}</p> : null}
      {hasError ? (
        <p class="ui-field__error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export type InputProps = JSX.InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean; class?: string };

export function Input({ invalid = false, class: extra, ...rest }: InputProps) {
  return <input type="text" {...rest} class={classes("ui-control", "ui-input", extra)} aria-invalid={invalid ? "true" : undefined} />;
}

export type SelectProps = JSX.SelectHTMLAttributes<HTMLSelectElement> & { invalid?: boolean; class?: string };

export function Select({ invalid = false, class: extra, ...rest }: SelectProps) {
  return <select {...rest} class={classes("ui-control", "ui-select", extra)} aria-invalid={invalid ? "true" : undefined} />;
}

export interface LampDotProps {
  state: "run" | "warn" | "stop";
  lit?: boolean;
  blink?: boolean;
  label?: string;
  class?: string;
}

export function LampDot({ state, lit = true, blink = false, label, class: extra }: LampDotProps) {
  const accessible: JSX.HTMLAttributes<HTMLElement> = label ? { role: "img", "aria-label": label } : { "aria-hidden": "true" };
  return (
    <i
      class={classes("ui-lamp", `ui-lamp--${state}`, lit ? "ui-lamp--lit" : "ui-lamp--dim", blink && "ui-lamp--blink", extra)}
      data-state={state}
      data-lit={lit ? "true" : "false"}
      {...accessible}
    />
  );
}
