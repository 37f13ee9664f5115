/* Velmora Studio page script.
 *
 * Sections, in order:
 *   1. Bridge and helpers            (invoke, NATIVE, WINDOWS, $, $$, store, whileBusy, toast, fmt, esc)
 *   2. Shared state                  (state, chat, access, account)
 *   3. Navigation                    (show, data-view, data-goto, sidebar labels)
 *   4. Title bar: drag, pin, update banner, update card
 *   5. Live status and engine notices
 *   6. Chat view
 *   7. Conversation history
 *   8. Sign-in and My account
 *   9. Password reset and deep links
 *  10. My studio
 *  11. Plugin catalogue and sample index
 *  12. Quick Add
 *  13. Welcome guide
 *  14. Snapshots
 *  15. Settings (language card, updates, help, removal)
 *  16. Account deletion
 *  17. Start-up
 *
 * Every text is written in English; the translation layer (i18n/i18n.js) shows it in the
 * producer's language. Markup built from data goes through esc(), with attributes in double
 * quotes only, because the bridge sits in this page and any injected markup reaches it.
 */
"use strict";

/* ===== 1. Bridge and helpers ============================================================ */

const BRIDGE = window.__VELMORA__;
const NATIVE = typeof BRIDGE?.invoke === "function";
const WINDOWS = /Windows/.test(navigator.userAgent);
document.documentElement.classList.toggle("windows", WINDOWS);

function invoke(name, args) {
  if (!NATIVE) return Promise.reject("Runs inside the app");
  try {
    return Promise.resolve(BRIDGE.invoke(name, args === undefined ? {} : args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscriptions are never removed; the handler gets the payload only.
function listen(event, handler) {
  if (!NATIVE || typeof BRIDGE.listen !== "function") return Promise.resolve(null);
  try {
    return Promise.resolve(BRIDGE.listen(event, (e) => handler(e ? e.payload : undefined))).catch(() => null);
  } catch (_) {
    return Promise.resolve(null);
  }
}

// Runs a platform operation whose failure the page ignores (dragging, maximising).
function quietly(operation) {
  try {
    Promise.resolve(operation()).catch(() => {});
  } catch (_) {
    // Not available here.
  }
}

// Command errors arrive as plain strings; anything else is shown by its message.
function errText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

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

async function whileBusy(button, work) {
  if (!button) return work();
  if (button.classList.contains("is-busy")) return undefined;
  button.classList.add("is-busy");
  button.setAttribute("aria-busy", "true");
  button.disabled = true;
  try {
    return await work();
  } finally {
    button.classList.remove("is-busy");
    button.removeAttribute("aria-busy");
    button.disabled = false;
  }
}

let toastTimer = 0;
function toast(message, kind = "") {
  const el = $("#toast");
  el.textContent = String(message);
  el.classList.toggle("error", kind === "error");
  el.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove("show"), kind === "error" ? 4000 : 1800);
}

// English digit grouping in every language: the translation layer finds such numbers by their form.
const NUMBER_FORMAT = new Intl.NumberFormat("en-US");
function fmt(number) {
  const n = Number(number);
  return Number.isFinite(n) ? NUMBER_FORMAT.format(n) : String(number);
}

function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

async function fetchJson(path) {
  try {
    const response = await fetch(path);
    return response.ok ? await response.json() : null;
  } catch (_) {
    return null;
  }
}

function byName(a, b) {
  return String(a?.name ?? "").localeCompare(String(b?.name ?? ""));
}

/* ===== 2. Shared state ================================================================== */

const state = {
  profile: null,
  devices: [],
  catalogue: [],
  sel: null,
  catSel: null,
  closed: new Set(),
  loaded: false,
  welcomeReturn: false,
  firstRun: false,
};

const chat = {
  busy: false,
  aiEl: null,
  lastAnswer: null,
  pending: null,
  activity: null,
  follow: true,
  hasAccount: false,
  record: null,
  memo: [],
  project: null,
  seeded: false,
  queue: [],
};

const access = { state: "ok" };
let account = null;

/* ===== 3. Navigation ==================================================================== */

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

/* ===== 4. Title bar: drag, pin, update banner, update card ============================= */

const titlebar = $(".titlebar");
titlebar.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || event.detail > 1 || event.target.closest("button")) return;
  if (NATIVE) quietly(() => BRIDGE.window.startDragging());
});
titlebar.addEventListener("dblclick", (event) => {
  if (event.target.closest("button")) return;
  if (NATIVE) quietly(() => BRIDGE.window.toggleMaximize());
});

