import type { SetupViewProps } from "./contract";

// Not built yet: the shell shows an empty view block in its place.
export function SetupView(_props: SetupViewProps) {
  return null;
}
