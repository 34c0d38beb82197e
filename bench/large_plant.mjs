// Adds people to a world that vexo-standin --data saved, for the benchmark's large plant: each
// person a technician or operator of the plant's first site with a phone and a browser, names,
// e-mail addresses and labels of ordinary length.
//
//   node large_plant.mjs {data}/standin-world.json COUNT
import { readFileSync, writeFileSync } from "node:fs";

const [file, countText] = process.argv.slice(2);
const count = Number(countText);
if (!file || !Number.isInteger(count) || count < 0) {
  console.error("usage: node large_plant.mjs standin-world.json COUNT");
  process.exit(2);
}

const state = JSON.parse(readFileSync(file, "utf8"));
const { world, admin } = state;
const site = admin.sites[0]?.id;
const crockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// Identifiers of the server's form (26 Crockford characters), different for every number.
const ulid = (kind, number) => {
  let text = "";
  let value = BigInt(number) * 7919n + BigInt(kind) * 1000003n;
  for (let i = 0; i < 26; i++) {
    text = crockford[Number(value % 32n)] + text;
    value /= 32n;
  }
  return `01J9${text.slice(4)}`;
};
const first = ["Ana", "Bruno", "Carla", "Diego", "Elena", "Farid", "Greta", "Hugo", "Irene", "Jonas"];
const last = ["Álvarez", "Becker", "Castro", "Dubois", "Eriksen", "Fernández", "García", "Hansen", "Ibáñez"];
const base = 1727000000000;
const publicKey = Buffer.alloc(32, 7).toString("base64");

for (let number = 0; number < count; number++) {
  const person_id = `per_${ulid(1, number)}`;
  const name = `${first[number % first.length]} ${last[Math.floor(number / first.length) % last.length]} ${number}`;
  const role = number % 3 === 0 ? "operator" : "technician";
  world.people.push({ person_id, role, has_password: false });
  admin.people.push({
    person_id,
    name,
    email: `${name.toLowerCase().replaceAll(" ", ".")}@plant.example`,
    role,
    site_ids: site ? [site] : [],
    created_at: base + number,
    password: null,
    has_pin: number % 2 === 0,
  });
  for (const [kind, label, which] of [
    ["phone", `Phone of ${name}`, 2],
    ["browser", `Browser on the ${name.split(" ")[0]} workstation`, 3],
  ]) {
    const node_id = ulid(which, number);
    world.nodes.push({ node_id, public_key: publicKey, label, person_id, refusal: null });
    admin.devices.push({
      node_id,
      kind,
      label,
      created_at: base + number,
      last_seen_at: base + 86400000 + number,
      revoked_at: null,
    });
  }
}
writeFileSync(file, `${JSON.stringify(state, null, 2)}\n`);
