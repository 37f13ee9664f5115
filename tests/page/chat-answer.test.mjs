// The assistant's answers on screen: streaming, Markdown, tool steps, changes with Undo, replies, scrolling.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";
import { openChat, type, stream, deltas, argsOf, listItems, busy, until } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const REPLY_TAIL = "Done. The kick now sits:\n- **louder**\n- tighter\n[[replies: Play it | Undo that | | More | Less]]";

test("a whole answer: text, two tool steps, a change card and replies", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "Make my drums punchier");
  assert.equal(await page.textContent("#chat-send"), "Stop");
  assert.equal(await page.textContent("#chat-status"), "Working in your session…");
  assert.equal(await page.locator("#messages .pending").textContent(), "Thinking…");

  await stream(app, [
    { type: "text", delta: "Let me check " },
    { type: "text", delta: "your **drums** — quickly." },
    { type: "tool", name: "velmora_read_session" },
    { type: "tool_done", name: "velmora_read_session", ok: true },
  ]);
  assert.equal(await page.locator("#messages .pending").count(), 1, "the waiting line comes back between steps");
  await stream(app, [
    { type: "tool", name: "velmora_set_track_volume" },
    { type: "tool_done", name: "velmora_set_track_volume", ok: false },
    { type: "changes", items: ["Drums volume -3 dB", "Added a compressor"], undo: true },
  ]);
  // The replies line is hidden while it streams, even half-written.
  const tail = deltas(REPLY_TAIL, 5);
  let sent = "";
  for (const event of tail) {
    await app.bridge.emit("assistant", event);
    sent += event.delta;
    // A delta is painted in one of the next frames, with the raw text it shows.
    await until(async () => (await page.locator("#messages .msg.ai").last().getAttribute("data-raw")) === sent, "the delta painted");
    const shown = await page.locator("#messages .msg.ai").last().textContent();
    assert.ok(!shown.includes("[[") && !shown.includes("Play it"), shown);
  }
  await stream(app, [{ type: "done" }]);

  assert.deepEqual(await listItems(app), [
    "msg.user:Make my drums punchier",
    "msg.ai:Let me check your drums, quickly.",
    "activity:2 steps in Live, 1 failedread sessionset track volume",
    "changes-card:Changed in LiveDrums volume -3 dB, added a compressor.Undo",
    "msg.ai:Done. The kick now sits:loudertighter",
    "msg-foot:Report a problem",
    "reply-chips:1.Play it2.Undo that3.More",
  ]);
  assert.equal(await page.locator("#messages .msg.ai").first().innerHTML(), "<p>Let me check your <strong>drums</strong>, quickly.</p>");
  assert.equal(await page.locator("#messages .msg.ai").last().innerHTML(),
    "<p>Done. The kick now sits:</p><ul><li><strong>louder</strong></li><li>tighter</li></ul>");
  assert.equal(await page.locator("#messages .msg.ai").last().getAttribute("data-raw"), "Done. The kick now sits:\n- **louder**\n- tighter");
  const steps = await page.$$eval("#messages .step", (lines) => lines.map((l) => [l.dataset.label, l.className]));
  assert.deepEqual(steps, [["read session", "tool-line step done"], ["set track volume", "tool-line step fail"]]);
  // The tests' Chromium runs on Linux, where Live's undo is Ctrl+Z.
  assert.equal(await page.getAttribute("#messages .undo-btn", "title"), "Same as Ctrl+Z in Live: takes back everything Velmora changed in this answer");
  assert.deepEqual(await page.$$eval(".reply-chip", (b) => b.map((x) => x.dataset.reply)), ["Play it", "Undo that", "More"]);
  assert.equal(await page.locator("#messages .pending").count(), 0);
  assert.equal(await busy(app), false);
  assert.equal(await page.textContent("#chat-send"), "Send");
  assert.equal(await page.textContent("#chat-status"), "Talk to your session.");

  // Only the latest text run is filed, without its replies line; the record is saved after the answer.
  assert.deepEqual(await argsOf(app, "chat_append"), [
    { role: "user", text: "Make my drums punchier" },
    { role: "assistant", text: "Done. The kick now sits:\n- **louder**\n- tighter" },
  ]);
  const [saved] = await argsOf(app, "save_chat");
  assert.deepEqual(saved, {
    id: String(Date.parse("2026-03-07T12:00:00Z")), title: "Make my drums punchier", startedAt: "2026-03-07T12:00:00.000Z",
    messages: [{ role: "user", text: "Make my drums punchier" }, { role: "ai", text: "Done. The kick now sits:\n- **louder**\n- tighter" }],
  });

  // A reply button sends its reply and the buttons go.
  await page.click(".reply-chip >> nth=1");
  await app.bridge.waitFor("chat_send", 2);
  assert.deepEqual((await argsOf(app, "chat_send")).at(-1), { text: "Undo that" });
  assert.equal(await page.locator(".reply-chips").count(), 0);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("the Markdown subset and the replies line", async () => {
  const app = await openChat(suite);
  const rendered = await app.page.evaluate((cases) => cases.map((text) => Markdown.renderMarkdown(text)), [
    "a — b",
    "<b>bold tag</b> & \"quotes\"",
    "3. three\n4. four",
    "Intro\n- one\n* two",
    "1.5 is a number",
    "a\nb\n\n\nc",
    " - indented marker",
    "**bold** and `code` and **half",
    "line\n   \nafter a blank line",
    "0) zero\n7) seven",
  ]);
  assert.deepEqual(rendered, [
    "<p>a, b</p>",
    "<p>&lt;b&gt;bold tag&lt;/b&gt; &amp; &quot;quotes&quot;</p>",
    '<ol start="3"><li>three</li><li>four</li></ol>',
    "<p>Intro</p><ul><li>one</li><li>two</li></ul>",
    "<p>1.5 is a number</p>",
    "<p>a<br>b</p><p>c</p>",
    "<p> - indented marker</p>",
    "<p><strong>bold</strong> and <code>code</code> and **half</p>",
    "<p>line<br>after a blank line</p>",
    "<ol><li>zero</li><li>seven</li></ol>",
  ]);
  const split = await app.page.evaluate((cases) => cases.map((text) => Markdown.splitReplies(text)), [
    "Pick one\n[[rep",
    "Pick one [[replies: a | b",
    "Pick one\n  [[REPLIES: Yes|No]]\t",
    "Pick\n[[replies: a | | b | c | d]]",
    "Pick\n[[replies: only]]",
    "Pick [[replies: a]]\n",
    "See [[note]] here",
    "See [[x",
  ]);
  assert.deepEqual(split, [
    { text: "Pick one", replies: [] },
    { text: "Pick one", replies: [] },
    { text: "Pick one", replies: ["Yes", "No"] },
    { text: "Pick", replies: ["a", "b", "c"] },
    { text: "Pick", replies: ["only"] },
    { text: "Pick [[replies: a]]\n", replies: [] },
    { text: "See [[note]] here", replies: [] },
    { text: "See [[x", replies: [] },
  ]);
  await app.close();
});

