import type { AdminPerson, ServerReadout } from "../src/records";

/**
 * A person as `list_people` returns one: a technician without e-mail, password, PIN or devices,
 * with the fields given in `changes` in place of these. Changes may hold values the records do
 * not allow, to show what the views make of them.
 */
export function personRecord<Changes extends Record<string, unknown>>(changes: Changes): Omit<AdminPerson, keyof Changes> & Changes {
  const base: AdminPerson = {
    person_id: "p0",
    name: "Someone",
    email: null,
    role: "technician",
    site_ids: [],
    created_at: 0,
    has_password: false,
    has_pin: false,
    nodes: [],
  };
  return { ...base, ...changes };
}

/**
 * The server's readout (`server_info`) of a plant with two addresses, no snapshots and no backup
 * target yet, with the fields given in `changes` in place of these.
 */
export function serverReadout(changes: Partial<ServerReadout> = {}): ServerReadout {
  return {
    addresses: ["https://192.168.1.20:8420/", "https://plant-01.local:8420/"],
    instance_id: "01HZX3ABCDEFGHJK",
    fingerprint: "sha256:AAAA",
    version: "1.4.0",
    snapshot_dir: null,
    backups: { last_snapshot_at: null, next_snapshot_at: null, target: null, last_copy_at: null, last_copy_error: null },
    data_dir: "/var/lib/vexo/data",
    ...changes,
  };
}
