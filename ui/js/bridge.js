/* The page's link to the app and the helpers every view uses (invoke, listen, NATIVE,
 * WINDOWS, LINUX, COMMAND_KEY, $, $$, store, whileBusy, toast, fetchJson).
 *
 * The page is plain scripts loaded in order by index.html; they share one global scope, so a
 * later file uses what an earlier one declares. Every text is written in English; the
 * translation layer (i18n/i18n.js) shows it in the producer's language. */
"use strict";

const BRIDGE = window.__VELMORA__;
const NATIVE = typeof BRIDGE?.invoke === "function";
const WINDOWS = /Windows/.test(navigator.userAgent);
// Linux gets no macOS wording: no "⌘", no Finder, no macOS permission prompts.
const LINUX = !WINDOWS && /Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent);
document.documentElement.classList.toggle("windows", WINDOWS);
document.documentElement.classList.toggle("linux", LINUX);
// Live's shortcuts use Ctrl where there is no command key.
const COMMAND_KEY = WINDOWS || LINUX ? "Ctrl" : "⌘";

function invoke(name, args) {
  if (!NATIVE) return Promise.reject("Runs inside the app");
  try {
    return Promise.resolve(BRIDGE.invoke(name, args === undefined ? {} : args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscriptions are never removed; the handler gets the payload only.
function listen(event, handler) {
  if (!NATIVE || typeof BRIDGE.listen !== "function") return Promise.resolve(null);
  try {
    return Promise.resolve(BRIDGE.listen(event, (e) => handler(e ? e.payload : undefined))).catch(() => null);
  } catch (_) {
    return Promise.resolve(null);
  }
}

// Runs a platform operation whose failure the page ignores (dragging, maximising).
function quietly(operation) {
  try {
    Promise.resolve(operation()).catch(() => {});
  } catch (_) {
    // Not available here.
  }
}

// Command errors arrive as plain strings; anything else is shown by its message.
function errText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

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
