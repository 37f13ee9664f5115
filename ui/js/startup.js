/* Start-up: the studio is read (from the app, or sample data in a browser preview), the
 * app's events are wired, and the first view is chosen. Loaded last. */
"use strict";

async function loadStudioFromApp() {
  let studio = null;
  try {
    studio = await invoke("load_studio");
  } catch (error) {
    console.warn("load_studio:", errText(error));
  }
  studio = studio && typeof studio === "object" ? studio : {};
  state.profile = studio.profile ?? (await fetchJson("data/profile.json"));
  state.devices = studio.devices ?? (await fetchJson("data/devices.json")) ?? [];
  state.catalogue = Array.isArray(studio.catalogue) ? studio.catalogue.slice() : [];
  paintMenuState(studio.enhance !== false);
  $(".proto-banner").hidden = true;
}

async function loadStudioInPreview() {
  state.firstRun = location.search.includes("welcome");
  state.profile = state.firstRun
    ? await fetchJson("data/profile.json")
    : store.get("profile", null) ?? (await fetchJson("data/demo-profile.json"));
  state.devices = store.get("devices", null) ?? (await fetchJson("data/devices.json")) ?? [];
  const catalogue = await fetchJson("data/plugins.json");
  state.catalogue = Array.isArray(catalogue) ? catalogue : [];
  paintMenuState(store.get("enhance", true) !== false);
}

async function startUp() {
  if (NATIVE) {
    await loadStudioFromApp();
    listen("assistant", onAssistant);
    listen("engine-status", showEngineStatus);
    invoke("engine_status").then(showEngineStatus, () => {});
    listen("deep-link", handleDeepLink);
    // On Windows a launch link arrives before anything listens, so it is asked for.
    if (WINDOWS) {
      invoke("plugin:deep-link|get_current")
        .then((urls) => (Array.isArray(urls) ? urls : []).forEach(handleDeepLink), () => {});
    }
    listen("update-available", showUpdateBanner);
    try {
      chat.hasAccount = (await invoke("has_account")) === true;
    } catch (_) {
      chat.hasAccount = false;
    }
    refreshAccountButton();
    await loadHistory();
  } else {
    await loadStudioInPreview();
  }

  state.catalogue.sort(byName);
  renderSummary();
  renderBanks();
  renderRoles();
  renderTree();
  renderCatalogue();
  paintPluginStatus();
  state.loaded = true;
  indexSamples();
  await refreshAccess();

  if (NATIVE ? neverWelcomed() : state.firstRun) {
    show("welcome");
    welcomeGo(1);
  } else {
    show("assistant");
  }
  setPin(store.get("pin", false) === true, false);
  fitComposer();
  pollAbleton();
  setInterval(pollAbleton, 3000);
  renderSnapshots();
  setInterval(() => {
    if ($("#view-snapshots").classList.contains("active") && !snapshotsAsking()) renderSnapshots();
  }, 8000);
}

// Load phase, in this order: the studio is asked for first, then the rest is wired while it answers.
startUp();
labelNavigation();
startUpdateCard();
fillLanguageSelect();
