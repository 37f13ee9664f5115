/* Quick Add: the device menu that opens on a double right-click inside Live. Its switch,
 * the menu as a tree and the catalogue it is built from. Every change is written whole at
 * once; the helper in Live picks the file up within a second.
 *
 * Both lists are redrawn on every click, and a browser sends no dblclick to a node that the
 * first click replaced, so a double-click is read from the second click's count. */
"use strict";

VIEWS.menu = {
  available: () => !WINDOWS,
};

const CATALOGUE_ROWS = 400;

if (LINUX) {
  $("#catalogue-title").textContent = "Every plugin on this computer";
  // The helper that opens the menu inside Live is a macOS program.
  $("#menu-note").textContent = "The menu itself opens in Live on macOS only; here you build it and set its switch.";
}

function paintMenuState(on) {
  $("#menu-toggle").checked = on;
  $("#menu-toggle-label").textContent = on ? "On" : "Off";
  $("#menu-state").textContent = on ? "On" : "Off";
  $("#menu-state").classList.toggle("on", on);
}

async function setEnhance(on) {
  const toggle = $("#menu-toggle");
  // One change at a time, so a late failure cannot undo a later success.
  toggle.disabled = true;
  try {
    if (NATIVE) await invoke("set_enhance", { enabled: on });
    else store.set("enhance", on);
    paintMenuState(on);
    toast(on ? "Quick Add is on" : "Quick Add is off");
  } catch (error) {
    paintMenuState(!on);
    toast("Could not change Quick Add: " + errText(error), "error");
  } finally {
    toggle.disabled = false;
  }
}

$("#menu-toggle").addEventListener("change", (event) => setEnhance(event.target.checked));

function isGroup(entry) {
  return !!entry && typeof entry === "object" && Array.isArray(entry.items);
}

// "d3" and "g3" name top-level entries, "g3.1" a device in a group.
function parse(id) {
  const match = /^([dg])(\d+)(?:\.(\d+))?$/.exec(id ?? "");
  if (!match) return [null, null];
  return [Number(match[2]), match[3] === undefined ? null : Number(match[3])];
}

// The selected entry, its list and its place in it; null when the selection is stale.
function selectedEntry() {
  const [i, j] = parse(state.sel);
  if (i === null || i >= state.devices.length) return null;
  if (j === null) return { list: state.devices, at: i, entry: state.devices[i], group: null };
  const group = state.devices[i];
  if (!isGroup(group) || j >= group.items.length) return null;
  return { list: group.items, at: j, entry: group.items[j], group: i };
}

function deviceRow(device, id, classes) {
  return '<div class="' + classes + (state.sel === id ? " sel" : "") + '" data-id="' + id + '">' +
    '<span class="bullet"></span><span class="label">' + esc(device && device.label) + "</span></div>";
}

function renderTree() {
  if (!Array.isArray(state.devices)) state.devices = [];
  const rows = [];
  state.devices.forEach((entry, i) => {
    if (!isGroup(entry)) {
      rows.push(deviceRow(entry, "d" + i, "item"));
      return;
    }
    const id = "g" + i;
    const closed = state.closed.has(entry);
    rows.push('<div class="node' + (closed ? " closed" : "") + (state.sel === id ? " sel" : "") + '" data-id="' + id + '">' +
      '<span class="caret">▾</span><span class="title">' + esc(entry.category) + "</span>" +
      '<span class="count">' + entry.items.length + "</span></div>");
    if (!closed) entry.items.forEach((device, j) => rows.push(deviceRow(device, id + "." + j, "item child")));
  });
  $("#tree").innerHTML = rows.join("");
}

let lastTreeClick = null;
$("#tree").addEventListener("click", (event) => {
  const row = event.target.closest("[data-id]");
  if (!row) return;
  const id = row.dataset.id;
  const second = event.detail === 2 && lastTreeClick === id;
  lastTreeClick = id;
  state.sel = id;
  const onCaret = !!event.target.closest(".caret");
  if (onCaret) {
    const group = state.devices[parse(id)[0]];
    if (state.closed.has(group)) state.closed.delete(group);
    else state.closed.add(group);
  }
  renderTree();
  if (second && !onCaret && /^g\d+$/.test(id)) renameGroup(id);
});

