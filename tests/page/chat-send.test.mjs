// Sending: the project's thread at start, context once per conversation, the queue, Stop, New chat,
// memory notes, the running record, the sign-in card, and late events of an abandoned answer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";
import { openChat, type, stream, argsOf, listItems, busy, until } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const thread = (count, extra = {}) => ({
  ok: {
    project: "Night Drive", memo: ["Kick is on track 1"],
    messages: Array.from({ length: count }, (_, i) => ({ role: i % 2 ? "assistant" : "user", text: (i % 2 ? "**answer** " : "question ") + i, at: 1000 + i })),
    ...extra,
  },
});

test("start-up shows the last 40 messages of the project's thread; the first message carries the context once", async () => {
  const app = await openChat(suite, { chat_history: thread(45) });
  const { page } = app;
  const items = await listItems(app);
  assert.equal(items[0], "thread-start:Earlier in “\u2068Night Drive\u2069”");
  assert.equal(await page.locator("#messages .msg").count(), 40);
  assert.equal(items[1], "msg.ai:answer 5", "the oldest five are left out");
  assert.equal(await page.locator("#messages .msg.ai").first().getAttribute("data-raw"), "**answer** 5");
  assert.equal(await page.locator("#messages .msg-foot").count(), 20, "each stored answer has its report link");
  assert.equal(await page.locator("#chat-empty").count(), 0);

  await type(app, "first");
  const names = (await app.bridge.names()).filter((n) => n.startsWith("chat_") && n !== "chat_history" && n !== "chat_warmup");
  assert.deepEqual(names, ["chat_append", "chat_context", "chat_send"]);
  const [{ context }] = await argsOf(app, "chat_context");
  assert.equal(context.project, "Night Drive");
  assert.deepEqual(context.memo, ["Kick is on track 1"]);
  // The last eight bubbles before the new message, Markdown markers gone.
  assert.deepEqual(context.recent, Array.from({ length: 8 }, (_, k) => 37 + k)
    .map((i) => (i % 2 ? { role: "assistant", text: "answer " + i } : { role: "user", text: "question " + i })));
  await stream(app, [{ type: "text", delta: "ok" }, { type: "done" }]);
  await type(app, "second");
  assert.equal(await app.bridge.count("chat_context"), 1, "the second message sends no context");
  await app.close();
});

test("a thread without a project name, and a failing chat_history, leave sensible states", async () => {
  const named = await openChat(suite, { chat_history: { ok: { project: "", memo: null, messages: [{ role: "user", text: "hi", at: 1 }] } } });
  assert.equal(await named.page.textContent(".thread-start"), "Earlier in this project");
  await named.close();
  const failing = await openChat(suite, { chat_history: { err: "broken chat file" } });
  assert.equal(await failing.page.locator("#chat-empty").count(), 1, "the starting points stay");
  await type(failing, "hi");
  const [{ context }] = await argsOf(failing, "chat_context");
  assert.deepEqual(context, { project: null, memo: [], recent: [] });
  await failing.close();
});

test("messages typed during an answer wait in the queue and go one at a time", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "one");
  await type(app, "two", { sends: false });
  await type(app, "   \n  ", { sends: false });
  await type(app, "three", { sends: false });
  assert.deepEqual(await page.$$eval(".queue .msg.queued", (b) => b.map((x) => x.textContent)), ["two", "three"]);
  assert.equal(await page.textContent(".queued-note"), "Sent one by one when Velmora finishes");
  assert.equal(await page.inputValue("#chat-input"), "");
  await stream(app, [{ type: "text", delta: "answer one" }]);
  assert.equal((await listItems(app)).at(-1).split(":")[0], "queue", "the queue stays last");
  await stream(app, [{ type: "done" }]);
  await page.clock.runFor(1);
  await app.bridge.waitFor("chat_send", 2);
  assert.deepEqual((await argsOf(app, "chat_send")).map((a) => a.text), ["one", "two"]);
  assert.equal(await page.textContent(".queued-note"), "Sends when Velmora finishes");
  // What the producer is typing meanwhile is not swept away by the queued message.
  await page.fill("#chat-input", "draft in progress");
  await stream(app, [{ type: "text", delta: "answer two" }, { type: "done" }]);
  await page.clock.runFor(1);
  await app.bridge.waitFor("chat_send", 3);
  assert.equal((await argsOf(app, "chat_send")).at(-1).text, "three");
  assert.equal(await page.locator(".queue").count(), 0);
  assert.equal(await page.inputValue("#chat-input"), "draft in progress");
  assert.equal(await app.bridge.count("chat_context"), 1);
  await app.close();
});

