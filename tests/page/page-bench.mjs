// Benchmark (not a test): the page's work while an answer streams into the chat, and while the
// Snapshots view redraws its list on its own 8 s poll.
// Run: cd tests/page && node page-bench.mjs   (BENCH_DETAIL=1 adds the parts behind each figure)
//
// How it is measured, in headless Chromium with the fake bridge:
// - Work is the renderer main thread's busy time as Chromium counts it (the DevTools
//   Performance domain's TaskDuration: script, microtasks and observers, style, layout, paint),
//   so nothing the page defers to a later task or frame escapes it. The harness's own cost is
//   taken off by running the same delivery once with events no one listens to.
// - Chat: 5,000 text deltas of 4 characters with tool steps (tool, then tool_done) every 400
//   deltas and a closing "done", one task per event as the host delivers them, 40 tasks after
//   each animation frame (2,400 a second, far above any real answer, yet leaving the page its
//   frames). Work per delta is the work of the whole stream over the 5,000 deltas.
// - Snapshots: 50 snapshots in the list, one new copy (and the oldest gone) at each poll. The
//   page's fake clock runs to each of the view's own 8 s ticks; work is counted from just before
//   the tick to two frames after it, so it holds the redraw and its rendering. The baseline is
//   the same steps with the chat view shown instead, where the list is not read.
// - Longest frame: the longest gap between real animation frames (requestAnimationFrame kept
//   from before the fake clock was installed), over the same spans.
// - Long error toast: an error toast of 80,000 characters (a native failure that quotes a long
//   line, many ", " in it, behind the page's "Could not save your studio: "), in German and in
//   French, where every text on screen goes through the translation lookup. Work is counted from
//   the toast call to two frames after it, less the same span with the text handed over but not shown.
// Goals: under 0.1 ms per delta; a redraw within one 60 Hz frame (16 ms); no frame over 50 ms;
// a long error toast under 100 ms.
// The machine may be shared: each figure is the median of three fresh pages.
import { chromium } from "playwright-core";
import { startServer } from "./helpers/server.mjs";
import { FakeBridge } from "./helpers/bridge.mjs";
import { CHROMIUM, START_TIME } from "./helpers/page.mjs";
import { entry, list, projects, project } from "./snapshots-fixtures.mjs";

const DELTAS = 5000;
const TOOL_EVERY = 400;
const SNAPSHOTS = 50;
const REDRAWS = 6;
const POLL_MS = 8000;
const TICK_MS = 50;
const PER_FRAME = 40;
const ROUNDS = 3;
const DETAIL = !!process.env.BENCH_DETAIL;
const TOAST_CHARS = 80000;

// A chat-shaped answer: paragraphs, bold, inline code and lists, cut into 4-character deltas,
// with a tool step now and then as the assistant works in Live.
function answerEvents(count) {
  let text = "";
  for (let n = 0; text.length < count * 4; n++) {
    text += n % 3 === 2
      ? "- tighten the **kick** with `Glue Compressor` on bus " + n + "\n- cut 300 Hz on the pads\n\n"
      : "The low end of section " + n + " is crowded — the bass and the kick share **60 Hz**, so one has to move. ";
    if (n % 4 === 3) text += "\n\n";
  }
  const events = [];
  for (let at = 0, n = 0; n < count; at += 4, n++) {
    if (n > 0 && n % TOOL_EVERY === 0) {
      const name = n % (2 * TOOL_EVERY) ? "velmora_get_track_devices" : "velmora_set_device_parameter";
      events.push({ type: "tool", name }, { type: "tool_done", name, ok: true });
    }
    events.push({ type: "text", delta: text.slice(at, at + 4) });
  }
  events.push({ type: "done" });
  return events;
}

function line(area, figure, value, goal, unit) {
  const ratio = value / goal;
  return `${area}: ${figure}  app ${value.toFixed(2)} ${unit}  peer ${goal.toFixed(2)} ${unit}  ratio ${ratio.toFixed(2)} (goal <= 1.00)`;
}

// Keeps the real frame callback for the measurement, before any fake clock, and watches the
// gaps between frames while __frames.on.
function keepRealClock() {
  window.__realFrame = window.requestAnimationFrame.bind(window);
  window.__frames = { on: false, last: 0, longest: 0 };
  const tick = (now) => {
    const f = window.__frames;
    if (f.on && f.last) f.longest = Math.max(f.longest, now - f.last);
    f.last = f.on ? now : 0;
    window.__realFrame(tick);
  };
  window.__realFrame(tick);
}

