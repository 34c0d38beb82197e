// Run by the shell's test hook in the page once it has loaded, after tests/e2e/page_bridge.js,
// against a plant of many people (`expectedPeople` and `settleMs`, set by scripts/bench.sh before
// these texts). Once the page is paired under a green lamp and has had `settleMs` to finish its
// first reads (the checklist's facts hold the people list too), it times `list_people` over the
// bridge the way the page calls it (from the call to the parsed answer), then the People view: from
// the click on its tab (which reads the list again) until the list's first cards are in the
// document and the frame after them is drawn.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

const deadline = performance.now() + 120000;
for (;;) {
  const session = await call("session_state");
  const health = await call("health_state");
  if (session.ok && session.value.phase === "paired" && health.ok && health.value.lamp === "green") break;
  if (performance.now() > deadline) return "people_failed not paired under a green lamp";
  await pause(100);
}

await pause(settleMs);

const times = [];
let bytes = 0;
for (let round = 0; round < 7; ++round) {
  const start = performance.now();
  const answer = await call("list_people");
  times.push(performance.now() - start);
  if (!answer.ok) return `people_failed list_people: ${answer.value}`;
  if (answer.value.length !== expectedPeople) return `people_failed ${answer.value.length} people listed`;
  bytes = new TextEncoder().encode(JSON.stringify(answer.value)).length;
}
times.sort((a, b) => a - b);

const tab = document.querySelectorAll('[role="tab"]')[2];
if (!tab) return "people_failed no People tab";
const cards = () => document.querySelectorAll(".win-people__list > li").length;
const clicked = performance.now();
tab.click();
while (cards() === 0) {
  if (performance.now() > deadline) return "people_failed no card drawn";
  await frame();
}
await frame();
const drawn = performance.now() - clicked;
return `people_list_ms ${times[3].toFixed(1)} people_view_ms ${drawn.toFixed(1)} people_bytes ${bytes} people_cards ${cards()}`;
