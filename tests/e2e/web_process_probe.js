// Run by the shell's test hook in the page each time the interface has loaded. It says on the
// console when the Overview is drawn and where the Updates tab is, then waits for a click on that
// tab and says whether the pointer gave it and the tab opened.
const say = (text) => console.log(`vexo-web-process: ${text}`);
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
let tab;
for (;;) {
  const head = document.querySelector(".win-overview__head");
  tab = document.querySelector('.win-tab[data-view="updates"]');
  if (head && tab && head.getClientRects().length > 0 && head.textContent.trim()) break;
  await new Promise((resolve) => setTimeout(resolve, 50));
}
// Two frames: the one being prepared, and the one that shows it.
await frame();
await frame();
const box = tab.getBoundingClientRect();
say(`drawn, the Updates tab at ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`);
const trusted = await new Promise((resolve) =>
  tab.addEventListener("click", (event) => resolve(event.isTrusted), { once: true }),
);
await frame();
const shown = document.querySelector('.win-view[data-view="updates"]:not([hidden])') !== null;
say(`clicked by ${trusted ? "the pointer" : "a script"}, the Updates view ${shown ? "shown" : "not shown"}`);
return "clicked";
