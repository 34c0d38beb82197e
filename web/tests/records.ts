import type { AdminPerson } from "../src/records";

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
