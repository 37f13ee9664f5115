// Stop and the queue end to end through the real native core: the page's chat commands go to
// the headless driver, which runs the stand-in agent (through the stand-in uv, signed in with a
// private keyring against the fake backend: tools/test-peers). A message typed after Stop is
// sent only once the stopped answer has ended, by the agent's "done" or by the stop watchdog's
// "exit", and its own answer is then shown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";
import { CHROMIUM, until } from "./helpers/page.mjs";
import { startServer } from "./helpers/server.mjs";
import { DEFAULTS } from "./helpers/bridge.mjs";
import { DRIVER, PEERS, installDriverBridge, startDriver } from "./helpers/driver.mjs";

const NATIVE = new Set(["chat_send", "chat_stop", "chat_context", "chat_warmup", "chat_reset"]);
const missing = !fs.existsSync(DRIVER) || !fs.existsSync(PEERS);

let peers;
let setup;
let server;
let browser;

function startPeers() {
  const child = spawn(PEERS, [], { stdio: ["pipe", "pipe", "inherit"] });
  const first = new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => resolve(JSON.parse(line)));
  });
  return { child, first, exited: new Promise((resolve) => child.on("exit", resolve)) };
}

before(async () => {
  if (missing) return;
  peers = startPeers();
  setup = await peers.first;
  server = await startServer();
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (peers) {
    peers.child.stdin.end();
    await Promise.race([peers.exited, new Promise((resolve) => setTimeout(resolve, 8000))]);
  }
});

// Every assistant the runs started must be gone once the driver has ended.
function assistantsGone() {
  const starts = path.join(setup.record, "starts");
  const pids = fs.existsSync(starts) ? fs.readFileSync(starts, "utf8").split("\n").filter(Boolean).map(Number) : [];
  return pids.every((pid) => {
    try {
      process.kill(pid, 0);
      return /State:\s+Z/.test(fs.readFileSync("/proc/" + pid + "/status", "utf8"));
    } catch {
      return true;
    }
  });
}

async function openChatOnDriver() {
  const env = Object.fromEntries(setup.env.map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]));
  const events = [];
  const order = [];  // what went to the assistant and what came back, as the test saw it
  let emit = () => {};
  const driver = startDriver(env, setup.args, (name, payload) => {
    if (name !== "assistant") return;
    events.push(payload);
    order.push("event " + (payload && payload.type));
    emit(name, payload);
  });
  assert.deepEqual(await driver.call("store_session", { refreshToken: "rt-1" }), { ok: null });
  const context = await browser.newContext({ viewport: { width: 460, height: 860 }, locale: "en-US", timezoneId: "UTC" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  emit = await installDriverBridge(page, (name, args) => {
    if (name === "chat_send") order.push("send " + args.text);
    if (NATIVE.has(name)) return driver.call(name, args);
    if (name === "has_account") return Promise.resolve({ ok: true });
    return Promise.resolve({ ok: Object.prototype.hasOwnProperty.call(DEFAULTS, name) ? DEFAULTS[name] : null });
  });
  await page.goto(server.url + "/index.html");
  await until(() => page.evaluate(() => typeof Assistant === "object" && document.querySelector("#view-assistant.active") !== null), "the chat", 15000);
  return {
    page, events, order, errors,
    async type(text) {
      await page.fill("#chat-input", text);
      await page.press("#chat-input", "Enter");
    },
    async close() {
      await context.close();
      assert.notEqual(await driver.finish(20000), "late");
      await until(() => assistantsGone(), "the assistants to end", 20000);
    },
  };
}

// Runs a test on a fresh driver and page, which end with it whatever happens.
async function onDriver(body) {
  const chat = await openChatOnDriver();
  try {
    await body(chat);
  } finally {
    await chat.close();
  }
}

const seen = (events, type) => events.some((event) => event && event.type === type);

const SKIP = { skip: missing && "needs build/velmora-driver and build/velmora-test-peers" };

test("Stop with a message queued: the agent answers \"stopped\" then \"done\", then the message goes", SKIP, () => onDriver(async (chat) => {
  const { page } = chat;
  await chat.type("wait");
  await until(async () => (await page.locator("#messages .msg.ai").count()) === 1, "the answer's first text", 30000);
  await page.click("#chat-send");
  await chat.type("hello");
  await until(async () => (await page.locator("#messages .msg.ai").last().textContent()) === "Hello", "the next answer", 30000);
  assert.deepEqual(chat.order.filter((step) => step !== "event text"),
    ["send wait", "event stopped", "event done", "send hello", "event done"]);
  await until(async () => (await page.textContent("#chat-send")) === "Send", "the chat idle again");
  assert.deepEqual(await page.$$eval("#messages .msg", (b) => b.map((x) => x.className + ":" + x.textContent)),
    ["msg user:wait", "msg ai:thinking", "msg err:Stopped.", "msg user:hello", "msg ai:Hello"]);
  assert.deepEqual(chat.errors, []);
}));

test("Stop with a message queued: \"stopped\" alone, the watchdog's exit, then the message goes to a new assistant", SKIP, () => onDriver(async (chat) => {
  const { page } = chat;
  await chat.type("half stop");
  await until(async () => (await page.locator("#messages .msg.ai").count()) === 1, "the answer's first text", 30000);
  await page.click("#chat-send");
  await chat.type("hello");
  await until(() => seen(chat.events, "stopped"), "the agent's stopped", 20000);
  assert.equal(await page.locator(".queue .msg.queued").count(), 1, "the message waits");
  await until(() => seen(chat.events, "exit"), "the watchdog's exit", 20000);
  await until(async () => (await page.locator("#messages .msg.ai").last().textContent()) === "Hello", "the next answer", 30000);
  assert.deepEqual(chat.order.filter((step) => step !== "event text"),
    ["send half stop", "event stopped", "event exit", "send hello", "event done"], "nothing went while the stopped answer was open");
  await until(async () => (await page.textContent("#chat-send")) === "Send", "the chat idle again");
  assert.equal(await page.locator(".queue").count(), 0);
  assert.deepEqual(chat.errors, []);
}));
