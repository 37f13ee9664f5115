/* The helpers every view uses: $, $$, store, whileBusy, announce, announceToHost, toast, fieldMessage, fetchJson,
 * observeSoon (a resize observation made from a task of its own), and the keeping of the keyboard focus
 * (focusLost, refocus, holdFocus, focusDocument, viewHeading). */
"use strict";

const Page = (() => {
  const { NATIVE, invoke } = Bridge;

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
  // A control whose `change` is being handled counts as having it (`changing`): WebKit fires a
  // check box's change before it focuses the box when its label is clicked.
  function holdFocus(control, changing = false) {
    const had = !!control && (changing || document.activeElement === control);
    return (...fallbacks) => (had && focusLost() ? refocus(control, ...fallbacks) : null);
  }

  // Until a control is focused no element is, and a reader on WebKitGTK then finds no focused
  // object it can name. The document itself takes the focus: it is no Tab stop, and the first Tab
  // still goes to the first control.
  function focusDocument() {
    if (!focusLost()) return;
    document.body.tabIndex = -1;
    document.body.focus({ preventScroll: true });
  }

  // The heading of a view, the active one by default.
  function viewHeading(name) {
    const view = name ? document.getElementById("view-" + name) : $(".view.active");
    return view ? $("h1", view) : null;
  }

  /* A focused control comes wholly into view, and a field brings its form's buttons with it when
   * both fit: WebKit reveals only a text box's caret line, and a field that selects its text as it
   * takes the focus cancels WebKit's scroll altogether. The view's scroll padding (a bar stuck over
   * it) counts as covered. */
  const FORM = "form, .report-form, .card";

  function scrollerOf(el) {
    for (let node = el.parentElement; node && node !== document.body; node = node.parentElement) {
      const overflow = getComputedStyle(node).overflowY;
      if ((overflow === "auto" || overflow === "scroll") && node.scrollHeight > node.clientHeight) return node;
    }
    return null;
  }

  function reveal(el) {
    const box = scrollerOf(el);
    if (!box || el.getClientRects().length === 0) return;
    const frame = box.getBoundingClientRect();
    const style = getComputedStyle(box);
    const top = frame.top + box.clientTop + (parseFloat(style.scrollPaddingTop) || 0);
    const bottom = frame.top + box.clientTop + box.clientHeight - (parseFloat(style.scrollPaddingBottom) || 0);
    const own = el.getBoundingClientRect();
    let end = own.bottom;
    const form = el.matches("input, textarea, select") ? el.closest(FORM) : null;
    const buttons = form ? $$("button", form).filter((button) => button.getClientRects().length > 0
      && (el.compareDocumentPosition(button) & Node.DOCUMENT_POSITION_FOLLOWING)) : [];
    const last = buttons.at(-1);
    if (last && last.getBoundingClientRect().bottom - own.top <= bottom - top) end = Math.max(end, last.getBoundingClientRect().bottom);
    let shift = end > bottom ? end - bottom : 0;
    if (own.top - shift < top) shift = own.top - top;
    if (shift) box.scrollTop += shift;
  }

  // A control the pointer is pressing stays where it is: moved between the press and the release,
  // the click would land on whatever scrolled under the pointer.
  let pressed = null;
  document.addEventListener("pointerdown", (event) => { pressed = event.target; }, true);
  for (const type of ["pointerup", "pointercancel"]) document.addEventListener(type, () => { pressed = null; }, true);

  document.addEventListener("focusin", (event) => {
    const el = event.target;
    if (!(el instanceof HTMLElement) || el instanceof HTMLDialogElement) return;
    if (pressed instanceof Node && el.contains(pressed)) return;
    reveal(el);
  });

  /* Observes `target` with `observer` from a task of its own. An observation made while a
   * rendering step delivers its resize observations (a callback's, or a native event's that
   * WebKitGTK runs in the middle of one) waits for the next step and is reported as a loop
   * ("ResizeObserver loop completed with undelivered notifications"); one made from a task is
   * not. */
  const pendingObservations = [];
  const observeChannel = new MessageChannel();
  observeChannel.port1.onmessage = () => {
    for (const [observer, target] of pendingObservations.splice(0)) observer.observe(target);
  };
  function observeSoon(observer, target) {
    if (pendingObservations.push([observer, target]) === 1) observeChannel.port2.postMessage(null);
  }

  /* A field's placeholder is never cut. One that does not fit takes the shorter English text of
   * its data-placeholder-short, and failing that a smaller type (class tight-placeholder). Each
   * field is registered while its placeholder is still the English one (the static fields here,
   * before the page is first translated; a view's own fields as it builds them), and checked again
   * when its size or the page's language changes. */
  const placeholderForms = new WeakMap();
  const placeholderFields = new Set();
  const TIGHT = 0.86;

  function fitPlaceholder(field) {
    let forms = placeholderForms.get(field);
    if (!forms) {
      forms = { long: field.getAttribute("placeholder") ?? "", short: field.dataset.placeholderShort ?? null };
      placeholderForms.set(field, forms);
      placeholderFields.add(field);
      placeholderWatch.observe(field);
    }
    const width = field.clientWidth;
    if (!width) return;
    const style = getComputedStyle(field);
    const context = (fitPlaceholder.canvas ||= document.createElement("canvas")).getContext("2d");
    context.font = style.font;
    const room = width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 2;
    const fits = (text, scale = 1) => context.measureText(t(text)).width * scale <= room;
    const choices = [[forms.long, false], [forms.short, false], [forms.long, true], [forms.short, true]];
    const [text, tight] = choices.find(([choice, small]) => choice !== null && fits(choice, small ? TIGHT : 1)) ?? [forms.short ?? forms.long, true];
    field.classList.toggle("tight-placeholder", tight);
    const record = field.dataset.placeholderShown;
    if (record !== text) {
      field.dataset.placeholderShown = text;
      field.setAttribute("placeholder", text);
    }
  }

  const placeholderWatch = new ResizeObserver((entries) => entries.forEach((entry) => fitPlaceholder(entry.target)));
  new MutationObserver(() => {
    for (const field of placeholderFields) {
      if (field.isConnected) fitPlaceholder(field);
      else placeholderFields.delete(field);
    }
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
  // Inputs only: the chat's box chooses between its own two texts, and other text areas wrap.
  $$("input[placeholder]").forEach(fitPlaceholder);

  // The row's next sibling that matches, else its previous one: where the focus goes when the row goes.
  function neighbour(row, selector) {
    for (let el = row.nextElementSibling; el; el = el.nextElementSibling) if (el.matches(selector)) return el;
    for (let el = row.previousElementSibling; el; el = el.previousElementSibling) if (el.matches(selector)) return el;
    return null;
  }

  // `label`: what the button says meanwhile. Its own text nodes come back afterwards, so they
  // keep their English source and follow a change of language. `back`: where the focus goes
  // when the work hid the button, before the view's heading.
  async function whileBusy(button, work, { label, back } = {}) {
    if (!button) return work();
    if (button.classList.contains("is-busy")) return undefined;
    const giveBack = holdFocus(button);
    const kept = label === undefined ? null : [...button.childNodes];
    button.classList.add("is-busy");
    button.setAttribute("aria-busy", "true");
    button.disabled = true;
    if (kept) button.textContent = label;
    try {
      return await work();
    } finally {
      button.classList.remove("is-busy");
      button.removeAttribute("aria-busy");
      button.disabled = false;
      if (kept) button.replaceChildren(...kept);
      // The work may have hidden the button (a card or view changed): the view's heading then.
      giveBack(...(back ? [back] : []), () => viewHeading());
    }
  }

  /* What a screen reader should hear of a change it cannot see. The words go into a live region
   * that is there from the start (one that appears together with its words is often not read), as
   * a new node each time, so the same words twice are read twice. While a modal dialog is open the
   * rest of the page is hidden from assistive technology: the dialog gets an alert of its own,
   * since an alert is read when it is inserted. `text` is one text or a list of sentences, each
   * then translated on its own; `verbatim`: the words are the conversation's, never translated. */
  const sentences = (text) => (Array.isArray(text) ? text : [text]).map((part) => String(part ?? "").trim()).filter(Boolean);

  function announce(text, { urgent = false, verbatim = false } = {}) {
    const parts = sentences(text);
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
    announceToHost(parts, { urgent: urgent || !!dialog, verbatim });
  }

  /* Some readers skip a web view's live regions (Orca on WebKitGTK): the host also presents each
   * announcement, with the words as shown, through an object of the desktop's own. Words that a
   * live region of their own already holds (a dialog's status line) go this way alone. */
  function announceToHost(text, { urgent = false, verbatim = false } = {}) {
    const parts = sentences(text);
    if (!NATIVE || !parts.length) return;
    const shown = parts.map((part) => (verbatim ? part : t(part))).join("\n");
    invoke("plugin:window|announce", { text: shown, politeness: urgent ? "assertive" : "polite" }).catch(() => {});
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

  return { $, $$, store, observeSoon, whileBusy, toast, fetchJson, fitPlaceholder, focusLost, refocus, holdFocus, focusDocument, viewHeading, neighbour, announce, announceToHost, fieldMessage, clearFieldMessage };
})();
