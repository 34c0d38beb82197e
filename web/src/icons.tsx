// Small line icons of the notice bar and the copy chip: 1.5 px strokes with round ends.
import type { JSX } from "preact";

const line = { fill: "none", stroke: "currentColor", "stroke-linecap": "round", "stroke-linejoin": "round" } as const;

function Svg({ size, children, class: className, strokeWidth = 1.5 }: { size: number; children: JSX.Element[] | JSX.Element; class?: string; strokeWidth?: number }) {
  return (
    <svg class={className} width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true" focusable="false" stroke-width={strokeWidth} {...line}>
      {children}
    </svg>
  );
}

export function InfoIcon({ class: className }: { class?: string }) {
  return (
    <Svg size={16} class={className}>
      <circle cx="8" cy="8" r="6.25" />
      <path d="M8 7.25v4" />
      <path d="M8 4.75v.01" />
    </Svg>
  );
}

export function SuccessIcon({ class: className }: { class?: string }) {
  return (
    <Svg size={16} class={className}>
      <circle cx="8" cy="8" r="6.25" />
      <path d="M5.25 8.25 7.1 10.1l3.65-4.1" />
    </Svg>
  );
}

export function WarningIcon({ class: className }: { class?: string }) {
  return (
    <Svg size={16} class={className}>
      <path d="M8 1.9 14.6 13.6H1.4Z" />
      <path d="M8 6.25v3.5" />
      <path d="M8 11.75v.01" />
    </Svg>
  );
}

export function CloseIcon() {
  return (
    <Svg size={12} strokeWidth={1.6}>
      <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
    </Svg>
  );
}

export function CopyIcon({ class: className }: { class?: string }) {
  return (
    <Svg size={14} class={className}>
      <rect x="4.75" y="4.75" width="7.5" height="7.5" rx="1.25" />
      <path d="M9.25 2.25h-5.5a1.5 1.5 0 0 0-1.5 1.5v5.5" />
    </Svg>
  );
}

export function CheckIcon({ class: className }: { class?: string }) {
  return (
    <Svg size={14} class={className}>
      <path d="M2.75 7.5 5.6 10.25 11.25 3.75" />
    </Svg>
  );
}
