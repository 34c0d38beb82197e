import type { OverviewViewProps } from "./contract";

// Not built yet: the shell shows an empty view block in its place.
export function OverviewView(_props: OverviewViewProps) {
  return null;
}
