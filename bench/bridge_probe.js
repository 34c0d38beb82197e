// Run by the shell's test hook in the page once it has loaded, after tests/e2e/page_bridge.js:
// times a synchronous command over the bridge, the way the page calls it, and returns the median
// and the 90th percentile of the per-call time in ms.
// The page's clock is coarsened to a millisecond, so calls are timed in batches of ten.
const batch = 10;
const times = [];
let failed = 0;
for (let round = 0; round < 40; ++round) {
  const start = performance.now();
  for (let i = 0; i < batch; ++i) if (!(await call("health_state")).ok) ++failed;
  times.push((performance.now() - start) / batch);
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
return `bridge_median_ms ${at(0.5).toFixed(3)} bridge_p90_ms ${at(0.9).toFixed(3)} bridge_failed ${failed}`;
