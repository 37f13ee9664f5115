// Problem reports: the form in Settings and the dialog under an answer of the chat.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";
import { openChat, type, stream, argsOf, until } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const THANKS = "Thanks, your report was sent. We read every one.";
const toastIs = (app, text) => until(async () => (await app.text("#toast")) === text, "the toast " + text);
const dialogOpen = (page) => page.evaluate(() => document.querySelector("#report-dialog").open);

test("a report from Settings: the form, empty texts kept home, Sending..., success and failure", async () => {
  const app = await openChat(suite, { report_problem: [{ defer: true }, { err: "Sign in to send a report, or email support." }, { ok: null }] });
  const { page } = app;
  await page.click('[data-view="settings"]');
  await page.click("#report-open");
  assert.equal(await page.locator("#report-form").isVisible(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "report-text");
  assert.equal(await page.getAttribute("#report-text", "maxlength"), "4000");

  await page.fill("#report-text", "   \n\t ");
  await page.click("#report-send");
  assert.equal(await app.text("#toast"), "Say in a few words what happened.");
  assert.equal(await page.locator("#toast.error").count(), 0);
  assert.equal(await app.bridge.count("report_problem"), 0, "blanks never reach the app");

  await page.fill("#report-text", "  Live froze when I asked for a reverb  ");
  await page.click("#report-cancel");
  assert.equal(await page.locator("#report-form").isHidden(), true);
  await page.click("#report-open");
  assert.equal(await page.inputValue("#report-text"), "  Live froze when I asked for a reverb  ", "Cancel keeps the text");

  await page.click("#report-send");
  await app.bridge.waitFor("report_problem");
  assert.deepEqual([await app.text("#report-send"), await page.isDisabled("#report-send")], ["Sending...", true]);
  await app.bridge.settle("report_problem", { err: "The report could not be sent: relation \"problem_reports\" is locked" });
  await toastIs(app, "The report could not be sent: relation \"problem_reports\" is locked");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.equal(await page.locator("#report-form").isVisible(), true);
  assert.equal(await page.inputValue("#report-text"), "  Live froze when I asked for a reverb  ");
  assert.deepEqual([await app.text("#report-send"), await page.isDisabled("#report-send")], ["Send report", false]);

  await page.click("#report-send");
  await toastIs(app, "Sign in to send a report, or email support.");
  await page.uncheck("#report-details");
  await page.click("#report-send");
  await toastIs(app, THANKS);
  assert.equal(await page.locator("#report-form").isHidden(), true);
  assert.equal(await page.inputValue("#report-text"), "");
  assert.equal(await page.isChecked("#report-details"), false, "the details box keeps its state");
  const sent = await argsOf(app, "report_problem");
  assert.deepEqual(sent[0], { message: "Live froze when I asked for a reverb", details: true, excerpt: null });
  assert.deepEqual(sent[2], { message: "Live froze when I asked for a reverb", details: false, excerpt: null });
  await app.close();
});

test("in the browser preview a report is not sent", async () => {
  const app = await suite.open();
  await app.page.evaluate(() => Navigation.show("settings"));
  await app.page.click("#report-open");
  await app.page.fill("#report-text", "hello");
  await app.page.click("#report-send");
  assert.equal(await app.text("#toast"), "Reports are sent from the app");
  await app.close();
});

const THREAD = (messages) => ({ chat_history: { ok: { project: "Song", memo: [], messages } } });

test("reporting an answer: its question and raw text as the excerpt, the boxes, and the dialog's own flow", async () => {
  const app = await openChat(suite, {
    ...THREAD([
      { role: "assistant", text: "An answer with no question before it", at: 1 },
      { role: "user", text: "Why is my **kick** quiet?", at: 2 },
      { role: "assistant", text: "Raise **Kick** by 3 dB.", at: 3 },
    ]),
    report_problem: [{ err: "Reports cannot be received yet. Email support instead." }, { ok: null }],
  });
  const { page } = app;
  const reports = page.locator("#messages .msg-report");
  await page.hover("#messages .msg.ai >> nth=1");
  await reports.nth(1).click();
  assert.equal(await dialogOpen(page), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "answer-report-text");
  assert.deepEqual(await page.evaluate(() => SettingsReport.excerpt), { question: "Why is my **kick** quiet?", answer: "Raise **Kick** by 3 dB." });

  await page.fill("#answer-report-text", "   ");
  await page.click("#answer-report-send");
  assert.equal(await app.text("#toast"), "Say in a few words what went wrong.");
  assert.equal(await dialogOpen(page), true);
  assert.equal(await app.bridge.count("report_problem"), 0);

  await page.fill("#answer-report-text", " It only raised the snare ");
  await page.click("#answer-report-send");
  await toastIs(app, "Reports cannot be received yet. Email support instead.");
  assert.equal(await dialogOpen(page), true, "a failure keeps the dialog and its text");
  assert.equal(await page.inputValue("#answer-report-text"), " It only raised the snare ");
  await page.uncheck("#answer-report-excerpt");
  await page.uncheck("#answer-report-details");
  await page.click("#answer-report-send");
  await toastIs(app, THANKS);
  assert.equal(await dialogOpen(page), false);
  assert.deepEqual(await argsOf(app, "report_problem"), [
    { message: "It only raised the snare", details: true, excerpt: { question: "Why is my **kick** quiet?", answer: "Raise **Kick** by 3 dB." } },
    { message: "It only raised the snare", details: false, excerpt: null },
  ]);

  // Opening again: an empty text and both boxes ticked; no question before the first answer.
  await page.hover("#messages .msg.ai >> nth=0");
  await reports.nth(0).click();
  assert.equal(await page.inputValue("#answer-report-text"), "");
  assert.deepEqual([await page.isChecked("#answer-report-excerpt"), await page.isChecked("#answer-report-details")], [true, true]);
  assert.deepEqual(await page.evaluate(() => SettingsReport.excerpt), { question: "", answer: "An answer with no question before it" });
  await page.click("#answer-report-cancel");
  assert.equal(await dialogOpen(page), false);
  await app.close();
});

test("the excerpt is cut to 2000 and 6000 code units, never in the middle of a character", async () => {
  const answer = "a".repeat(5999) + "🎛" + "b".repeat(4000);
  const question = "q".repeat(1999) + "🎹";
  const app = await openChat(suite, THREAD([{ role: "user", text: question, at: 1 }, { role: "assistant", text: answer, at: 2 }]));
  const { page } = app;
  await page.hover("#messages .msg.ai");
  await page.click("#messages .msg-report");
  const excerpt = await page.evaluate(() => SettingsReport.excerpt);
  assert.equal(excerpt.answer, "a".repeat(5999));
  assert.equal(excerpt.question, "q".repeat(1999));
  const long = await page.evaluate(() => SettingsReport.cutText("x".repeat(10000), 6000).length);
  assert.equal(long, 6000);
  assert.equal(await page.getAttribute("#answer-report-text", "maxlength"), "4000");
  await app.close();
});

test("an answer streamed after load can be reported too, from its raw text", async () => {
  const app = await openChat(suite, { report_problem: { ok: null } });
  const { page } = app;
  await type(app, "make it wider");
  await stream(app, [{ type: "text", delta: "Added **Utility** width.\n[[replies: More | Less]]" }, { type: "done" }]);
  await page.hover("#messages .msg.ai");
  await page.click("#messages .msg-report");
  assert.deepEqual(await page.evaluate(() => SettingsReport.excerpt), { question: "make it wider", answer: "Added **Utility** width." });
  await page.keyboard.press("Escape");
  assert.equal(await dialogOpen(page), false);
  await app.close();
});

test("in the browser preview the answer dialog closes without sending", async () => {
  const app = await suite.open();
  await app.page.evaluate(() => { Assistant.addSavedMsg("user", "q"); Assistant.addSavedMsg("ai", "a"); });
  await app.page.hover("#messages .msg.ai");
  await app.page.click("#messages .msg-report");
  await app.page.fill("#answer-report-text", "wrong");
  await app.page.click("#answer-report-send");
  assert.equal(await app.text("#toast"), "Reports are sent from the app");
  assert.equal(await dialogOpen(app.page), false);
  await app.close();
});