async function setPin(on, announce) {
  if (NATIVE) {
    try {
      await invoke("set_always_on_top", { on });
    } catch (error) {
      toast("Could not pin the window: " + errText(error), "error");
      return;
    }
  }
  const pin = $("#pin");
  pin.classList.toggle("on", on);
  $(".pin-text", pin).textContent = on ? "Pinned" : "Pin";
  pin.setAttribute("title", on ? "Floating above Ableton. Click to unpin." : "Keep above Ableton");
  store.set("pin", on);
  if (announce) toast(on ? "Staying above Ableton" : "Back to a normal window");
}

$("#pin").addEventListener("click", () => setPin(!$("#pin").classList.contains("on"), true));

function showUpdateBanner(version) {
  const banner = $("#update-banner");
  banner.hidden = false;
  banner.setAttribute("title", "Version " + version + " is ready. Click to restart and install.");
}

$("#update-banner").addEventListener("click", async () => {
  if (!NATIVE) return;
  const banner = $("#update-banner");
  banner.textContent = "Installing…";
  banner.disabled = true;
  try {
    await invoke("install_update");
  } catch (error) {
    banner.textContent = "Update failed. Try again.";
    banner.disabled = false;
    toast(errText(error), "error");
  }
});

function updateStatus(kind, text) {
  $("#update-status").className = "update-status " + kind;
  $("#update-status-text").textContent = text;
}

function showUpdateOnCard(version) {
  $("#update-sub").textContent = "Version " + version + " is ready.";
  $("#update-install").hidden = false;
  $('.foot-item[data-view="settings"]').classList.add("has-update");
  updateStatus("ready", "Version " + version + " is ready to install");
}

async function startUpdateCard() {
  if (!NATIVE) {
    $("#update-title").textContent = "Velmora Studio (browser preview)";
    updateStatus("ok", "You're up to date");
    return;
  }
  try {
    const version = await BRIDGE.app.getVersion();
    $("#update-title").textContent = "Velmora Studio " + version;
  } catch (_) {
    // The title keeps "Velmora Studio".
  }
  listen("update-available", showUpdateOnCard);
  listen("update-none", () => updateStatus("ok", "You're up to date"));
  listen("update-error", () => updateStatus("err", "Could not check for updates"));
}

$("#update-install").addEventListener("click", () => $("#update-banner").click());

/* ===== 5. Live status and engine notices =============================================== */

async function pollAbleton() {
  let status;
  if (!NATIVE) status = { connected: true, tempo: 125, tracks: 12 };
  else {
    try {
      status = await invoke("ableton_status");
    } catch (_) {
      status = { connected: false };
    }
  }
  const on = !!(status && status.connected);
  const word = on ? "Connected" : "Not connected";

  const dot = $("#conn .dot");
  dot.style.background = on ? "var(--ok)" : "var(--danger)";
  dot.style.boxShadow = on ? "0 0 0 3px rgba(var(--ok-rgb), .14)" : "0 0 0 3px rgba(194,106,99,.16)";
  $("#conn-sub").textContent = word;

  const tempo = Number(status && status.tempo);
  $("#conn-state").textContent = word;
  $("#conn-state").classList.toggle("on", on);
  $("#conn-detail").textContent = !on
    ? "Velmora cannot reach Live. Live only reads its list of control surfaces when it starts, so:"
    : Number.isFinite(tempo) && tempo !== 0
      ? "Velmora is talking to your set: " + Math.round(tempo) + " BPM, " + (status.tracks ?? 0) + " tracks."
      : "Velmora is talking to your set.";
  $("#conn-steps").hidden = on;

  $("#welcome-conn-state").textContent = word;
  $("#welcome-conn-state").classList.toggle("on", on);
  $("#welcome-conn-detail").textContent = on
    ? "Velmora can see your set. You're ready."
    : "Velmora cannot see Live yet. Live only reads its control surfaces when it starts, so:";
  $("#welcome-conn-steps").hidden = on;

  if (on && NATIVE && state.loaded && state.catalogue.length === 0 && !plugScan.tried) scanPlugins(true);
}

