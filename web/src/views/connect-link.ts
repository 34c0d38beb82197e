// The link a phone scans to join the plant. Its form is what the phone app reads, so it is kept
// exactly: the scheme and host below, then the form-encoded pairs url, fp, id and invite.
import type { PlantQr, ServerReadout } from "../records";

const DEEP_LINK_SCHEME = "vexo:";
const DEEP_LINK_HOST = "connect";

/**
 * The connect link for the QR data and, for one person, an invite. Empty optional values are left
 * out. URLSearchParams writes the application/x-www-form-urlencoded form (UTF-8, everything but
 * letters, digits and "*-._" percent-encoded, a space as "+"), so the link is plain ASCII.
 */
export function connectLink(qr: PlantQr, invite?: string | null): string {
  const query = new URLSearchParams();
  query.append("url", qr.url);
  if (typeof qr.fingerprint === "string" && qr.fingerprint !== "") query.append("fp", qr.fingerprint);
  if (typeof qr.instance_id === "string" && qr.instance_id !== "") query.append("id", qr.instance_id);
  if (typeof invite === "string" && invite !== "") query.append("invite", invite);
  return `${DEEP_LINK_SCHEME}//${DEEP_LINK_HOST}?${query.toString()}`;
}

/** The QR data from the server's readout: its first address, trimmed and without trailing "/". */
export function plantQrFromServer(readout: ServerReadout | null | undefined): PlantQr | null {
  const first = readout?.addresses?.[0];
  if (typeof first !== "string") return null;
  const url = first.trim().replace(/\/+$/, "");
  if (url === "") return null;
  return { url, fingerprint: readout!.fingerprint, instance_id: readout!.instance_id };
}
