/* Choosing a password: by e-mailed code from the sign-in card, on the set-password card of a
 * recovery or invitation link, and the change of a signed-in password account. Also the links
 * that open the app: a Google sign-in coming back, or a password e-mail. */
"use strict";

const AccountPassword = (() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, whileBusy, toast, refocus, fieldMessage, clearFieldMessage } = Page;
  const { show } = Navigation;
  const { showLoginError, authMessage, completeSignIn, showLoginCard } = Account;

  const CALLBACK = "velmora-studio://auth-callback";
  // How long after Google's page was opened its answer is still taken.
  const GOOGLE_WAIT_MS = 15 * 60 * 1000;
  const MIN_PASSWORD = 8;

  let resetAccessToken = null;
  let googleUntil = 0;

  function expectGoogleLink() {
    googleUntil = Date.now() + GOOGLE_WAIT_MS;
  }

  // A message of the code card, about its code field, its password field or both.
  function codeMessage(text, { invalid = [], urgent = true } = {}) {
    fieldMessage($("#code-error"), text, { fields: [$("#code-input"), $("#code-password")], invalid: invalid.map((id) => $(id)), urgent });
  }

  function passwordMessage(text, { invalid = [], urgent = true } = {}) {
    const fields = [$("#account-new-password"), $("#account-confirm-password")];
    fieldMessage($("#account-password-msg"), text, { fields, invalid: invalid.map((id) => $(id)), urgent });
  }

  function startCode(button) {
    const email = $("#login-email").value.trim();
    if (!email) {
      showLoginError("Type your email above, then press this again.", ["#login-email"]);
      $("#login-email").focus();
      return undefined;
    }
    if (!NATIVE) {
      showLoginError("Passwords are set inside the app.");
      return undefined;
    }
    return whileBusy(button, async () => {
      let status = "limited";
      try {
        status = await invoke("account_status", { email });
      } catch (_) {
        // Unknown: the request goes ahead.
      }
      // The reset request answers alike for any address, so a mistyped one would wait for nothing.
      if (status === "none") {
        showLoginError("No account uses this address. Check the spelling and try again.", ["#login-email"]);
        return;
      }
      try {
        await invoke("request_password_reset", { email });
      } catch (error) {
        showLoginError("The email could not be sent. " + authMessage(error));
        return;
      }
      clearFieldMessage($("#login-error"));
      $("#code-title").textContent = "Choose your password";
      $("#code-email").textContent = email;
      $("#code-input").value = "";
      $("#code-password").value = "";
      clearFieldMessage($("#code-error"));
      $("#login-card").hidden = true;
      $("#code-card").hidden = false;
      $("#code-input").focus();
    });
  }

  function closeCodeCard() {
    // The session the code gave is kept only while the card is open.
    if (NATIVE) invoke("forget_code_session").catch(() => {});
    $("#code-card").hidden = true;
    $("#login-card").hidden = false;
    refocus("#login-card h2");
  }

  function resendCode(button) {
    return whileBusy(button, async () => {
      try {
        await invoke("request_password_reset", { email: $("#code-email").textContent });
        codeMessage("A new code is on its way.", { urgent: false });
      } catch (error) {
        codeMessage("The email could not be sent. " + authMessage(error));
      }
    });
  }

  function submitCode(button) {
    return whileBusy(button, async () => {
      const code = $("#code-input").value.trim();
      const newPassword = $("#code-password").value;
      if (!/\d{6}/.test(code.replace(/\s+/g, ""))) {
        codeMessage("Type the code from the email.", { invalid: ["#code-input"] });
        return;
      }
      if (newPassword.length < MIN_PASSWORD) {
        codeMessage("Use at least 8 characters.", { invalid: ["#code-password"] });
        return;
      }
      const email = $("#code-email").textContent;
      try {
        await invoke("set_password_with_code", { email, code, newPassword });
      } catch (error) {
        codeMessage(errText(error));
        return;
      }
      $("#login-email").value = email;
      $("#code-input").value = "";
      $("#code-password").value = "";
      $("#code-card").hidden = true;
      await completeSignIn();
      toast("Password set. You are signed in.");
    });
  }

  // Only links to the callback address itself count; anything after a second "#" is not ours.
  function linkParams(url) {
    if (typeof url !== "string") return null;
    const parts = url.split("#");
    if (parts.length < 2 || parts[0] !== CALLBACK) return null;
    return new URLSearchParams(parts[1]);
  }

  const LINK_EXPIRED = "This link has expired. Ask for a new one.";

  // The backend ends a link that failed (expired, a cancelled Google sign-in, sign-ups closed)
  // in an error instead of a session.
  function linkFailure(params) {
    if (params.get("error_code") === "otp_expired") return LINK_EXPIRED;
    if (!params.has("error") && !params.has("error_code")) return "";
    return (params.get("error_description") ?? "").trim();
  }

  // Said where the producer would have gone on: the open card, else the sign-in card.
  function showLinkFailure(text) {
    googleUntil = 0;
    if (!$("#reset-card").hidden) {
      show("account");
      fieldMessage($("#reset-error"), text, { fields: [$("#reset-password")] });
    } else if (!$("#code-card").hidden) {
      show("account");
      codeMessage(text);
    } else if (Account.hasAccount) {
      show("account");
      toast(text, "error");
    } else {
      showLoginCard(true);
      showLoginError(text);
    }
  }

  function handleDeepLink(url) {
    const params = linkParams(url);
    if (!params) return;
    const failure = linkFailure(params);
    if (failure) {
      showLinkFailure(failure);
      return;
    }
    if (!params.get("access_token")) return;
    const type = params.get("type");
    if (type === "recovery" || type === "invite") {
      resetAccessToken = params.get("access_token");
      const invite = type === "invite";
      $("#reset-title").textContent = invite ? "Welcome to Velmora Studio" : "Set a new password";
      $("#reset-why").textContent = invite ? "Choose a password to sign in with." : "Opened from your password reset email.";
      showResetCard(true);
      return;
    }
    const refreshToken = params.get("refresh_token");
    // Any web page can open this address: only the answer to a Google sign-in that this page
    // started, and only once, may sign the producer in.
    if (!refreshToken || Date.now() > googleUntil) return;
    googleUntil = 0;
    invoke("store_session", { refreshToken }).then(() => {
      completeSignIn(true);
      toast("Signed in with Google");
    }, () => {});
  }

  function showResetCard(on) {
    $("#reset-card").hidden = !on;
    clearFieldMessage($("#reset-error"));
    show("account");
    if (on) $("#reset-password").focus();
  }

  function resetMessage(text, invalid = []) {
    fieldMessage($("#reset-error"), text, { fields: [$("#reset-password"), $("#reset-confirm-password")], invalid: invalid.map((id) => $(id)) });
  }

  // The card's rules are those of the page's other password forms.
  // No busy state: the request holds the window while it runs, and each press sends its own.
  async function submitReset() {
    const newPassword = $("#reset-password").value;
    const again = $("#reset-confirm-password").value;
    const accessToken = resetAccessToken;
    if (!accessToken) return;
    if (newPassword.length < MIN_PASSWORD) {
      resetMessage("Use at least 8 characters.", ["#reset-password"]);
      return;
    }
    if (newPassword !== again) {
      resetMessage("The two passwords do not match.", ["#reset-confirm-password"]);
      return;
    }
    try {
      await invoke("set_new_password", { accessToken, newPassword });
    } catch (error) {
      resetMessage(errText(error));
      return;
    }
    dropReset();
    toast("Password updated. Sign in with it now.");
    showLoginCard(true);
  }

  // The pending reset goes, with what was typed: after an account deletion, or when put away.
  function dropReset() {
    $("#reset-password").value = "";
    $("#reset-confirm-password").value = "";
    resetAccessToken = null;
    $("#reset-card").hidden = true;
    clearFieldMessage($("#reset-error"));
  }

  // The link may have expired: signed out, signing in stays possible; signed in, the account is
  // what stays.
  function closeResetCard() {
    // The card's own controls go with it: the focus lands on what stays, not the view's heading.
    if ($("#reset-card").contains(document.activeElement)) document.activeElement.blur();
    dropReset();
    showResetCard(false);
    if ($("#acct-body").hidden) showLoginCard(true);
    else refocus("#acct-body h2");
  }

  function changePassword(button) {
    return whileBusy(button, async () => {
      const newPassword = $("#account-new-password").value;
      const again = $("#account-confirm-password").value;
      if (newPassword.length < MIN_PASSWORD) passwordMessage("Use at least 8 characters.", { invalid: ["#account-new-password"] });
      else if (newPassword !== again) passwordMessage("The two passwords do not match.", { invalid: ["#account-confirm-password"] });
      else if (!NATIVE) passwordMessage("Passwords change inside the app.", { urgent: false });
      else {
        try {
          await invoke("change_password", { newPassword });
          $("#account-new-password").value = "";
          $("#account-confirm-password").value = "";
          passwordMessage("Password changed.", { urgent: false });
        } catch (error) {
          passwordMessage(errText(error));
        }
      }
    });
  }

  function onEnter(selector, button) {
    $(selector).addEventListener("keydown", (event) => {
      if (event.key === "Enter") $(button).click();
    });
  }

  $("#login-first").addEventListener("click", (event) => startCode(event.currentTarget));
  $("#code-back").addEventListener("click", closeCodeCard);
  $("#code-resend").addEventListener("click", (event) => resendCode(event.currentTarget));
  $("#code-submit").addEventListener("click", (event) => submitCode(event.currentTarget));
  onEnter("#code-password", "#code-submit");
  $("#reset-submit").addEventListener("click", submitReset);
  onEnter("#reset-password", "#reset-submit");
  onEnter("#reset-confirm-password", "#reset-submit");
  $("#reset-back").addEventListener("click", closeResetCard);
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || $("#reset-card").hidden) return;
    if (!$("#view-account").classList.contains("active") || $("dialog[open]")) return;
    closeResetCard();
  });
  $("#account-password-submit").addEventListener("click", (event) => changePassword(event.currentTarget));
  onEnter("#account-new-password", "#account-password-submit");
  onEnter("#account-confirm-password", "#account-password-submit");

  return { expectGoogleLink, handleDeepLink, dropReset };
})();
