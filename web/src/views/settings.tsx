import type { SettingsViewProps } from "./contract";

// Not built yet: the shell shows an empty view block in its place.
export function SettingsView(_props: SettingsViewProps) {
  return null;
}