async function saveMenu(message) {
  renderTree();
  try {
    if (NATIVE) await invoke("save_devices", { devices: state.devices });
    else store.set("devices", state.devices);
  } catch (error) {
    toast("Could not save your menu: " + errText(error), "error");
    return;
  }
  if (message) toast(message);
}

function renameGroup(id) {
  const group = state.devices[parse(id)[0]];
  if (!isGroup(group)) return;
  const answer = prompt(t("Group name"), String(group.category ?? ""));
  if (answer === null || !answer.trim()) return;
  group.category = answer.trim();
  saveMenu("Group renamed");
}

$("#new-group").addEventListener("click", async () => {
  state.devices.push({ category: "New group", items: [] });
  state.sel = "g" + (state.devices.length - 1);
  const id = state.sel;
  await saveMenu();
  renameGroup(id);
});

$("#remove").addEventListener("click", () => {
  const found = selectedEntry();
  if (!found) {
    toast("Select something to remove");
    return;
  }
  found.list.splice(found.at, 1);
  state.closed.delete(found.entry);
  state.sel = null;
  saveMenu("Removed " + String((isGroup(found.entry) ? found.entry.category : found.entry && found.entry.label) ?? ""));
});

function move(delta) {
  const found = selectedEntry();
  if (!found) return;
  const to = found.at + delta;
  if (to < 0 || to >= found.list.length) return;
  [found.list[found.at], found.list[to]] = [found.list[to], found.list[found.at]];
  state.sel = found.group === null ? (isGroup(found.entry) ? "g" : "d") + to : "g" + found.group + "." + to;
  saveMenu();
}

$("#up").addEventListener("click", () => move(-1));
$("#down").addEventListener("click", () => move(1));

function catalogueMatches(query) {
  if (!query) return state.catalogue.map((_, i) => i);
  const found = [];
  state.catalogue.forEach((entry, i) => {
    const text = (String(entry.name ?? "") + " " + String(entry.vendor ?? "") + " " + String(entry.format ?? "")).toLowerCase();
    if (text.includes(query)) found.push(i);
  });
  return found;
}

function renderCatalogue() {
  const found = catalogueMatches($("#search").value.trim().toLowerCase());
  $("#cat-count").textContent = fmt(found.length) + " of " + fmt(state.catalogue.length);
  let rows = "";
  for (const i of found.slice(0, CATALOGUE_ROWS)) {
    const entry = state.catalogue[i];
    rows += '<div class="crow' + (state.catSel === i ? " sel" : "") + '" data-c="' + i + '">' +
      "<span>" + esc(entry.name) + '</span><span class="v">' + esc(entry.vendor) + '</span><span class="f">' + esc(entry.format) + "</span></div>";
  }
  $("#catalogue").innerHTML = rows;
}

$("#search").addEventListener("input", renderCatalogue);

let lastCatalogueClick = null;
$("#catalogue").addEventListener("click", (event) => {
  const row = event.target.closest("[data-c]");
  if (!row) return;
  const index = Number(row.dataset.c);
  const second = event.detail === 2 && lastCatalogueClick === index;
  lastCatalogueClick = index;
  state.catSel = index;
  renderCatalogue();
  if (second) addSelected();
});

function addSelected() {
  const entry = Number.isInteger(state.catSel) ? state.catalogue[state.catSel] : undefined;
  if (!entry) {
    toast("Pick a plugin on the right first");
    return;
  }
  const device = { label: entry.name, uri: entry.uri };
  const [i] = parse(state.sel);
  const group = i !== null ? state.devices[i] : null;
  if (isGroup(group)) {
    group.items.push(device);
    state.sel = "g" + i + "." + (group.items.length - 1);
  } else {
    state.devices.push(device);
    state.sel = "d" + (state.devices.length - 1);
  }
  saveMenu("Added " + String(entry.name ?? ""));
}

$("#add").addEventListener("click", addSelected);
