// Benchmark (not a test): the Quick Add catalogue of 1,200 plugins searched and redrawn.
// Run: cd tests/page && node quick-add-bench.mjs   (VELMORA_PAGE_ENGINE=webkit: in WebKitGTK)
// Prints the page's mean work per keystroke in the search field (the input handler plus the
// layout it causes) over a run of typing and erasing, beside its peer: the same search over the
// same 1,200 plugins on a bare page (fixtures/bare.html), its matches written as rows of a plain
// list, in the same engine and run; and its goal of 16 ms. BENCH_DETAIL=1 adds the 95th
// percentile and the worst.
import { BARE, figure, startBench } from "./helpers/bench.mjs";
import { bigCatalogue, studioBridge } from "./studio-fixtures.mjs";

const CATALOGUE = bigCatalogue(1200);

// Types each word letter by letter and erases it the same way, ten times over; `redraw(value)`
// is one keystroke's work, measured with the layout it causes.
function typing(redraw) {
  const words = ["vendor 1", "plugin 07", "vst3", "auv2 plugin", "zzz"];
  const times = [];
  for (let round = 0; round < 10; round++) {
    for (const word of words) {
      const steps = [];
      for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
      for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
      for (const value of steps) {
        const t0 = performance.now();
        redraw(value);
        times.push(performance.now() - t0);
      }
    }
  }
  times.sort((a, b) => a - b);
  const mean = times.reduce((s, t) => s + t, 0) / times.length;
  return { keystrokes: times.length, mean, p95: times[Math.floor(times.length * 0.95)], worst: times[times.length - 1] };
}

const bench = await startBench();
try {
  const app = await bench.open({ answers: studioBridge({ catalogue: CATALOGUE }), storage: { welcomed: true }, width: 900 });
  await app.page.click('[data-view="menu"]');
  const result = await app.page.evaluate(`(${typing})((value) => {
    const field = document.querySelector("#search");
    field.value = value;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    void document.querySelector("#catalogue").offsetHeight;
  })`);
  await app.close();

  const bare = await bench.open({ path: BARE, width: 900 });
  const peer = await bare.page.evaluate(`((plugins) => (${typing})((value) => {
    const query = value.trim().toLowerCase();
    const list = document.querySelector("#list");
    list.replaceChildren(...plugins.filter((p) => (p.name + " " + p.vendor + " " + p.format).toLowerCase().includes(query)).map((p) => {
      const row = document.createElement("li");
      row.textContent = p.name + "  " + p.vendor + "  " + p.format;
      return row;
    }));
    void list.offsetHeight;
  }))(${JSON.stringify(CATALOGUE)})`);
  await bare.close();

  console.log(figure("page", "quick add search of 1,200, mean per keystroke", result.mean, peer.mean, 16, "ms"));
  if (process.env.BENCH_DETAIL) {
    console.log(`  ${result.keystrokes} keystrokes, p95 ${result.p95.toFixed(2)} ms, worst ${result.worst.toFixed(2)} ms; ` +
      `bare: p95 ${peer.p95.toFixed(2)} ms, worst ${peer.worst.toFixed(2)} ms`);
  }
} finally {
  await bench.close();
}