test("Stop ends the answer on screen; the queued message waits for the stopped answer's \"done\"", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "long job");
  await stream(app, [{ type: "text", delta: "Working on" }, { type: "tool", name: "velmora_render" }]);
  await type(app, "next question", { sends: false });
  await page.fill("#chat-input", "keep me");
  await page.click("#chat-send");
  await app.bridge.waitFor("chat_stop");
  assert.equal(await page.locator("#messages .msg.err").last().textContent(), "Stopped.");
  assert.equal(await page.getAttribute("#messages .step", "class"), "tool-line step stopped");
  assert.equal(await page.locator("#messages .activity.folded").count(), 1);
  assert.equal(await busy(app), false);
  assert.equal(await page.textContent("#chat-send"), "Send");
  assert.equal(await page.inputValue("#chat-input"), "keep me", "Stop keeps the composer's text");
  // The assistant has not ended the stopped answer yet, and "stopped" alone does not: nothing more goes to it.
  await page.clock.runFor(1000);
  await stream(app, [{ type: "stopped" }]);
  await page.clock.runFor(1000);
  assert.equal(await app.bridge.count("chat_send"), 1);
  assert.deepEqual(await page.$$eval(".queue .msg.queued", (b) => b.map((x) => x.textContent)), ["next question"]);
  assert.equal(await page.textContent(".queued-note"), "Sends when Velmora finishes");
  await stream(app, [{ type: "done" }]);
  await page.clock.runFor(1);
  await app.bridge.waitFor("chat_send", 2);
  assert.equal((await argsOf(app, "chat_send")).at(-1).text, "next question");
  assert.equal(await page.locator(".queue").count(), 0);
  assert.equal(await page.locator("#messages .pending").count(), 1, "the next answer shows its waiting line");
  assert.equal(await page.textContent("#chat-send"), "Stop");
  await stream(app, [{ type: "text", delta: "Here it is" }, { type: "done" }]);
  assert.equal(await page.locator("#messages .msg.ai").last().textContent(), "Here it is");
  assert.equal(await busy(app), false);
  assert.equal(await page.inputValue("#chat-input"), "keep me");
  await app.close();
});

test("a stopped answer that sends \"stopped\" only holds the next message until the watchdog's exit", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "first");
  await stream(app, [{ type: "text", delta: "Partial answer" }]);
  await page.click("#chat-send");
  await app.bridge.waitFor("chat_stop");
  // Idle, yet the message typed now waits as a queued one.
  await type(app, "second", { sends: false });
  assert.equal(await page.inputValue("#chat-input"), "");
  assert.deepEqual(await page.$$eval(".queue .msg.queued", (b) => b.map((x) => x.textContent)), ["second"]);
  await stream(app, [{ type: "text", delta: " that kept going" }, { type: "stopped" }]);
  await page.clock.runFor(3000);
  assert.equal(await app.bridge.count("chat_send"), 1, "nothing is sent while the stopped answer is open");
  assert.equal(await page.locator("#messages .msg.ai").first().textContent(), "Partial answer");
  await stream(app, [{ type: "exit" }]);
  await page.clock.runFor(1);
  await app.bridge.waitFor("chat_send", 2);
  assert.equal((await argsOf(app, "chat_send")).at(-1).text, "second");
  assert.equal(await busy(app), true);
  assert.equal(await page.textContent("#chat-send"), "Stop");
  // The next answer is shown and ends by its own "done".
  await stream(app, [{ type: "text", delta: "Second answer\n[[replies: a | b]]" }, { type: "done" }]);
  assert.equal(await busy(app), false);
  assert.deepEqual(await page.$$eval("#messages .msg.ai", (b) => b.map((x) => x.textContent)), ["Partial answer", "Second answer"]);
  assert.equal(await page.locator(".reply-chip").count(), 2);
  assert.deepEqual((await argsOf(app, "chat_append")).map((a) => a.role + ":" + a.text),
    ["user:first", "assistant:Partial answer", "user:second", "assistant:Second answer"]);
  await app.close();
});