test("a single reply has no number; exit shows no replies; signed out shows none", async () => {
  const app = await openChat(suite);
  await type(app, "one");
  await stream(app, [{ type: "text", delta: "Ok\n[[replies: Go on]]" }, { type: "done" }]);
  assert.deepEqual(await app.page.$$eval(".reply-chip", (b) => b.map((x) => x.textContent)), ["Go on"]);
  assert.equal(await app.page.locator(".reply-n").count(), 0);
  await type(app, "two");
  assert.equal(await app.page.locator(".reply-chips").count(), 0, "sending clears the replies");
  await stream(app, [{ type: "text", delta: "Bye\n[[replies: a | b]]" }, { type: "exit" }]);
  assert.equal(await app.page.locator(".reply-chips").count(), 0);
  assert.equal((await argsOf(app, "chat_append")).at(-1).text, "Bye");
  await type(app, "three");
  await app.page.evaluate(() => { Account.access.state = "signedout"; });
  await stream(app, [{ type: "text", delta: "Hm\n[[replies: a | b]]" }, { type: "done" }]);
  assert.equal(await app.page.locator(".reply-chips").count(), 0);
  await app.close();
});

test("hostile text from the assistant never becomes markup", async () => {
  const HOSTILE = [
    "<script>window.__pwned = 1</script>",
    "<img src=x onerror=\"window.__pwned = 2\">",
    "[click me](javascript:window.__pwned=3)",
    "**\" onmouseover=\"window.__pwned=4\" x=\"**",
    "`</code><svg onload=window.__pwned=5>`",
    "1. <a href=\"javascript:window.__pwned=6\">link</a>",
    "' onfocus='window.__pwned=7' autofocus '",
  ].join("\n\n");
  const app = await openChat(suite, {
    chat_history: { ok: { project: "<b onclick=x>P</b>", memo: [], messages: [{ role: "assistant", text: HOSTILE, at: 1 }] } },
  });
  const { page } = app;
  await type(app, "hi");
  await stream(app, [
    ...deltas(HOSTILE, 3),
    { type: "tool", name: "<img src=x onerror=window.__pwned=8>" },
    { type: "changes", items: ["<img src=x onerror=window.__pwned=9>"], undo: true },
    { type: "error", message: "<script>window.__pwned=10</script>" },
    { type: "text", delta: "end\n[[replies: <img src=x onerror=window.__pwned=11> | \"><script>window.__pwned=12</script>]]" },
    { type: "done" },
  ]);
  await page.mouse.move(60, 300);
  const found = await page.evaluate(() => {
    const list = document.querySelector("#messages");
    const tags = [...list.querySelectorAll("*")].map((el) => el.tagName.toLowerCase());
    const onAttrs = [...list.querySelectorAll("*")].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith("on") || n === "href" || n === "src");
    return { tags: [...new Set(tags)].sort(), onAttrs, pwned: window.__pwned };
  });
  assert.deepEqual(found.onAttrs, []);
  assert.equal(found.pwned, undefined);
  for (const tag of ["script", "img", "svg", "a"]) assert.ok(!found.tags.includes(tag), found.tags.join(","));
  const streamed = page.locator("#messages .msg.ai").nth(1);
  assert.ok((await streamed.textContent()).includes("<script>window.__pwned = 1</script>"));
  assert.ok((await streamed.textContent()).includes("[click me](javascript:window.__pwned=3)"));
  assert.equal(await page.locator("#messages .thread-start").textContent(), "Earlier in “\u2068<b onclick=x>P</b>\u2069”");
  assert.deepEqual(await page.$$eval(".reply-chip", (b) => b.map((x) => x.dataset.reply)),
    ["<img src=x onerror=window.__pwned=11>", "\"><script>window.__pwned=12</script>"]);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("tool steps: merging, failure, the earlier-steps note and folding", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "work");
  await stream(app, [
    { type: "tool", name: "velmora_read_clip" },
    { type: "tool_done", name: "velmora_read_clip", ok: false },
    { type: "tool", name: "velmora_read_clip" },
    { type: "tool_done", name: "velmora_read_clip", ok: true },
    ...["a", "b", "c", "d"].flatMap((n) => [{ type: "tool", name: "step_" + n }]),
    { type: "tool_done", name: "step_a", ok: true },
  ]);
  const box = page.locator("#messages .activity");
  assert.deepEqual(await box.locator(".step").evaluateAll((l) => l.map((x) => [x.dataset.label, x.className, x.dataset.open])), [
    ["read clip", "tool-line step fail older", "0"],
    ["step a", "tool-line step done", "0"],
    ["step b", "tool-line step", "1"],
    ["step c", "tool-line step", "1"],
    ["step d", "tool-line step", "1"],
  ]);
  assert.equal(await box.locator(".step:visible").count(), 4);
  assert.equal(await box.locator(".activity-more").textContent(), "Show 1 earlier step");
  assert.equal(await page.locator("#messages .pending").count(), 0, "steps still run, so no waiting line");
  await box.locator(".activity-more").click();
  assert.equal(await box.locator(".step:visible").count(), 5);
  assert.equal(await box.locator(".activity-more").textContent(), "");
  // Text between steps starts a new bubble; the next step a new list.
  await stream(app, [{ type: "text", delta: "Halfway." }, { type: "tool", name: "velmora_mix" }, { type: "done" }]);
  // The failed step of the first list shows in its folded summary, with the red dot.
  assert.deepEqual(await page.$$eval("#messages .activity .activity-summary", (s) => s.map((x) => [x.textContent, x.className])), [
    ["5 steps in Live, 1 failed", "activity-summary tool-line fail"],
    ["1 step in Live", "activity-summary tool-line done"],
  ]);
  assert.equal(await page.locator("#messages .step.done").count(), 5, "steps still running at the end are done; the failed one stays failed");
  assert.equal(await page.locator("#messages .activity .step:visible").count(), 0, "folded lists show only their summary");
  await page.locator("#messages .activity-summary").first().click();
  assert.equal(await page.locator("#messages .activity").first().locator(".step:visible").count(), 5);
  // The answer ended on a tool step: no report link, but its text run is filed.
  assert.equal(await page.locator("#messages .msg-foot").count(), 0);
  assert.deepEqual((await argsOf(app, "chat_append")).at(-1), { role: "assistant", text: "Halfway." });
  await app.close();
});

