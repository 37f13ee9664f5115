/* Deleting the account: a dialog in two steps (what goes, and an optional reason; then the
 * account's address typed out), and only its last button deletes. */
"use strict";

const AccountDelete = (() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, $$, toast, announceToHost } = Page;
  const { esc } = Texts;
  const { forgetAccount, refreshAccess, loadAccountView } = Account;

  const LEAVE_REASONS = [
    { id: "unused", label: "I won't use it for a while" },
    { id: "too_expensive", label: "It's too expensive" },
    { id: "missing_features", label: "Something is missing" },
    { id: "low_quality", label: "The results aren't good enough" },
    { id: "too_complex", label: "It's hard to use" },
    { id: "switched_service", label: "I use something else" },
    { id: "other", label: "Another reason" },
  ];

  let deleting = false;
  let deleteWhy = { reason: null, comment: null };

  function askWhy(title, reasons, placeholder) {
    return '<div class="dialog-why"><p>' + esc(title) + '</p><div class="why-chips">' +
      reasons.map((r) => '<button class="chip-btn" type="button" data-why="' + esc(r.id) + '" aria-pressed="false">' + esc(r.label) + "</button>").join("") +
      '</div><textarea class="why-comment" rows="2" placeholder="' + esc(placeholder) + '"></textarea></div>';
  }

  function whyOf(element) {
    const picked = $(".picked[data-why]", element);
    const comment = ($(".why-comment", element)?.value ?? "").trim();
    return { reason: picked ? picked.dataset.why : null, comment: comment || null };
  }

  function keepOrGo(goLabel, goClass, goAction) {
    return '<div class="dialog-actions">' +
      '<button class="btn ghost" type="button" data-delete="close">Keep my account</button>' +
      '<button class="btn ' + goClass + '" type="button" data-delete="' + goAction + '"' + (goAction === "go" ? " disabled" : "") + ">" +
      esc(goLabel) + "</button></div>";
  }

  function renderDeleteStep(step) {
    const dialog = $("#delete-dialog");
    if (step === 1) {
      dialog.innerHTML = "<h2>Delete your account?</h2><ul>" +
        "<li>You can no longer sign in to Velmora with this email.</li>" +
        "<li>Your conversations and snapshots on this computer stay.</li></ul>" +
        askWhy("Why are you leaving? Optional, and it helps us make Velmora better.", LEAVE_REASONS, "What could we have done better? (optional)") +
        keepOrGo("Continue", "danger", "next");
      // Nothing inside is focused, so a stray Enter or Space presses nothing.
      dialog.focus();
      return;
    }
    dialog.innerHTML = "<h2>Delete it for good?</h2>" +
      '<p class="muted">This cannot be undone. To confirm, type the email of this account.</p>' +
      '<input class="search" id="delete-email" type="email" autocomplete="off" spellcheck="false" aria-label="Email" placeholder="' +
      esc(Account.account?.email ?? "") + '">' +
      '<p class="dialog-msg" id="delete-msg" role="status"></p>' +
      keepOrGo("Delete my account for good", "danger-solid", "go");
    $("#delete-email").focus();
  }

  // An address the page does not know confirms nothing, however it is typed.
  function addressConfirmed() {
    const known = String(Account.account?.email ?? "").trim().toLowerCase();
    const typed = ($("#delete-email")?.value ?? "").trim().toLowerCase();
    return known !== "" && typed === known;
  }

  function setDeleteMessage(text, error = false) {
    const line = $("#delete-msg");
    line.textContent = text;
    line.classList.toggle("error", error);
    // The line is the dialog's status region; readers that skip such regions hear it from the host.
    announceToHost(text, { urgent: error });
  }

  function openDeleteDialog() {
    deleteWhy = { reason: null, comment: null };
    const dialog = $("#delete-dialog");
    renderDeleteStep(1);
    dialog.showModal();
    dialog.focus();
  }

  async function deleteAccount(button) {
    if (!NATIVE) {
      setDeleteMessage("Accounts are deleted inside the app.");
      return;
    }
    const dialog = $("#delete-dialog");
    const controls = $$("button, input, textarea", dialog);
    deleting = true;
    controls.forEach((el) => { el.disabled = true; });
    button.classList.add("is-busy");
    button.setAttribute("aria-busy", "true");
    setDeleteMessage("Deleting your account...");
    // The pressed button lost the focus when it was disabled; the dialog keeps it.
    dialog.focus();
    try {
      await invoke("delete_account", { reason: deleteWhy.reason ?? null, comment: deleteWhy.comment ?? null });
    } catch (error) {
      const text = errText(error);
      deleting = false;
      button.classList.remove("is-busy");
      button.removeAttribute("aria-busy");
      controls.forEach((el) => { el.disabled = false; });
      button.disabled = !addressConfirmed();
      setDeleteMessage(/function was not found/i.test(text)
        ? "Deleting from the app is not available yet. Your account is unchanged."
        : "Your account could not be deleted. Nothing was changed. " + text, true);
      return;
    }
    deleting = false;
    dialog.close();
    AccountPassword.dropReset();
    forgetAccount();
    refreshAccess();
    loadAccountView();
    toast("Your account is deleted");
  }

  // Chips of any question block: one pick per row, and picking it again lets it go.
  document.addEventListener("click", (event) => {
    const chip = event.target instanceof Element ? event.target.closest("[data-why]") : null;
    if (!chip || !chip.parentElement) return;
    const was = chip.classList.contains("picked");
    $$("[data-why]", chip.parentElement).forEach((el) => {
      el.classList.remove("picked");
      el.setAttribute("aria-pressed", "false");
    });
    chip.classList.toggle("picked", !was);
    chip.setAttribute("aria-pressed", String(!was));
  });

  $("#delete-start").addEventListener("click", openDeleteDialog);
  $("#delete-dialog").addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-delete]") : null;
    if (!target || deleting) return;
    const action = target.dataset.delete;
    if (action === "close") $("#delete-dialog").close();
    else if (action === "next") {
      deleteWhy = whyOf($("#delete-dialog"));
      renderDeleteStep(2);
    } else if (action === "go" && !target.disabled) deleteAccount(target);
  });
  $("#delete-dialog").addEventListener("input", (event) => {
    if (event.target.id !== "delete-email") return;
    const go = $('[data-delete="go"]', $("#delete-dialog"));
    if (go) go.disabled = !addressConfirmed();
  });
  // The browser lets a second Escape close a dialog whatever its cancel event says, so the key
  // itself is held back while the request runs, wherever the focus went.
  document.addEventListener("keydown", (event) => {
    if (deleting && event.key === "Escape") event.preventDefault();
  }, true);
  $("#delete-dialog").addEventListener("cancel", (event) => {
    if (deleting) event.preventDefault();
  });

  return { openDeleteDialog, renderDeleteStep };
})();
