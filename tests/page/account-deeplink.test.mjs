// Links that open the app: a Google sign-in coming back (taken only while one started here is
// waiting, for 15 minutes) and the set-password card of recovery and invitation e-mails.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const CALLBACK = "velmora-studio://auth-callback";
const GOOGLE = CALLBACK + "#access_token=at-1&refresh_token=rt-1&expires_in=3600&token_type=bearer";
const MINUTE = 60 * 1000;

const visible = (app, selector) => app.page.locator(selector).isVisible();
const argsOf = async (app, name) => (await app.bridge.calls()).filter((c) => c.name === name).map((c) => c.args);

async function openSignedOut(bridge = {}, storage = { welcomed: true }) {
  return suite.open({ bridge: { has_account: { ok: false }, ...bridge }, storage });
}

async function pressGoogle(app) {
  const before = await app.bridge.count("sign_in_google");
  await app.page.evaluate(() => Account.showLoginCard(true));
  await app.page.click("#google-signin");
  await app.bridge.waitFor("sign_in_google", before + 1);
  await app.page.waitForTimeout(30);
}

// Emits a link and gives the page a moment to act on it.
async function link(app, url) {
  await app.bridge.emit("deep-link", url);
  await app.page.waitForTimeout(60);
}

test("a Google sign-in that comes back signs in; the view in use stays; the link is taken once", async () => {
  const app = await openSignedOut();
  const { page, bridge } = app;
  await pressGoogle(app);
  await page.evaluate(() => Navigation.show("snapshots"));
  await link(app, GOOGLE);
  await until(async () => (await page.textContent("#toast")) === "Signed in with Google");
  assert.deepEqual(await argsOf(app, "store_session"), [{ refreshToken: "rt-1" }]);
  assert.equal(await page.locator("#view-snapshots.active").count(), 1, "the view in use stays");
  await until(async () => (await page.textContent("#account-foot-label")) === "Signed in");
  await until(async () => (await page.locator(".gate").count()) === 0, "the gates go");
  assert.equal(await bridge.count("chat_warmup"), 1);

  await link(app, CALLBACK + "#access_token=at-2&refresh_token=rt-2");
  assert.equal(await bridge.count("store_session"), 1, "a second link is not taken");
  await app.close();
});

test("with My account open the account shows; never welcomed, the guide goes on to step 2", async () => {
  const app = await openSignedOut();
  await pressGoogle(app);
  await link(app, GOOGLE);
  await until(async () => (await app.page.textContent("#acct-signin-line")) === "Signed in as producer@example.com with a password.");
  assert.equal(await visible(app, "#login-card"), false);
  await app.close();

  const fresh = await openSignedOut({}, {});
  await pressGoogle(fresh);
  await link(fresh, GOOGLE);
  await until(async () => (await fresh.page.locator("#view-welcome.active").count()) === 1, "the guide");
  assert.equal(await fresh.page.evaluate(() => Welcome.step), 2);
  await fresh.close();
});

test("no link signs in unasked: not pressed, pressed 15 minutes ago, failed press, foreign or malformed", async () => {
  const app = await openSignedOut({ sign_in_google: [{ err: "No program opens web links." }, { ok: null }] });
  const { page, bridge } = app;
  // Nothing pressed yet.
  await link(app, GOOGLE);
  // The browser could not be opened: nothing is waiting.
  await pressGoogle(app);
  await link(app, GOOGLE);
  assert.equal(await bridge.count("store_session"), 0);

  await pressGoogle(app);
  const shapes = [
    "velmora-studio://auth-callback/#access_token=a&refresh_token=r",
    "velmora-studio://auth-callback?next=1#access_token=a&refresh_token=r",
    "VELMORA-STUDIO://AUTH-CALLBACK#access_token=a&refresh_token=r",
    "https://evil.example/velmora-studio://auth-callback#access_token=a&refresh_token=r",
    "velmora-studio://other#access_token=a&refresh_token=r",
    "velmora-studio://auth-callback",
    "velmora-studio://auth-callback#",
    "velmora-studio://auth-callback#refresh_token=r",
    "velmora-studio://auth-callback#access_token=a",
    "velmora-studio://auth-callback#x=1#access_token=a&refresh_token=r",
    "",
    42,
    null,
    { url: GOOGLE },
  ];
  for (const url of shapes) await bridge.emit("deep-link", url);
  await page.waitForTimeout(60);
  assert.equal(await bridge.count("store_session"), 0, "none of these shapes is a sign-in");
  assert.equal(await visible(app, "#reset-card"), false);
  assert.deepEqual(app.errors, []);

  // The wait ends 15 minutes after the browser was opened.
  await page.clock.runFor(15 * MINUTE + 1000);
  await link(app, GOOGLE);
  assert.equal(await bridge.count("store_session"), 0, "too late");

  // Each press starts the wait again.
  await pressGoogle(app);
  await page.clock.runFor(14 * MINUTE);
  await link(app, CALLBACK + "#access_token=at-3&refresh_token=rt-3#ignored");
  await bridge.waitFor("store_session");
  assert.deepEqual(await argsOf(app, "store_session"), [{ refreshToken: "rt-3" }]);
  await app.close();
});