async function open(browser, server, bridgeAnswers, { clock, language = "en" }) {
  const context = await browser.newContext({ viewport: { width: 460, height: 860 }, locale: "en-US", timezoneId: "UTC" });
  const page = await context.newPage();
  await page.addInitScript(keepRealClock);
  if (clock) {
    await page.clock.install({ time: new Date(START_TIME.getTime() - 60000) });
    await page.clock.pauseAt(START_TIME);
  }
  await page.addInitScript((code) => {
    localStorage.setItem("welcomed", "true");
    localStorage.setItem("language", JSON.stringify(code));
  }, language);
  const bridge = await FakeBridge.install(page, bridgeAnswers);
  await page.goto(server.url + "/index.html");
  await bridge.waitFor("list_snapshots");
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { cpu: get("ThreadTime") * 1000, task: get("TaskDuration") * 1000, script: get("ScriptDuration") * 1000, layout: get("LayoutDuration") * 1000, style: get("RecalcStyleDuration") * 1000 };
  };
  return { context, page, bridge, busy };
}

const minus = (a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, a[k] - b[k]]));

// Delivers the events one task each, PER_FRAME of them after each animation frame; resolves a
// frame after the last. Returns the longest frame seen meanwhile.
function deliver(page, event, events) {
  return page.evaluate(([name, list, perFrame]) => new Promise((resolve) => {
    const frames = window.__frames;
    frames.on = true;
    frames.longest = 0;
    const channel = new MessageChannel();
    let next = 0;
    channel.port1.onmessage = () => window.__fakeBridge.emit(name, list[next++]);
    const frame = () => {
      if (next >= list.length) {
        window.__realFrame(() => { frames.on = false; resolve(frames.longest); });
        return;
      }
      for (let n = 0; n < perFrame && next + n < list.length; n++) channel.port2.postMessage(0);
      window.__realFrame(frame);
    };
    window.__realFrame(frame);
  }), [event, events, PER_FRAME]);
}

const fmtCount = (n) => n.toLocaleString("en-US");
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each figure of round() over ROUNDS runs, as its median.
async function medianOfRounds(round) {
  const rounds = [];
  for (let n = 0; n < ROUNDS; n++) rounds.push(await round());
  return Object.fromEntries(Object.keys(rounds[0]).map((key) => [key, median(rounds.map((r) => r[key]))]));
}

async function chatRound(browser, server, events) {
  const app = await open(browser, server, { has_account: { ok: true } }, { clock: false });
  try {
    await app.page.fill("#chat-input", "Why is my mix muddy?");
    await app.page.press("#chat-input", "Enter");
    await app.bridge.waitFor("chat_send");
    let before = await app.busy();
    const idleLongest = await deliver(app.page, "bench-nobody", events);
    const harness = minus(await app.busy(), before);
    before = await app.busy();
    const longest = await deliver(app.page, "assistant", events);
    const spent = minus(minus(await app.busy(), before), harness);
    const shown = await app.page.evaluate(() => document.querySelectorAll("#messages .msg.ai").length);
    if (DETAIL) {
      console.log(`  chat: ${events.length} events, ${shown} answer bubbles; per delta: script ${(spent.script / DELTAS).toFixed(4)} ms, ` +
        `style ${(spent.style / DELTAS).toFixed(4)} ms, layout ${(spent.layout / DELTAS).toFixed(4)} ms, all ${(spent.task / DELTAS).toFixed(4)} ms, cpu ${(spent.cpu / DELTAS).toFixed(4)} ms; ` +
        `harness ${(harness.task / DELTAS).toFixed(4)} ms cpu ${(harness.cpu / DELTAS).toFixed(4)} ms; longest frame ${longest.toFixed(1)} ms, ${idleLongest.toFixed(1)} ms with no one listening`);
    }
    return { perDelta: spent.task / DELTAS, longest };
  } finally {
    await app.context.close();
  }
}

// The copies as the native side keeps them, newest last, the last SNAPSHOTS only: taken ten
// minutes apart, then one more at each poll (so each redraw has one new row and loses one).
function snapshotCopies() {
  const copies = [];
  for (let n = SNAPSHOTS - 1; n >= 0; n--) copies.push(entry("Night Drive " + (SNAPSHOTS - n), n * 600));
  let taken = SNAPSHOTS;
  return {
    list: () => list(copies),
    // A copy taken `seconds` after the page's start time.
    add(seconds) {
      taken += 1;
      copies.push(entry("Night Drive " + taken, -seconds, taken % 7 === 0 ? { reason: "manual" } : {}));
      copies.shift();
    },
  };
}

