import type { PeopleViewProps } from "./contract";

// Not built yet: the shell shows an empty view block in its place.
export function PeopleView(_props: PeopleViewProps) {
  return null;
}
