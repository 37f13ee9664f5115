/* Navigation: show(), the sidebar's entries and buttons that name a view, and the sidebar's names. */
"use strict";

function show(name) {
  if (!document.getElementById("view-" + name) || (WINDOWS && name === "menu")) name = "assistant";
  const lit = name === "history" ? "assistant" : name;
  $$("[data-view]").forEach((el) => el.classList.toggle("active", el.dataset.view === lit));
  if (name === "snapshots") renderSnapshots();
  else if (name === "history") {
    $("#history-viewer").hidden = true;
    $("#history-list").hidden = false;
    loadHistoryList();
  } else if (name === "account") loadAccountView();
  $$(".view").forEach((view) => view.classList.toggle("active", view.id === "view-" + name));
}

$$("[data-view]").forEach((el) => el.addEventListener("click", () => show(el.dataset.view)));

// One handler, so buttons that views build later navigate the same way.
document.addEventListener("click", (event) => {
  const target = event.target instanceof Element ? event.target.closest("[data-goto]") : null;
  if (target) show(target.dataset.goto);
});

// At the narrow width the sidebar is an icon rail; these names serve as tooltips and for screen readers.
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
    if (!button.hasAttribute("title")) button.setAttribute("title", name);
    button.setAttribute("aria-label", name);
  });
}
