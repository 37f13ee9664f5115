/* Sign-in and My account: the gates on views that need an account, the sign-in card, the
 * account's overview, and (not built yet) password reset and deep links. */
"use strict";

VIEWS.account = {
  enter() {
    loadAccountView();
  },
};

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
  else if (!chat.hasAccount) access.state = "signedout";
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

function applyAccess() {
  document.body.dataset.access = access.state;
  if (access.state === "ok" && NATIVE) invoke("chat_warmup").catch(() => {});
  $("#chat-input").setAttribute("placeholder", defaultPlaceholder());
  $$(".gate").forEach((el) => el.remove());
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
  $("#login-error").hidden = true;
  $("#login-email").focus();
}

document.addEventListener("click", (event) => {
  if (event.target instanceof Element && event.target.closest('[data-gate="signin"]')) showLoginCard(true);
});

function refreshAccountButton() {
  $("#account-foot-label").textContent = chat.hasAccount ? "Signed in" : "Sign in";
}

async function loadAccountView() {
  const signedIn = NATIVE ? chat.hasAccount : !signedOutInPreview();
  const resetting = !$("#reset-card").hidden || !$("#code-card").hidden;
  $("#login-card").hidden = signedIn || resetting;
  $("#acct-body").hidden = !signedIn;
  if (!signedIn) return;
  if (!account) account = store.get("accountCache", null);
  if (account) renderAccount();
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
  if (!account) return;
  const google = account.provider === "google";
  $("#acct-signin-line").textContent = google
    ? "Signed in as " + account.email + " with Google. There is no Velmora password to change."
    : "Signed in as " + account.email + " with a password.";
  $("#acct-password").hidden = google;
}

/* Password reset and deep links. */

function handleDeepLink(url) {
  if (typeof url !== "string") return;
  console.info("deep link received");
}