test("after New chat a starting point waits for the abandoned answer's end", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "first");
  await stream(app, [{ type: "text", delta: "streaming" }]);
  await newChatClick(app);
  await page.fill("#chat-input", "a draft");
  await page.click("#chat-empty .chip-btn >> nth=0");
  assert.deepEqual(await page.$$eval(".queue .msg.queued", (b) => b.map((x) => x.textContent)), ["Turn my loop into a full track"]);
  assert.equal(await page.inputValue("#chat-input"), "a draft", "a pill leaves the composer alone");
  await page.clock.runFor(1000);
  assert.equal(await app.bridge.count("chat_send"), 1);
  assert.equal(await app.bridge.count("chat_context"), 1);
  await stream(app, [{ type: "stopped" }, { type: "done" }]);
  await page.clock.runFor(1);
  await app.bridge.waitFor("chat_send", 2);
  assert.equal((await argsOf(app, "chat_send")).at(-1).text, "Turn my loop into a full track");
  assert.equal(await app.bridge.count("chat_context"), 2, "the new conversation's context went first");
  await app.close();
});

test("a stopped answer's changes and errors are still shown; its text, replies and end are not", async () => {
  const app = await openChat(suite, { undo_last_turn: { ok: { undone: true, exact: true } } });
  const { page } = app;
  await type(app, "first");
  await stream(app, [{ type: "text", delta: "Partial" }]);
  await page.click("#chat-send");
  await app.bridge.waitFor("chat_stop");
  await stream(app, [
    { type: "text", delta: " more" }, { type: "tool", name: "velmora_set_tempo" },
    { type: "changes", items: ["Tempo 120 BPM"], undo: true },
    { type: "error", message: "One change could not be made." },
    { type: "text", delta: "\n[[replies: x | y]]" }, { type: "stopped" },
  ]);
  assert.deepEqual(await listItems(app), [
    "msg.user:first", "msg.ai:Partial", "msg-foot:Report a problem", "msg.err:Stopped.",
    "changes-card:Changed in LiveTempo 120 BPM.Undo", "msg.err:One change could not be made.",
  ]);
  assert.equal(await page.isDisabled(".undo-btn"), false, "the one-click Undo stays");
  await page.click(".undo-btn");
  await app.bridge.waitFor("undo_last_turn");
  await until(async () => (await page.textContent(".changes-title")) === "Undone");
  await stream(app, [{ type: "done" }]);
  assert.equal(await page.locator(".reply-chips").count(), 0);
  assert.equal(await busy(app), false);
  // After New chat too: Live was changed, whichever way the answer was abandoned.
  await type(app, "second");
  await newChatClick(app);
  await stream(app, [{ type: "changes", items: ["Added a reverb"], undo: true }]);
  assert.equal(await page.locator("#chat-empty").count(), 0);
  assert.equal(await page.textContent(".changes-items"), "Added a reverb.");
  await app.close();
});

test("late events of a stopped answer are ignored and do not end the next one", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "first");
  await stream(app, [{ type: "text", delta: "Partial answer" }]);
  await page.click("#chat-send");
  await type(app, "second", { sends: false });
  // The stopped answer goes on a little, then ends; only then does the second one begin.
  await stream(app, [
    { type: "text", delta: " that kept going" }, { type: "tool", name: "velmora_late" },
    { type: "stopped" }, { type: "done" },
  ]);
  await page.clock.runFor(1);
  await app.bridge.waitFor("chat_send", 2);
  assert.equal(await busy(app), true, "the second answer is still in progress");
  assert.equal(await page.locator("#messages .pending").count(), 1);
  assert.equal(await page.locator("#messages .step").count(), 0);
  assert.equal(await page.locator("#messages .msg.ai").first().textContent(), "Partial answer");
  assert.deepEqual((await argsOf(app, "chat_append")).map((a) => a.role + ":" + a.text), ["user:first", "assistant:Partial answer", "user:second"],
    "the stopped answer is filed as it stood when stopped, before the next message");
  await stream(app, [{ type: "text", delta: "Second answer\n[[replies: a | b]]" }, { type: "done" }]);
  assert.equal(await busy(app), false);
  assert.deepEqual(await page.$$eval("#messages .msg.ai", (b) => b.map((x) => x.textContent)), ["Partial answer", "Second answer"]);
  assert.equal(await page.locator(".reply-chip").count(), 2);
  const saves = await argsOf(app, "save_chat");
  assert.deepEqual(saves.at(-1).messages, [
    { role: "user", text: "first" }, { role: "ai", text: "Partial answer" },
    { role: "user", text: "second" }, { role: "ai", text: "Second answer" },
  ]);
  await app.close();
});

