/* Quick Add: the device menu that opens on a double right-click inside Live. Its switch,
 * the menu as a tree and the catalogue it is built from. Every change is written whole at
 * once; the helper in Live picks the file up within a second.
 *
 * Both lists are redrawn on every click, and a browser sends no dblclick to a node that the
 * first click replaced, so a double-click is read from the second click's count. For the same
 * reason the keyboard focus stays on each list itself, which names its selected row as the
 * active one; the arrow keys move the selection. */
"use strict";

const Menu = (() => {
  const { NATIVE, WINDOWS, LINUX, invoke, errText } = Bridge;
  const { $, $$, store, toast, holdFocus } = Page;
  const { fmt, esc, escName, isolatedName } = Texts;
  const { VIEWS } = Navigation;

  Object.assign(VIEWS.menu, {
    available: () => !WINDOWS,
    // Start-up draws the menu and its catalogue.
    init() {
      renderTree();
      renderCatalogue();
    },
  });

  const CATALOGUE_ROWS = 400;

  if (LINUX) {
    $("#catalogue-title").textContent = "Every plugin on this computer";
    // The helper that opens the menu inside Live is a macOS program.
    $("#menu-note").textContent = "The menu itself opens in Live on macOS only, so its switch stays off here; you can still build the menu.";
  }

  // On Linux the menu never opens in Live: the switch shows off and takes no change, whatever
  // the stored state says, and the sidebar does not light up.
  function paintMenuState(stored) {
    const on = stored && !LINUX;
    $("#menu-toggle").checked = on;
    $("#menu-toggle").disabled = LINUX;
    $("#menu-toggle-label").textContent = LINUX ? "macOS only" : on ? "On" : "Off";
    $("#menu-state").textContent = on ? "On" : "Off";
    $("#menu-state").classList.toggle("on", on);
  }

  async function setEnhance(on) {
    const toggle = $("#menu-toggle");
    const giveBack = holdFocus(toggle, true);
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
      toggle.disabled = LINUX;
      giveBack();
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

  function treeRow(id, classes, level) {
    const selected = state.sel === id;
    return '<div class="' + classes + (selected ? " sel" : "") + '" data-id="' + id + '" id="menu-row-' + id +
      '" role="treeitem" aria-level="' + level + '" aria-selected="' + selected + '"';
  }

  function deviceRow(device, id, classes) {
    return treeRow(id, classes, id.includes(".") ? 2 : 1) + ">" +
      '<span class="bullet"></span><span class="label">' + escName(device && device.label) + "</span></div>";
  }

  // The list's active row for assistive technology: the selection, when it is drawn.
  function markActive(list, row) {
    if (row) list.setAttribute("aria-activedescendant", row.id);
    else list.removeAttribute("aria-activedescendant");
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
      rows.push(treeRow(id, "node" + (closed ? " closed" : ""), 1) + ' aria-expanded="' + !closed + '">' +
        '<span class="caret">▾</span><span class="title">' + escName(entry.category) + "</span>" +
        '<span class="count">' + entry.items.length + "</span></div>");
      if (!closed) entry.items.forEach((device, j) => rows.push(deviceRow(device, id + "." + j, "item child")));
    });
    const tree = $("#tree");
    tree.innerHTML = rows.join("");
    markActive(tree, $(".sel", tree));
  }

  // A device added to a folded group is not drawn: its group is shown instead.
  function revealSelection() {
    const [i, j] = parse(state.sel);
    const tree = $("#tree");
    const row = $(".sel", tree) ?? (j !== null ? $('[data-id="g' + i + '"]', tree) : null);
    if (row) row.scrollIntoView({ block: "nearest" });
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

  // The name typed in the page's own dialog (the engine's prompt is titled with the page's
  // address), or null when it was cancelled. Closed, the dialog gives the focus back.
  function askGroupName(current) {
    const dialog = $("#group-dialog");
    const field = $("#group-name");
    field.value = current;
    dialog.returnValue = "";
    dialog.showModal();
    field.select();
    return new Promise((resolve) => {
      dialog.addEventListener("close", () => resolve(dialog.returnValue === "save" ? field.value : null), { once: true });
    });
  }

  $("#group-save").addEventListener("click", () => $("#group-dialog").close("save"));
  $("#group-cancel").addEventListener("click", () => $("#group-dialog").close(""));
  $("#group-name").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.isComposing) {
      event.preventDefault();
      $("#group-dialog").close("save");
    }
  });

  async function renameGroup(id) {
    const group = state.devices[parse(id)[0]];
    if (!isGroup(group) || $("#group-dialog").open) return;
    const answer = await askGroupName(String(group.category ?? ""));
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

  function removeSelected() {
    const found = selectedEntry();
    if (!found) {
      toast("Select something to remove");
      return;
    }
    found.list.splice(found.at, 1);
    state.closed.delete(found.entry);
    state.sel = null;
    saveMenu("Removed " + String((isGroup(found.entry) ? found.entry.category : found.entry && found.entry.label) ?? ""));
  }

  $("#remove").addEventListener("click", removeSelected);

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

  // Up, Down, Home and End as every list moves; at -1 (nothing selected) both arrows go to
  // the first row. Null for any other key.
  function steppedRow(rows, at, key) {
    if (rows.length === 0) return null;
    if (key === "ArrowDown") return rows[Math.min(at + 1, rows.length - 1)];
    if (key === "ArrowUp") return rows[Math.max(at - 1, 0)];
    if (key === "Home") return rows[0];
    if (key === "End") return rows.at(-1);
    return null;
  }

  const STEP_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

  // Signed out, the panes are read-only under their card: the keyboard does no more than the pointer.
  function plainKey(event) {
    if (document.body.dataset.access !== "ok") return false;
    return !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.isComposing;
  }

  // Left and Right fold and unfold a group, or go from a device to its group and back; Enter
  // renames a group; Delete (Backspace on a Mac keyboard) removes the selection.
  $("#tree").addEventListener("keydown", (event) => {
    if (!plainKey(event)) return;
    const tree = event.currentTarget;
    const rows = $$("[data-id]", tree);
    const [i, j] = parse(state.sel);
    // A device hidden in a folded group moves on from its group's row.
    let at = rows.findIndex((row) => row.dataset.id === state.sel);
    if (at < 0 && j !== null) at = rows.findIndex((row) => row.dataset.id === "g" + i);
    const group = j === null && i !== null && isGroup(state.devices[i]) ? state.devices[i] : null;
    let to = null;
    if (STEP_KEYS.has(event.key)) to = steppedRow(rows, at, event.key);
    else if (event.key === "ArrowRight") {
      if (group && state.closed.has(group)) {
        state.closed.delete(group);
        to = rows[at];
      } else if (group && group.items.length > 0) to = rows[at + 1];
    } else if (event.key === "ArrowLeft") {
      if (group && !state.closed.has(group)) {
        state.closed.add(group);
        to = rows[at];
      } else if (j !== null) to = rows.find((row) => row.dataset.id === "g" + i) ?? null;
    } else if (event.key === "Enter") {
      if (group) renameGroup(state.sel);
    } else if (event.key === "Delete" || event.key === "Backspace") removeSelected();
    else return;
    event.preventDefault();
    if (!to) return;
    state.sel = to.dataset.id;
    renderTree();
    revealSelection();
  });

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
      const selected = state.catSel === i;
      // The tag repeats the format inside the name's cell, for the narrow window that has no format column.
      rows += '<div class="crow' + (selected ? " sel" : "") + '" data-c="' + i + '" id="crow-' + i + '" role="option" aria-selected="' + selected + '">' +
        '<span class="n"><span class="name">' + escName(entry.name) + '</span><span class="tag">' + escName(entry.format) + "</span></span>" +
        '<span class="v">' + escName(entry.vendor) + '</span><span class="f">' + escName(entry.format) + "</span></div>";
    }
    const list = $("#catalogue");
    list.innerHTML = rows;
    markActive(list, $(".sel", list));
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
    saveMenu("Added " + isolatedName(entry.name ?? ""));
    revealSelection();
  }

  $("#add").addEventListener("click", addSelected);

  // Enter adds the selected plugin, as a double-click does.
  $("#catalogue").addEventListener("keydown", (event) => {
    if (!plainKey(event)) return;
    const list = event.currentTarget;
    if (event.key === "Enter") {
      event.preventDefault();
      addSelected();
      return;
    }
    if (!STEP_KEYS.has(event.key)) return;
    event.preventDefault();
    const rows = $$("[data-c]", list);
    const to = steppedRow(rows, rows.findIndex((row) => Number(row.dataset.c) === state.catSel), event.key);
    if (!to) return;
    state.catSel = Number(to.dataset.c);
    renderCatalogue();
    $(".sel", list)?.scrollIntoView({ block: "nearest" });
  });

  return { paintMenuState, renderTree, renderCatalogue };
})();
