// Run by the shell's test hook as the body of an async function once the page has loaded, after
// page_bridge.js: calls the bridge the way the page does and returns what came back.
// The watcher publishes the health record every few seconds, from its own thread.
const originalEvent = bridge.event.bind(bridge);
const healthEvent = new Promise((resolve) => {
  bridge.event = (name, payload) => {
    originalEvent(name, payload);
    if (name === "health") resolve(typeof payload === "object" && payload !== null && "lamp" in payload);
  };
  setTimeout(() => resolve("no health event"), 20000);
});
// Arguments nested far deeper than any command takes.
let deep = [];
for (let level = 0; level < 20000; level++) deep = [deep];
// A text, so that the members keep their order on the way out.
return JSON.stringify({
  page: location.href,
  root: document.getElementById("root") !== null,
  prefs: await call("app_prefs"),
  unknown: await call("no_such_command"),
  upper: await call("APP_PREFS"),
  info: await send({ kind: "app_info" }),
  refused: await send({ kind: "open_url", url: "https://example.com" }),
  // JSON.stringify writes half of a surrogate pair as an escape that the server's JSON refuses.
  surrogate: await call("no_such_command", { name: "a\ud800" }),
  deep: await call("app_prefs", { deep }),
  index: await fetch("/index.html").then((reply) => reply.status),
  upperIndex: await fetch("/INDEX.HTML").then((reply) => reply.status),
  missing: await fetch("/assets/missing.js").then((reply) => reply.status),
  // The test presses Escape in the dialog: a cancelled choice is null.
  dialog: await send({ kind: "dialog_open", options: { directory: true, multiple: false, title: "Pick a backup folder" } }),
  files: await send({ kind: "dialog_open", options: { directory: false } }),
  health: await healthEvent,
  popup: window.open("https://example.com/") === null,
  // Last: if one of these navigations were allowed, the probe would never answer.
  stayed: await (async () => {
    const script = document.querySelector("script[src]").src; // another page of the assets
    for (const target of ["about:blank", script, "https://example.com/"]) {
      location.href = target;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    return location.href;
  })(),
});
