// Conversation history: the list as list_chats gives it, the viewer, deletion in place, and
// continuing a saved conversation in the chat.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";
import { openChat, type, stream, argsOf, listItems, until } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const HOSTILE = '<img src=x onerror="window.__owned=1">';
const CHATS = [
  { id: "1772884800000", title: "Make the drop hit harder", started_at: "2026-03-07T12:00:00.000Z" },
  { id: "b", title: "", started_at: "2026-02-01T09:05:00.000Z" },
  { id: "c", title: HOSTILE, started_at: "2025-12-24T18:30:00.000Z" },
  { id: "d", title: null, started_at: null },
  { id: "e", title: "Epoch as a number", started_at: 0 },
  { id: "f", title: "Seconds", started_at: 1700000000 },
  { id: "g", title: "Broken", started_at: "yesterday" },
];
const RECORD = {
  id: "1772884800000", title: "Make the drop hit harder", started_at: "2026-03-07T12:00:00.000Z",
  messages: [
    { role: "user", text: "Make the **drop** " + HOSTILE },
    { role: "ai", text: "Done:\n- **Kick** louder\n- `Glue` on the bus" },
  ],
};

async function openHistory(bridge = {}, options = {}) {
  const app = await openChat(suite, { list_chats: { ok: CHATS }, load_chat: { ok: RECORD }, ...bridge }, options);
  await app.page.click('[data-goto="history"]');
  await until(async () => (await app.page.locator("#history-list .history-row, #history-list p").count()) > 0, "the list");
  return app;
}

const rows = (page) => page.$$eval("#history-list .history-row", (list) => list.map((row) => ({
  id: row.dataset.id,
  title: row.querySelector(".history-item-title").textContent,
  date: row.querySelector(".history-item-date")?.textContent.replace(/\u202f/g, " ") ?? null,
})));

test("the list keeps list_chats' order, says Untitled, and dates in the page's language", async () => {
  const app = await openHistory();
  const listed = await rows(app.page);
  assert.deepEqual(listed.map((r) => r.id), ["1772884800000", "b", "c", "d", "e", "f", "g"]);
  assert.deepEqual(listed.slice(0, 4).map((r) => r.title), ["Make the drop hit harder", "Untitled", HOSTILE, "Untitled"]);
  assert.deepEqual(listed.slice(0, 3).map((r) => r.date), ["Mar 7, 2026, 12:00 PM", "Feb 1, 2026, 9:05 AM", "Dec 24, 2025, 6:30 PM"]);
  assert.equal(await app.page.evaluate(() => window.__owned), undefined, "a hostile title is text");
  assert.equal(await app.page.locator("#history-list img").count(), 0);
  await app.close();

  const french = await openHistory({}, { storage: { welcomed: true, language: "fr" } });
  const dates = (await rows(french.page)).slice(0, 2).map((r) => r.date);
  assert.deepEqual(dates, ["7 mars 2026, 12:00", "1 févr. 2026, 09:05"]);
  const titles = (await rows(french.page)).map((r) => r.title);
  assert.equal(titles[1], "Sans titre", "the page's own word is translated");
  assert.equal(titles[3], "Sans titre");
  assert.equal(titles[0], "Make the drop hit harder", "titles themselves are never translated");
  await french.close();

  // A conversation whose first message happens to be a table's English text keeps it.
  const named = await openHistory({ list_chats: { ok: [{ id: "u", title: "Untitled", started_at: null }] } },
    { storage: { welcomed: true, language: "fr" } });
  assert.equal((await rows(named.page))[0].title, "Untitled");
  await named.close();
});

test("a record without a usable start shows no date, never 1970, Invalid or NaN", async () => {
  const app = await openHistory();
  const listed = await rows(app.page);
  for (const row of listed.slice(3)) assert.equal(row.date, null, row.id);
  const text = await app.page.textContent("#history-list");
  assert.doesNotMatch(text, /1970|Invalid|NaN/);
  await app.close();
});

