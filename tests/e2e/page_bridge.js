// The opening of a probe that calls the bridge the way the page does; the script that runs a
// probe puts this text before it. `send(message)` posts the message with an id of its own and
// resolves with { ok, value } once the shell settles that id; `call(command, args)` sends an
// invoke. The page's own calls are settled as before.
const bridge = window.__vexoBridge || (window.__vexoBridge = { settle() {}, event() {} });
const original = bridge.settle.bind(bridge);
const waiting = new Map();
let next = 900000;
bridge.settle = (id, ok, value) => {
  const resolve = waiting.get(id);
  if (!resolve) return original(id, ok, value);
  waiting.delete(id);
  resolve({ ok, value });
};
const send = (message) =>
  new Promise((resolve) => {
    const id = ++next;
    waiting.set(id, resolve);
    window.webkit.messageHandlers.vexo.postMessage(JSON.stringify({ ...message, id }));
  });
const call = (command, args = {}) => send({ kind: "invoke", command, args });
