// Deleting the account: two steps, the typed address as the last guard, each outcome.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const argsOf = async (app, name) => (await app.bridge.calls()).filter((c) => c.name === name).map((c) => c.args);
const open = (app) => app.page.evaluate(() => document.querySelector("#delete-dialog").open);
const goDisabled = (app) => app.page.isDisabled('#delete-dialog [data-delete="go"]');
const message = (app) => app.page.textContent("#delete-msg");

async function openAccount(bridge = {}, email = "Producer@Example.com") {
  const app = await suite.open({
    bridge: { has_account: { ok: true }, account_overview: { ok: { email, provider: "email", profile: {} } }, ...bridge },
    storage: { welcomed: true },
  });
  await app.page.evaluate(() => Navigation.show("account"));
  await until(async () => (await app.page.textContent("#acct-signin-line")).startsWith("Signed in as"));
  return app;
}

async function toStepTwo(app, { reason, comment } = {}) {
  const { page } = app;
  await page.click("#delete-start");
  if (reason) await page.click(`#delete-dialog [data-why="${reason}"]`);
  if (comment !== undefined) await page.fill("#delete-dialog .why-comment", comment);
  await page.click('#delete-dialog [data-delete="next"]');
}

test("step 1 says what goes and takes the focus itself; one reason at most; Keep closes", async () => {
  const app = await openAccount();
  const { page } = app;
  await page.click("#delete-start");
  assert.equal(await open(app), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "delete-dialog", "no button is focused");
  await page.keyboard.press("Enter");
  await page.keyboard.press(" ");
  assert.equal(await page.textContent("#delete-dialog h2"), "Delete your account?");
  assert.deepEqual(await page.$$eval("#delete-dialog li", (items) => items.map((li) => li.textContent)), [
    "You can no longer sign in to Velmora with this email.", "Your conversations and snapshots on this computer stay."]);
  assert.deepEqual(await page.$$eval("#delete-dialog [data-why]", (chips) => chips.map((c) => c.dataset.why + ":" + c.textContent)), [
    "unused:I won't use it for a while", "too_expensive:It's too expensive", "missing_features:Something is missing",
    "low_quality:The results aren't good enough", "too_complex:It's hard to use", "switched_service:I use something else",
    "other:Another reason"]);
  const picked = () => page.$$eval("#delete-dialog .picked", (chips) => chips.map((c) => c.dataset.why));
  await page.click('[data-why="unused"]');
  await page.click('[data-why="other"]');
  assert.deepEqual(await picked(), ["other"]);
  await page.click('[data-why="other"]');
  assert.deepEqual(await picked(), [], "picking it again lets it go");
  assert.equal(await page.locator("#delete-dialog h2").textContent(), "Delete your account?", "Enter and Space pressed nothing");

  await page.click('#delete-dialog [data-delete="close"]');
  assert.equal(await open(app), false);
  assert.equal(await app.bridge.count("delete_account"), 0);
  await app.close();
});

test("step 2: only the account's address, trimmed and in any case, enables the delete button", async () => {
  const app = await openAccount();
  const { page } = app;
  await toStepTwo(app);
  assert.equal(await page.textContent("#delete-dialog h2"), "Delete it for good?");
  assert.equal(await page.evaluate(() => document.activeElement.id), "delete-email");
  assert.equal(await page.getAttribute("#delete-email", "placeholder"), "Producer@Example.com");
  assert.equal(await goDisabled(app), true);
  const cases = [
    ["producer@example.co", true],
    ["producer@example.com.", true],
    ["", true],
    ["  PRODUCER@EXAMPLE.COM ", false],
    ["producer@example.com", false],
  ];
  for (const [typed, disabled] of cases) {
    await page.fill("#delete-email", typed);
    assert.equal(await goDisabled(app), disabled, JSON.stringify(typed));
  }
  await page.keyboard.press("Escape");
  assert.equal(await open(app), false, "Escape closes while nothing runs");
  await app.close();
});

