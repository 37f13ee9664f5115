// The page tests in WebKitGTK, as the application shows the page: the test build's WebKitGTK
// window (build/velmora-page-webkit) driven by Debian's WebKitWebDriver over W3C WebDriver, with
// the part of Playwright's page the tests use on top (evaluate, real keys and clicks, the fake
// clock, screenshots). Each suite runs its own X server and session bus, so a run needs no display.
//
// WebDriver runs no script before the page's own: the scripts a page is given before it loads
// (the clock, the fake bridge, local storage) are handed to the window when its session starts,
// one session per page.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import vm from "node:vm";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const BUILD = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../build");
export const WEBKIT_WINDOW = process.env.VELMORA_PAGE_WEBKIT || path.join(BUILD, "velmora-page-webkit");
const require = createRequire(import.meta.url);

// Playwright's own fake clock, so both engines' pages keep time alike. It ships inside
// playwright-core's bundle as the text it injects into pages.
function playwrightClockSource() {
  const bundle = fs.readFileSync(path.join(path.dirname(require.resolve("playwright-core/package.json")), "lib/coreBundle.js"), "utf8");
  const marker = bundle.indexOf("src/generated/clockSource.ts");
  const start = marker < 0 ? -1 : bundle.indexOf("source = ", marker);
  if (start < 0) throw new Error("playwright-core's clock script is not where the WebKit page tests look for it");
  const line = bundle.slice(start + "source = ".length, bundle.indexOf("\n", start)).replace(/;\s*$/, "");
  return vm.runInNewContext(line);
}
const CLOCK = `(() => { const module = {}; ${playwrightClockSource()}
  if (!globalThis.__pwClock) globalThis.__pwClock = (module.exports.inject())(globalThis, "webkit"); })();`;

// Uncaught errors and rejections, as Playwright's "pageerror" reports them; each command drains them.
const ERRORS = `(() => { const errors = []; Object.defineProperty(window, "__pageErrors", { value: errors });
  addEventListener("error", (e) => errors.push(String(e.error ?? e.message)));
  addEventListener("unhandledrejection", (e) => errors.push(String(e.reason))); })();`;

// Playwright's key names, as WebDriver's key values.
const KEYS = {
  Tab: "\uE004", Enter: "\uE007", Escape: "\uE00C", Space: "\uE00D", Backspace: "\uE003", Delete: "\uE017",
  ArrowLeft: "\uE012", ArrowUp: "\uE013", ArrowRight: "\uE014", ArrowDown: "\uE015",
  Home: "\uE011", End: "\uE010", PageUp: "\uE00E", PageDown: "\uE00F",
  Shift: "\uE008", Control: "\uE009", Alt: "\uE00A", Meta: "\uE03D",
};
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// A new session's window starts in a few seconds, under load in well under a minute.
const SESSION_MS = 90000;
const WAIT_MS = 10000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts a program and waits for the first line it writes to `fd` (1: its output).
function startReporting(program, args, fd, env = process.env) {
  const stdio = ["ignore", "ignore", "ignore"];
  stdio[fd] = "pipe";
  const child = spawn(program, args, { stdio, env });
  const line = new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`${program} ended (${code}) before it was ready`)));
    readline.createInterface({ input: child.stdio[fd] }).once("line", resolve);
  });
  return { child, line };
}

// The processes of one suite, ended when it closes or, at the latest, when the test process exits.
class Processes {
  constructor() {
    this.children = [];
    this.stop = () => this.end();
    process.once("exit", this.stop);
  }
  add(child) {
    this.children.push(child);
    return child;
  }
  end() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null && child.pid > 0) child.kill("SIGKILL");
    }
    this.children = [];
    process.removeListener("exit", this.stop);
  }
}