test("a folded list's summary says how many of its steps failed, in the page's language", async () => {
  const run = (name, ok) => [{ type: "tool", name }, { type: "tool_done", name, ok }];
  const cases = [
    ["en", [run("read_set", false)], "1 step in Live, failed", "fail"],
    ["en", [run("a", true), run("b", false), run("c", true), run("d", false)], "4 steps in Live, 2 failed", "fail"],
    ["en", [run("a", true), run("b", true)], "2 steps in Live", "done"],
    ["de", [run("a", true), run("b", false), run("c", false)], "3 Schritte in Live, 2 fehlgeschlagen", "fail"],
    ["de", [run("a", false)], "1 Schritt in Live, fehlgeschlagen", "fail"],
  ];
  for (const [language, runs, summary, dot] of cases) {
    const app = await openChat(suite, {}, { storage: { welcomed: true, language } });
    await type(app, "go");
    await stream(app, [...runs.flat(), { type: "done" }]);
    const box = app.page.locator("#messages .activity-summary");
    await until(async () => (await box.textContent()) === summary, summary);
    assert.equal(await box.evaluate((el, name) => el.classList.contains(name), dot), true, summary);
    await app.close();
  }
});

test("Undo: success, a partial undo, a failure, and only the latest card can undo", async () => {
  const app = await openChat(suite, {
    undo_last_turn: [
      { err: "Live did not answer. Is it open with Velmora selected?" },
      { ok: { undone: true, exact: true } },
      { ok: { undone: true, exact: false } },
    ],
  });
  const { page } = app;
  await type(app, "change");
  await stream(app, [{ type: "changes", items: ["Tempo 120"], undo: true }, { type: "done" }]);
  const card = page.locator(".changes-card").first();
  await card.locator(".undo-btn").click();
  await until(async () => (await page.textContent("#toast")) === "Live did not answer. Is it open with Velmora selected?");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.equal(await card.locator(".undo-btn").isEnabled(), true, "usable again after a failure");
  assert.equal(await card.locator(".changes-items").textContent(), "Tempo 120.");
  await card.locator(".undo-btn").click();
  await until(async () => (await card.getAttribute("class")).includes("undone"));
  assert.equal(await card.locator(".changes-text").textContent(), "UndoneYour set is back to how it was before this answer.");
  assert.equal(await card.locator(".undo-btn").isDisabled(), true);

  await type(app, "again");
  await stream(app, [{ type: "changes", items: ["Added reverb"], undo: true }, { type: "changes", items: [], undo: false }, { type: "done" }]);
  const second = page.locator(".changes-card").nth(1);
  assert.equal(await second.locator(".undo-btn").isDisabled(), true, "a newer card, even without Undo, disables it");
  assert.equal(await second.locator(".undo-btn").getAttribute("title"), "Only Velmora's latest change can be undone from here");
  assert.equal(await page.locator(".changes-card").nth(2).textContent(), "Changed in Live.");
  await page.evaluate(() => { document.querySelectorAll(".undo-btn")[1].disabled = false; });
  await second.locator(".undo-btn").click();
  await until(async () => (await second.getAttribute("class")).includes("undone"));
  assert.equal(await second.locator(".changes-title").textContent(), "Not fully undone");
  assert.equal(await app.bridge.count("undo_last_turn"), 3);
  await app.close();
});

