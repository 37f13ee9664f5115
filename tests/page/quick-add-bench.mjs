// Benchmark (not a test): the Quick Add catalogue of 1,200 plugins searched and redrawn.
// Run: cd tests/page && node quick-add-bench.mjs
// Prints the page's mean work per keystroke in the search field (the input handler plus the
// layout it causes) over a run of typing and erasing, against its goal of 16 ms; BENCH_DETAIL=1
// adds the 95th percentile and the worst.
import { chromium } from "playwright-core";
import { startServer } from "./helpers/server.mjs";
import { FakeBridge } from "./helpers/bridge.mjs";
import { CHROMIUM } from "./helpers/page.mjs";
import { bigCatalogue, studioBridge } from "./studio-fixtures.mjs";

const server = await startServer();
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 860 } });
  const bridge = await FakeBridge.install(page, studioBridge({ catalogue: bigCatalogue(1200) }));
  await page.addInitScript(() => localStorage.setItem("welcomed", "true"));
  await page.goto(server.url + "/index.html");
  await bridge.waitFor("list_snapshots");
  await page.click('[data-view="menu"]');

  const result = await page.evaluate(() => {
    const field = document.querySelector("#search");
    const words = ["vendor 1", "plugin 07", "vst3", "auv2 plugin", "zzz"];
    const times = [];
    for (let round = 0; round < 10; round++) {
      for (const word of words) {
        // Typed letter by letter, then erased the same way.
        const steps = [];
        for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
        for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
        for (const value of steps) {
          const t0 = performance.now();
          field.value = value;
          field.dispatchEvent(new Event("input", { bubbles: true }));
          void document.querySelector("#catalogue").offsetHeight;
          times.push(performance.now() - t0);
        }
      }
    }
    times.sort((a, b) => a - b);
    const mean = times.reduce((s, t) => s + t, 0) / times.length;
    return { keystrokes: times.length, mean, p95: times[Math.floor(times.length * 0.95)], worst: times[times.length - 1] };
  });
  console.log(`page: quick add search of 1,200, mean per keystroke  app ${result.mean.toFixed(2)} ms  peer 16.00 ms  ratio ${(result.mean / 16).toFixed(2)} (goal <= 1.00)`);
  if (process.env.BENCH_DETAIL) console.log(`  ${result.keystrokes} keystrokes, p95 ${result.p95.toFixed(2)} ms, worst ${result.worst.toFixed(2)} ms`);
} finally {
  await browser.close();
  await server.close();
}
