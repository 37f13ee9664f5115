/* The helpers every view uses: $, $$, store, whileBusy, announce, toast, fieldMessage, fetchJson. */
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

  /* What a screen reader should hear of a change it cannot see. The words go into a live region
   * that is there from the start (one that appears together with its words is often not read), as
   * a new node each time, so the same words twice are read twice. While a modal dialog is open the
   * rest of the page is hidden from assistive technology: the dialog gets an alert of its own,
   * since an alert is read when it is inserted. `text` is one text or a list of sentences, each
   * then translated on its own; `verbatim`: the words are the conversation's, never translated. */
  function announce(text, { urgent = false, verbatim = false } = {}) {
    const parts = (Array.isArray(text) ? text : [text]).map((part) => String(part ?? "").trim()).filter(Boolean);
    if (!parts.length) return;
    const dialog = $$("dialog[open]").filter((open) => open.matches(":modal")).at(-1);
    let region;
    if (dialog) {
      region = $(":scope > .announce", dialog);
      if (!region) {
        region = document.createElement("div");
        region.className = "announce";
        dialog.append(region);
      }
    } else {
      region = $(urgent ? "#announce-urgent" : "#announce");
    }
    const message = document.createElement("div");
    if (dialog) message.setAttribute("role", "alert");
    if (verbatim) message.setAttribute("data-no-i18n", "");
    for (const part of parts) {
      const line = document.createElement("p");
      line.textContent = part;
      message.append(line);
    }
    region.replaceChildren(message);
  }

  let toastTimer = 0;
  function toast(message, kind = "") {
    const el = $("#toast");
    el.textContent = String(message);
    el.classList.toggle("error", kind === "error");
    el.classList.add("show");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove("show"), kind === "error" ? 4000 : 1800);
    announce(message, { urgent: kind === "error" });
  }

  /* A message under a form, tied to the fields it speaks of: they are described by it, and those
   * whose input is at fault are marked invalid until the producer changes them. It is announced,
   * at once unless it is only news (`urgent` false). */
  function fieldMessage(line, text, { fields = [], invalid = [], urgent = true } = {}) {
    clearFieldMessage(line);
    line.textContent = text;
    line.hidden = false;
    for (const field of fields) {
      const ids = (field.getAttribute("aria-describedby") ?? "").split(/\s+/).filter(Boolean);
      if (!ids.includes(line.id)) field.setAttribute("aria-describedby", ids.concat(line.id).join(" "));
      if (invalid.includes(field)) field.setAttribute("aria-invalid", "true");
    }
    announce(text, { urgent });
  }

  function clearFieldMessage(line) {
    line.hidden = true;
    for (const field of $$("[aria-describedby]")) {
      const ids = field.getAttribute("aria-describedby").split(/\s+/).filter(Boolean);
      if (!ids.includes(line.id)) continue;
      const rest = ids.filter((id) => id !== line.id);
      if (rest.length) field.setAttribute("aria-describedby", rest.join(" "));
      else field.removeAttribute("aria-describedby");
      field.removeAttribute("aria-invalid");
    }
  }

  document.addEventListener("input", (event) => {
    if (event.target instanceof Element) event.target.removeAttribute("aria-invalid");
  });

  async function fetchJson(path) {
    try {
      const response = await fetch(path);
      return response.ok ? await response.json() : null;
    } catch (_) {
      return null;
    }
  }

  return { $, $$, store, whileBusy, announce, toast, fieldMessage, clearFieldMessage, fetchJson };
})();