test("changed items are translated one by one and lower-cased after the first in French", async () => {
  const app = await openChat(suite, {}, { storage: { welcomed: true, language: "fr" } });
  await type(app, "x");
  await app.bridge.emit("assistant", { type: "changes", items: ["Reading the key", "Setting the key", "Unknown Thing"], undo: true });
  const items = await app.page.textContent(".changes-items");
  assert.equal(items, await app.page.evaluate(() => {
    const [a, b, c] = [t("Reading the key"), t("Setting the key"), "Unknown Thing"];
    return a + ", " + b.charAt(0).toLowerCase() + b.slice(1) + ", " + c.charAt(0).toLowerCase() + c.slice(1) + ".";
  }));
  assert.ok(!items.startsWith("Reading the key") && items.endsWith(", unknown Thing."), items);
  assert.notEqual(await app.page.textContent(".changes-title"), "Changed in Live", "the title is in French");
  await app.close();
});

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

test("Undo's tooltip names Cmd+Z on a Mac only", async () => {
  for (const [userAgent, key] of [[MAC, "Cmd"], [undefined, "Ctrl"]]) {
    const app = await openChat(suite, {}, { userAgent });
    await type(app, "x");
    await app.bridge.emit("assistant", { type: "changes", items: ["Tempo 120"], undo: true });
    assert.equal(await app.page.getAttribute(".undo-btn", "title"), "Same as " + key + "+Z in Live: takes back everything Velmora changed in this answer");
    await app.close();
  }
});

