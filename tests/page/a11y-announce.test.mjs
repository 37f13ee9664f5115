// What a screen reader is told: the chat's answers once each when they end, the account's
// messages tied to their fields, the toasts and the connection check.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { openChat, type, stream, deltas } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

// Records every message put into a live region, as [region, text], in order. A region is the
// polite status "#announce", the urgent alert "#announce-urgent", or "dialog" for an alert inside
// an open modal dialog.
async function listen(page) {
  await page.evaluate(() => {
    window.__heard = [];
    new MutationObserver((records) => {
      for (const record of records) {
        const region = record.target;
        if (!(region instanceof Element) || !region.classList.contains("announce")) continue;
        const where = region.id || (region.closest("dialog") ? "dialog" : "?");
        for (const node of record.addedNodes) window.__heard.push([where, node.textContent]);
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}
// The recorder observes after the translation layer (observers are told in the order they were
// made), so it hears the words as they are shown.
const heard = (page) => page.evaluate(() => window.__heard);
const wait = (page, n) => until(async () => (await heard(page)).length >= n, `${n} message(s) announced`);

test("the live regions are in the page from the start: a polite status and an alert", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const regions = await app.page.evaluate(() => ["#announce", "#announce-urgent", "#toast"].map((id) => {
    const el = document.querySelector(id);
    return [id, el.getAttribute("role"), el.getAttribute("aria-live"), el.getAttribute("aria-hidden")];
  }));
  assert.deepEqual(regions, [
    ["#announce", "status", "polite", null],
    ["#announce-urgent", "alert", null, null],
    ["#toast", null, null, "true"],
  ]);
  await app.close();
});

test("an answer is announced once, when it ends, with its text runs and changes and without its replies line", async () => {
  const app = await openChat(suite, { chat_send: { ok: null } });
  const { page } = app;
  await listen(page);
  await type(app, "Make the drop hit harder");
  await stream(app, deltas("The kick is **louder** now.", 3));
  await stream(app, [{ type: "tool", name: "velmora_set_volume" }, { type: "tool_done", name: "velmora_set_volume", ok: true }]);
  await stream(app, deltas("Anything else?\n[[replies: More | Less]]", 4));
  await stream(app, [{ type: "changes", items: ["Kick volume raised"], undo: true }]);
  assert.deepEqual(await heard(page), [], "nothing while the answer streams");
  await stream(app, [{ type: "done" }]);
  assert.deepEqual(await heard(page), [["announce", "The kick is louder now.\nAnything else?\nChanged in Live: Kick volume raised."]]);

  // The next answer is its own announcement; an error is said at once, as an alert.
  await type(app, "Again");
  await stream(app, [...deltas("Done again."), { type: "error", message: "Live did not answer." }]);
  assert.deepEqual((await heard(page)).slice(1), [["announce-urgent", "Live did not answer."]]);
  await stream(app, [{ type: "done" }]);
  assert.deepEqual((await heard(page)).slice(2), [["announce", "Done again."]]);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("a stopped answer is announced as far as it went; the answer's words are never translated", async () => {
  const app = await openChat(suite, { chat_send: { ok: null } }, { storage: { welcomed: true, language: "de" } });
  const { page } = app;
  await listen(page);
  await type(app, "Save setup");
  // The answer says a sentence the tables know: in the chat it stays as it was written.
  await stream(app, deltas("Save setup"));
  await page.click("#chat-send");
  await wait(page, 1);
  assert.deepEqual(await heard(page), [["announce", "Save setup"]]);
  await until(async () => (await app.bridge.announced()).length >= 1, "the answer handed to the host");
  assert.deepEqual(await app.bridge.announced(), [{ text: "Save setup", politeness: "polite" }], "handed over as written, too");
  await app.close();
});

test("sign-in messages are announced and tied to their fields; a field at fault is invalid until it changes", async () => {
  const app = await suite.open({
    bridge: { has_account: { ok: false }, sign_in: [{ err: "Invalid login credentials" }, { err: "Could not reach the login server: timed out" }] },
    storage: { welcomed: true },
  });
  const { page } = app;
  await listen(page);
  await page.evaluate(() => Account.showLoginCard(true));
  const ties = () => page.evaluate(() => ["#login-email", "#login-password"].map((id) => {
    const field = document.querySelector(id);
    return [field.getAttribute("aria-describedby"), field.getAttribute("aria-invalid")];
  }));
  assert.deepEqual(await ties(), [[null, null], [null, null]]);

  await page.fill("#login-email", "a@b.co");
  await page.fill("#login-password", "wrong");
  await page.click("#login-submit");
  await wait(page, 1);
  assert.deepEqual(await heard(page), [["announce-urgent", "Incorrect email or password."]]);
  assert.deepEqual(await ties(), [["login-error", "true"], ["login-error", "true"]]);
  await page.fill("#login-password", "better");
  assert.deepEqual(await ties(), [["login-error", "true"], ["login-error", null]], "typing clears the field's own mark");

  // A failure that is no field's fault describes the fields but marks none.
  await page.click("#login-submit");
  await wait(page, 2);
  assert.deepEqual((await heard(page))[1], ["announce-urgent", "Velmora could not reach the server. Check your connection."]);
  assert.deepEqual(await ties(), [["login-error", null], ["login-error", null]]);

  await page.evaluate(() => Account.showLoginCard(true));
  assert.deepEqual(await ties(), [[null, null], [null, null]], "a hidden message describes nothing");
  assert.equal(await page.locator("#login-error").isVisible(), false);
  await app.close();
});

test("the code card and the password change say which field is at fault", async () => {
  const app = await suite.open({
    bridge: { has_account: { ok: false }, account_status: { ok: "active" }, request_password_reset: { ok: null }, change_password: { err: "Password is too common." } },
    storage: { welcomed: true },
  });
  const { page } = app;
  await listen(page);
  await page.evaluate(() => Account.showLoginCard(true));
  await page.fill("#login-email", "a@b.co");
  await page.click("#login-first");
  await until(() => page.locator("#code-card").isVisible(), "the code card");
  const invalid = () => page.$$eval("[aria-invalid]", (els) => els.map((el) => el.id));

  const codeCases = [
    ["12", "x", "Type the code from the email.", ["code-input"], "announce-urgent"],
    ["123456", "short", "Use at least 8 characters.", ["code-password"], "announce-urgent"],
  ];
  for (const [code, password, message, fields, region] of codeCases) {
    await page.fill("#code-input", code);
    await page.fill("#code-password", password);
    const before = (await heard(page)).length;
    await page.click("#code-submit");
    await wait(page, before + 1);
    assert.deepEqual((await heard(page)).at(-1), [region, message]);
    assert.deepEqual(await invalid(), fields, message);
    assert.equal(await page.getAttribute("#code-input", "aria-describedby"), "code-error");
  }
  await page.click("#code-resend");
  await wait(page, 3);
  assert.deepEqual((await heard(page)).at(-1), ["announce", "A new code is on its way."], "news is polite");
  assert.deepEqual(await invalid(), []);

  // Signed in, the password change.
  await page.evaluate(() => {
    Account.setHasAccount(true);
    document.querySelector("#code-card").hidden = true;
    return Account.loadAccountView();
  });
  await until(() => page.locator("#acct-password").isVisible(), "the password form");
  const changeCases = [
    ["short", "short", "Use at least 8 characters.", ["account-new-password"], "announce-urgent"],
    ["long enough", "long enougH", "The two passwords do not match.", ["account-confirm-password"], "announce-urgent"],
    ["long enough", "long enough", "Password is too common.", [], "announce-urgent"],
  ];
  for (const [first, again, message, fields, region] of changeCases) {
    await page.fill("#account-new-password", first);
    await page.fill("#account-confirm-password", again);
    const before = (await heard(page)).length;
    await page.click("#account-password-submit");
    await wait(page, before + 1);
    assert.deepEqual((await heard(page)).at(-1), [region, message]);
    assert.deepEqual(await invalid(), fields, message);
    assert.equal(await page.getAttribute("#account-confirm-password", "aria-describedby"), "account-password-msg");
  }
  await app.close();
});

test("toasts are announced each time, errors as alerts, inside an open dialog as its own alert, in the page's language", async () => {
  const app = await suite.open({ bridge: { remove_from_computer: { err: "Could not remove the script: Permission denied" } }, storage: { welcomed: true, language: "de" } });
  const { page } = app;
  await listen(page);
  await page.evaluate(() => { Page.toast("Signed out"); Page.toast("Signed out"); Page.toast("Update failed.", "error"); });
  assert.deepEqual(await heard(page), [["announce", "Abgemeldet"], ["announce", "Abgemeldet"], ["announce-urgent", "Update fehlgeschlagen."]]);
  // The host is handed the same words, for readers that skip live regions, with their politeness.
  await until(async () => (await app.bridge.announced()).length >= 3, "three announcements handed to the host");
  assert.deepEqual(await app.bridge.announced(), [
    { text: "Abgemeldet", politeness: "polite" },
    { text: "Abgemeldet", politeness: "polite" },
    { text: "Update fehlgeschlagen.", politeness: "assertive" },
  ]);

  await page.evaluate(() => Navigation.show("settings"));
  await page.click("#remove-start");
  await page.click("#remove-go");
  await wait(page, 4);
  assert.deepEqual((await heard(page)).at(-1), ["dialog", "Could not remove the script: Permission denied"]);
  assert.equal(await page.getAttribute("#remove-dialog .announce > *", "role"), "alert");
  assert.deepEqual((await app.bridge.announced()).at(-1), { text: "Could not remove the script: Permission denied", politeness: "assertive" });
  await app.close();
});

test("the connection check is announced row by row, each sentence translated", async () => {
  const app = await suite.open({
    bridge: { ableton_status: [{ ok: { connected: false } }, { ok: { connected: true, tempo: 128, tracks: 12 } }], engine_status: { ok: { setup: "done" } } },
    storage: { welcomed: true, language: "de" },
  });
  const { page } = app;
  await listen(page);
  await page.evaluate(() => Navigation.show("settings"));
  await page.click("#help-check");
  await wait(page, 1);
  const [[region]] = await heard(page);
  assert.equal(region, "announce");
  const lines = await page.$$eval("#announce p", (ps) => ps.map((p) => p.textContent));
  const shown = await page.$$eval("#help-result b, #help-result .check-detail", (els) => els.map((el) => el.textContent));
  assert.deepEqual(lines, shown, "what is heard is what is shown");
  assert.deepEqual(lines, ["Ableton Live ist verbunden", "128 BPM, 12 Spuren", "Velmora ist bereit", "Du bist abgemeldet", "Melde dich unter „Mein Konto“ an."]);
  await app.close();
});
