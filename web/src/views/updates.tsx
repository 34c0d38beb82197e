import type { UpdatesViewProps } from "./contract";

// Not built yet: the shell shows an empty view block in its place.
export function UpdatesView(_props: UpdatesViewProps) {
  return null;
}
