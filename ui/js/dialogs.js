/* Dialogs keep the keyboard inside them while they are open.
 *
 * A modal dialog makes the rest of the page inert, but Tab past its last control still leaves
 * it for the window around the page, and the next Tab lands on the body. Tab and Shift+Tab
 * wrap from one end of the dialog to the other instead. WebKitGTK reports Shift+Tab's key as
 * "Unidentified", so the key is known by its place on the keyboard as well.
 *
 * A closing dialog gives the focus back to its opener, and WebKitGTK then shows the keyboard's
 * ring on it even when the mouse closed it. The opener is marked "pointer-focus" (the style sheet
 * draws no ring on it) until it loses the focus or a key is pressed, as :focus-visible would. */
"use strict";

(() => {
  const { $$ } = Page;

  const TABBABLE = 'button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';

  function tabbableIn(dialog) {
    return $$(TABBABLE, dialog).filter((el) => !el.disabled && el.getClientRects().length > 0 && !el.closest("[hidden], [inert]"));
  }

  let byPointer = false;
  document.addEventListener("pointerdown", () => { byPointer = true; }, true);
  document.addEventListener("keydown", () => {
    byPointer = false;
    $$(".pointer-focus").forEach((el) => el.classList.remove("pointer-focus"));
  }, true);
  // "close" does not bubble; the document sees it on its way down.
  document.addEventListener("close", (event) => {
    const opener = document.activeElement;
    if (!(event.target instanceof HTMLDialogElement) || !byPointer || !(opener instanceof HTMLElement) || opener === document.body) return;
    opener.classList.add("pointer-focus");
    opener.addEventListener("blur", () => opener.classList.remove("pointer-focus"), { once: true });
  }, true);

  document.addEventListener("keydown", (event) => {
    const tab = event.key === "Tab" || event.code === "Tab";
    if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
    const open = $$("dialog[open]").filter((dialog) => dialog.matches(":modal"));
    const dialog = open.at(-1);
    if (!dialog) return;
    const stops = tabbableIn(dialog);
    const here = document.activeElement;
    if (stops.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = stops[0];
    const last = stops.at(-1);
    const inside = dialog.contains(here);
    if (event.shiftKey && (!inside || here === first || here === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || here === last)) {
      event.preventDefault();
      first.focus();
    }
  });
})();
