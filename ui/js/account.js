/* Sign-in and My account: whether the producer is signed in (`access.state`, `hasAccount` and
 * the page's copy of the `account` overview, which every view reads from here), the gates on the
 * views that need an account, the sign-in card, Google's sign-in, signing out, and the
 * account's overview.
 * Codes, links and the password change are in account-password.js; deletion in
 * account-delete.js. */
"use strict";

const Account = (() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, $$, store, whileBusy, toast, refocus, fieldMessage, clearFieldMessage } = Page;
  const { esc } = Texts;
  const { VIEWS, show } = Navigation;

  // Start-up's access refresh: signed in, the overview is read and the assistant warmed up.
  Object.assign(VIEWS.account, {
    init: () => refreshAccess(),
    enter() {
      loadAccountView();
    },
  });

  const access = { state: "ok" };
  let account = null;
  // The app holds a session: read at start-up, set by every sign-in, cleared by every sign-out.
  let hasAccount = false;

  function setHasAccount(known) {
    hasAccount = known;
    refreshAccountButton();
  }

  const GATES = [
    { view: "assistant", after: ".chat-head", line: "Ask Velmora to build, arrange or fix your mix, and it does it inside Live." },
    { view: "setup", after: ".view-head", line: "Your sample banks and your plugin for each job, so Velmora works with your studio." },
    { view: "menu", after: ".view-head", line: "Your own device menu, a double right-click away inside Live." },
  ];

  function signedOutInPreview() {
    return location.search.includes("signedout");
  }

  async function refreshAccess() {
    if (!NATIVE) access.state = signedOutInPreview() ? "signedout" : "ok";
    else if (!hasAccount) access.state = "signedout";
    else {
      try {
        account = await invoke("account_overview");
      } catch (_) {
        // Keeps whatever was known.
      }
      access.state = "ok";
    }
    applyAccess();
  }

  // The parts the style sheet dims while signed out (the same selectors).
  const DIMMED_WHEN_SIGNED_OUT =
    "#view-setup > :not(.view-head):not(.gate):not(.savebar), #view-setup > .savebar > *, #view-menu > :not(.view-head):not(.gate)";

  function applyAccess() {
    document.body.dataset.access = access.state;
    if (access.state === "ok" && NATIVE) invoke("chat_warmup").catch(() => {});
    $("#chat-input").setAttribute("placeholder", AssistantSend.defaultPlaceholder());
    $$(".gate").forEach((el) => el.remove());
    // What the mouse cannot reach while signed out, the keyboard cannot either.
    $$(DIMMED_WHEN_SIGNED_OUT).forEach((el) => (el.inert = access.state !== "ok"));
    if (access.state === "ok") return;
    for (const gate of GATES) {
      const view = $("#view-" + gate.view);
      const card = document.createElement("div");
      card.className = "card gate";
      card.innerHTML = '<div class="gate-text"><h2>Sign in to start</h2><p class="muted">' + esc(gate.line) + "</p></div>" +
        '<div class="gate-actions"><button class="btn primary small" type="button" data-gate="signin">Sign in</button></div>';
      const anchor = $(gate.after, view);
      if (anchor) anchor.after(card);
      else view.prepend(card);
    }
  }

  function gateAction() {
    showLoginCard(true);
  }

  function showLoginCard(on) {
    if (!on) return;
    show("account");
    clearFieldMessage($("#login-error"));
    $("#login-email").focus();
  }

  document.addEventListener("click", (event) => {
    if (event.target instanceof Element && event.target.closest('[data-gate="signin"]')) showLoginCard(true);
  });

  function refreshAccountButton() {
    $("#account-foot-label").textContent = hasAccount ? "Signed in" : "Sign in";
  }

  // What signing out, a deleted account and an ended session all leave behind on the page.
  function forgetAccount() {
    store.remove("accountCache");
    hasAccount = false;
    account = null;
    refreshAccountButton();
  }

  // The texts that say the session is gone, whole: the native core's own, and the assistant
  // service's refusal of the token it was given. An error that merely names a track "Keys" or
  // Live's Session View says nothing about the account.
  const SESSION_ENDED = ["Not signed in.", "Your session expired. Please sign in again.", "Sign-in did not return an access token.", "Invalid API key"]
    .map((text) => text.toLowerCase().replace(/\.$/, ""));

  function endsSession(message) {
    return SESSION_ENDED.includes(String(message ?? "").trim().toLowerCase().replace(/\.$/, ""));
  }

  // Where the producer was when the session ended: signing in again goes back there.
  let returnTo = null;

  // The chat heard that the session is gone. Left signed in, My account would show the account
  // body and no way to sign in again. The card says why it is there.
  function sessionLost() {
    const from = $(".view.active")?.id.replace(/^view-/, "");
    if (NATIVE && hasAccount) {
      forgetAccount();
      refreshAccess();
    }
    showLoginCard(true);
    returnTo = from && from !== "account" ? from : null;
    fieldMessage($("#login-error"), "Your session ended. Sign in again to go on.", { urgent: false });
  }

  async function loadAccountView() {
    const signedIn = NATIVE ? hasAccount : !signedOutInPreview();
    const resetting = !$("#reset-card").hidden || !$("#code-card").hidden;
    $("#login-card").hidden = signedIn || resetting;
    // Signed out, a reset link that fails would otherwise leave no way to sign in; signed in, the
    // card is put away.
    $("#reset-back").textContent = signedIn ? "Cancel" : "Back to sign in";
    $("#acct-body").hidden = !signedIn;
    if (!signedIn) return;
    if (!account) account = store.get("accountCache", null);
    if (account) renderAccount();
    else {
      // Nothing of an earlier account stays on screen while this one is read.
      $("#acct-signin-line").textContent = "";
      $("#acct-password").hidden = true;
    }
    try {
      const overview = NATIVE ? await invoke("account_overview") : { email: "producer@example.com", provider: "email", profile: {} };
      account = overview;
      store.set("accountCache", overview);
      renderAccount();
    } catch (_) {
      if (!account) $("#acct-signin-line").textContent = "Your account could not be loaded. Check your connection and open this page again.";
    }
  }

  function renderAccount() {
    if (!account || typeof account !== "object") return;
    const email = String(account.email ?? "");
    const google = account.provider === "google";
    $("#acct-signin-line").textContent = google
      ? "Signed in as " + email + " with Google. There is no Velmora password to change."
      : "Signed in as " + email + " with a password.";
    $("#acct-password").hidden = google;
  }

  const WRONG_CREDENTIALS = "Incorrect email or password.";

  // The backend answers in its own English; the ones a producer meets get the page's words, so
  // they can be translated. Tested in this order: a text can name both a limit and a wait.
  function authMessage(error) {
    const text = errText(error);
    const wait = /\bafter (\d+) seconds?\b/i.exec(text);
    if (wait) return "Wait " + wait[1] + " seconds, then try again.";
    const lower = text.toLowerCase();
    const has = (...words) => words.some((word) => lower.includes(word));
    if (has("invalid login credentials", "incorrect email or password")) return WRONG_CREDENTIALS;
    if (has("email not confirmed")) return "Confirm your email first: open the link we sent you.";
    if (has("rate limit")) return "Too many emails were sent. Wait a few minutes, then try again.";
    if (has("could not reach", "timed out", "dns", "connection")) return "Velmora could not reach the server. Check your connection.";
    return text;
  }

  // Every way of signing in ends here. onlyIfShown: a link can come back while another view is
  // open, and that view stays.
  async function completeSignIn(onlyIfShown = false) {
    hasAccount = true;
    refreshAccountButton();
    await refreshAccess();
    if (Welcome.welcomeAfterSignIn()) return;
    if (!onlyIfShown || $("#view-account").classList.contains("active")) {
      const back = returnTo;
      returnTo = null;
      if (back) {
        show(back);
        return;
      }
      loadAccountView();
      // The sign-in form that had the focus is gone: the account's first card takes it.
      refocus("#acct-body h2");
    }
  }

  // The sign-in card's message speaks of both its fields; `wrong` lists those at fault.
  function showLoginError(text, wrong = []) {
    fieldMessage($("#login-error"), text, { fields: [$("#login-email"), $("#login-password")], invalid: wrong.map((id) => $(id)) });
  }

  // While it waits the button is busy and the last attempt's message is gone, so the producer
  // sees that this press is under way.
  async function submitLogin() {
    const email = $("#login-email").value.trim();
    const password = $("#login-password").value;
    if (!NATIVE) {
      toast("Sign-in runs inside the app");
      return;
    }
    if (!email || !password) return;
    await whileBusy($("#login-submit"), async () => {
      clearFieldMessage($("#login-error"));
      try {
        await invoke("sign_in", { email, password });
      } catch (error) {
        const text = authMessage(error);
        showLoginError(text, text === WRONG_CREDENTIALS ? ["#login-email", "#login-password"] : []);
        return;
      }
      $("#login-password").value = "";
      await completeSignIn();
      toast("Signed in");
    });
  }

  async function signInWithGoogle() {
    if (!NATIVE) {
      toast("Sign-in runs inside the app");
      return;
    }
    try {
      await invoke("sign_in_google");
    } catch (error) {
      toast(errText(error), "error");
      return;
    }
    AccountPassword.expectGoogleLink();
  }

  function signOut() {
    return whileBusy($("#account-signout-btn"), async () => {
      if (NATIVE) await invoke("sign_out").catch(() => {});
      forgetAccount();
      await refreshAccess();
      show("account");
      // When no frame ran since the button was disabled, the focus still sits on it and the
      // navigation hands it to the view's heading; the sign-in card is where the producer lands.
      if (document.activeElement === $("#view-account h1")) document.activeElement.blur();
      refocus("#login-card h2");
      toast("Signed out");
    });
  }

  $("#login-submit").addEventListener("click", submitLogin);
  for (const field of ["#login-email", "#login-password"]) {
    $(field).addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing) submitLogin();
    });
  }
  $("#google-signin").addEventListener("click", signInWithGoogle);
  $("#account-signout-btn").addEventListener("click", signOut);

  return {
    access,
    get account() {
      return account;
    },
    set account(overview) {
      account = overview;
    },
    get hasAccount() {
      return hasAccount;
    },
    setHasAccount,
    refreshAccess,
    gateAction,
    showLoginCard,
    forgetAccount,
    endsSession,
    sessionLost,
    loadAccountView,
    authMessage,
    completeSignIn,
    showLoginError,
  };
})();