test("the viewer shows the producer's text as text and answers as Markdown, with no report links or replies", async () => {
  const app = await openHistory();
  const { page } = app;
  await page.click('.history-item[data-id="1772884800000"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  assert.deepEqual(await argsOf(app, "load_chat"), [{ id: "1772884800000" }]);
  assert.equal(await page.locator("#history-list").isHidden(), true);
  assert.equal(await page.textContent("#history-messages .msg.user"), "Make the **drop** " + HOSTILE);
  assert.equal(await page.innerHTML("#history-messages .msg.ai"),
    "<p>Done:</p><ul><li><strong>Kick</strong> louder</li><li><code>Glue</code> on the bus</li></ul>");
  assert.equal(await page.locator("#history-messages img, #history-messages .msg-foot, #history-messages .reply-chips, #history-messages button").count(), 0);

  // Back to the list: the list is not read again.
  const reads = await app.bridge.count("list_chats");
  await page.click("#history-back");
  assert.equal(await page.locator("#history-list").isVisible(), true);
  assert.equal(await page.locator("#history-viewer").isHidden(), true);
  assert.equal(await app.bridge.count("list_chats"), reads);
  await app.close();
});

test("a record that is gone or unreadable opens nothing and says so; a failing list_chats shows the empty list", async () => {
  for (const answer of [{ ok: null }, { err: "no such chat" }, { ok: [1, 2] }]) {
    const app = await openHistory({ load_chat: answer });
    await app.page.click('.history-item[data-id="b"]');
    await app.bridge.waitFor("load_chat");
    await until(async () => (await app.text("#toast")) === "This conversation could not be opened.", "the error toast " + JSON.stringify(answer));
    assert.equal(await app.page.locator("#toast.error.show").count(), 1);
    assert.equal(await app.page.locator("#history-viewer").isHidden(), true, JSON.stringify(answer));
    assert.equal(await app.page.locator("#history-list").isVisible(), true);
    await app.close();
  }
  const failing = await openHistory({ list_chats: { err: "boom" } });
  assert.equal(await failing.page.textContent("#history-list"), "No conversations yet. Ask Velmora anything and it will be kept here.");
  await failing.close();
});

test("a long conversation scrolls inside the viewer and its bar stays on screen", async () => {
  const messages = Array.from({ length: 16 }, (_, at) => ({
    role: at % 2 ? "ai" : "user",
    text: at % 2 ? "Here is what changed:\n- **Kick** louder\n- `Glue` on the bus\n- the hats pulled back" : "Message " + at + " about the drop",
  }));
  const app = await openHistory({ load_chat: { ok: { ...RECORD, messages } } }, { width: 460, height: 860 });
  const { page } = app;
  await page.click('.history-item[data-id="1772884800000"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  const box = () => page.$eval("#history-messages", (el) => ({ scrollTop: el.scrollTop, scrollHeight: el.scrollHeight, clientHeight: el.clientHeight }));
  const first = await box();
  assert.ok(first.scrollHeight > first.clientHeight, "the message area is bounded: " + JSON.stringify(first));
  const inView = () => page.$$eval("#history-back, #history-delete, #history-continue", (list) => list.map((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  }));
  assert.deepEqual(await inView(), [true, true, true]);

  const bar = await page.locator(".history-bar").boundingBox();
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await page.mouse.wheel(0, 600);
  await page.waitForTimeout(100);
  assert.deepEqual(await inView(), [true, true, true], "wheeling over the bar moves nothing away");
  assert.equal(await page.$eval("#view-history", (el) => el.scrollTop), 0);

  const area = await page.locator("#history-messages").boundingBox();
  await page.mouse.move(area.x + area.width / 2, area.y + Math.min(area.height / 2, 200));
  await page.mouse.wheel(0, 400);
  await until(async () => (await box()).scrollTop > 0, "the messages scroll under the wheel");
  assert.deepEqual(await inView(), [true, true, true], "the bar stays while the messages scroll");
  assert.equal(await page.$eval("#view-history", (el) => el.scrollTop), 0);

  // The keyboard scrolls the area too, once it has the focus.
  await page.$eval("#history-messages", (el) => { el.scrollTop = 0; });
  await page.click("#history-messages .msg.user");
  await page.keyboard.press("End");
  await until(async () => { const now = await box(); return now.scrollTop + now.clientHeight >= now.scrollHeight - 1; }, "End reaches the last message");
  assert.deepEqual(await inView(), [true, true, true]);
  await app.close();
});

test("deleting in place: one row asks at a time, Cancel backs out, a failure keeps the question", async () => {
  const app = await openHistory({ delete_chat: [{ err: "No such file or directory" }, { ok: null }] });
  const { page } = app;
  const confirming = () => page.$$eval("#history-list .history-row.confirming", (list) => list.map((r) => r.dataset.id));
  await page.hover('.history-row[data-id="b"]');
  await page.click('.history-row[data-id="b"] .history-del');
  assert.deepEqual(await confirming(), ["b"]);
  assert.equal(await page.locator('.history-row[data-id="b"] .history-item').isHidden(), true);
  await page.hover('.history-row[data-id="c"]');
  await page.click('.history-row[data-id="c"] .history-del');
  assert.deepEqual(await confirming(), ["c"], "the second bin closes the first question");
  await page.click('.history-row[data-id="c"] [data-act="cancel"]');
  assert.deepEqual(await confirming(), []);

  await page.hover('.history-row[data-id="c"]');
  await page.click('.history-row[data-id="c"] .history-del');
  await page.click('.history-row[data-id="c"] [data-act="delete"]');
  await until(async () => (await app.text("#toast")) === "Could not delete it: No such file or directory", "the error toast");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.deepEqual(await confirming(), ["c"], "still asking");

  await page.click('.history-row[data-id="c"] [data-act="delete"]');
  await until(async () => (await page.locator('.history-row[data-id="c"]').count()) === 0, "the row removed");
  assert.equal(await app.text("#toast"), "Conversation deleted");
  assert.deepEqual(await argsOf(app, "delete_chat"), [{ id: "c" }, { id: "c" }]);
  assert.equal(await page.locator("#history-list .history-row").count(), CHATS.length - 1);
  await app.close();
});

test("a row loads and deletes the file it was read from, also when its content names another id", async () => {
  const twins = [
    { file: "a.json", id: "b", title: "A stray copy", started_at: "2026-03-07T12:00:00.000Z" },
    { file: "b.json", id: "b", title: "The real one", started_at: "2026-03-06T12:00:00.000Z" },
  ];
  const app = await openHistory({ list_chats: { ok: twins }, delete_chat: { ok: null } });
  const { page } = app;
  await page.click('.history-row[data-file="a.json"] .history-item');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  await page.click("#history-back");
  await page.hover('.history-row[data-file="a.json"]');
  await page.click('.history-row[data-file="a.json"] .history-del');
  await page.click('.history-row[data-file="a.json"] [data-act="delete"]');
  await until(async () => (await page.locator('.history-row[data-file="a.json"]').count()) === 0, "the row removed");
  assert.deepEqual(await argsOf(app, "load_chat"), [{ id: "b", file: "a.json" }]);
  assert.deepEqual(await argsOf(app, "delete_chat"), [{ id: "b", file: "a.json" }]);
  assert.equal(await page.locator('.history-row[data-file="b.json"]').count(), 1, "the other file's row stays");
  await app.close();
});

test("deleting the only row leaves the empty list without reading it again", async () => {
  const app = await openHistory({ list_chats: { ok: [CHATS[0]] } });
  const { page } = app;
  const reads = await app.bridge.count("list_chats");
  await page.hover(".history-row");
  await page.click(".history-row .history-del");
  await page.click('.history-row [data-act="delete"]');
  await until(async () => (await page.textContent("#history-list")) === "No conversations yet. Ask Velmora anything and it will be kept here.", "the empty list");
  assert.equal(await app.bridge.count("list_chats"), reads);
  await app.close();
});

test("deleting from the viewer returns to a fresh list; deleting the conversation being continued starts a new chat", async () => {
  const app = await openHistory();
  const { page } = app;
  await page.click('.history-item[data-id="1772884800000"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  await page.click("#history-continue");
  await until(() => page.locator("#view-assistant.active").count(), "the chat");
  assert.equal(await page.evaluate(() => Assistant.chat.record && Assistant.chat.record.id), "1772884800000");

  await page.click('[data-goto="history"]');
  await page.click('.history-item[data-id="1772884800000"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer again");
  await page.click("#history-delete");
  assert.equal(await page.locator(".history-bar.confirming").count(), 1);
  assert.equal(await page.locator("#history-back").isHidden(), true);
  await page.click("#history-delete-cancel");
  assert.equal(await page.locator(".history-bar.confirming").count(), 0);
  const reads = await app.bridge.count("list_chats");
  await page.click("#history-delete");
  await page.click("#history-delete-yes");
  await app.bridge.waitFor("list_chats", reads + 1);
  assert.equal(await page.locator("#history-viewer").isHidden(), true);
  assert.equal(await page.locator("#history-list").isVisible(), true);
  assert.equal(await page.locator(".history-bar.confirming").count(), 0);
  assert.deepEqual(await argsOf(app, "delete_chat"), [{ id: "1772884800000" }]);
  assert.equal(await app.bridge.count("chat_forget_thread"), 1, "the project's thread is emptied, its notes kept");
  assert.equal(await page.evaluate(() => Assistant.chat.record), null);
  assert.equal(await page.locator("#messages #chat-empty").count(), 1);
  await page.evaluate(() => { document.querySelector("#history-delete-yes").click(); });
  assert.equal(await app.bridge.count("delete_chat"), 1, "with nothing open, nothing is deleted");
  await app.close();
});

test("continuing: chat_reset, the old messages in the chat, the context before the next message, saved under the same id", async () => {
  const app = await openHistory();
  const { page } = app;
  await page.click('.history-item[data-id="1772884800000"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  const before = await app.bridge.names();
  await page.click("#history-continue");
  await until(() => page.locator("#view-assistant.active").count(), "the chat");
  assert.equal((await app.bridge.names()).slice(before.length).filter((n) => n.startsWith("chat_"))[0], "chat_reset");
  const items = await listItems(app);
  assert.equal(items[0], "thread-start:Continuing “\u2068Make the drop hit harder\u2069”");
  assert.equal(items[1], "msg.user:Make the **drop** " + HOSTILE);
  assert.match(items[2], /^msg\.ai:Done:/);
  assert.equal(items[3], "msg-foot:Report a problem", "continued answers carry their report link");
  assert.equal(await page.evaluate(() => document.activeElement.id), "chat-input");
  assert.equal(await page.evaluate(() => window.__owned), undefined);

  await type(app, "and the bass?");
  const names = (await app.bridge.names()).slice(before.length).filter((n) => ["chat_context", "chat_send"].includes(n));
  assert.deepEqual(names, ["chat_context", "chat_send"], "the context goes first");
  const [{ context }] = await argsOf(app, "chat_context");
  assert.equal(context.recent[0].role, "user");
  assert.equal(context.recent[0].text, "Make the **drop** " + HOSTILE);
  await stream(app, [{ type: "text", delta: "Bass tamed." }, { type: "done" }]);
  await app.bridge.waitFor("save_chat");
  const saved = (await argsOf(app, "save_chat")).at(-1);
  assert.equal(saved.id, "1772884800000");
  assert.equal(saved.startedAt, "2026-03-07T12:00:00.000Z");
  assert.deepEqual(saved.messages.slice(2), [{ role: "user", text: "and the bass?" }, { role: "ai", text: "Bass tamed." }]);
  await app.close();
});

test("a record with no title, messages or start continues as an empty conversation and is still saved", async () => {
  const app = await openHistory({ load_chat: { ok: { id: "b" } } });
  const { page } = app;
  await page.click('.history-item[data-id="b"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  await page.click("#history-continue");
  await until(() => page.locator("#view-assistant.active").count(), "the chat");
  assert.deepEqual(await listItems(app), ["thread-start:Continuing “an earlier conversation”"]);
  assert.deepEqual(await page.evaluate(() => Assistant.chat.record.messages), []);
  await type(app, "hello");
  await stream(app, [{ type: "text", delta: "Hi." }, { type: "done" }]);
  await app.bridge.waitFor("save_chat");
  const saved = (await argsOf(app, "save_chat")).at(-1);
  assert.deepEqual(saved, { id: "b", title: "", startedAt: "", messages: [{ role: "user", text: "hello" }, { role: "ai", text: "Hi." }] });
  await app.close();
});

test("Continue is refused while an answer is written, and while signed out it opens the sign-in card", async () => {
  const app = await openChat(suite, { list_chats: { ok: CHATS }, load_chat: { ok: RECORD }, chat_send: { defer: true } });
  const { page } = app;
  await type(app, "busy now");
  await page.click('[data-goto="history"]');
  await until(async () => (await page.locator(".history-row").count()) > 0, "the list");
  await page.click('.history-item[data-id="1772884800000"]');
  await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
  const shown = await listItems(app);
  await page.click("#history-continue");
  assert.equal(await app.text("#toast"), "Velmora is still answering. Try again in a moment.");
  assert.equal(await app.bridge.count("chat_reset"), 0);
  assert.equal(await page.locator("#view-history.active").count(), 1);
  assert.deepEqual(await listItems(app), shown);
  await app.close();

  const signedOut = await suite.open({ bridge: { list_chats: { ok: CHATS }, load_chat: { ok: RECORD } }, storage: { welcomed: true } });
  await signedOut.page.evaluate(() => Navigation.show("history"));
  await until(async () => (await signedOut.page.locator(".history-row").count()) > 0, "the list");
  await signedOut.page.click('.history-item[data-id="1772884800000"]');
  await until(() => signedOut.page.locator("#history-viewer").isVisible(), "the viewer");
  await signedOut.page.click("#history-continue");
  await until(() => signedOut.page.locator("#view-account.active").count(), "My account");
  assert.equal(await signedOut.page.locator("#login-card").isVisible(), true);
  assert.equal(await signedOut.bridge.count("chat_reset"), 0);
  assert.equal(await signedOut.page.evaluate(() => Assistant.chat.record), null);
  await signedOut.close();
});

test("in the browser preview the list is always empty", async () => {
  const app = await suite.open();
  await app.page.evaluate(() => Navigation.show("history"));
  assert.equal(await app.page.textContent("#history-list"), "No conversations yet. Ask Velmora anything and it will be kept here.");
  await app.close();
});

test("a conversation whose id holds a carriage return or a NUL opens and deletes by the id as sent", async () => {
  const ids = ["a\rb", "c\r\nd", "e\u0000f"];
  for (const id of ids) {
    const app = await suite.open({
      bridge: {
        has_account: { ok: true },
        list_chats: { ok: [{ id, title: "Odd", started_at: "2026-03-06T10:00:00Z" }] },
        load_chat: { ok: { id, title: "Odd", started_at: "2026-03-06T10:00:00Z", messages: [{ role: "user", text: "Hi" }] } },
        delete_chat: { ok: null },
      },
      storage: { welcomed: true },
    });
    const { page, bridge } = app;
    await page.evaluate(() => Navigation.show("history"));
    await until(() => page.isVisible(".history-item"), "the row");
    await page.click(".history-item");
    await bridge.waitFor("load_chat");
    await page.click("#history-back");
    await page.click(".history-del");
    await page.click('.history-row [data-act="delete"]');
    await bridge.waitFor("delete_chat");
    const sent = (await bridge.calls()).filter((c) => c.name === "load_chat" || c.name === "delete_chat").map((c) => c.args.id);
    assert.deepEqual(sent, [id, id], JSON.stringify(id));
    await app.close();
  }
});
