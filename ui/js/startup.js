/* Start-up: the studio is read (from the app, or sample data in a browser preview), the
 * app's events are wired, each view starts in the order of VIEWS, and the first view is
 * chosen. Loaded last. */
"use strict";

(() => {
  const { NATIVE, WINDOWS, invoke, listen, errText } = Bridge;
  const { $, store, fetchJson, focusDocument } = Page;
  const { byName } = Texts;
  const { VIEWS, show } = Navigation;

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
    Menu.paintMenuState(studio.enhance !== false);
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
    Menu.paintMenuState(store.get("enhance", true) !== false);
  }

  // The app's events, issued in this order once the studio is known; none is awaited.
  function subscribe() {
    listen("assistant", AssistantEvents.onAssistant);
    listen("engine-status", LiveStatus.showEngineStatus);
    invoke("engine_status").then(LiveStatus.showEngineStatus, () => {});
    listen("deep-link", AccountPassword.handleDeepLink);
    // On Windows a launch link arrives before anything listens, so it is asked for.
    if (WINDOWS) {
      invoke("plugin:deep-link|get_current")
        .then((urls) => (Array.isArray(urls) ? urls : []).forEach(AccountPassword.handleDeepLink), () => {});
    }
    listen("update-available", Titlebar.showUpdateBanner);
  }

  async function startUp() {
    focusDocument();
    if (NATIVE) {
      await loadStudioFromApp();
      subscribe();
      let known;
      try {
        known = (await invoke("has_account")) === true;
      } catch (_) {
        known = false;
      }
      Account.setHasAccount(known);
    } else {
      await loadStudioInPreview();
    }
    state.catalogue.sort(byName);

    // Only a view that waits for the app holds start-up back.
    for (const view of Object.values(VIEWS)) {
      const started = view.init ? view.init() : undefined;
      if (started) await started;
    }
    // From here on an empty catalogue means that Live has not been read yet.
    state.loaded = true;

    if (NATIVE ? Welcome.neverWelcomed() : state.firstRun) {
      show("welcome");
      Welcome.welcomeGo(1);
    } else {
      show("assistant");
    }
    Titlebar.setPin(store.get("pin", false) === true, false);
    AssistantSend.fitComposer();
    LiveStatus.pollAbleton();
    setInterval(LiveStatus.pollAbleton, 3000);
    Snapshots.renderSnapshots();
    setInterval(() => {
      if ($("#view-snapshots").classList.contains("active") && !Snapshots.snapshotsAsking()) Snapshots.renderSnapshots();
    }, 8000);
  }

  // Load phase, in this order: the studio is asked for first, then the rest is wired while it answers.
  startUp();
  Titlebar.startUpdateCard();
})();
