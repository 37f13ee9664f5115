/* The helpers every view uses: $, $$, store, whileBusy, toast, fetchJson. */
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

  async function whileBusy(button, work) {
    if (!button) return work();
    if (button.classList.contains("is-busy")) return undefined;
    button.classList.add("is-busy");
    button.setAttribute("aria-busy", "true");
    button.disabled = true;
    try {
      return await work();
    } finally {
      button.classList.remove("is-busy");
      button.removeAttribute("aria-busy");
      button.disabled = false;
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

  return { $, $$, store, whileBusy, toast, fetchJson };
})();