const LONG_THREAD = { chat_history: { ok: { project: "Song", memo: [], messages: Array.from({ length: 30 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", text: "message " + i, at: i })) } } };
const endGap = (page) => page.$eval("#messages", (l) => l.scrollHeight - l.scrollTop - l.clientHeight);

// Rendering steps, scroll events included: a new observer reports once in each (the page's
// animation frames wait for its paused clock).
function nextFrames(page, count) {
  return page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) {
      await new Promise((resolve) => {
        const seen = new ResizeObserver(() => { seen.disconnect(); resolve(); });
        seen.observe(document.body);
      });
    }
  }, count);
}

// The producer's own scrolling: the mouse wheel over the list.
async function wheel(page, dy) {
  const box = await page.locator("#messages").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, dy);
}

test("the chat follows the answer only within 80 px of the end", async () => {
  const app = await openChat(suite, LONG_THREAD);
  const { page } = app;
  await type(app, "long one");
  await stream(app, [{ type: "text", delta: "start" }]);
  const gap = () => endGap(page);
  // Following lands in the next frame's layout, so it is polled for.
  await until(async () => (await gap()) < 1, "following at first");
  await wheel(page, -240);
  await until(() => page.evaluate(() => Assistant.chat.follow === false), "the scroll to be noticed");
  const top = await page.$eval("#messages", (l) => l.scrollTop);
  await stream(app, [{ type: "text", delta: "\n\nmore text\n\nand more" }]);
  // A fresh observer reports in the same layout step as the page's own one.
  await page.evaluate(() => new Promise((resolve) => {
    const seen = new ResizeObserver(() => { seen.disconnect(); resolve(); });
    seen.observe(Assistant.chat.aiEl);
  }));
  assert.equal(await page.$eval("#messages", (l) => l.scrollTop), top, "scrolled up, the list stays put");
  assert.equal(await page.locator("#chat-jump").isVisible(), true);
  await page.$eval("#messages", (l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 60; });
  await until(() => page.evaluate(() => Assistant.chat.follow === true), "back within 80 px");
  assert.equal(await page.locator("#chat-jump").isVisible(), false);
  await stream(app, [{ type: "text", delta: " and the end" }]);
  await until(async () => (await gap()) < 1, "following again");
  // The page's own scroll away from the end is not the producer's: following stays on. (The
  // producer's last wheel must be a while back: the page's clock is paused.)
  await page.clock.runFor(1500);
  await page.$eval("#messages", (l) => { l.scrollTop = 0; });
  await nextFrames(page, 2);
  assert.equal(await page.evaluate(() => Assistant.chat.follow), true);
  await stream(app, [{ type: "text", delta: " again" }]);
  await until(async () => (await gap()) < 1, "the next text brings the list back to its end");
  // The jump arrow brings the list back down.
  await wheel(page, -100000);
  await until(() => page.evaluate(() => Assistant.chat.follow === false));
  await stream(app, [{ type: "text", delta: "!" }]);
  await page.click("#chat-jump");
  await until(async () => (await gap()) < 1 && (await page.evaluate(() => Assistant.chat.follow)), "the list back at its end");
  assert.equal(await page.locator("#chat-jump").isVisible(), false);
  await app.close();
});

test("bursts of deltas, one of them behind a stalled frame, never switch following off", async () => {
  const app = await openChat(suite, LONG_THREAD);
  const { page } = app;
  await type(app, "long one");
  const lost = await page.evaluate(async () => {
    const task = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
    const frame = () => new Promise((resolve) => {
      const seen = new ResizeObserver(() => { seen.disconnect(); resolve(); });
      seen.observe(document.body);
    });
    let line = 0;
    let lost = 0;
    for (let burst = 0; burst < 30; burst++) {
      for (let i = 0; i < 5 + (burst % 6); i++) window.__fakeBridge.emit("assistant", { type: "text", delta: "\n\nline " + line++ });
      if (burst % 10 === 4) {
        // A long task holds the next frame back (the page's clock is paused: counted work, not time).
        let sink = 0;
        for (let i = 0; i < 3e7; i++) sink += i % 7;
        window.__sink = sink;
      }
      await (burst % 3 ? task() : frame());
      if (!Assistant.chat.follow) lost += 1;
    }
    await frame();
    await frame();
    return lost;
  });
  assert.equal(lost, 0, "following stayed on through every burst");
  await until(async () => (await endGap(page)) < 1, "the end of the answer in view");
  assert.equal(await page.evaluate(() => Assistant.chat.follow), true);
  assert.equal(await page.locator("#chat-jump").isVisible(), false);
  // The producer can still scroll away in the middle of a stream, and the arrow shows.
  await wheel(page, -600);
  await until(() => page.evaluate(() => Assistant.chat.follow === false), "the producer's scroll");
  await stream(app, [{ type: "text", delta: "\n\nmore" }]);
  assert.equal(await page.locator("#chat-jump").isVisible(), true);
  await app.close();
});

// A native event can arrive while a rendering step delivers its resize observations (WebKitGTK
// runs them in the middle of one): what the page then observes must wait for a task of its own,
// or the engine reports a loop.
test("an answer's events that come while resize observers report leave no resize loop behind", async () => {
  const app = await openChat(suite);
  const { page } = app;
  await type(app, "Make my drums punchier");
  const BURSTS = [
    [{ type: "tool", name: "velmora_read_session" }],
    [{ type: "tool_done", name: "velmora_read_session", ok: true }, { type: "text", delta: "The kick " }],
    [{ type: "text", delta: "is **louder**.\n[[replies: More | Less]]" }],
    [{ type: "done" }],
  ];
  const loops = await page.evaluate(async (bursts) => {
    const loops = [];
    addEventListener("error", (event) => { if (/ResizeObserver/.test(event.message)) loops.push(event.message); });
    // Each burst from inside an observer's report of the body, as the page's own frame waits
    // are: what the burst then observes at that depth is left undelivered.
    // The test's own next observation is made from a task, after the step.
    const afterStep = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(null);
    });
    for (const events of [...bursts, []]) {
      await afterStep();
      await new Promise((resolve) => {
        const inside = new ResizeObserver(() => {
          inside.disconnect();
          for (const event of events) window.__fakeBridge.emit("assistant", event);
          resolve();
        });
        inside.observe(document.body);
      });
    }
    return loops;
  }, BURSTS);
  await until(async () => (await page.locator("#messages .reply-chip").count()) === 2, "the replies");
  assert.deepEqual(loops, []);
  assert.equal(await page.textContent("#messages .msg.ai"), "The kick is louder.");
  await app.close();
});