const engineSaid = new Set();

function showEngineStatus(status) {
  if (!status || typeof status !== "object" || !Object.keys(status).length) return;
  const say = (key, text, kind) => {
    if (engineSaid.has(key)) return;
    engineSaid.add(key);
    toast(text, kind);
  };
  if (status.live_script === "installed") {
    say("live-installed", "Velmora is installed in Live. In Live: Settings > Link, Tempo & MIDI, pick Velmora as a Control Surface.");
  }
  if (status.live_script === "updated") say("live-updated", "Velmora's script in Live was updated. Restart Live to use it.");
  if (status.setup === "running") say("setup-running", "Preparing Velmora for its first use. This takes a minute or two.");
  if (status.setup === "done" && engineSaid.has("setup-running")) say("setup-done", "Velmora is ready");
  if (status.setup === "error") say("setup-error", status.message || "Velmora could not finish setting up.", "error");
}

/* ===== 6. Chat view =====================================================================
 * The shell needs the chat's state, its event handler and the composer's fitting. The
 * rendering of messages, the queue, Stop and the running record belong to this section. */

const EMPTY_STATE = $("#messages").innerHTML;

function onAssistant(event) {
  if (!event || typeof event !== "object") return;
  if (event.type === "notice") console.info("assistant notice:", event.message);
}

// Start-up shows the project's thread; until the chat renders it, the thread's name and notes are kept.
async function loadHistory() {
  try {
    const thread = await invoke("chat_history");
    chat.project = thread && thread.project ? thread.project : null;
    chat.memo = thread && Array.isArray(thread.memo) ? thread.memo : [];
    chat.seeded = false;
  } catch (error) {
    console.warn("chat_history:", errText(error));
  }
}

function fitsComposer(text) {
  const input = $("#chat-input");
  const width = input.clientWidth;
  if (!width) return true;
  const style = getComputedStyle(input);
  const context = (fitsComposer.canvas ||= document.createElement("canvas")).getContext("2d");
  context.font = style.font;
  const inner = width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return context.measureText(t(text)).width <= inner - 6;
}

function defaultPlaceholder() {
  if (access.state !== "ok") return "Sign in to talk to Velmora…";
  return fitsComposer("Ask Velmora anything about your session…") ? "Ask Velmora anything about your session…" : "Ask Velmora…";
}

function fitComposer() {
  const input = $("#chat-input");
  input.style.height = "";
  if (input.value) {
    input.style.height = Math.min(input.scrollHeight, 180) + "px";
    input.style.overflowY = input.scrollHeight > 180 ? "auto" : "hidden";
  } else {
    input.style.overflowY = "hidden";
  }
  input.setAttribute("placeholder", defaultPlaceholder());
}

$("#chat-input").addEventListener("input", fitComposer);
window.addEventListener("resize", fitComposer);
$("#composer").addEventListener("submit", (event) => event.preventDefault());

/* ===== 7. Conversation history ========================================================== */

async function loadHistoryList() {
  let chats = [];
  if (NATIVE) {
    try {
      const answer = await invoke("list_chats");
      chats = Array.isArray(answer) ? answer : [];
    } catch (_) {
      chats = [];
    }
  }
  renderHistoryList(chats);
}

function renderHistoryList(chats) {
  const list = $("#history-list");
  if (!chats.length) {
    list.innerHTML = '<p class="muted small">No conversations yet. Ask Velmora anything and it will be kept here.</p>';
    return;
  }
  const locale = document.documentElement.lang || undefined;
  list.innerHTML = chats.map((entry) => {
    const when = entry.started_at ? new Date(entry.started_at) : null;
    const date = when && !isNaN(when) ? when.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" }) : "";
    return '<div class="history-row" data-id="' + esc(entry.id) + '">' +
      '<button class="history-item" type="button" data-id="' + esc(entry.id) + '">' +
      '<span class="history-item-title">' + esc(entry.title || "Untitled") + "</span>" +
      '<span class="history-item-date muted small">' + esc(date) + "</span></button>" +
      '<button class="history-del" type="button" title="Delete" aria-label="Delete this conversation">' +
      '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5"/></svg></button>' +
      '<div class="history-confirm"><span>Delete this conversation?</span>' +
      '<button class="btn ghost small" type="button" data-act="cancel">Cancel</button>' +
      '<button class="btn danger-solid small" type="button" data-act="delete">Delete</button></div></div>';
  }).join("");
}

