// A fake host behind the host's own bridge object (window.__VELMORA__, see host-bridge.mjs),
// injected before the page's scripts. Every member is a thin wrapper over
// invoke("plugin:<group>|<operation>"), so one log records every call. Answers are given per
// command name:
//   { ok: value }        resolve with the value
//   { err: "text" }      reject with the plain string, as the host does
//   { defer: true }      keep the call pending until settle(name, { ok } | { err })
//   [spec, spec, ...]    one spec per call, the last one repeating
// Commands without an answer resolve with a plain default (see DEFAULTS) or null. The page's
// announcements for the host ("plugin:window|announce") are taken as the host takes them and kept
// apart from the log, as [{text, politeness}] (announced()), so call sequences stay the commands'.
import { withHostBridge } from "./host-bridge.mjs";

export const DEFAULTS = {
  load_studio: { profile: null, devices: null, catalogue: null, enhance: true, userDir: "/Users/test/Music/Ableton/User Library/Velmora" },
  engine_status: { setup: "none", live_script: null },
  has_account: false,
  chat_history: { project: "Untitled", memo: [], messages: [] },
  ableton_status: { connected: false },
  list_snapshots: { connected: false, live_open: false, unsaved: false, snapshots: [] },
  snapshot_projects: { projects: [], total: 0 },
  list_chats: [],
  account_overview: { email: "producer@example.com", provider: "email", profile: {} },
  sample_index_info: null,
  "plugin:app|version": "0.1.0",
  "plugin:deep-link|get_current": null,
};

function installFakeBridge({ responses, defaults }, installHostBridge) {
  const log = [];
  const announced = [];
  const pending = [];
  const answers = { ...responses };
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  function answer(name) {
    let spec = Object.prototype.hasOwnProperty.call(answers, name)
      ? answers[name]
      : { ok: Object.prototype.hasOwnProperty.call(defaults, name) ? defaults[name] : null };
    if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
    if (spec.defer) return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
    if ("err" in spec) return Promise.reject(spec.err);
    return Promise.resolve(copy(spec.ok));
  }

  // The host's side of the channel: each call is logged, then answered as the host answers.
  installHostBridge({
    postMessage(text) {
      const { id, name, args } = JSON.parse(text);
      if (name === "plugin:window|announce") {
        announced.push(args);
        window.__velmoraBridge.resolve(id, true, "null");
        return;
      }
      log.push({ name, args });
      answer(name).then(
        (value) => window.__velmoraBridge.resolve(id, true, JSON.stringify(value)),
        (error) => window.__velmoraBridge.resolve(id, false, JSON.stringify(error === undefined ? null : error)),
      );
    },
  });

  window.__fakeBridge = {
    log,
    announced,
    set(name, spec) { answers[name] = spec; },
    // The number of subscriptions the event reached.
    emit(event, payload) {
      window.__velmoraBridge.emitAll(JSON.stringify([[event, payload === undefined ? null : payload]]));
      return log.filter((call) => call.name === "plugin:event|listen" && call.args.event === event).length;
    },
    pendingNames: () => pending.map((p) => p.name),
    settle(name, spec) {
      const at = pending.findIndex((p) => p.name === name);
      if (at < 0) throw new Error("no pending call of " + name);
      const [call] = pending.splice(at, 1);
      if ("err" in spec) call.reject(spec.err);
      else call.resolve(copy(spec.ok));
    },
  };
}

export class FakeBridge {
  constructor(page) {
    this.page = page;
  }

  static async install(page, responses = {}) {
    await page.addInitScript(withHostBridge(installFakeBridge, { responses, defaults: DEFAULTS }));
    return new FakeBridge(page);
  }

  // The log as [{name, args}]; a subscription is logged as "plugin:event|listen" with {event}.
  calls() {
    return this.page.evaluate(() => window.__fakeBridge.log.map((c) => ({ name: c.name, args: c.args })));
  }

  // Call names, with subscriptions written as "listen:<event>".
  async names() {
    return (await this.calls()).map((c) => (c.name === "plugin:event|listen" ? "listen:" + c.args.event : c.name));
  }

  async count(name) {
    return (await this.names()).filter((n) => n === name).length;
  }

  // What the page handed to the host to announce, as [{text, politeness}] in order.
  announced() {
    return this.page.evaluate(() => window.__fakeBridge.announced.slice());
  }

  set(name, spec) {
    return this.page.evaluate(([n, s]) => window.__fakeBridge.set(n, s), [name, spec]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
  }

  settle(name, spec) {
    return this.page.evaluate(([n, s]) => window.__fakeBridge.settle(n, s), [name, spec]);
  }

  pending() {
    return this.page.evaluate(() => window.__fakeBridge.pendingNames());
  }

  async waitFor(name, count = 1) {
    await until(async () => (await this.count(name)) >= count, `${count} call(s) of ${name}`);
  }
}

// Polls from the test side: the page's own timers may be held by the fake clock.
export async function until(check, what = "condition", limitMs = 5000) {
  const started = Date.now();
  for (;;) {
    if (await check()) return;
    if (Date.now() - started > limitMs) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}