async function snapshotRound(browser, server) {
  const copies = snapshotCopies();
  let clock = 0;
  const answers = {
    list_snapshots: { ok: copies.list() },
    snapshot_projects: { ok: projects([project("Night Drive", { count: SNAPSHOTS, current: true }), project("Basement Tape"), project("Sunday Loop")]) },
  };
  const app = await open(browser, server, answers, { clock: true });
  // Work and frames are counted from just before each of the poll's ticks to two frames after it.
  const steps = async () => {
    const spent = { task: 0, script: 0, layout: 0, style: 0, cpu: 0 };
    let longest = 0;
    for (let n = 1; n <= REDRAWS; n++) {
      await app.page.clock.runFor(POLL_MS - TICK_MS);
      clock += POLL_MS / 1000;
      copies.add(clock);
      await app.bridge.set("list_snapshots", { ok: copies.list() });
      const before = await app.busy();
      await app.page.evaluate(() => { window.__frames.on = true; window.__frames.longest = 0; });
      await app.page.clock.runFor(TICK_MS);
      longest = Math.max(longest, await app.page.evaluate(() => new Promise((resolve) => window.__realFrame(() => window.__realFrame(() => {
        window.__frames.on = false;
        resolve(window.__frames.longest);
      })))));
      const after = minus(await app.busy(), before);
      for (const key of Object.keys(spent)) spent[key] += after[key];
    }
    return { spent, longest };
  };
  try {
    const reads = () => app.bridge.count("list_snapshots");
    await steps();  // start-up's own work settles first
    const idle = await steps();
    await app.page.evaluate(() => Navigation.show("snapshots"));
    await app.bridge.waitFor("snapshot_projects", 2);
    const first = await reads();
    const shown = await steps();
    const redraws = (await reads()) - first;
    if (redraws !== REDRAWS) throw new Error(`expected ${REDRAWS} redraws, saw ${redraws}`);
    const rows = await app.page.$$eval("#snap-list .snap b", (list) => list.map((b) => b.textContent));
    if (rows.length !== SNAPSHOTS || rows[0] !== "just now") throw new Error(`expected ${SNAPSHOTS} rows, the newest first, saw ${rows.length}: ${rows[0]}`);
    const spent = minus(shown.spent, idle.spent);
    if (DETAIL) {
      console.log(`  snapshots: ${redraws} redraws of ${rows.length} rows; per redraw: script ${(spent.script / redraws).toFixed(3)} ms, ` +
        `style ${(spent.style / redraws).toFixed(3)} ms, layout ${(spent.layout / redraws).toFixed(3)} ms, all ${(spent.task / redraws).toFixed(3)} ms; ` +
        `baseline ${(idle.spent.task / redraws).toFixed(3)} ms; longest frame ${shown.longest.toFixed(1)} ms, ${idle.longest.toFixed(1)} ms in the baseline`);
    }
    return { perRedraw: spent.task / redraws, longest: shown.longest };
  } finally {
    await app.context.close();
  }
}

function longError() {
  const line = "Error at line 1: " + "bad value, ".repeat(TOAST_CHARS / 11);
  return ("Could not save your studio: " + line).slice(0, TOAST_CHARS);
}

async function toastRound(browser, server, language, text) {
  const app = await open(browser, server, {}, { clock: false, language });
  // Two real frames after the page's own step, so style and layout of the toast are counted.
  const span = (show) => app.page.evaluate(([message, on]) => new Promise((resolve) => {
    if (on) Page.toast(message, "error");
    else window.__benchLength = message.length;
    window.__realFrame(() => window.__realFrame(resolve));
  }), [text, show]);
  try {
    let before = await app.busy();
    await span(false);
    const harness = minus(await app.busy(), before);
    before = await app.busy();
    await span(true);
    const spent = minus(minus(await app.busy(), before), harness);
    const shown = await app.page.evaluate(() => document.querySelector("#toast").textContent.length);
    if (shown < TOAST_CHARS) throw new Error(`the toast shows ${shown} characters`);
    if (DETAIL) {
      console.log(`  toast ${language}: script ${spent.script.toFixed(1)} ms, style ${spent.style.toFixed(1)} ms, layout ${spent.layout.toFixed(1)} ms, ` +
        `all ${spent.task.toFixed(1)} ms; harness ${harness.task.toFixed(1)} ms`);
    }
    return { work: spent.task };
  } finally {
    await app.context.close();
  }
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
try {
  const events = answerEvents(DELTAS);
  const chatResult = await medianOfRounds(() => chatRound(browser, server, events));
  console.log(line("page", "chat work per delta", chatResult.perDelta, 0.1, "ms"));
  console.log(line("page", "chat longest frame while streaming", chatResult.longest, 50, "ms"));
  const snapResult = await medianOfRounds(() => snapshotRound(browser, server));
  console.log(line("page", "snapshots work per 8 s redraw of 50", snapResult.perRedraw, 16, "ms"));
  console.log(line("page", "snapshots longest frame while polling", snapResult.longest, 50, "ms"));
  const text = longError();
  for (const [language, name] of [["de", "German"], ["fr", "French"]]) {
    const toastResult = await medianOfRounds(() => toastRound(browser, server, language, text));
    console.log(line("page", `error toast of ${fmtCount(TOAST_CHARS)} characters in ${name}`, toastResult.work, 100, "ms"));
  }
} finally {
  await browser.close();
  await server.close();
}