test("a failed store_session shows nothing and changes nothing", async () => {
  const app = await openSignedOut({ store_session: { err: "The keyring is locked." } });
  const { page, bridge } = app;
  await pressGoogle(app);
  await page.evaluate(() => { document.querySelector("#toast").textContent = ""; });
  await link(app, GOOGLE);
  await bridge.waitFor("store_session");
  await page.waitForTimeout(60);
  assert.equal(await page.textContent("#toast"), "");
  assert.equal(await page.textContent("#account-foot-label"), "Sign in");
  assert.equal(await page.evaluate(() => Account.hasAccount), false);
  await app.close();
});

test("recovery and invitation links open the set-password card, asked for or not; saving signs nobody in", async () => {
  const app = await openSignedOut({ set_new_password: [{ err: "New password should be different from the old password." }, { ok: null }] });
  const { page, bridge } = app;
  await page.evaluate(() => Navigation.show("settings"));
  await link(app, CALLBACK + "#access_token=invite-token&type=invite");
  assert.equal(await page.locator("#view-account.active").count(), 1);
  assert.equal(await visible(app, "#reset-card"), true);
  assert.equal(await visible(app, "#login-card"), false, "the sign-in card waits meanwhile");
  assert.equal(await page.textContent("#reset-title"), "Welcome to Velmora Studio");
  assert.equal(await page.textContent("#reset-why"), "Choose a password to sign in with.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "reset-password");

  // A second link replaces the first token.
  await link(app, CALLBACK + "#access_token=recovery-token&type=recovery&refresh_token=never-stored");
  assert.equal(await page.textContent("#reset-title"), "Set a new password");
  assert.equal(await page.textContent("#reset-why"), "Opened from your password reset email.");

  // The card keeps the page's password rules: 8 characters, typed twice alike.
  const rules = [
    ["", "", "Use at least 8 characters.", "reset-password"],
    ["short", "short", "Use at least 8 characters.", "reset-password"],
    ["long enough 1", "long enough 2", "The two passwords do not match.", "reset-confirm-password"],
  ];
  for (const [first, again, message, invalid] of rules) {
    await page.fill("#reset-password", first);
    await page.fill("#reset-confirm-password", again);
    await page.press("#reset-confirm-password", "Enter");
    assert.equal(await page.textContent("#reset-error"), message, first);
    assert.equal(await page.getAttribute("#" + invalid, "aria-invalid"), "true", first);
  }
  assert.equal(await bridge.count("set_new_password"), 0, "nothing against the rules is sent");
  assert.equal(await page.getAttribute("#reset-password", "aria-describedby"), "reset-password-rule reset-error");
  await page.fill("#reset-password", "long enough 1");
  await page.fill("#reset-confirm-password", "long enough 1");
  await page.press("#reset-password", "Enter");
  await until(async () => (await page.textContent("#reset-error")) === "New password should be different from the old password.");
  assert.equal(await visible(app, "#reset-card"), true);

  await page.click("#reset-submit");
  await until(async () => (await page.textContent("#toast")) === "Password updated. Sign in with it now.");
  assert.deepEqual(await argsOf(app, "set_new_password"), [
    { accessToken: "recovery-token", newPassword: "long enough 1" },
    { accessToken: "recovery-token", newPassword: "long enough 1" },
  ]);
  assert.equal(await bridge.count("store_session"), 0, "the link itself signs nobody in");
  assert.equal(await visible(app, "#reset-card"), false);
  assert.equal(await visible(app, "#login-card"), true);
  assert.equal(await page.inputValue("#reset-password"), "");
  assert.equal(await page.inputValue("#reset-confirm-password"), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "login-email");

  // The token went with the save.
  await page.evaluate(() => { document.querySelector("#reset-card").hidden = false; });
  await page.fill("#reset-password", "another one");
  await page.fill("#reset-confirm-password", "another one");
  await page.click("#reset-submit");
  await page.waitForTimeout(60);
  assert.equal(await bridge.count("set_new_password"), 2);
  await app.close();
});

test("a recovery link while signed in shows the card above the account body, put away by Cancel or Escape", async () => {
  for (const way of ["Cancel", "Escape"]) {
    const app = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true } });
    const { page } = app;
    await link(app, CALLBACK + "#access_token=recovery-token&type=recovery");
    assert.equal(await visible(app, "#reset-card"), true);
    await until(() => visible(app, "#acct-body"));
    const order = await page.evaluate(() =>
      document.querySelector("#reset-card").compareDocumentPosition(document.querySelector("#acct-body")) & Node.DOCUMENT_POSITION_FOLLOWING);
    assert.ok(order, "the card comes first");
    assert.equal(await page.textContent("#reset-back"), "Cancel", "signed in, there is no sign-in form to go back to");
    await page.fill("#reset-password", "typed half");
    if (way === "Cancel") await page.click("#reset-back");
    else await page.keyboard.press("Escape");
    assert.equal(await visible(app, "#reset-card"), false, way);
    assert.equal(await visible(app, "#login-card"), false, way);
    assert.equal(await visible(app, "#acct-body"), true, way);
    assert.equal(await page.inputValue("#reset-password"), "", way);
    assert.equal(await page.evaluate(() => document.activeElement.matches("#acct-body h2")), true, way);
    await app.close();
  }
});

