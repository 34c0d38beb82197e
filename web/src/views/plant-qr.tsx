import type { PlantQrViewProps } from "./contract";

// Not built yet: the shell shows an empty view block in its place.
export function PlantQrView(_props: PlantQrViewProps) {
  return null;
}