test("an error or exit while the context is still being sent is shown, and the message then not sent", async () => {
  const app = await openChat(suite, { chat_context: { defer: true } });
  const { page } = app;
  await type(app, "first", { sends: false });
  await app.bridge.waitFor("chat_context");
  await stream(app, [{ type: "error", message: "Velmora could not start: boom" }]);
  assert.equal(await page.textContent("#messages .msg.err"), "Velmora could not start: boom");
  assert.equal(await busy(app), true, "the answer goes on until its end");
  await stream(app, [{ type: "exit" }]);
  assert.equal(await busy(app), false);
  assert.equal(await page.textContent("#chat-send"), "Send");
  assert.equal(await page.locator("#messages .pending").count(), 0);
  await app.bridge.settle("chat_context", { ok: null });
  await page.clock.runFor(10);
  assert.equal(await app.bridge.count("chat_send"), 0, "the assistant that took the context is gone");
  // The next message goes as usual, to a new process.
  await type(app, "again");
  await stream(app, [{ type: "text", delta: "hello" }, { type: "done" }]);
  assert.equal(await page.locator("#messages .msg.ai").last().textContent(), "hello");
  await app.close();
});

async function newChatClick(app) {
  const before = await app.bridge.count("chat_forget_thread");
  await app.page.click("#chat-new");
  await app.bridge.waitFor("chat_forget_thread", before + 1);
}

test("New chat stops the answer, brings back the starting points and sends the context again", async () => {
  const app = await openChat(suite, { chat_history: thread(3), chat_stop: { defer: true } });
  const { page } = app;
  await type(app, "one");
  await stream(app, [{ type: "text", delta: "streaming" }, { type: "remember", note: "  Likes dark pads " }]);
  await type(app, "queued", { sends: false });
  await page.click("#chat-new");
  await app.bridge.waitFor("chat_stop");
  assert.equal(await app.bridge.count("chat_forget_thread"), 0, "the stop is awaited first");
  await app.bridge.settle("chat_stop", { ok: null });
  await app.bridge.waitFor("chat_forget_thread");
  await until(async () => (await page.textContent("#toast")) === "New chat. What I learned about this project is kept.");
  assert.equal(await page.locator("#chat-empty").count(), 1);
  assert.equal(await page.locator("#messages .msg").count(), 0);
  assert.equal(await busy(app), false);
  // The abandoned answer's end files nothing and shows no buttons.
  await stream(app, [{ type: "text", delta: "\n[[replies: x | y]]" }, { type: "done" }]);
  assert.equal(await page.locator(".reply-chips").count(), 0);
  assert.equal(await page.locator("#messages .msg").count(), 0);
  assert.deepEqual((await argsOf(app, "chat_append")).filter((a) => a.role === "assistant"), []);
  await page.clock.runFor(500);
  assert.equal(await app.bridge.count("chat_send"), 1, "the queue was cleared");

  await type(app, "fresh start");
  const contexts = await argsOf(app, "chat_context");
  assert.equal(contexts.length, 2);
  assert.deepEqual(contexts[1].context, { project: "Night Drive", memo: ["Kick is on track 1", "Likes dark pads"], recent: [] });
  await stream(app, [{ type: "text", delta: "hi" }, { type: "done" }]);
  const saves = await argsOf(app, "save_chat");
  assert.deepEqual(saves.at(-1).messages, [{ role: "user", text: "fresh start" }, { role: "ai", text: "hi" }], "a new record");
  await app.close();
});

