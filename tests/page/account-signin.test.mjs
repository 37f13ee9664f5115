// Sign-in and My account: the password sign-in and its failure sentences, Google's start, signing
// out, the account's lines, the signed-out cards, and a session that ends in the chat.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { type, stream } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const signedOut = (bridge = {}, storage = { welcomed: true }) => suite.open({ bridge: { has_account: { ok: false }, ...bridge }, storage });
const signedIn = (bridge = {}, storage = { welcomed: true }) => suite.open({ bridge: { has_account: { ok: true }, ...bridge }, storage });

const visible = (app, selector) => app.page.locator(selector).isVisible();
const focused = (app) => app.page.evaluate(() => document.activeElement?.id);
const gateViews = (app) => app.page.$$eval(".gate", (cards) => cards.map((c) => c.closest(".view").id));
const toastText = (app) => app.page.textContent("#toast");

test("a password sign-in: empty fields send nothing; success signs in everywhere and shows the account", async () => {
  const app = await signedOut();
  const { page, bridge } = app;
  assert.deepEqual(await gateViews(app), ["view-assistant", "view-setup", "view-menu"]);
  await page.evaluate(() => Navigation.show("setup"));
  await page.click('#view-setup [data-gate="signin"]');
  assert.equal(await visible(app, "#view-account #login-card"), true);
  assert.equal(await visible(app, "#acct-body"), false);
  assert.equal(await focused(app), "login-email");

  await page.click("#login-submit");
  await page.fill("#login-email", "producer@example.com");
  await page.click("#login-submit");
  await page.fill("#login-email", "");
  await page.fill("#login-password", "secret pass");
  await page.press("#login-password", "Enter");
  assert.equal(await bridge.count("sign_in"), 0);
  assert.equal(await visible(app, "#login-error"), false);

  await page.fill("#login-email", "  producer@example.com ");
  await page.press("#login-password", "Enter");
  await until(async () => (await toastText(app)) === "Signed in", "the toast");
  const call = (await bridge.calls()).find((c) => c.name === "sign_in");
  assert.deepEqual(call.args, { email: "producer@example.com", password: "secret pass" }, "the password goes as typed");
  assert.equal(await page.inputValue("#login-password"), "");
  assert.equal(await page.textContent("#account-foot-label"), "Signed in");
  assert.deepEqual(await gateViews(app), []);
  assert.equal(await page.evaluate(() => document.body.dataset.access), "ok");
  assert.equal(await bridge.count("chat_warmup"), 1, "the assistant starts early");
  assert.equal(await visible(app, "#login-card"), false);
  assert.equal(await page.textContent("#acct-signin-line"), "Signed in as producer@example.com with a password.");
  assert.equal(await visible(app, "#acct-password"), true);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("sign-in failures read as the page's sentences, in order and whatever the case; others as they come", async () => {
  const cases = [
    ["For security purposes, you can only request this after 9 seconds.", "Wait 9 seconds, then try again."],
    ["Email rate limit exceeded, try again AFTER 42 Seconds", "Wait 42 seconds, then try again."],
    ["after 1 second", "Wait 1 seconds, then try again."],
    ["Invalid login credentials", "Incorrect email or password."],
    ["INCORRECT EMAIL OR PASSWORD.", "Incorrect email or password."],
    ["Email not confirmed", "Confirm your email first: open the link we sent you."],
    ["email rate limit exceeded", "Too many emails were sent. Wait a few minutes, then try again."],
    ["Could not reach the login server: Could not resolve host", "Velmora could not reach the server. Check your connection."],
    ["Operation Timed Out", "Velmora could not reach the server. Check your connection."],
    ["DNS lookup failed", "Velmora could not reach the server. Check your connection."],
    ["Connection refused", "Velmora could not reach the server. Check your connection."],
    ["retry after seconds", "retry after seconds"],
    ["Signups not allowed for this instance", "Signups not allowed for this instance"],
  ];
  const app = await signedOut({ sign_in: cases.map(([err]) => ({ err })) });
  const { page } = app;
  await page.evaluate(() => Account.showLoginCard(true));
  await page.fill("#login-email", "producer@example.com");
  await page.fill("#login-password", "secret pass");
  for (const [err, shown] of cases) {
    await page.evaluate(() => { document.querySelector("#login-error").textContent = ""; });
    await page.click("#login-submit");
    await until(async () => (await page.textContent("#login-error")) !== "", err);
    assert.equal(await page.textContent("#login-error"), shown, err);
    assert.equal(await visible(app, "#login-error"), true);
  }
  assert.equal(await page.inputValue("#login-email"), "producer@example.com", "the fields keep their values");
  assert.equal(await page.inputValue("#login-password"), "secret pass");
  assert.equal(await page.textContent("#account-foot-label"), "Sign in");
  await app.close();
});

test("Google: the browser opens; its failure is an error toast; the preview only says where it runs", async () => {
  const app = await signedOut({ sign_in_google: [{ err: "No program opens web links." }, { ok: null }] });
  const { page, bridge } = app;
  await page.evaluate(() => Account.showLoginCard(true));
  await page.click("#google-signin");
  await until(async () => (await toastText(app)) === "No program opens web links.", "the failure");
  assert.equal(await page.locator("#toast.error").count(), 1);
  await page.click("#google-signin");
  await bridge.waitFor("sign_in_google", 2);
  assert.equal(await visible(app, "#login-card"), true, "nothing changes until the link comes back");
  await app.close();

  const preview = await suite.open({ query: "?signedout" });
  await preview.page.evaluate(() => Account.showLoginCard(true));
  await preview.page.click("#google-signin");
  assert.equal(await toastText(preview), "Sign-in runs inside the app");
  await preview.page.fill("#login-email", "producer@example.com");
  await preview.page.fill("#login-password", "secret pass");
  await preview.page.evaluate(() => { document.querySelector("#toast").textContent = ""; });
  await preview.page.click("#login-submit");
  assert.equal(await toastText(preview), "Sign-in runs inside the app");
  await preview.close();
});

test("signing out: busy while it runs, signed out even when it fails, on My account with the sign-in card", async () => {
  const app = await signedIn({ sign_out: { defer: true } }, { welcomed: true, accountCache: { email: "old@example.com", provider: "email" } });
  const { page, bridge } = app;
  await page.evaluate(() => Navigation.show("account"));
  await until(async () => (await page.textContent("#acct-signin-line")).includes("producer@example.com"));
  await page.evaluate(() => document.querySelector("#messages").insertAdjacentHTML("beforeend", '<div class="msg user">kept</div>'));
  await page.click("#account-signout-btn");
  await bridge.waitFor("sign_out");
  assert.equal(await page.locator("#account-signout-btn.is-busy").count(), 1);
  assert.equal(await page.isDisabled("#account-signout-btn"), true);
  await page.evaluate(() => Navigation.show("settings"));
  await bridge.settle("sign_out", { err: "The keyring is locked." });
  await until(async () => (await toastText(app)) === "Signed out", "the toast");
  assert.equal(await page.locator("#view-account.active").count(), 1);
  assert.equal(await visible(app, "#login-card"), true);
  assert.equal(await visible(app, "#acct-body"), false);
  assert.equal(await page.textContent("#account-foot-label"), "Sign in");
  assert.deepEqual(await gateViews(app), ["view-assistant", "view-setup", "view-menu"]);
  assert.equal(await page.getAttribute("#chat-input", "placeholder"), "Sign in to talk to Velmora…");
  assert.equal(await page.evaluate(() => [localStorage.getItem("accountCache"), Account.account, Account.hasAccount]).then(JSON.stringify), "[null,null,false]");
  assert.equal(await page.locator("#messages .msg.user", { hasText: "kept" }).count(), 1, "the chat on screen stays");
  assert.equal(await page.isDisabled("#account-signout-btn"), false);
  await app.close();
});

test("My account shows a cached account at once, keeps it offline, and has no password form for Google", async () => {
  const app = await signedIn({ account_overview: [{ ok: { email: "cached@example.com", provider: "google" } }, { defer: true }] }, { welcomed: true, accountCache: { email: "cached@example.com", provider: "google", profile: {} } });
  const { page, bridge } = app;
  await page.evaluate(() => { Account.account = null; Navigation.show("account"); });
  assert.equal(await page.textContent("#acct-signin-line"), "Signed in as cached@example.com with Google. There is no Velmora password to change.");
  assert.equal(await visible(app, "#acct-password"), false);
  while ((await bridge.pending()).includes("account_overview")) await bridge.settle("account_overview", { err: "Could not reach the server" });
  await page.waitForTimeout(50);
  assert.equal(await page.textContent("#acct-signin-line"), "Signed in as cached@example.com with Google. There is no Velmora password to change.");
  await app.close();
});

test("with nothing known the line waits empty; a failed read says so; a hostile address is only text", async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">"&\'@example.com';
  const app = await signedIn({ account_overview: [{ err: "offline" }, { defer: true }, { ok: { email: hostile, provider: "email", profile: {} } }] });
  const { page } = app;
  await page.evaluate(() => { document.querySelector("#acct-signin-line").textContent = "Signed in as someone@else.com with a password."; Navigation.show("account"); });
  assert.equal(await page.textContent("#acct-signin-line"), "", "an earlier account's line does not stay");
  assert.equal(await visible(app, "#acct-password"), false);
  await app.bridge.settle("account_overview", { err: "offline" });
  await until(async () => (await page.textContent("#acct-signin-line")) !== "");
  assert.equal(await page.textContent("#acct-signin-line"), "Your account could not be loaded. Check your connection and open this page again.");

  await page.evaluate(() => Navigation.show("account"));
  await until(async () => (await page.textContent("#acct-signin-line")).startsWith("Signed in as"));
  assert.equal(await page.textContent("#acct-signin-line"), "Signed in as " + hostile + " with a password.");
  assert.equal(await page.locator("#view-account img").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await app.close();
});

test("a first sign-in on a computer never welcomed opens the guide at step 2", async () => {
  const app = await signedOut({}, {});
  const { page } = app;
  await page.evaluate(() => Account.showLoginCard(true));
  await page.fill("#login-email", "producer@example.com");
  await page.fill("#login-password", "secret pass");
  await page.click("#login-submit");
  await until(async () => (await toastText(app)) === "Signed in");
  assert.equal(await page.locator("#view-welcome.active").count(), 1);
  assert.equal(await page.evaluate(() => Welcome.step), 2);
  await app.close();
});

test("a session that ends in the chat signs the page out and shows the sign-in form", async () => {
  const cases = [
    { name: "chat_send failure", bridge: { chat_send: { err: "Your session expired. Please sign in again." } }, events: [] },
    { name: "error event", bridge: {}, events: [{ type: "error", message: "Invalid API key" }, { type: "exit" }] },
  ];
  for (const { name, bridge, events } of cases) {
    const app = await signedIn(bridge);
    const { page } = app;
    await page.evaluate(() => Navigation.show("assistant"));
    await type(app, "hello");
    await stream(app, events);
    await until(() => page.evaluate(() => document.querySelector("#view-account").classList.contains("active")), name);
    assert.equal(await visible(app, "#login-card"), true, name);
    assert.equal(await visible(app, "#acct-body"), false, name);
    assert.equal(await focused(app), "login-email", name);
    assert.equal(await page.textContent("#account-foot-label"), "Sign in", name);
    assert.deepEqual(await gateViews(app), ["view-assistant", "view-setup", "view-menu"], name);
    assert.equal(await page.locator("#messages .msg.err").count(), 1, name + ": the bubble stays");
    assert.equal(await visible(app, "#login-error"), true, name);
    assert.equal(await page.textContent("#login-error"), "Your session ended. Sign in again to go on.", name);

    // Signing in again goes back to the conversation, signed in.
    await page.fill("#login-email", "producer@example.com");
    await page.fill("#login-password", "secret pass");
    await page.click("#login-submit");
    await until(async () => (await toastText(app)) === "Signed in", name);
    assert.equal(await page.locator("#view-assistant.active").count(), 1, name + ": back where the producer was");
    assert.equal(await page.locator("#messages .msg.err").count(), 1, name + ": the conversation is as it was");
    assert.equal(await page.textContent("#account-foot-label"), "Signed in", name);
    assert.deepEqual(await gateViews(app), [], name);
    await app.close();
  }
});

test("only the native core's own session texts sign the page out; an error that merely mentions a key, a session or signing in does not", async () => {
  // [the error's text, whether it signs out]
  const texts = [
    ["Not signed in.", true],
    ["Your session expired. Please sign in again.", true],
    ['Track "Keys" is not in this set.', false],
    ["Could not fire the clip in Session View.", false],
    ["Sign in to Splice to browse its sounds.", false],
  ];
  const cases = texts.flatMap(([text, out]) => [
    { name: "chat_send failure: " + text, out, bridge: { chat_send: { err: text } }, events: [] },
    { name: "error event: " + text, out, bridge: {}, events: [{ type: "error", message: text }, { type: "done" }] },
  ]);
  for (const { name, out, bridge, events } of cases) {
    const app = await signedIn(bridge);
    const { page } = app;
    await page.evaluate(() => Navigation.show("assistant"));
    await type(app, "hello");
    await stream(app, events);
    await until(async () => (await page.locator("#messages .msg.err").count()) === 1, name);
    await until(async () => (await page.locator("#view-account.active").count()) === (out ? 1 : 0), name);
    assert.equal(await page.textContent("#account-foot-label"), out ? "Sign in" : "Signed in", name);
    assert.deepEqual(await gateViews(app), out ? ["view-assistant", "view-setup", "view-menu"] : [], name);
    await app.close();
  }
});

test("a sign-in that waits shows the button busy and the last attempt's error no longer", async () => {
  const app = await signedOut({ sign_in: [{ err: "Could not reach the login server: timed out" }, { defer: true }] });
  const { page, bridge } = app;
  await page.evaluate(() => Account.showLoginCard(true));
  await page.fill("#login-email", "producer@example.com");
  await page.fill("#login-password", "secret pass");
  await page.click("#login-submit");
  await until(() => visible(app, "#login-error"), "the first error");
  assert.equal(await page.textContent("#login-error"), "Velmora could not reach the server. Check your connection.");
  await page.click("#login-submit");
  await bridge.waitFor("sign_in", 2);
  await until(async () => (await bridge.pending()).includes("sign_in"), "the second waits");
  assert.equal(await visible(app, "#login-error"), false, "the old error is gone");
  assert.equal(await page.getAttribute("#login-submit", "aria-busy"), "true");
  assert.equal(await page.isDisabled("#login-submit"), true, "a second press cannot send another");
  await bridge.settle("sign_in", { ok: null });
  await until(async () => (await toastText(app)) === "Signed in", "signed in");
  assert.equal(await page.getAttribute("#login-submit", "aria-busy"), null);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("Enter in the e-mail field signs in as in the password field", async () => {
  const app = await signedOut();
  const { page, bridge } = app;
  await page.evaluate(() => Account.showLoginCard(true));
  await page.fill("#login-email", "producer@example.com");
  await page.press("#login-email", "Enter");
  assert.equal(await bridge.count("sign_in"), 0, "no password, nothing sent");
  await page.fill("#login-password", "secret pass");
  await page.press("#login-email", "Enter");
  await until(async () => (await toastText(app)) === "Signed in", "the toast");
  assert.deepEqual((await bridge.calls()).filter((c) => c.name === "sign_in").map((c) => c.args), [{ email: "producer@example.com", password: "secret pass" }]);
  await app.close();
});