/* ===== 8. Sign-in and My account ======================================================== */

const GATES = [
  { view: "assistant", after: ".chat-head", line: "Ask Velmora to build, arrange or fix your mix, and it does it inside Live." },
  { view: "setup", after: ".view-head", line: "Your sample banks and your plugin for each job, so Velmora works with your studio." },
  { view: "menu", after: ".view-head", line: "Your own device menu, a double right-click away inside Live." },
];

function signedOutInPreview() {
  return location.search.includes("signedout");
}

async function refreshAccess() {
  if (!NATIVE) access.state = signedOutInPreview() ? "signedout" : "ok";
  else if (!chat.hasAccount) access.state = "signedout";
  else {
    try {
      account = await invoke("account_overview");
    } catch (_) {
      // Keeps whatever was known.
    }
    access.state = "ok";
  }
  applyAccess();
}

function applyAccess() {
  document.body.dataset.access = access.state;
  if (access.state === "ok" && NATIVE) invoke("chat_warmup").catch(() => {});
  $("#chat-input").setAttribute("placeholder", defaultPlaceholder());
  $$(".gate").forEach((el) => el.remove());
  if (access.state === "ok") return;
  for (const gate of GATES) {
    const view = $("#view-" + gate.view);
    const card = document.createElement("div");
    card.className = "card gate";
    card.innerHTML = '<div class="gate-text"><h2>Sign in to start</h2><p class="muted">' + esc(gate.line) + "</p></div>" +
      '<div class="gate-actions"><button class="btn primary small" type="button" data-gate="signin">Sign in</button></div>';
    const anchor = $(gate.after, view);
    if (anchor) anchor.after(card);
    else view.prepend(card);
  }
}

function gateAction() {
  showLoginCard(true);
}

function showLoginCard(on) {
  if (!on) return;
  show("account");
  $("#login-error").hidden = true;
  $("#login-email").focus();
}

document.addEventListener("click", (event) => {
  if (event.target instanceof Element && event.target.closest('[data-gate="signin"]')) showLoginCard(true);
});

function refreshAccountButton() {
  $("#account-foot-label").textContent = chat.hasAccount ? "Signed in" : "Sign in";
}

async function loadAccountView() {
  const signedIn = NATIVE ? chat.hasAccount : !signedOutInPreview();
  const resetting = !$("#reset-card").hidden || !$("#code-card").hidden;
  $("#login-card").hidden = signedIn || resetting;
  $("#acct-body").hidden = !signedIn;
  if (!signedIn) return;
  if (!account) account = store.get("accountCache", null);
  if (account) renderAccount();
  try {
    const overview = NATIVE ? await invoke("account_overview") : { email: "producer@example.com", provider: "email", profile: {} };
    account = overview;
    store.set("accountCache", overview);
    renderAccount();
  } catch (_) {
    if (!account) $("#acct-signin-line").textContent = "Your account could not be loaded. Check your connection and open this page again.";
  }
}

function renderAccount() {
  if (!account) return;
  const google = account.provider === "google";
  $("#acct-signin-line").textContent = google
    ? "Signed in as " + account.email + " with Google. There is no Velmora password to change."
    : "Signed in as " + account.email + " with a password.";
  $("#acct-password").hidden = google;
}

/* ===== 9. Password reset and deep links ================================================= */

function handleDeepLink(url) {
  if (typeof url !== "string") return;
  console.info("deep link received");
}

/* ===== 10. My studio ==================================================================== */

function renderSummary() {}
function renderBanks() {}
function renderRoles() {}

/* ===== 11. Plugin catalogue and sample index =========================================== */

