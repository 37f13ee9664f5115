/* The welcome guide of a first run: sign in, connect Live, confirm the sample folders.
 * Start always finishes it, even when the profile cannot be saved, so a first start is never
 * a dead end. Step 2 is painted by the Live poll. */
"use strict";

const Welcome = (() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, $$, store, whileBusy, toast, refocus } = Page;
  const { show } = Navigation;
  const { profileBanks, addBankToProfile, bankRow, renderBanks, bindBankSwitches, renderSummary, chooseBank, indexSamples } = Setup;
  const { renderRoles } = SetupRoles;
  const { access, showLoginCard } = Account;

  let welcomeStep = 1;
  let welcomeScanned = false;

  function neverWelcomed() {
    return NATIVE && store.get("welcomed", false) !== true;
  }

  function welcomeGo(step) {
    welcomeStep = step;
    const from = document.activeElement;
    $$("#view-welcome .welcome-step").forEach((card) => {
      card.hidden = card.dataset.step !== String(step);
    });
    $("#welcome-progress").textContent = "Step " + step + " of 3";
    if (step === 1) welcomeAccount();
    if (step === 3) welcomeBanks();
    // Next was in the card that went: the new step's heading takes the focus.
    if (from && from !== document.body) refocus($('.welcome-step[data-step="' + step + '"] h2'));
  }

  function welcomeAccount() {
    const actions = $("#welcome-account-actions");
    if (access.state === "signedout") {
      $("#welcome-account-title").textContent = "Sign in";
      $("#welcome-account-line").textContent = "";
      actions.innerHTML = '<button class="btn primary small" id="welcome-signin" type="button">Sign in</button>';
      return;
    }
    $("#welcome-account-title").textContent = "Your account";
    const account = Account.account;
    $("#welcome-account-line").textContent = account && account.email ? "Signed in as " + account.email + "." : "Signed in.";
    actions.innerHTML = '<button class="btn primary small" type="button" data-welcome-next>Next</button>';
  }

  // After a sign-in: back to the guide's second step while the guide is unfinished. The sign-in
  // paths call this once the sign-in state is refreshed; true when the guide took over.
  function welcomeAfterSignIn() {
    if (!state.welcomeReturn && !neverWelcomed()) return false;
    state.welcomeReturn = false;
    show("welcome");
    welcomeGo(2);
    return true;
  }

  function renderWelcomeBanks() {
    const banks = profileBanks();
    $("#welcome-banks-intro").textContent = banks.length
      ? "Velmora found these on your computer. Switch off any it should leave alone."
      : "No sample folder found in the usual places. Add yours, or skip: Velmora also works with Live's own sounds.";
    $("#welcome-banks").innerHTML = banks.map((bank, i) => bankRow(bank, i, "data-wbank")).join("");
  }

  async function welcomeBanks() {
    if (welcomeScanned) {
      renderWelcomeBanks();
      return;
    }
    welcomeScanned = true;
    let found = [];
    if (NATIVE) {
      try {
        const answer = await invoke("detect_sample_banks");
        if (Array.isArray(answer)) found = answer;
      } catch (_) {
        // Counts as nothing found.
      }
    }
    for (const bank of found) {
      if (!bank || typeof bank !== "object" || typeof bank.path !== "string") continue;
      if (profileBanks().some((known) => known && known.path === bank.path)) continue;
      addBankToProfile(bank);
    }
    renderWelcomeBanks();
  }

  bindBankSwitches($("#welcome-banks"), "data-wbank", renderWelcomeBanks);

  $("#welcome-add-bank").addEventListener("click", (event) => whileBusy(event.currentTarget, async () => {
    const bank = await chooseBank();
    if (!bank) return;
    addBankToProfile(bank);
    renderWelcomeBanks();
  }));

  async function welcomeSave() {
    if (NATIVE) {
      try {
        await invoke("save_profile", { profile: state.profile });
      } catch (error) {
        toast("Could not save your studio: " + errText(error), "error");
      }
    } else {
      store.set("profile", state.profile);
    }
    renderBanks();
    renderRoles();
    renderSummary();
    indexSamples();
  }

  function welcomeDone(view) {
    store.set("welcomed", true);
    show(view);
  }

  // The step buttons are found by delegation: step 1's Next is drawn later.
  $("#view-welcome").addEventListener("click", (event) => {
    if (!(event.target instanceof Element)) return;
    if (event.target.closest("#welcome-signin")) {
      state.welcomeReturn = true;
      showLoginCard(true);
      return;
    }
    const next = event.target.closest("[data-welcome-next]");
    if (!next) return;
    if (welcomeStep < 3) {
      welcomeGo(welcomeStep + 1);
      return;
    }
    whileBusy(next, async () => {
      try {
        await welcomeSave();
      } finally {
        welcomeDone("assistant");
      }
    });
  });

  return {
    get step() {
      return welcomeStep;
    },
    neverWelcomed,
    welcomeGo,
    welcomeAfterSignIn,
  };
})();