test("memory notes: kept once, latest last, stored with chat_remember", async () => {
  const app = await openChat(suite, { chat_history: thread(0) });
  await type(app, "hi");
  await stream(app, [
    { type: "remember", note: "Key is F minor" }, { type: "remember", note: "Kick is on track 1" },
    { type: "remember", note: "   " }, { type: "remember", note: 7 }, { type: "done" },
  ]);
  assert.deepEqual(await argsOf(app, "chat_remember"), [{ note: "Key is F minor" }, { note: "Kick is on track 1" }]);
  assert.deepEqual(await app.page.evaluate(() => Assistant.chat.memo), ["Key is F minor", "Kick is on track 1"]);
  await app.page.click("#chat-new");
  await until(async () => (await app.page.textContent("#toast")) === "New chat. What I learned about this project is kept.");
  await app.close();
  const empty = await openChat(suite);
  await empty.page.click("#chat-new");
  await until(async () => (await empty.page.textContent("#toast")) === "New chat");
  assert.equal(await empty.bridge.count("chat_stop"), 0, "an idle chat is not told to stop");
  await empty.close();
});

test("session errors open the sign-in card", async () => {
  const cases = [
    { name: "chat_send failure", bridge: { chat_send: { err: "Your session expired. Please sign in again." } }, events: [] },
    { name: "error event", bridge: {}, events: [{ type: "error", message: "Invalid API key" }, { type: "exit" }] },
  ];
  for (const { name, bridge, events } of cases) {
    const app = await openChat(suite, bridge);
    // Each opening of the sign-in card puts the focus in its e-mail field.
    await app.page.evaluate(() => {
      const field = document.querySelector("#login-email");
      field.focus = () => { window.__loginCards = (window.__loginCards || 0) + 1; HTMLElement.prototype.focus.call(field); };
    });
    await type(app, "hello");
    await stream(app, events);
    await until(() => app.page.evaluate(() => document.querySelector("#view-account").classList.contains("active")), name);
    assert.equal(await app.page.locator("#messages .pending").count(), 0, name);
    assert.equal(await app.page.evaluate(() => window.__loginCards), 1, name);
    assert.equal(await busy(app), false, name);
    const bubbles = await app.page.$$eval("#messages .msg.err", (b) => b.map((x) => x.textContent));
    assert.equal(bubbles.length, 1, name);
    await app.close();
  }
  // Other failures show the text and nothing more.
  const app = await openChat(suite, { chat_send: { err: "Could not start the assistant: No such file or directory" } });
  await type(app, "hello");
  await until(async () => (await app.page.locator("#messages .msg.err").count()) === 1);
  assert.equal(await app.page.textContent("#messages .msg.err"), "Could not start the assistant: No such file or directory");
  assert.equal(await app.page.locator("#view-assistant.active").count(), 1);
  assert.equal(await busy(app), false);
  await app.close();
});

test("signed out, Send opens the sign-in form and keeps the text; the preview answers with a notice", async () => {
  const app = await suite.open({ bridge: { has_account: { ok: false } }, storage: { welcomed: true } });
  await app.page.evaluate(() => Navigation.show("assistant"));
  await type(app, "keep this", { sends: false });
  assert.equal(await app.page.locator("#view-account.active").count(), 1);
  assert.equal(await app.page.inputValue("#chat-input"), "keep this");
  assert.equal(await app.bridge.count("chat_append"), 0);
  await app.close();

  const preview = await suite.open({});
  await preview.page.fill("#chat-input", "hi there");
  await preview.page.press("#chat-input", "Enter");
  assert.deepEqual(await listItems(preview), ["msg.user:hi there", "msg.err:The chat runs in the Velmora Studio app, not in a browser preview."]);
  assert.equal(await preview.page.evaluate(() => Assistant.chat.busy), false);
  await preview.close();
});

test("the running record: titled with the first 60 characters, saved after every answer", async () => {
  const app = await openChat(suite);
  const long = "x".repeat(40) + " and then some more words to pass sixty characters easily";
  await type(app, long);
  await stream(app, [{ type: "text", delta: "First" }, { type: "done" }]);
  await type(app, "again");
  await stream(app, [{ type: "tool", name: "velmora_x" }, { type: "exit" }]);
  const saves = await argsOf(app, "save_chat");
  assert.equal(saves.length, 2);
  assert.equal(saves[0].title, long.slice(0, 60));
  assert.equal(saves[0].id, String(Date.parse("2026-03-07T12:00:00Z")));
  assert.equal(new Date(saves[0].startedAt).getTime(), Number(saves[0].id));
  assert.deepEqual(saves[1].messages, [
    { role: "user", text: long }, { role: "ai", text: "First" }, { role: "user", text: "again" },
  ], "an answer without text adds nothing but is still saved");
  await app.close();
});
