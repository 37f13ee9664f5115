/* Quick Add: the device menu inside Live (not built yet beyond its switch). */
"use strict";

VIEWS.menu = {
  available: () => !WINDOWS,
};

function paintMenuState(on) {
  $("#menu-toggle").checked = on;
  $("#menu-toggle-label").textContent = on ? "On" : "Off";
  $("#menu-state").textContent = on ? "On" : "Off";
  $("#menu-state").classList.toggle("on", on);
}

function renderTree() {}
function renderCatalogue() {}