test("no address known, or an empty one, never enables the button; a hostile address stays text", async () => {
  const hostile = '"><img src=x onerror="window.__pwned=1">';
  const cases = [["", " "], ["   ", " "], ["   ", "   "], [hostile, hostile]];
  for (const [email, typed] of cases) {
    const app = await openAccount({}, email);
    const { page } = app;
    await toStepTwo(app);
    assert.equal(await page.getAttribute("#delete-email", "placeholder"), email);
    await page.fill("#delete-email", typed);
    assert.equal(await goDisabled(app), email !== hostile, JSON.stringify([email, typed]));
    assert.equal(await page.locator("#delete-dialog img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await app.close();
  }
  const app = await openAccount();
  await app.page.evaluate(() => { Account.account = null; });
  await toStepTwo(app);
  assert.equal(await app.page.getAttribute("#delete-email", "placeholder"), "");
  await app.page.fill("#delete-email", " ");
  assert.equal(await goDisabled(app), true, "no account known");
  await app.close();
});

test("deleting: everything held while it runs, then signed out on My account with the sign-in card", async () => {
  const app = await openAccount({ delete_account: { defer: true } });
  const { page, bridge } = app;
  await toStepTwo(app, { reason: "too_expensive", comment: "  Costs too much  " });
  await page.fill("#delete-email", "producer@example.com");
  await page.click('#delete-dialog [data-delete="go"]');
  await bridge.waitFor("delete_account");
  assert.equal(await message(app), "Deleting your account...");
  assert.equal(await page.locator('#delete-dialog [data-delete="go"].is-busy').count(), 1);
  assert.deepEqual(await page.$$eval("#delete-dialog button, #delete-dialog input", (els) => els.map((e) => e.disabled)), [true, true, true]);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.evaluate(() => document.querySelector('#delete-dialog [data-delete="close"]').click());
  assert.equal(await open(app), true, "neither Escape nor Keep closes it meanwhile");

  await bridge.settle("delete_account", { ok: null });
  await until(async () => (await page.textContent("#toast")) === "Your account is deleted");
  assert.deepEqual(await argsOf(app, "delete_account"), [{ reason: "too_expensive", comment: "Costs too much" }]);
  assert.equal(await open(app), false);
  assert.equal(await page.locator("#login-card").isVisible(), true);
  assert.equal(await page.locator("#acct-body").isVisible(), false);
  assert.equal(await page.textContent("#account-foot-label"), "Sign in");
  await until(async () => (await page.locator(".gate").count()) === 3, "the gate cards");
  assert.equal(await page.evaluate(() => [localStorage.getItem("accountCache"), Account.account, Account.hasAccount]).then(JSON.stringify), "[null,null,false]");
  await app.close();
});

test("a failed deletion says why, changes nothing and can be tried again; no reason sends nulls", async () => {
  const app = await openAccount({ delete_account: [{ err: "Edge Function was not found" }, { err: "The server answered 500." }] });
  const { page } = app;
  await toStepTwo(app, { comment: "   " });
  await page.fill("#delete-email", "producer@example.com");
  await page.click('#delete-dialog [data-delete="go"]');
  await until(async () => (await message(app)) === "Deleting from the app is not available yet. Your account is unchanged.");
  assert.equal(await page.locator("#delete-msg.error").count(), 1);
  // The dialog's status line reaches the host too, for readers that skip live regions.
  assert.deepEqual((await app.bridge.announced()).slice(-2), [
    { text: "Deleting your account...", politeness: "polite" },
    { text: "Deleting from the app is not available yet. Your account is unchanged.", politeness: "assertive" },
  ]);
  assert.deepEqual(await page.$$eval("#delete-dialog button, #delete-dialog input", (els) => els.map((e) => e.disabled)), [false, false, false]);
  assert.equal(await page.locator("#delete-dialog .is-busy").count(), 0);
  await page.click('#delete-dialog [data-delete="go"]');
  await until(async () => (await message(app)) === "Your account could not be deleted. Nothing was changed. The server answered 500.");
  assert.deepEqual(await argsOf(app, "delete_account"), [{ reason: null, comment: null }, { reason: null, comment: null }]);
  assert.equal(await open(app), true);
  assert.equal(await page.textContent("#account-foot-label"), "Signed in");
  assert.equal(await page.evaluate(() => Account.hasAccount), true);

  // A new opening starts over at step 1 with nothing picked.
  await page.click('#delete-dialog [data-delete="close"]');
  await page.click("#delete-start");
  assert.equal(await page.textContent("#delete-dialog h2"), "Delete your account?");
  assert.equal(await page.locator("#delete-dialog .picked").count(), 0);
  await app.close();

  const preview = await suite.open({});
  await preview.page.evaluate(() => Navigation.show("account"));
  await until(async () => (await preview.page.textContent("#acct-signin-line")).startsWith("Signed in as"));
  await toStepTwo(preview);
  await preview.page.fill("#delete-email", "producer@example.com");
  await preview.page.click('#delete-dialog [data-delete="go"]');
  assert.equal(await message(preview), "Accounts are deleted inside the app.");
  await preview.close();
});

test("a set-password card open when the account is deleted goes with it", async () => {
  const app = await openAccount({ delete_account: { ok: null } });
  const { page, bridge } = app;
  await bridge.emit("deep-link", "velmora-studio://auth-callback#access_token=recovery-token&type=recovery");
  await until(() => page.locator("#reset-card").isVisible(), "the card");
  await page.fill("#reset-password", "typed half");
  await toStepTwo(app);
  await page.fill("#delete-email", "producer@example.com");
  await page.click('#delete-dialog [data-delete="go"]');
  await until(async () => (await page.textContent("#toast")) === "Your account is deleted");
  assert.equal(await page.locator("#reset-card").isVisible(), false, "the reset of a deleted account is gone");
  assert.equal(await page.locator("#login-card").isVisible(), true, "the sign-in card is what shows");
  assert.equal(await page.inputValue("#reset-password"), "");
  await app.close();
});