test("a signed-out producer whose reset link failed gets back to sign in, by the link or by Escape", async () => {
  for (const way of ["link", "Escape"]) {
    const app = await openSignedOut({ set_new_password: { err: "Token has expired or is invalid" } });
    const { page, bridge } = app;
    await link(app, CALLBACK + "#access_token=stale-token&type=recovery");
    assert.equal(await visible(app, "#reset-back"), true, "the way back is offered");
    await page.fill("#reset-password", "new password 1");
    await page.fill("#reset-confirm-password", "new password 1");
    await page.press("#reset-password", "Enter");
    await until(async () => (await page.textContent("#reset-error")) === "Token has expired or is invalid");

    if (way === "link") await page.click("#reset-back");
    else await page.keyboard.press("Escape");
    assert.equal(await visible(app, "#reset-card"), false, way);
    assert.equal(await visible(app, "#login-card"), true, way);
    assert.equal(await page.evaluate(() => document.activeElement.id), "login-email");
    assert.equal(await page.inputValue("#reset-password"), "", "the typed password goes with the card");

    // The reset is dropped: My account and the gates' Sign in show the sign-in form from now on.
    await page.evaluate(() => Navigation.show("settings"));
    await page.click('[data-view="account"]');
    assert.equal(await visible(app, "#login-card"), true, way);
    assert.equal(await visible(app, "#reset-card"), false);
    await page.evaluate(() => Navigation.show("setup"));
    await page.click('#view-setup [data-gate="signin"]');
    assert.equal(await visible(app, "#login-card"), true);
    assert.equal(await visible(app, "#reset-card"), false);
    await page.evaluate(() => { document.querySelector("#reset-card").hidden = false; });
    await page.fill("#reset-password", "new password 2");
    await page.fill("#reset-confirm-password", "new password 2");
    await page.click("#reset-submit");
    await page.waitForTimeout(60);
    assert.equal(await bridge.count("set_new_password"), 1, "the held token is gone");
    await app.close();
  }
});

// Records what the live regions are told, as [region, text].
async function listenToAnnouncements(page) {
  await page.evaluate(() => {
    window.__heard = [];
    new MutationObserver((records) => {
      for (const record of records) {
        if (!(record.target instanceof Element) || !record.target.classList.contains("announce")) continue;
        for (const node of record.addedNodes) window.__heard.push([record.target.id, node.textContent]);
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}
const heard = (page) => page.evaluate(() => window.__heard.map(([, text]) => text));

test("a link that carries an error says so where the producer goes on, and it is announced", async () => {
  const expired = CALLBACK + "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
  const closed = CALLBACK + "#error=server_error&error_code=signup_disabled&error_description=Signups+not+allowed+for+this+instance";
  const cancelled = CALLBACK + "#error=access_denied&error_description=The+user+denied+the+request";

  const app = await openSignedOut();
  const { page, bridge } = app;
  await listenToAnnouncements(page);
  await page.evaluate(() => Navigation.show("settings"));
  await link(app, expired);
  assert.equal(await page.locator("#view-account.active").count(), 1);
  assert.equal(await visible(app, "#login-card"), true);
  assert.equal(await page.textContent("#login-error"), "This link has expired. Ask for a new one.");
  assert.equal(await visible(app, "#login-error"), true);
  await until(async () => (await heard(page)).includes("This link has expired. Ask for a new one."), "announced");

  await link(app, closed);
  assert.equal(await page.textContent("#login-error"), "Signups not allowed for this instance");

  // A cancelled Google sign-in ends the wait for it.
  await pressGoogle(app);
  await link(app, cancelled);
  assert.equal(await page.textContent("#login-error"), "The user denied the request");
  await link(app, GOOGLE);
  assert.equal(await bridge.count("store_session"), 0);

  // With the set-password card open, its own line says it.
  await link(app, CALLBACK + "#access_token=recovery-token&type=recovery");
  await link(app, expired);
  assert.equal(await visible(app, "#reset-card"), true);
  assert.equal(await page.textContent("#reset-error"), "This link has expired. Ask for a new one.");
  assert.deepEqual(app.errors, []);
  await app.close();

  const signedIn = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true } });
  await signedIn.page.evaluate(() => Navigation.show("snapshots"));
  await link(signedIn, expired);
  await until(async () => (await signedIn.page.textContent("#toast")) === "This link has expired. Ask for a new one.");
  assert.equal(await signedIn.page.locator("#view-account.active").count(), 1);
  await signedIn.close();
});
