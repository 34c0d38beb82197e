// The floor of the benchmark's list_people figure: how long the stand-in itself takes to answer
// GET /api/admin/people, asked directly with the token of the administrator's paired PC (read
// from the world the stand-in saved). Prints the median of several requests in ms.
//
//   node people_floor.mjs {data}/standin-world.json PORT
import { readFileSync } from "node:fs";
import { request } from "node:https";

const [file, port] = process.argv.slice(2);
const { world } = JSON.parse(readFileSync(file, "utf8"));
const admins = new Set(world.people.filter((person) => person.role === "admin").map((person) => person.person_id));
const station = world.nodes.find((node) => admins.has(node.person_id) && world.tokens.some((t) => t.node_id === node.node_id));
const token = station && world.tokens.find((t) => t.node_id === station.node_id)?.token;
if (!token) {
  console.error("people_floor: no paired administrator in the stand-in's world");
  process.exit(1);
}

const once = () =>
  new Promise((resolve, reject) => {
    const start = performance.now();
    const asked = request(
      {
        host: "127.0.0.1",
        port: Number(port),
        path: "/api/admin/people",
        headers: { Authorization: `Bearer ${token}`, Accept: "application/json" },
        rejectUnauthorized: false,
        agent: false,
      },
      (response) => {
        response.on("data", () => {});
        response.on("end", () =>
          response.statusCode === 200 ? resolve(performance.now() - start) : reject(new Error(`HTTP ${response.statusCode}`)),
        );
      },
    );
    asked.on("error", reject);
    asked.end();
  });

const times = [];
for (let round = 0; round < 5; round++) times.push(await once());
times.sort((a, b) => a - b);
console.log(`standin_people_ms ${times[2].toFixed(1)}`);
