// Benchmark (not a test): the page's work while an answer streams into the chat, and while the
// Snapshots view redraws its list on its own 8 s poll.
// Run: cd tests/page && node page-bench.mjs   (BENCH_DETAIL=1 adds the parts behind each figure;
// VELMORA_PAGE_ENGINE=webkit runs it in the test build's WebKitGTK window, as the app shows the page)
//
// How it is measured, with the fake bridge, each figure beside its peer: the same work on a bare
// page (fixtures/bare.html) in the same engine and run, measured the same way.
// - Work in Chromium is the renderer main thread's busy time as Chromium counts it (the DevTools
//   Performance domain's TaskDuration: script, microtasks and observers, style, layout, paint),
//   so nothing the page defers to a later task or frame escapes it. WebKit has no such count:
//   there it is the time the page spends in the timed steps (a frame's batch of events, a poll's
//   tick, the toast call), each span ended by the style and layout it causes; painting is not in
//   it. The harness's own cost is taken off by running the same delivery once with events no one
//   listens to.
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
// - Peers: the chat's deltas appended to a plain element (a tool step as one more line), the
//   same 50 rows written into a plain list at each step, the same text set into a plain element.
// - Long error toast: an error toast of 80,000 characters (a native failure that quotes a long
//   line, many ", " in it, behind the page's "Could not save your studio: "), in German and in
//   French, where every text on screen goes through the translation lookup. Work is counted from
//   the toast call to two frames after it, less the same span with the text handed over but not shown.
// Goals: under 0.1 ms per delta; a redraw within one 60 Hz frame (16 ms); no frame over 50 ms;
// a long error toast under 100 ms.
// The machine may be shared: each figure is the median of three fresh pages.
import { BARE, ENGINE, figure, medianOfRounds, minus, startBench } from "./helpers/bench.mjs";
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

// Delivers the events one task each, PER_FRAME of them after each animation frame; resolves a
// frame after the last. Returns the longest frame seen meanwhile. On the bare page, "text" is
// appended to its plain element and a tool step adds a line; on the app the fake bridge emits
// them; "bench-nobody" reaches no one on either.
function deliver(page, event, events) {
  return page.evaluate(([name, list, perFrame]) => new Promise((resolve) => {
    const frames = window.__frames;
    frames.on = true;
    frames.longest = 0;
    const channel = new MessageChannel();
    let next = 0;
    const bare = document.querySelector("#text");
    const show = (e) => {
      if (e.type === "text") bare.append(e.delta);
      else if (e.type === "tool") bare.append("\n" + e.name + "\n");
    };
    // A frame's batch is timed from its first task to the end of its last.
    let started = 0;
    channel.port1.onmessage = ({ data: last }) => {
      if (!started) started = window.__realNow();
      const e = list[next++];
      if (name !== "bench-nobody") {
        if (window.__fakeBridge) window.__fakeBridge.emit(name, e);
        else show(e);
      }
      if (last) {
        window.__workFrom(started);
        started = 0;
      }
    };
    const frame = () => {
      if (next >= list.length) {
        window.__realFrame(() => { frames.on = false; resolve(frames.longest); });
        return;
      }
      const batch = Math.min(perFrame, list.length - next);
      for (let n = 0; n < batch; n++) channel.port2.postMessage(n === batch - 1);
      window.__realFrame(frame);
    };
    window.__realFrame(frame);
  }), [event, events, PER_FRAME]);
}

const fmtCount = (n) => n.toLocaleString("en-US");
const DETAILED = DETAIL && ENGINE === "chromium";