const plugScan = { running: false, tried: false };
const sampleIdx = { running: false, info: null };

function enabledBanks() {
  const banks = state.profile && Array.isArray(state.profile.sample_banks) ? state.profile.sample_banks : [];
  return banks.filter((bank) => bank && bank.enabled).map((bank) => bank.path);
}

async function scanPlugins(auto = false) {
  if (plugScan.running) return;
  plugScan.running = true;
  plugScan.tried = true;
  paintPluginStatus();
  toast(auto
    ? "Reading your plugins from Live. It takes a few minutes; you can keep working."
    : "Reading your plugins from Live. It takes a few minutes.");
  try {
    const answer = await invoke("scan_plugins");
    state.catalogue = (Array.isArray(answer) ? answer : []).slice().sort(byName);
    renderSummary();
    renderRoles();
    renderTree();
    renderCatalogue();
    toast("Found " + fmt(state.catalogue.length) + " plugins and devices in Live");
  } catch (error) {
    toast(errText(error), "error");
  } finally {
    plugScan.running = false;
    paintPluginStatus();
  }
}

function paintPluginStatus() {
  $("#plugin-status").textContent = plugScan.running
    ? "Reading your plugins from Live..."
    : state.catalogue.length
      ? fmt(state.catalogue.length) + " plugins and devices found in Live"
      : "Your plugins have not been read from Live yet.";
  $("#rescan-plugins").disabled = plugScan.running;
}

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

/* ===== 12. Quick Add ==================================================================== */

function paintMenuState(on) {
  $("#menu-toggle").checked = on;
  $("#menu-toggle-label").textContent = on ? "On" : "Off";
  $("#menu-state").textContent = on ? "On" : "Off";
  $("#menu-state").classList.toggle("on", on);
}

function renderTree() {}
function renderCatalogue() {}

/* ===== 13. Welcome guide ================================================================ */

let welcomeStep = 1;

function neverWelcomed() {
  return NATIVE && store.get("welcomed", false) !== true;
}

function welcomeGo(step) {
  welcomeStep = step;
  $$("#view-welcome .welcome-step").forEach((card) => {
    card.hidden = card.dataset.step !== String(step);
  });
  $("#welcome-progress").textContent = "Step " + step + " of 3";
  if (step === 1) welcomeAccount();
  if (step === 3) welcomeBanks();
}

function welcomeAccount() {}
function welcomeBanks() {}

/* ===== 14. Snapshots ==================================================================== */

const snapState = { data: null, pendingDelete: null, showSafety: false };

async function renderSnapshots() {
  if (!NATIVE) {
    $("#snap-info").innerHTML = '<p class="muted">Snapshots run in the Velmora Studio app.</p>';
    return;
  }
  try {
    snapState.data = await invoke("list_snapshots");
  } catch (_) {
    return;
  }
  paintSnapshots();
  renderProjects();
}

function paintSnapshots() {}

async function renderProjects() {
  try {
    await invoke("snapshot_projects");
  } catch (_) {
    // The card keeps what it showed.
  }
}

// A redraw under an open question would make it vanish by itself.
function snapshotsAsking() {
  return !!$(".snap.confirming, .snap.removing") || snapState.pendingDelete !== null;
}

/* ===== 15. Settings ===================================================================== */

function fillLanguageSelect() {
  const select = $("#language");
  const automatic = document.createElement("option");
  automatic.value = "auto";
  automatic.textContent = "Automatic";
  select.append(automatic);
  for (const language of LANGUAGES) {
    const option = document.createElement("option");
    option.value = language.code;
    option.textContent = language.name;
    option.setAttribute("data-no-i18n", "");
    select.append(option);
  }
  let pref = "auto";
  try {
    const raw = localStorage.getItem("language");
    if (raw !== null) pref = JSON.parse(raw);
  } catch (_) {
    pref = "auto";
  }
  select.value = typeof pref === "string" ? pref : "auto";
  select.addEventListener("change", () => {
    setLanguage(select.value);
    fitComposer();
  });
}

/* ===== 16. Account deletion ============================================================= */

/* ===== 17. Start-up ===================================================================== */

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
