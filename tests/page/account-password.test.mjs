// Choosing a password: the e-mailed code from the sign-in card, and the change of a signed-in
// password account.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const visible = (app, selector) => app.page.locator(selector).isVisible();
const argsOf = async (app, name) => (await app.bridge.calls()).filter((c) => c.name === name).map((c) => c.args);

async function openSignedOut(bridge = {}, storage = { welcomed: true }) {
  const app = await suite.open({ bridge: { has_account: { ok: false }, ...bridge }, storage });
  await app.page.evaluate(() => Account.showLoginCard(true));
  return app;
}

test("the code request: an empty address, an unknown address, a failure, then the code card", async () => {
  const app = await openSignedOut({
    account_status: [{ ok: "none" }, { err: "never" }, { ok: "active" }],
    request_password_reset: [{ err: "For security purposes, you can only request this after 31 seconds." }, { defer: true }],
  });
  const { page, bridge } = app;
  await page.click("#login-first");
  assert.equal(await page.textContent("#login-error"), "Type your email above, then press this again.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "login-email");
  assert.equal(await bridge.count("account_status"), 0);

  await page.fill("#login-email", " typo@example.com ");
  await page.click("#login-first");
  await until(async () => (await page.textContent("#login-error")) === "No account uses this address. Check the spelling and try again.");
  assert.equal(await bridge.count("request_password_reset"), 0, "nothing is sent for an address nobody uses");

  // A failed status check counts as limited: the request goes ahead.
  await page.click("#login-first");
  await until(async () => (await page.textContent("#login-error")) === "The email could not be sent. Wait 31 seconds, then try again.");

  await page.fill("#login-email", "producer@example.com");
  await page.evaluate(() => { document.querySelector("#code-input").value = "stale"; });
  await page.click("#login-first");
  await bridge.waitFor("request_password_reset", 2);
  assert.equal(await page.locator("#login-first.is-busy").count(), 1, "busy while the request runs");
  await page.click("#login-first", { force: true });
  assert.equal(await bridge.count("account_status"), 3, "no second press while busy");
  await bridge.settle("request_password_reset", { ok: null });
  await until(() => visible(app, "#code-card"));
  assert.deepEqual(await argsOf(app, "request_password_reset"), [{ email: "typo@example.com" }, { email: "producer@example.com" }]);
  assert.equal(await visible(app, "#login-card"), false);
  assert.equal(await visible(app, "#login-error"), false);
  assert.equal(await page.textContent("#code-email"), "producer@example.com");
  assert.equal(await page.inputValue("#code-input"), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "code-input");

  await page.click("#code-back");
  assert.equal(await visible(app, "#code-card"), false);
  assert.equal(await visible(app, "#login-card"), true);
  await bridge.waitFor("forget_code_session");
  assert.equal(await bridge.count("forget_code_session"), 1, "the session the code gave goes with the card");
  await app.close();

  const preview = await suite.open({ query: "?signedout" });
  await preview.page.evaluate(() => Account.showLoginCard(true));
  await preview.page.fill("#login-email", "producer@example.com");
  await preview.page.click("#login-first");
  assert.equal(await preview.page.textContent("#login-error"), "Passwords are set inside the app.");
  await preview.close();
});

test("the code card: its checks, a resend, a failure shown as it comes, and a sign-in", async () => {
  const app = await openSignedOut({
    account_status: { ok: "limited" },
    request_password_reset: [{ ok: null }, { err: "Email rate limit exceeded" }, { ok: null }],
    set_password_with_code: [{ err: "This code is wrong or has expired. Ask for a new one." }, { defer: true }],
  });
  const { page, bridge } = app;
  await page.fill("#login-email", "producer@example.com");
  await page.click("#login-first");
  await until(() => visible(app, "#code-card"));
  const error = () => page.textContent("#code-error");

  await page.click("#code-resend");
  await until(async () => (await error()) === "The email could not be sent. Too many emails were sent. Wait a few minutes, then try again.");
  await page.click("#code-resend");
  await until(async () => (await error()) === "A new code is on its way.");
  assert.deepEqual((await argsOf(app, "request_password_reset")).at(-1), { email: "producer@example.com" });

  const cases = [
    ["12345", "long enough pass", "Type the code from the email."],
    ["12 34 5", "long enough pass", "Type the code from the email."],
    ["abc123", "long enough pass", "Type the code from the email."],
    ["123 456", "seven77", "Use at least 8 characters."],
    // Seven characters that take eight UTF-16 code units.
    ["123456", "😀abcdef", null],
  ];
  assert.equal(await page.getAttribute("#code-input", "maxlength"), "10");
  for (const [code, password, shown] of cases) {
    await page.evaluate(() => { document.querySelector("#code-error").textContent = ""; });
    await page.fill("#code-input", code);
    await page.fill("#code-password", password);
    await page.press("#code-password", "Enter");
    if (shown === null) break;
    await until(async () => (await error()) !== "", code);
    assert.equal(await error(), shown, code + " / " + password);
  }
  await until(async () => (await error()) === "This code is wrong or has expired. Ask for a new one.");
  assert.equal(await bridge.count("set_password_with_code"), 1, "only the last try reached the app");

  await page.fill("#code-input", " 123 456 ");
  await page.fill("#code-password", "12345678");
  await page.click("#code-submit");
  await bridge.waitFor("set_password_with_code", 2);
  assert.equal(await page.isDisabled("#code-submit"), true, "busy while it runs");
  await bridge.settle("set_password_with_code", { ok: null });
  await until(async () => (await page.textContent("#toast")) === "Password set. You are signed in.");
  assert.deepEqual(await argsOf(app, "set_password_with_code"), [
    { email: "producer@example.com", code: "123456", newPassword: "😀abcdef" },
    { email: "producer@example.com", code: "123 456", newPassword: "12345678" },
  ]);
  assert.equal(await visible(app, "#code-card"), false);
  assert.equal(await visible(app, "#login-card"), false);
  assert.equal(await visible(app, "#acct-body"), true);
  assert.equal(await page.inputValue("#login-email"), "producer@example.com");
  assert.equal(await page.inputValue("#code-password"), "");
  assert.equal(await page.textContent("#account-foot-label"), "Signed in");
  assert.equal(await page.locator(".gate").count(), 0);
  await app.close();
});

test("a code sign-in on a computer never welcomed goes on to step 2 of the guide", async () => {
  const app = await openSignedOut({ account_status: { ok: "active" } }, {});
  const { page } = app;
  await page.fill("#login-email", "producer@example.com");
  await page.click("#login-first");
  await until(() => visible(app, "#code-card"));
  await page.fill("#code-input", "123456");
  await page.fill("#code-password", "12345678");
  await page.click("#code-submit");
  await until(async () => (await page.textContent("#toast")) === "Password set. You are signed in.");
  assert.equal(await page.locator("#view-welcome.active").count(), 1);
  assert.equal(await page.evaluate(() => Welcome.step), 2);
  await app.close();
});

test("the password change: its checks in order, busy while it runs, success and failure as they come", async () => {
  const app = await suite.open({
    bridge: { has_account: { ok: true }, change_password: [{ err: "Your session expired. Please sign in again." }, { defer: true }] },
    storage: { welcomed: true },
  });
  const { page, bridge } = app;
  await page.evaluate(() => Navigation.show("account"));
  await until(() => visible(app, "#acct-password"));
  const message = () => page.textContent("#account-password-msg");
  const cases = [
    ["seven77", "seven77", "Use at least 8 characters."],
    ["short", "different", "Use at least 8 characters."],
    ["long enough", "long enougH", "The two passwords do not match."],
    ["long enough", "long enough", "Your session expired. Please sign in again."],
  ];
  for (const [first, second, shown] of cases) {
    await page.evaluate(() => { document.querySelector("#account-password-msg").textContent = ""; });
    await page.fill("#account-new-password", first);
    await page.fill("#account-confirm-password", second);
    await page.click("#account-password-submit");
    await until(async () => (await message()) !== "", first);
    assert.equal(await message(), shown, first + " / " + second);
    assert.equal(await visible(app, "#account-password-msg"), true);
  }
  await page.click("#account-password-submit");
  await bridge.waitFor("change_password", 2);
  assert.equal(await page.locator("#account-password-submit.is-busy").count(), 1);
  await bridge.settle("change_password", { ok: null });
  await until(async () => (await message()) === "Password changed.");
  assert.deepEqual(await argsOf(app, "change_password"), [{ newPassword: "long enough" }, { newPassword: "long enough" }]);
  assert.equal(await page.inputValue("#account-new-password"), "");
  assert.equal(await page.inputValue("#account-confirm-password"), "");
  await app.close();

  const preview = await suite.open({});
  await preview.page.evaluate(() => Navigation.show("account"));
  await until(() => visible(preview, "#acct-password"));
  await preview.page.fill("#account-new-password", "long enough");
  await preview.page.fill("#account-confirm-password", "long enough");
  await preview.page.click("#account-password-submit");
  await until(async () => (await preview.page.textContent("#account-password-msg")) === "Passwords change inside the app.");
  await preview.close();
});

test("Enter in either password change field submits the change, and not again while it runs", async () => {
  const app = await suite.open({ bridge: { has_account: { ok: true }, change_password: { defer: true } }, storage: { welcomed: true } });
  const { page, bridge } = app;
  await page.evaluate(() => Navigation.show("account"));
  await until(() => visible(app, "#acct-password"));
  const message = () => page.textContent("#account-password-msg");
  await page.fill("#account-new-password", "seven77");
  await page.press("#account-new-password", "Enter");
  await until(async () => (await message()) === "Use at least 8 characters.", "the check");
  await page.fill("#account-new-password", "long enough");
  await page.fill("#account-confirm-password", "long enough");
  await page.press("#account-confirm-password", "Enter");
  await bridge.waitFor("change_password");
  await page.press("#account-new-password", "Enter");
  await page.press("#account-confirm-password", "Enter");
  await bridge.settle("change_password", { ok: null });
  await until(async () => (await message()) === "Password changed.", "the change");
  assert.deepEqual(await argsOf(app, "change_password"), [{ newPassword: "long enough" }]);
  await app.close();
});
