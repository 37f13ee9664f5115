// Signing in with a password from My account, seeing the account, signing out.
window.__e2e.run(async () => {
  const E = window.__e2e;
  // Start-up chooses its view before the first Live poll paints the guide's Live line.
  await E.until(() => E.text("#welcome-conn-state"), "the first Live poll");
  E.click('.nav-item[data-view="account"]');
  await E.until(() => !document.querySelector("#login-card").hidden, "the sign-in form");
  E.type("#login-email", "producer@example.com");
  E.type("#login-password", "correct horse");
  E.click("#login-submit");
  // A first run returns to the welcome guide after signing in; the account is one click away.
  await E.until(() => E.text("#account-foot-label") !== "Sign in", "the sidebar's signed-in label");
  await E.until(() => E.text("#welcome-progress") === "Step 2 of 3" && E.visible("#view-welcome"), "the guide's step 2");
  E.click('.nav-item[data-view="account"]');
  await E.until(() => E.text("#acct-signin-line").startsWith("Signed in as"), "the account's sign-in line");
  await document.fonts.ready;
  E.report("signed-in", { line: E.text("#acct-signin-line"), form: !document.querySelector("#login-card").hidden });
  await E.shot("account-signed-in");
  E.click("#account-signout-btn");
  await E.until(() => !document.querySelector("#login-card").hidden, "the sign-in form after signing out");
  E.report("signed-out", { label: E.text("#account-foot-label"), body: !document.querySelector("#acct-body").hidden });
  await E.shot("account-signed-out");
});
