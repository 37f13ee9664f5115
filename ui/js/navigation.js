/* Navigation: the table of views, show(), and the sidebar's names.
 *
 * Each view's file fills in its entry in VIEWS, named as its section (id "view-<name>") and
 * as the file itself. An entry may have:
 *   init()       its part of start-up, once the studio is loaded; start-up runs them in the
 *                order of this table, waiting for each one that returns a promise
 *   enter()      refreshes what the view shows, each time it is shown
 *   lit          the sidebar entry lit while it shows (default: its own name)
 *   available()  false where the view is not offered; show() then opens the chat */
"use strict";

const Navigation = (() => {
  const { $, $$, focusLost, refocus, viewHeading } = Page;

  // In start-up's order: the chat's thread, the studio drawn (My studio, then Quick Add, whose
  // reads go out in that order), then the sign-in state, which the first view needs.
  const VIEWS = Object.assign(Object.create(null), {
    assistant: {},
    setup: {},
    menu: {},
    account: {},
    welcome: {},
    history: {},
    snapshots: {},
    settings: {},
  });

  function show(name) {
    let view = VIEWS[name];
    if (!view || !document.getElementById("view-" + name) || (view.available && !view.available())) {
      name = "assistant";
      view = VIEWS.assistant;
    }
    const lit = view.lit ?? name;
    const from = document.activeElement;
    $$("[data-view]").forEach((el) => el.classList.toggle("active", el.dataset.view === lit));
    if (view.enter) view.enter();
    $$(".view").forEach((section) => section.classList.toggle("active", section.id === "view-" + name));
    // A control of the view left behind had the focus: the new view's heading takes it. (Focus
    // already on the body, as at start-up, stays there; whoever dropped it gives it back.)
    if (from && from !== document.body && focusLost()) refocus(viewHeading(name));
  }

  $$("[data-view]").forEach((el) => el.addEventListener("click", () => show(el.dataset.view)));

  // One handler, so buttons that views build later navigate the same way.
  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-goto]") : null;
    if (target) show(target.dataset.goto);
  });

  /* At the narrow width the sidebar is an icon rail; these names serve as tooltips and for screen
   * readers. An entry with a state badge ("On", a count) is named by its text and its badge, as the
   * eye reads it, through their nodes, which the translation layer keeps in the page's language. */
  function labelNavigation() {
    $$(".nav-item, .foot-item").forEach((button) => {
      let name = "";
      const text = $(".nav-text", button);
      if (text) {
        const first = Array.from(text.childNodes).find((n) => n.nodeType === Node.TEXT_NODE && n.nodeValue.trim());
        name = first ? first.nodeValue.trim() : "";
      }
      if (!name) {
        const span = $("span", button);
        name = span ? span.textContent.trim() : "";
      }
      if (!name) return;
      // A tooltip on the button itself would be read again as its description: it sits on the
      // button's icon, which readers skip. A button without one (Settings) is named by its
      // tooltip alone, its text hidden from readers.
      const icon = $(".ico", button);
      if (!icon) {
        if (!button.hasAttribute("title")) button.setAttribute("title", name);
        for (const part of button.children) part.setAttribute("aria-hidden", "true");
        return;
      }
      if (!icon.hasAttribute("title")) icon.setAttribute("title", button.getAttribute("title") ?? name);
      icon.setAttribute("aria-hidden", "true");
      button.removeAttribute("title");
      const badge = $(".nav-state[id]", button);
      if (text && badge) {
        if (!text.id) text.id = "nav-text-" + button.dataset.view;
        // An empty badge would lend the name its tooltip ("Copies of your Live set"): it joins
        // the name only while it shows something.
        const name = () =>
          button.setAttribute("aria-labelledby", badge.textContent.trim() ? text.id + " " + badge.id : text.id);
        name();
        new MutationObserver(name).observe(badge, { childList: true, characterData: true, subtree: true });
      } else {
        button.setAttribute("aria-label", name);
      }
    });
  }
  labelNavigation();

  return { VIEWS, show };
})();