async function startWebDriver() {
  const processes = new Processes();
  try {
    const x = startReporting("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"], 3);
    processes.add(x.child);
    const display = ":" + (await x.line).trim();
    const bus = startReporting("dbus-daemon", ["--session", "--nofork", "--print-address=1"], 1);
    processes.add(bus.child);
    const address = (await bus.line).trim();
    const port = await freePort();
    const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address, GDK_BACKEND: "x11", TZ: "UTC" };
    delete env.WAYLAND_DISPLAY;
    const driver = processes.add(spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", "--replace-on-new-session"], { stdio: "ignore", env }));
    const url = `http://127.0.0.1:${port}`;
    for (let tries = 0; ; tries++) {
      if (driver.exitCode !== null) throw new Error("WebKitWebDriver ended at start");
      try {
        if ((await fetch(url + "/status")).ok) break;
      } catch {
        if (tries > 200) throw new Error("WebKitWebDriver does not answer");
      }
      await sleep(25);
    }
    return { url, processes };
  } catch (error) {
    processes.end();
    throw error;
  }
}

class WebDriverError extends Error {
  constructor(value) {
    super(`WebDriver: ${value.error}: ${value.message}`);
    this.code = value.error;
  }
}

async function command(url, method, where, body, signal) {
  const response = await fetch(url + where, {
    method,
    headers: { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  const { value } = await response.json();
  if (!response.ok) throw new WebDriverError(value);
  return value;
}

// The page's script for one call: `source` is a function's text or an expression, `arg` its one
// argument. The answer carries the errors the page has reported since the last call.
function callScript(source, isFunction) {
  const run = isFunction ? `(${source})(arguments[0])` : `(${source})`;
  return `const done = arguments[arguments.length - 1];
    const drain = () => (window.__pageErrors ? window.__pageErrors.splice(0) : []);
    Promise.resolve().then(() => ${run}).then(
      (value) => done({ ok: value === undefined ? null : value, errors: drain() }),
      (error) => done({ err: String(error && error.stack ? error.message + "\\n" + error.stack : error), errors: drain() }));`;
}

class Keyboard {
  constructor(page) {
    this.page = page;
  }
  // "Shift+Tab", "Enter", "a": modifiers held, the key pressed and let go, the modifiers let go.
  async press(combo) {
    const parts = combo === "+" ? ["+"] : combo.split("+");
    const values = parts.map((part) => KEYS[part] ?? (part.length === 1 ? part : null));
    if (values.includes(null)) throw new Error(`the WebKit page tests know no key "${combo}"`);
    const actions = [...values.map((value) => ({ type: "keyDown", value })), ...values.reverse().map((value) => ({ type: "keyUp", value }))];
    await this.page.actions([{ type: "key", id: "keyboard", actions }]);
  }
  async type(text) {
    const actions = [];
    for (const char of text) actions.push({ type: "keyDown", value: char }, { type: "keyUp", value: char });
    await this.page.actions([{ type: "key", id: "keyboard", actions }]);
  }
}

class Locator {
  constructor(page, selector) {
    this.page = page;
    this.selector = selector;
  }
  first() {
    return this;
  }
  click(options) {
    return this.page.click(this.selector, options);
  }
  isVisible() {
    return this.page.isVisible(this.selector);
  }
  textContent() {
    return this.page.textContent(this.selector);
  }
  count() {
    return this.page.evaluate((selector) => document.querySelectorAll(selector).length, this.selector);
  }
}

// What Playwright calls visible: a box that is not empty, and not visibility: hidden.
const isVisible = (el) => {
  if (!el) return false;
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== "hidden";
};
const isDisabled = (el) => el.matches(":disabled") || !!el.closest('[aria-disabled="true"]');

export class WebKitPage {
  constructor(suite, { width, height, locale, reducedMotion }) {
    this.suite = suite;
    this.engine = "webkit";
    this.options = { width, height, locale, reducedMotion };
    this.scripts = [ERRORS];
    this.clockInstalled = false;
    this.handlers = { pageerror: [] };
    this.session = null;
    this.keyboard = new Keyboard(this);
    this.clock = {
      install: async ({ time }) => this.clockCall("install", new Date(time).getTime()),
      pauseAt: async (time) => this.clockCall("pauseAt", new Date(time).getTime()),
      runFor: async (ms) => this.clockCall("runFor", ms),
    };
  }

  on(event, handler) {
    if (!this.handlers[event]) throw new Error(`the WebKit page tests report no "${event}" event`);
    this.handlers[event].push(handler);
  }

  // A function and its argument, or a script's text, run at the start of the page.
  async addInitScript(script, arg) {
    if (this.session) throw new Error("the WebKit page tests take start scripts only before the page loads");
    this.scripts.push(typeof script === "function" ? `(${script})(${JSON.stringify(arg)});` : script);
  }

  // Before the page loads, the clock is installed where it is asked for among the start scripts
  // and its calls are played at the page's start, as Playwright does.
  async clockCall(name, value) {
    if (!this.session) {
      if (!this.clockInstalled) this.scripts.push(CLOCK);
      this.clockInstalled = true;
      this.scripts.push(`globalThis.__pwClock.controller.log(${JSON.stringify(name)}, ${Date.now()}, ${value});`);
      return;
    }
    await this.evaluate(([n, v]) => globalThis.__pwClock.controller[n](v), [name, value]);
  }

  async goto(url) {
    if (!this.session) await this.start();
    await this.send("POST", "/url", { url });
  }

  async start() {
    const { width, height, locale, reducedMotion } = this.options;
    const file = path.join(this.suite.scratch, `start-${++this.suite.pages}.js`);
    fs.writeFileSync(file, this.scripts.join("\n;\n"));
    const args = ["--automation", "--init-script", file, "--size", `${width}x${height}`, "--language", locale];
    if (reducedMotion === "reduce") args.push("--reduced-motion");
    const capabilities = { alwaysMatch: { "webkitgtk:browserOptions": { binary: WEBKIT_WINDOW, args } } };
    let answer;
    try {
      answer = await command(this.suite.driver.url, "POST", "/session", { capabilities }, AbortSignal.timeout(SESSION_MS));
    } catch (error) {
      if (error.name !== "TimeoutError") throw error;
      // Once in a while WebKitWebDriver never hears from the window it started and waits for it
      // without end; a new X server, bus and driver start it again, once.
      await this.suite.restartDriver();
      answer = await command(this.suite.driver.url, "POST", "/session", { capabilities }, AbortSignal.timeout(SESSION_MS));
    }
    this.session = answer.sessionId;
    this.suite.current = this;
    this.browserVersion = answer.capabilities.browserVersion;
    await this.send("POST", "/timeouts", { script: 120000, pageLoad: 30000, implicit: 0 });
  }

  send(method, where, body) {
    if (!this.session) throw new Error("the page is not open");
    return command(this.suite.driver.url, method, `/session/${this.session}${where}`, body);
  }

  actions(list) {
    return this.send("POST", "/actions", { actions: list }).finally(() => this.send("DELETE", "/actions").catch(() => {}));
  }

  async evaluate(fn, arg) {
    const isFunction = typeof fn === "function";
    const answer = await this.send("POST", "/execute/async", {
      script: callScript(isFunction ? fn.toString() : fn, isFunction),
      args: [arg === undefined ? null : arg],
    });
    for (const error of answer.errors) for (const handler of this.handlers.pageerror) handler(error);
    if ("err" in answer) throw new Error("page.evaluate: " + answer.err);
    return answer.ok;
  }

  // Waits, as Playwright's actions do, until the selector matches an element.
  async element(selector, state = "attached") {
    const started = Date.now();
    for (;;) {
      const found = await this.evaluate(([s, visible]) => {
        const el = document.querySelector(s);
        if (!el) return false;
        if (!visible) return true;
        const box = el.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== "hidden";
      }, [selector, state === "visible"]);
      if (found) return;
      if (Date.now() - started > WAIT_MS) throw new Error(`timed out waiting for ${selector} (${state})`);
      await sleep(20);
    }
  }

  async reference(selector) {
    await this.element(selector, "visible");
    const found = await this.send("POST", "/element", { using: "css selector", value: selector });
    return found[ELEMENT];
  }

  // A real click at the element's centre, once nothing covers it.
  async click(selector, { timeout = WAIT_MS } = {}) {
    const started = Date.now();
    for (;;) {
      try {
        const id = await this.reference(selector);
        await this.send("POST", `/element/${id}/click`, {});
        return;
      } catch (error) {
        const retry = ["element click intercepted", "element not interactable", "stale element reference"].includes(error.code);
        if (!retry || Date.now() - started > timeout) throw error;
        // WebDriver scrolls only the nearest box; Playwright brings an element it cannot reach to
        // the middle of every box that scrolls it.
        await this.evaluate((s) => document.querySelector(s)?.scrollIntoView({ block: "center", inline: "nearest" }), selector);
        await sleep(20);
      }
    }
  }

  async hover(selector) {
    const id = await this.reference(selector);
    await this.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [{ type: "pointerMove", duration: 0, origin: { [ELEMENT]: id }, x: 0, y: 0 }] }]);
  }

  async focus(selector) {
    await this.element(selector);
    await this.evaluate((s) => document.querySelector(s).focus(), selector);
  }

  async press(selector, key) {
    await this.focus(selector);
    await this.keyboard.press(key);
  }

  // Selects what the field holds and types over it in one step, as Playwright's fill does.
  async fill(selector, value) {
    await this.element(selector, "visible");
    await this.evaluate(([s, v]) => {
      const field = document.querySelector(s);
      field.focus();
      field.select();
      if (v === "") document.execCommand("delete");
      else document.execCommand("insertText", false, v);
    }, [selector, value]);
  }

  async isVisible(selector) {
    return this.evaluate(`((s) => (${isVisible})(document.querySelector(s)))(${JSON.stringify(selector)})`);
  }

  async isDisabled(selector) {
    await this.element(selector);
    return this.evaluate(`((s) => (${isDisabled})(document.querySelector(s)))(${JSON.stringify(selector)})`);
  }

  async textContent(selector) {
    await this.element(selector);
    return this.evaluate((s) => document.querySelector(s).textContent, selector);
  }

  async inputValue(selector) {
    await this.element(selector);
    return this.evaluate((s) => document.querySelector(s).value, selector);
  }

  // A handle stands for the element's presence only.
  async $(selector) {
    return (await this.evaluate((s) => !!document.querySelector(s), selector)) ? { selector } : null;
  }

  async $eval(selector, fn, arg) {
    return this.evaluate(`((s, a) => { const el = document.querySelector(s);
      if (!el) throw new Error("no element for " + s); return (${fn})(el, a); })(${JSON.stringify(selector)}, ${JSON.stringify(arg ?? null)})`);
  }

  async waitForSelector(selector, { state = "visible" } = {}) {
    await this.element(selector, state);
    return { selector };
  }

  locator(selector) {
    return new Locator(this, selector);
  }

  // Drawn without the GPU, a page at rest sends no new frame, and WebKit answers a screenshot only
  // after the next one: a one-pixel mark changes until the picture is taken.
  async screenshot({ path: file } = {}) {
    await this.evaluate(() => {
      const timers = globalThis.__pwClock ? globalThis.__pwClock.builtins : window;
      const mark = document.createElement("div");
      mark.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
      document.documentElement.append(mark);
      let on = false;
      const flip = () => {
        if (!mark.isConnected) return;
        on = !on;
        mark.style.background = on ? "rgba(8,8,10,0.99)" : "rgba(8,8,10,0.98)";
        timers.setTimeout(flip, 16);
      };
      flip();
      window.__screenshotMark = mark;
    });
    try {
      const png = Buffer.from(await this.send("GET", "/screenshot"), "base64");
      // Beside Chromium's picture of the same state, for a person to compare.
      if (file) fs.writeFileSync(file.replace(/(\.png)?$/, "-webkit.png"), png);
      return png;
    } finally {
      await this.evaluate(() => window.__screenshotMark.remove());
    }
  }

  async close() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    await command(this.suite.driver.url, "DELETE", `/session/${session}`).catch(() => {});
  }
}

// One X server, session bus and WebKitWebDriver for a test file's pages.
export async function startWebKit() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-webkit-"));
  const suite = {
    engine: "webkit",
    driver: await startWebDriver(),
    scratch,
    pages: 0,
    newPage: (options) => new WebKitPage(suite, options),
    current: null,
    // The window of a page left open ends with its session; the X server, after the rest.
    async close() {
      if (suite.current) await suite.current.close();
      suite.driver.processes.end();
      fs.rmSync(scratch, { recursive: true, force: true });
    },
    // The window of a session that never started ends with its X server.
    async restartDriver() {
      suite.driver.processes.end();
      suite.driver = await startWebDriver();
    },
  };
  return suite;
}
