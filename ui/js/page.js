/* The helpers every view uses: $, $$, store, whileBusy, toast, fetchJson, and the keeping of the
 * keyboard focus (focusLost, refocus, holdFocus, viewHeading). */
"use strict";

const Page = (() => {
  function $(selector, scope) {
    return (scope || document).querySelector(selector);
  }

  function $$(selector, scope) {
    return Array.from((scope || document).querySelectorAll(selector));
  }

  const store = {
    get(key, fallback) {
      try {
        const raw = localStorage.getItem(key);
        if (raw === null || raw === "") return fallback;
        return JSON.parse(raw);
      } catch (_) {
        return fallback;
      }
    },
    set(key, value) {
      try {
        localStorage.setItem(key, JSON.stringify(value));
      } catch (_) {
        // Storage full or refused: the page works without remembering.
      }
    },
    remove(key) {
      try {
        localStorage.removeItem(key);
      } catch (_) {
        // As above.
      }
    },
  };

  /* Disabling, hiding or replacing the control that has the focus drops the focus to the body:
   * the next Tab starts over from the top and a screen reader loses its place. Whoever changes
   * such a control puts the focus where the producer was, with these. */

  function canFocus(el) {
    return el instanceof HTMLElement && el.isConnected && !el.disabled && !el.closest("[inert]") && el.getClientRects().length > 0;
  }

  function focusLost() {
    const el = document.activeElement;
    return !el || el === document.body || el === document.documentElement || !canFocus(el);
  }

  // Gives the focus to the first candidate (an element, a selector or a function giving one) that
  // can take it, and only when nothing holds it: a control that took it meanwhile keeps it. A
  // heading takes it without becoming a Tab stop. The focused element, or null.
  function refocus(...candidates) {
    if (!focusLost()) return null;
    for (const candidate of candidates.flat()) {
      const value = typeof candidate === "function" ? candidate() : candidate;
      const el = typeof value === "string" ? $(value) : value;
      if (!(el instanceof HTMLElement)) continue;
      if (/^H[1-6]$/.test(el.tagName) && !el.hasAttribute("tabindex")) el.setAttribute("tabindex", "-1");
      if (!canFocus(el)) continue;
      el.focus();
      if (document.activeElement === el) return el;
    }
    return null;
  }

  // Notes whether the control has the focus before it is disabled or redrawn; the function it
  // gives back returns the focus to it (or to the first fallback that can take it) if it had it.
  function holdFocus(control) {
    const had = !!control && document.activeElement === control;
    return (...fallbacks) => (had && focusLost() ? refocus(control, ...fallbacks) : null);
  }

  // The heading of a view, the active one by default.
  function viewHeading(name) {
    const view = name ? document.getElementById("view-" + name) : $(".view.active");
    return view ? $("h1", view) : null;
  }

  // The row's next sibling that matches, else its previous one: where the focus goes when the row goes.
  function neighbour(row, selector) {
    for (let el = row.nextElementSibling; el; el = el.nextElementSibling) if (el.matches(selector)) return el;
    for (let el = row.previousElementSibling; el; el = el.previousElementSibling) if (el.matches(selector)) return el;
    return null;
  }

  async function whileBusy(button, work) {
    if (!button) return work();
    if (button.classList.contains("is-busy")) return undefined;
    const giveBack = holdFocus(button);
    button.classList.add("is-busy");
    button.setAttribute("aria-busy", "true");
    button.disabled = true;
    try {
      return await work();
    } finally {
      button.classList.remove("is-busy");
      button.removeAttribute("aria-busy");
      button.disabled = false;
      // The work may have hidden the button (a card or view changed): the view's heading then.
      giveBack(() => viewHeading());
    }
  }

  let toastTimer = 0;
  function toast(message, kind = "") {
    const el = $("#toast");
    el.textContent = String(message);
    el.classList.toggle("error", kind === "error");
    el.classList.add("show");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove("show"), kind === "error" ? 4000 : 1800);
  }

  async function fetchJson(path) {
    try {
      const response = await fetch(path);
      return response.ok ? await response.json() : null;
    } catch (_) {
      return null;
    }
  }

  return { $, $$, store, whileBusy, toast, fetchJson, focusLost, refocus, holdFocus, viewHeading, neighbour };
})();
