// Live status from ableton_status, the engine's one-time notices, the toast's timing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

async function paint(app, answer) {
  await app.bridge.set("ableton_status", answer);
  const count = await app.bridge.count("ableton_status");
  await app.page.clock.runFor(3000);
  await app.bridge.waitFor("ableton_status", count + 1);
  return app.page.evaluate(() => ({
    sub: document.querySelector("#conn-sub").textContent,
    dot: document.querySelector("#conn .dot").style.background,
    state: document.querySelector("#conn-state").textContent,
    on: document.querySelector("#conn-state").classList.contains("on"),
    detail: document.querySelector("#conn-detail").textContent,
    steps: document.querySelector("#conn-steps").hidden,
    welcome: document.querySelector("#welcome-conn-detail").textContent,
    welcomeOn: document.querySelector("#welcome-conn-state").classList.contains("on"),
    welcomeSteps: document.querySelector("#welcome-conn-steps").hidden,
  }));
}

test("the Live status is painted from every poll, and a failed call counts as not connected", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const connected = (detail) => ({ sub: "Connected", dot: "var(--ok)", state: "Connected", on: true, detail, steps: true,
    welcome: "Velmora can see your set. You're ready.", welcomeOn: true, welcomeSteps: true });
  const closed = { sub: "Not connected", dot: "var(--danger)", state: "Not connected", on: false,
    detail: "Velmora cannot reach Live. Live only reads its list of control surfaces when it starts, so:", steps: false,
    welcome: "Velmora cannot see Live yet. Live only reads its control surfaces when it starts, so:", welcomeOn: false, welcomeSteps: false };
  const cases = [
    [{ ok: { connected: true, tempo: 124.6, tracks: 8 } }, connected("Velmora is talking to your set: 125 BPM, 8 tracks.")],
    // Live gave no track count: the sentence leaves it out rather than saying 0.
    [{ ok: { connected: true, tempo: 120, tracks: null } }, connected("Velmora is talking to your set: 120 BPM.")],
    [{ ok: { connected: true, tempo: 98.2 } }, connected("Velmora is talking to your set: 98 BPM.")],
    [{ ok: { connected: true, tempo: 120, tracks: 0 } }, connected("Velmora is talking to your set: 120 BPM, 0 tracks.")],
    [{ ok: { connected: true, tempo: null, tracks: null } }, connected("Velmora is talking to your set.")],
    [{ ok: { connected: true, tempo: 0, tracks: 3 } }, connected("Velmora is talking to your set.")],
    [{ ok: { connected: false } }, closed],
    [{ err: "bridge gone" }, closed],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(await paint(app, answer), expected, JSON.stringify(answer));
  await app.close();
});

test("engine notices: each at most once per page load, the last one stays on screen", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const { page, bridge } = app;
  const toast = () => page.evaluate(() => ({
    text: document.querySelector("#toast").textContent,
    error: document.querySelector("#toast").classList.contains("error"),
  }));
  const reset = () => page.evaluate(() => { document.querySelector("#toast").textContent = ""; });

  await bridge.emit("engine-status", { setup: "done", live_script: null });
  assert.equal((await toast()).text, "", "done without an earlier running says nothing");

  await bridge.emit("engine-status", { setup: "running", live_script: "installed" });
  assert.deepEqual(await toast(), { text: "Preparing Velmora for its first use. This takes a minute or two.", error: false });
  await reset();
  await bridge.emit("engine-status", { setup: "running", live_script: "installed" });
  assert.equal((await toast()).text, "", "the same status again says nothing");

  await bridge.emit("engine-status", { setup: "done", live_script: "installed" });
  assert.equal((await toast()).text, "Velmora is ready");

  await bridge.emit("engine-status", { setup: "error", live_script: "updated" });
  assert.deepEqual(await toast(), { text: "Velmora could not finish setting up.", error: true });
  await bridge.emit("engine-status", {});
  assert.deepEqual(await toast(), { text: "Velmora could not finish setting up.", error: true }, "an empty status does nothing");
  await app.close();
});

test("the engine status asked at start-up and the same status as an event give one notice", async () => {
  const message = "Preparing Quick Add: pip failed";
  const app = await suite.open({ bridge: { engine_status: { ok: { setup: "error", message, live_script: null } } }, storage: { welcomed: true } });
  assert.equal(await app.page.textContent("#toast"), message);
  await app.page.evaluate(() => { document.querySelector("#toast").textContent = ""; });
  await app.bridge.emit("engine-status", { setup: "error", message, live_script: null });
  assert.equal(await app.page.textContent("#toast"), "");
  await app.close();
});

test("a toast stays 1800 ms, an error 4000 ms, and a new one replaces it and restarts the count", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const { page } = app;
  const showing = () => page.evaluate(() => document.querySelector("#toast").classList.contains("show"));
  await page.evaluate(() => Page.toast("plain"));
  await page.clock.runFor(1700);
  assert.equal(await showing(), true);
  await page.evaluate(() => Page.toast("<b>failed</b>", "error"));
  assert.equal(await page.evaluate(() => document.querySelector("#toast").innerHTML), "&lt;b&gt;failed&lt;/b&gt;", "set as text");
  await page.clock.runFor(3900);
  assert.equal(await showing(), true, "the error restarted the count");
  await page.clock.runFor(200);
  assert.equal(await showing(), false);
  await page.evaluate(() => Page.toast("again"));
  assert.equal(await page.evaluate(() => document.querySelector("#toast").classList.contains("error")), false);
  await page.clock.runFor(1800);
  assert.equal(await showing(), false);
  await app.close();
});

test("helpers: esc keeps the apostrophe, fmt groups digits the English way, store falls back, whileBusy holds one run", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true }, locale: "de-DE" });
  const result = await app.page.evaluate(async () => {
    localStorage.setItem("broken", "{not json");
    localStorage.setItem("blank", "");
    const button = document.createElement("button");
    document.body.append(button);
    let runs = 0;
    let release;
    const first = Page.whileBusy(button, () => { runs += 1; return new Promise((resolve) => { release = resolve; }); });
    const busy = [button.classList.contains("is-busy"), button.disabled, button.getAttribute("aria-busy")];
    const second = await Page.whileBusy(button, () => { runs += 1; });
    release("done");
    const answer = await first;
    const failing = Page.whileBusy(button, () => Promise.reject("nope")).catch((e) => e);
    const failure = await failing;
    return {
      esc: Texts.esc(`<a href="x">Tom's & co</a>`), escNull: Texts.esc(null) + Texts.esc(undefined),
      fmt: [Texts.fmt(1234567), Texts.fmt(0), Texts.fmt(3.5)],
      store: [Page.store.get("broken", "fb"), Page.store.get("blank", 7), Page.store.get("missing", null)],
      busy, second, answer, runs, failure,
      after: [button.classList.contains("is-busy"), button.disabled, button.hasAttribute("aria-busy")],
    };
  });
  assert.deepEqual(result, {
    esc: "&lt;a href=&quot;x&quot;&gt;Tom's &amp; co&lt;/a&gt;", escNull: "",
    fmt: ["1,234,567", "0", "3.5"],
    store: ["fb", 7, null],
    busy: [true, true, "true"], second: undefined, answer: "done", runs: 1, failure: "nope",
    after: [false, false, false],
  });
  await app.close();
});
