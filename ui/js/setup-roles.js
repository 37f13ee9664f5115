/* My studio: the plugin for each job, picked from the catalogue with the mouse or the keys,
 * or left to Velmora.
 *
 * A job counts as chosen when it has a `uri`, and a `uri` is only ever copied from the
 * catalogue, so every saved choice is one Live can load. */
"use strict";

const SetupRoles = (() => {
  const { $, $$ } = Page;
  const { esc, escName } = Texts;
  const { profileRoles, persistProfile, renderSummary } = Setup;

  // The Live device that every edition can program knob by knob, offered under "Let Velmora decide".
  const STOCK = {
    sidechain: "Compressor",
    eq: "EQ Eight",
    compressor: "Compressor",
    saturation: "Saturator",
    reverb: "Reverb",
    delay: "Delay",
    limiter: "Limiter",
  };

  // They load in Live but expose no settings to the host.
  const OPAQUE_PLUGINS = ["pro-q 3", "saturn 2", "pro-r"];

  const PICKER_LIMIT = 60;
  const DECIDE = { decide: true, name: "Let Velmora decide" };

  function isInstrumentJob(role) {
    return role.role === "synth" || role.role === "bass";
  }

  function stockFor(role) {
    const name = STOCK[role.role];
    if (!name) return null;
    return state.catalogue.find((entry) => entry.vendor === "Ableton" && entry.name === name) || null;
  }

  function shownName(role) {
    if (!role.uri) return "";
    if (role.name === "(Ableton stock)") {
      const entry = state.catalogue.find((e) => e.uri === role.uri);
      return entry ? String(entry.name ?? "") : "Ableton device";
    }
    return String(role.name ?? "");
  }

  function roleBadge(role) {
    if (!role.uri) return "Velmora decides";
    if (role.vendor === "Ableton" || role.name === "(Ableton stock)") return "Ableton";
    if (role.source === "detected") return "detected";
    return "chosen";
  }

  function roleHint(role) {
    if (!role.uri) {
      return isInstrumentJob(role)
        ? "Velmora uses Ableton's own instruments and presets, which load with a real sound."
        : "Velmora picks what fits each job: one of Live's devices, or one of your plugins.";
    }
    if (isInstrumentJob(role) && role.name !== "(Ableton stock)") {
      return "Opens on its init patch. Velmora builds with Ableton's instruments unless you ask for this one by name.";
    }
    if (OPAQUE_PLUGINS.includes(String(role.name ?? "").toLowerCase())) {
      return "Velmora can load it but not turn its knobs, so it shapes the sound with Live's own device instead.";
    }
    return "";
  }

  // A picker is a combo box: its field owns the list of options, and the highlighted option is
  // the field's active descendant, so a screen reader says each one as the arrows move.
  function renderRoles() {
    $("#role-grid").innerHTML = profileRoles().map((role, i) =>
      '<div class="role"><span class="role-label" id="role-' + i + '-label">' + esc(role.label) + "</span>" +
      '<div class="picker" data-role="' + i + '">' +
      '<input type="text" value="' + esc(shownName(role)) + '" placeholder="Let Velmora decide" autocomplete="off" spellcheck="false" aria-label="' + esc(role.label) + '"' +
      ' role="combobox" aria-autocomplete="list" aria-expanded="false" aria-controls="role-' + i + '-options" aria-describedby="role-' + i + '-badge role-' + i + '-hint">' +
      '<span class="badge' + (role.uri ? "" : " auto") + '" id="role-' + i + '-badge">' + esc(roleBadge(role)) + "</span>" +
      '<div class="options" id="role-' + i + '-options" role="listbox" aria-labelledby="role-' + i + '-label"></div></div>' +
      '<p class="role-hint small muted" id="role-' + i + '-hint"></p></div>').join("");
    $$("#role-grid .role").forEach((row) => {
      paintRoleRow(row);
      bindPicker($(".picker", row));
      Page.fitPlaceholder($(".picker input", row));
    });
  }

  function paintRoleRow(row) {
    const role = profileRoles()[Number($(".picker", row).dataset.role)];
    const badge = $(".badge", row);
    badge.textContent = roleBadge(role);
    badge.classList.toggle("auto", !role.uri);
    const hint = $(".role-hint", row);
    hint.textContent = roleHint(role);
    hint.hidden = hint.textContent === "";
  }

  // The picker's matches for a query: the pinned entries first, then at most 60 from the catalogue.
  function pickerMatches(role, query) {
    const stock = stockFor(role);
    const pinned = [DECIDE].concat(stock ? [stock] : []).filter((entry) => !query ||
      (String(entry.name ?? "") + " " + (entry.decide ? "" : String(entry.vendor ?? "")) + " decide ableton").toLowerCase().includes(query));
    const rest = [];
    for (const entry of state.catalogue) {
      if (rest.length >= PICKER_LIMIT) break;
      if (entry === stock) continue;
      if ((String(entry.name ?? "") + " " + String(entry.vendor ?? "")).toLowerCase().includes(query)) rest.push(entry);
    }
    return { pinned, all: pinned.concat(rest) };
  }

  function optionRow(role, entry, i, { highlighted, lastPinned, id }) {
    let second;
    if (entry.decide) {
      second = '<small class="i18n">' + (isInstrumentJob(role) ? "Ableton's instruments and presets" : "The right tool for each job") + "</small>";
    } else if (entry === stockFor(role)) {
      second = '<small class="i18n">Built into Live, every setting reachable</small>';
    } else {
      second = "<small>" + escName(entry.vendor) + ", " + escName(entry.format) + "</small>";
    }
    return '<div class="opt' + (highlighted ? " hl" : "") + (lastPinned ? " last-pinned" : "") + '" data-i="' + i + '" id="' + id +
      '" role="option" aria-selected="' + highlighted + '">' +
      "<span" + (entry.decide ? ' class="i18n"' : "") + ">" + (entry.decide ? esc(entry.name) : escName(entry.name)) + "</span>" + second + "</div>";
  }

  function bindPicker(el) {
    const field = $("input", el);
    const list = $(".options", el);
    const index = Number(el.dataset.role);
    let highlight = 0;
    let matches = [];
    let closer = 0;

    const role = () => profileRoles()[index];

    function draw() {
      let query = field.value.trim().toLowerCase();
      if (query === shownName(role()).toLowerCase()) query = "";
      const found = pickerMatches(role(), query);
      matches = found.all;
      highlight = Math.max(0, Math.min(highlight, matches.length - 1));
      const lastPinned = found.pinned.length < matches.length ? found.pinned.length - 1 : -1;
      list.innerHTML = matches.length
        ? matches.map((entry, i) => optionRow(role(), entry, i, { highlighted: i === highlight, lastPinned: i === lastPinned, id: list.id + "-" + i })).join("")
        : '<div class="opt none" role="option" aria-disabled="true" aria-selected="false"><span class="i18n">No plugin matches</span></div>';
    }

    // The list opens below the field, or above it where there is more room there, and never
    // past the view's visible part (less the save bar that sticks over its foot).
    function place() {
      list.classList.remove("up");
      list.style.maxHeight = "";
      const view = field.closest(".view");
      const bar = view && $(".savebar", view);
      const frame = view ? view.getBoundingClientRect() : { top: 0, bottom: innerHeight };
      const floor = Math.min(innerHeight, bar ? bar.getBoundingClientRect().top : frame.bottom) - 8;
      const ceiling = Math.max(0, frame.top) + 8;
      const box = field.getBoundingClientRect();
      const below = floor - box.bottom - 4;
      const above = box.top - ceiling - 4;
      const wanted = list.scrollHeight;
      const up = below < wanted && above > below;
      list.classList.toggle("up", up);
      list.style.maxHeight = Math.max(60, Math.min(220, up ? above : below)) + "px";
    }

    function open() {
      clearTimeout(closer);
      draw();
      list.classList.add("open");
      place();
      field.setAttribute("aria-expanded", "true");
      if (matches.length) field.setAttribute("aria-activedescendant", list.id + "-" + highlight);
      else field.removeAttribute("aria-activedescendant");
    }

    function close() {
      list.classList.remove("open");
      field.setAttribute("aria-expanded", "false");
      field.removeAttribute("aria-activedescendant");
    }

    function pick(entry) {
      const current = role();
      if (entry.decide) {
        Object.assign(current, { name: null, uri: null, vendor: null, format: null, source: "auto" });
      } else {
        Object.assign(current, { name: entry.name, uri: entry.uri, vendor: entry.vendor, format: entry.format, source: "chosen" });
      }
      field.value = shownName(current);
      close();
      paintRoleRow(el.closest(".role"));
      persistProfile();
      renderSummary();
    }

    field.addEventListener("focus", () => {
      field.select();
      open();
    });
    // After a pick the field keeps its focus, so a click opens the list again.
    field.addEventListener("click", () => {
      if (!list.classList.contains("open")) open();
    });
    field.addEventListener("input", () => {
      highlight = 0;
      open();
    });
    field.addEventListener("keydown", (event) => {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        highlight = Math.max(0, Math.min(highlight + (event.key === "ArrowDown" ? 1 : -1), matches.length - 1));
        open();
      } else if (event.key === "Enter") {
        event.preventDefault();
        if (matches[highlight]) pick(matches[highlight]);
      } else if (event.key === "Escape") {
        // The list closes and what was typed is dropped; the field keeps the focus, which
        // leaving it would drop to the page.
        close();
        field.value = shownName(role());
        field.select();
      }
    });
    // On press, so the pick lands before the field loses focus.
    list.addEventListener("mousedown", (event) => {
      const row = event.target.closest(".opt[data-i]");
      event.preventDefault();
      if (row && matches[Number(row.dataset.i)]) pick(matches[Number(row.dataset.i)]);
    });
    // Typed text that was not picked is dropped.
    field.addEventListener("blur", () => {
      clearTimeout(closer);
      closer = setTimeout(() => {
        close();
        field.value = shownName(role());
      }, 120);
    });
  }

  return { renderRoles };
})();
