/* The page's link to the app: invoke, listen, NATIVE, WINDOWS, LINUX, COMMAND_KEY.
 *
 * The page is plain scripts loaded in order by index.html, each behind one name; a file takes
 * what it uses from an earlier one at its top, and calls a later one by its name when it runs.
 * Every text is written in English; the translation layer (i18n/i18n.js) shows it in the
 * producer's language. */
"use strict";

const Bridge = (() => {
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

  return { NATIVE, WINDOWS, LINUX, COMMAND_KEY, invoke, listen, quietly, errText, host: BRIDGE };
})();
