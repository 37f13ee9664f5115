/* My studio: the summary, the sample banks (added, switched, re-counted) and saving the
 * profile; then the plugin catalogue read from Live and the sample index. The plugin for each
 * job is in setup-roles.js.
 *
 * The profile is edited in memory and written whole: keys the page does not know go back
 * unchanged. */
"use strict";

const Setup = (() => {
  const { NATIVE, invoke, errText, host } = Bridge;
  const { $, store, whileBusy, toast, holdFocus } = Page;
  const { fmt, escName, byName } = Texts;
  const { VIEWS } = Navigation;

  // Start-up draws the studio and checks the sample index, without waiting for it.
  Object.assign(VIEWS.setup, {
    init() {
      renderSummary();
      renderBanks();
      SetupRoles.renderRoles();
      paintPluginStatus();
      indexSamples();
    },
  });

  // A stored profile may hold anything; a list that is not one counts as empty and is kept.
  function profileBanks() {
    const banks = state.profile && state.profile.sample_banks;
    return Array.isArray(banks) ? banks : [];
  }

  function profileRoles() {
    const roles = state.profile && state.profile.plugins;
    return Array.isArray(roles) ? roles.filter((role) => role && typeof role === "object") : [];
  }

  function addBankToProfile(bank) {
    if (!state.profile || typeof state.profile !== "object") return;
    if (!Array.isArray(state.profile.sample_banks)) state.profile.sample_banks = [];
    state.profile.sample_banks.push(bank);
  }

  function bankFiles(bank) {
    const n = Number(bank && bank.files);
    return Number.isFinite(n) ? n : 0;
  }

  function renderSummary() {
    const banks = profileBanks().filter((bank) => bank && bank.enabled);
    const files = banks.reduce((sum, bank) => sum + bankFiles(bank), 0);
    const roles = profileRoles();
    const chosen = roles.filter((role) => role.uri).length;
    const free = roles.length - chosen;
    const job = chosen === 1 ? "job" : "jobs";
    const jobs = !chosen
      ? "Velmora picks the tool for every job."
      : !free
        ? "You chose the tool for " + fmt(chosen) + " " + job + "."
        : "You chose the tool for " + fmt(chosen) + " " + job + ", Velmora picks the other " + fmt(free) + ".";
    $("#setup-summary").textContent = banks.length
      ? "Velmora draws from " + fmt(files) + " files in " + fmt(banks.length) + (banks.length === 1 ? " bank. " : " banks. ") + jobs
      : "No sample bank is switched on yet. " + jobs;
  }

  // One bank row, shared with the welcome guide; `attr` names the switch's index attribute. The
  // switch is named by the bank's name (its path when it has none) and described by the rest.
  function bankRow(bank, index, attr) {
    const id = attr.replace(/^data-/, "") + "-" + index;
    const named = String((bank && bank.label) ?? "").trim() !== "";
    const label = named ? id + "-name" : id + "-path";
    const more = (named ? id + "-path " : "") + id + "-files";
    return '<div class="bank' + (bank && bank.enabled ? "" : " off") + '">' +
      '<label class="switch"><input type="checkbox" ' + attr + '="' + index + '"' + (bank && bank.enabled ? " checked" : "") +
      ' aria-labelledby="' + label + '" aria-describedby="' + more + '"><span class="track"></span></label>' +
      '<div class="bank-text"><div class="bank-name" id="' + id + '-name">' + escName(bank && bank.label) + '</div>' +
      '<div class="bank-path" id="' + id + '-path">' + escName(bank && bank.path) + "</div></div>" +
      '<span class="bank-files" id="' + id + '-files">' + fmt(bankFiles(bank)) + " files</span></div>";
  }

  function renderBanks() {
    $("#bank-list").innerHTML = profileBanks().map((bank, i) => bankRow(bank, i, "data-bank")).join("");
  }

  // A bank's switch sets its `enabled`; `changed` redraws what shows it.
  function bindBankSwitches(list, attr, changed) {
    list.addEventListener("change", (event) => {
      const box = event.target.closest("[" + attr + "]");
      const index = box && box.getAttribute(attr);
      const bank = box && profileBanks()[Number(index)];
      if (!bank) return;
      const giveBack = holdFocus(box, true);
      bank.enabled = box.checked;
      changed();
      // The redraw replaced the switch: its new self takes the focus.
      giveBack(list.querySelector("[" + attr + '="' + Number(index) + '"]'));
    });
  }

  bindBankSwitches($("#bank-list"), "data-bank", () => {
    persistProfile();
    renderBanks();
    renderSummary();
  });

  function persistProfile() {
    $("#setup-status").textContent = "Unsaved changes. Press Save setup.";
    $("#setup-status").removeAttribute("title");
    if (!NATIVE) store.set("profile", state.profile);
  }

  // The folder's own name: its last non-empty component, either slash. The root has none.
  function folderLabel(path) {
    const parts = String(path).split(/[\\/]/).filter((part) => part !== "");
    return parts.length ? parts[parts.length - 1] : "";
  }

  // The chosen folder's path, or null when the picker was cancelled or failed.
  async function pickFolder() {
    const options = { directory: true, title: t("Choose a sample folder") };
    let answer = null;
    try {
      answer = host.dialog && typeof host.dialog.open === "function"
        ? await host.dialog.open(options)
        : await invoke("plugin:dialog|open", options);
    } catch (error) {
      toast(errText(error), "error");
      return null;
    }
    if (Array.isArray(answer)) answer = answer[0];
    return typeof answer === "string" && answer !== "" ? answer : null;
  }

  // A new enabled bank for a folder, or null when nothing was chosen or the count failed
  // (the native count answers 0 for a folder it cannot read, so a failure adds nothing).
  async function chooseBank() {
    if (!NATIVE) {
      const path = prompt(t("Folder path:"), "~/Music/Samples");
      if (path === null || !path.trim()) return null;
      return { path: path.trim(), label: folderLabel(path.trim()), files: 0, enabled: true };
    }
    const path = await pickFolder();
    if (!path) return null;
    let files;
    try {
      files = await invoke("count_audio", { path });
    } catch (_) {
      return null;
    }
    return { path, label: folderLabel(path), files: Number(files) || 0, enabled: true };
  }

  $("#add-bank").addEventListener("click", (event) => whileBusy(event.currentTarget, async () => {
    const bank = await chooseBank();
    if (!bank) return;
    addBankToProfile(bank);
    persistProfile();
    renderBanks();
    renderSummary();
    toast("Added " + fmt(bank.files) + " audio files");
  }));

  $("#rescan").addEventListener("click", (event) => whileBusy(event.currentTarget, async () => {
    if (!NATIVE) {
      toast("Re-scan runs in the app");
      return;
    }
    toast("Scanning…");
    for (const bank of profileBanks()) {
      if (!bank || typeof bank.path !== "string") continue;
      try {
        bank.files = Number(await invoke("count_audio", { path: bank.path })) || 0;
      } catch (_) {
        // The count is kept as it was.
      }
    }
    persistProfile();
    renderBanks();
    renderSummary();
    // The indexer reads the saved profile, so it is written first.
    try {
      await invoke("save_profile", { profile: state.profile });
      $("#setup-status").textContent = "Saved";
    } catch (_) {
      // The status line keeps saying that changes are unsaved.
    }
    indexSamples(true);
  }));

  $("#save-setup").addEventListener("click", (event) => whileBusy(event.currentTarget, async () => {
    if (!NATIVE) {
      store.set("profile", state.profile);
      $("#setup-status").textContent = "Saved to this browser";
      toast("Setup saved");
      return;
    }
    let path;
    try {
      path = await invoke("save_profile", { profile: state.profile });
    } catch (error) {
      toast("Could not save: " + errText(error), "error");
      return;
    }
    // The status line has room for the file and its folder; the whole path is its tooltip.
    const status = $("#setup-status");
    status.textContent = "Saved to " + String(path).split(/[\\/]/).filter(Boolean).slice(-2).join("/");
    status.title = String(path);
    toast("Setup saved");
    indexSamples();
  }));

  // The view keeps the focused control clear of the save bar that sticks over it: its scroll
  // padding follows the bar, whose height changes with the language and the status line. A bar
  // measured only after the focus moved (the view had just opened, or the status line grew) may
  // already cover the control, so that one is brought clear here.
  const setupView = $("#view-setup");
  const savebar = $("#view-setup .savebar");
  new ResizeObserver(() => {
    const height = savebar.offsetHeight;
    setupView.style.setProperty("--savebar-height", height + "px");
    const focused = document.activeElement;
    if (!height || !focused || focused === setupView || !setupView.contains(focused) || savebar.contains(focused)) return;
    const room = savebar.getBoundingClientRect().top - 8 - focused.getBoundingClientRect().bottom;
    if (room < 0) setupView.scrollTop -= room;
  }).observe(savebar);

  /* Plugin catalogue and sample index. */

  const plugScan = { running: false, tried: false };
  const sampleIdx = { running: false, info: null };

  function enabledBanks() {
    return profileBanks().filter((bank) => bank && bank.enabled).map((bank) => bank.path);
  }

  async function scanPlugins(auto = false) {
    if (plugScan.running) return;
    const giveBack = holdFocus($("#rescan-plugins"));
    plugScan.running = true;
    plugScan.tried = true;
    paintPluginStatus();
    toast(auto
      ? "Reading your plugins from Live. It takes a few minutes; you can keep working."
      : "Reading your plugins from Live. It takes a few minutes.");
    try {
      const answer = await invoke("scan_plugins");
      state.catalogue = (Array.isArray(answer) ? answer : []).filter((entry) => entry && typeof entry === "object").sort(byName);
      // An index into the old list would name another plugin in the new one.
      state.catSel = null;
      renderSummary();
      SetupRoles.renderRoles();
      Menu.renderTree();
      Menu.renderCatalogue();
      toast("Found " + fmt(state.catalogue.length) + " plugins and devices in Live");
    } catch (error) {
      toast(errText(error), "error");
    } finally {
      plugScan.running = false;
      paintPluginStatus();
      giveBack();
    }
  }

  // The automatic read of a first connection: tried once per page load, even when it fails.
  function readPluginsOnce() {
    if (!plugScan.tried) scanPlugins(true);
  }

  function paintPluginStatus() {
    $("#plugin-status").textContent = plugScan.running
      ? "Reading your plugins from Live..."
      : state.catalogue.length
        ? fmt(state.catalogue.length) + " plugins and devices found in Live"
        : "Your plugins have not been read from Live yet.";
    $("#rescan-plugins").disabled = plugScan.running;
  }

  $("#rescan-plugins").addEventListener("click", () => {
    if (!NATIVE) toast("Runs inside the app");
    else scanPlugins(false);
  });

  async function indexSamples(force = false) {
    if (!NATIVE || sampleIdx.running) return;
    const banks = enabledBanks();
    if (!banks.length) {
      paintSampleIndex();
      return;
    }
    if (!force) {
      try {
        sampleIdx.info = await invoke("sample_index_info");
      } catch (_) {
        sampleIdx.info = null;
      }
      const indexed = sampleIdx.info && Array.isArray(sampleIdx.info.banks) ? sampleIdx.info.banks : null;
      if (indexed && banks.every((path) => indexed.includes(path))) {
        paintSampleIndex();
        return;
      }
    }
    sampleIdx.running = true;
    paintSampleIndex();
    try {
      sampleIdx.info = await invoke("index_samples");
      toast(fmt((sampleIdx.info && sampleIdx.info.file_count) || 0) + " samples indexed");
    } catch (error) {
      toast(errText(error), "error");
    } finally {
      sampleIdx.running = false;
      paintSampleIndex();
    }
  }

  function paintSampleIndex() {
    const line = $("#sample-index-status");
    if (!line) return;
    const count = sampleIdx.info && sampleIdx.info.file_count;
    line.textContent = sampleIdx.running
      ? "Indexing your samples..."
      : count
        ? fmt(count) + " samples indexed, ready for Velmora to search."
        : enabledBanks().length
          ? "Your samples are not indexed yet."
          : "";
  }

  return { profileBanks, profileRoles, addBankToProfile, renderSummary, bankRow, renderBanks, bindBankSwitches, persistProfile, chooseBank, scanPlugins, readPluginsOnce, paintPluginStatus, indexSamples };
})();
