// What the page benchmarks share: the app's page or the bare page (fixtures/bare.html, one plain
// element and one plain list) in the engine VELMORA_PAGE_ENGINE names, the work a page did, and the
// figure lines. Each figure is printed beside the same work done on the bare page in the same engine
// and run (its peer), and beside its goal.
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { FakeBridge } from "./bridge.mjs";
import { CHROMIUM, ENGINE, START_TIME } from "./page.mjs";
import { startWebKit } from "./webkit.mjs";

export { ENGINE };
export const BARE = "/__fixtures/bare.html";

// Keeps the real frame callback and clock for the measurement, before any fake clock, and watches
// the gaps between frames while __frames.on.
//
// It also times work in the page, for WebKit, where WebDriver has no busy count: __workFrom(started)
// adds the time from `started` to the next task (so microtasks and observers are in it), and while
// __frames.on each frame adds the time from its first frame callback to the next task, which holds
// the page's own frame callbacks, style, layout and painting.
function keepRealClock() {
  window.__realFrame = window.requestAnimationFrame.bind(window);
  window.__realNow = performance.now.bind(performance);
  window.__frames = { on: false, last: 0, longest: 0 };
  window.__work = 0;
  const after = new MessageChannel();
  const waiting = [];
  after.port1.onmessage = () => waiting.shift()();
  const nextTask = () => new Promise((resolve) => {
    waiting.push(resolve);
    after.port2.postMessage(0);
  });
  window.__workFrom = (started) => nextTask().then(() => { window.__work += window.__realNow() - started; });
  const tick = (now) => {
    const f = window.__frames;
    if (f.on && f.last) f.longest = Math.max(f.longest, now - f.last);
    f.last = f.on ? now : 0;
    if (f.on) window.__workFrom(window.__realNow());
    window.__realFrame(tick);
  };
  window.__realFrame(tick);
}

export async function startBench() {
  const server = await startServer();
  const engine = ENGINE === "webkit"
    ? await startWebKit()
    : await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
  return {
    // A page of `path` (the app by default) with the fake bridge's `answers` (the app only), the
    // page's fake clock paused at the tests' start time if `clock`, and local storage.
    async open({ path = "/index.html", answers = {}, clock = false, storage = {}, width = 460, height = 860 } = {}) {
      let page;
      let closing;
      if (ENGINE === "webkit") {
        page = engine.newPage({ width, height, locale: "en-US", reducedMotion: "no-preference" });
        closing = () => page.close();
      } else {
        const context = await engine.newContext({ viewport: { width, height }, locale: "en-US", timezoneId: "UTC" });
        page = await context.newPage();
        closing = () => context.close();
      }
      await page.addInitScript(keepRealClock);
      if (clock) {
        await page.clock.install({ time: new Date(START_TIME.getTime() - 60000) });
        await page.clock.pauseAt(START_TIME);
      }
      await page.addInitScript((entries) => {
        for (const [key, value] of entries) localStorage.setItem(key, JSON.stringify(value));
      }, Object.entries(storage));
      const app = path === "/index.html";
      const bridge = app ? await FakeBridge.install(page, answers) : null;
      await page.goto(server.url + path);
      if (app) await bridge.waitFor("list_snapshots");
      return { page, bridge, busy: await busyMeter(page), close: closing };
    },
    async close() {
      await engine.close();
      await server.close();
    },
  };
}

// The page's work so far, in ms. Chromium counts its renderer main thread's busy time (the
// DevTools Performance domain: script, microtasks and observers, style, layout, paint); WebDriver
// has no such count, so in WebKit it is the sum of the spans timed in the page (keepRealClock).
async function busyMeter(page) {
  if (ENGINE === "webkit") {
    return async () => ({ task: await page.evaluate(() => window.__work), script: 0, layout: 0, style: 0, cpu: 0 });
  }
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { cpu: get("ThreadTime") * 1000, task: get("TaskDuration") * 1000, script: get("ScriptDuration") * 1000, layout: get("LayoutDuration") * 1000, style: get("RecalcStyleDuration") * 1000 };
  };
}

export const minus = (a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, a[k] - b[k]]));
export const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each figure of round() over `rounds` runs, as its median.
export async function medianOfRounds(rounds, round) {
  const results = [];
  for (let n = 0; n < rounds; n++) results.push(await round());
  return Object.fromEntries(Object.keys(results[0]).map((key) => [key, median(results.map((r) => r[key]))]));
}

// "page (webkit): <figure>  app X ms  peer Y ms  ratio X/Y  goal Z ms".
export function figure(area, name, app, peer, goal, unit) {
  return `${area} (${ENGINE}): ${name}  app ${app.toFixed(2)} ${unit}  peer ${peer.toFixed(2)} ${unit}  ` +
    `ratio ${(app / peer).toFixed(2)}  goal ${goal.toFixed(2)} ${unit}`;
}