// The chat's work per delta and its longest frame while streaming; on the bare page (`bare`) the
// deltas go into its plain element.
async function chatRound(bench, events, bare) {
  const app = bare ? await bench.open({ path: BARE }) : await bench.open({ answers: { has_account: { ok: true } }, storage: { welcomed: true } });
  try {
    if (!bare) {
      await app.page.fill("#chat-input", "Why is my mix muddy?");
      await app.page.press("#chat-input", "Enter");
      await app.bridge.waitFor("chat_send");
    }
    let before = await app.busy();
    const idleLongest = await deliver(app.page, "bench-nobody", events);
    const harness = minus(await app.busy(), before);
    before = await app.busy();
    const longest = await deliver(app.page, "assistant", events);
    const spent = minus(minus(await app.busy(), before), harness);
    const shown = await app.page.evaluate(() => (window.__fakeBridge ? document.querySelectorAll("#messages .msg.ai").length : 1));
    if (DETAILED) {
      console.log(`  chat${bare ? " (bare)" : ""}: ${events.length} events, ${shown} answer bubbles; per delta: script ${(spent.script / DELTAS).toFixed(4)} ms, ` +
        `style ${(spent.style / DELTAS).toFixed(4)} ms, layout ${(spent.layout / DELTAS).toFixed(4)} ms, all ${(spent.task / DELTAS).toFixed(4)} ms, cpu ${(spent.cpu / DELTAS).toFixed(4)} ms; ` +
        `harness ${(harness.task / DELTAS).toFixed(4)} ms cpu ${(harness.cpu / DELTAS).toFixed(4)} ms; longest frame ${longest.toFixed(1)} ms, ${idleLongest.toFixed(1)} ms with no one listening`);
    }
    return { perDelta: spent.task / DELTAS, longest };
  } finally {
    await app.close();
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

async function snapshotRound(bench) {
  const copies = snapshotCopies();
  let clock = 0;
  const answers = {
    list_snapshots: { ok: copies.list() },
    snapshot_projects: { ok: projects([project("Night Drive", { count: SNAPSHOTS, current: true }), project("Basement Tape"), project("Sunday Loop")]) },
  };
  const app = await bench.open({ answers, clock: true, storage: { welcomed: true } });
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
      await app.page.evaluate(async (ms) => {
        const started = window.__realNow();
        await globalThis.__pwClock.controller.runFor(ms);
        await window.__workFrom(started);
      }, TICK_MS);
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
    const rows = await app.page.evaluate(() => Array.from(document.querySelectorAll("#snap-list .snap b"), (b) => b.textContent));
    if (rows.length !== SNAPSHOTS || rows[0] !== "just now") throw new Error(`expected ${SNAPSHOTS} rows, the newest first, saw ${rows.length}: ${rows[0]}`);
    const spent = minus(shown.spent, idle.spent);
    if (DETAILED) {
      console.log(`  snapshots: ${redraws} redraws of ${rows.length} rows; per redraw: script ${(spent.script / redraws).toFixed(3)} ms, ` +
        `style ${(spent.style / redraws).toFixed(3)} ms, layout ${(spent.layout / redraws).toFixed(3)} ms, all ${(spent.task / redraws).toFixed(3)} ms; ` +
        `baseline ${(idle.spent.task / redraws).toFixed(3)} ms; longest frame ${shown.longest.toFixed(1)} ms, ${idle.longest.toFixed(1)} ms in the baseline`);
    }
    return { perRedraw: spent.task / redraws, longest: shown.longest };
  } finally {
    await app.close();
  }
}

// The same copies written as rows of a plain list at each step, newest first; the baseline is the
// same steps with nothing written.
async function bareSnapshotRound(bench) {
  const copies = snapshotCopies();
  const app = await bench.open({ path: BARE });
  const steps = async (write) => {
    let spent = 0;
    let longest = 0;
    for (let n = 1, clock = 0; n <= REDRAWS; n++) {
      clock += POLL_MS / 1000;
      copies.add(clock);
      const snapshots = copies.list().snapshots;
      const before = await app.busy();
      longest = Math.max(longest, await app.page.evaluate(([entries, on]) => new Promise((resolve) => {
        window.__frames.on = true;
        window.__frames.longest = 0;
        const started = window.__realNow();
        if (on) {
          document.querySelector("#list").replaceChildren(...entries.slice().reverse().map((copy) => {
            const row = document.createElement("li");
            row.textContent = `${copy.file}  ${copy.reason}  ${copy.tracks} tracks  ${copy.tempo} BPM  ${Math.round(copy.size / 1024)} KB`;
            return row;
          }));
        }
        window.__workFrom(started).then(() => window.__realFrame(() => window.__realFrame(() => {
          window.__frames.on = false;
          resolve(window.__frames.longest);
        })));
      }), [snapshots, write]));
      spent += (await app.busy()).task - before.task;
    }
    return { spent, longest };
  };
  try {
    await steps(true);
    const idle = await steps(false);
    const shown = await steps(true);
    return { perRedraw: (shown.spent - idle.spent) / REDRAWS, longest: shown.longest };
  } finally {
    await app.close();
  }
}

function longError() {
  const line = "Error at line 1: " + "bad value, ".repeat(TOAST_CHARS / 11);
  return ("Could not save your studio: " + line).slice(0, TOAST_CHARS);
}

// The toast's work: on the app, the page's error toast; on the bare page, the same text set into
// its plain element.
async function toastRound(bench, language, text, bare) {
  const app = bare ? await bench.open({ path: BARE }) : await bench.open({ storage: { welcomed: true, language } });
  // Two real frames after the page's own step, so style and layout of the toast are counted.
  const span = (show) => app.page.evaluate(([message, on]) => new Promise((resolve) => {
    window.__frames.on = true;
    const started = window.__realNow();
    if (!on) window.__benchLength = message.length;
    else if (window.__fakeBridge) Page.toast(message, "error");
    else document.querySelector("#text").textContent = message;
    window.__workFrom(started);
    window.__realFrame(() => window.__realFrame(() => {
      window.__frames.on = false;
      resolve();
    }));
  }), [text, show]);
  try {
    let before = await app.busy();
    await span(false);
    const harness = minus(await app.busy(), before);
    before = await app.busy();
    await span(true);
    const spent = minus(minus(await app.busy(), before), harness);
    const shown = await app.page.evaluate(() => document.querySelector(window.__fakeBridge ? "#toast" : "#text").textContent.length);
    if (shown < TOAST_CHARS) throw new Error(`the toast shows ${shown} characters`);
    if (DETAILED) {
      console.log(`  toast ${bare ? "bare" : language}: script ${spent.script.toFixed(1)} ms, style ${spent.style.toFixed(1)} ms, layout ${spent.layout.toFixed(1)} ms, ` +
        `all ${spent.task.toFixed(1)} ms; harness ${harness.task.toFixed(1)} ms`);
    }
    return { work: spent.task };
  } finally {
    await app.close();
  }
}

const bench = await startBench();
try {
  const events = answerEvents(DELTAS);
  const chat = await medianOfRounds(ROUNDS, () => chatRound(bench, events, false));
  const bareChat = await medianOfRounds(ROUNDS, () => chatRound(bench, events, true));
  console.log(figure("page", "chat work per delta", chat.perDelta, bareChat.perDelta, 0.1, "ms"));
  console.log(figure("page", "chat longest frame while streaming", chat.longest, bareChat.longest, 50, "ms"));
  const snapshots = await medianOfRounds(ROUNDS, () => snapshotRound(bench));
  const bareSnapshots = await medianOfRounds(ROUNDS, () => bareSnapshotRound(bench));
  console.log(figure("page", "snapshots work per 8 s redraw of 50", snapshots.perRedraw, bareSnapshots.perRedraw, 16, "ms"));
  console.log(figure("page", "snapshots longest frame while polling", snapshots.longest, bareSnapshots.longest, 50, "ms"));
  const text = longError();
  const bareToast = await medianOfRounds(ROUNDS, () => toastRound(bench, null, text, true));
  for (const [language, name] of [["de", "German"], ["fr", "French"]]) {
    const toast = await medianOfRounds(ROUNDS, () => toastRound(bench, language, text, false));
    console.log(figure("page", `error toast of ${fmtCount(TOAST_CHARS)} characters in ${name}`, toast.work, bareToast.work, 100, "ms"));
  }
} finally {
  await bench.close();
}
