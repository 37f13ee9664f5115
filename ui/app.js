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

const ACTIVITY_VISIBLE = 4;
const FOLLOW_GAP = 80;
const RECENT_TURNS = 8;
const THREAD_SHOWN = 40;
const MEMO_KEPT = 25;
const TITLE_LENGTH = 60;
// White space in the Unicode sense (the White_Space property), for the Markdown rules.
const WS = "\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const LONG_DASH = new RegExp("[" + WS + "]*—[" + WS + "]*", "g");
const BLANK_LINE = new RegExp("^[" + WS + "]*$");
const BULLET_LINE = new RegExp("^[-*][" + WS + "]");
const NUMBERED_LINE = new RegExp("^(\\d+)[.)][" + WS + "]");
const REPLIES = /(?:\r?\n)?[ \t]*\[\[replies:([\s\S]*?)\]\][ \t]*$/i;
const REPLIES_MARK = "[[replies:";
// Languages whose later items start lower-case inside a sentence.
const LOWER_LATER_ITEMS = new Set(["en", "fr", "es", "it", "pt"]);

/* Which answer an event belongs to. The assistant ends every message it was sent with one
 * "done" (or all of them with "exit"), in order, so events belong to the oldest answer whose
 * line went out and whose end has not come. An answer that Stop or New chat abandoned stays
 * in that list until its end arrives, so its late events never reach the next answer.
 *   chat.turn   the answer the page is waiting for (null when idle)
 *   chat.turns  answers sent to the assistant and not yet ended, oldest first */
chat.turn = null;
chat.turns = [];
let turnCount = 0;
let queueBox = null;

function addMsg(kind, text) {
  $("#chat-empty")?.remove();
  const bubble = document.createElement("div");
  bubble.className = "msg " + kind;
  bubble.textContent = text;
  $("#messages").append(bubble);
  scrollChat();
  return bubble;
}

function addSavedMsg(role, text) {
  const raw = typeof text === "string" ? text : String(text ?? "");
  if (role === "user") return addMsg("user", raw);
  const bubble = addMsg("ai", "");
  bubble.setAttribute("data-raw", raw);
  bubble.innerHTML = renderMarkdown(raw);
  addReportLink(bubble);
  return bubble;
}

function addReportLink(answer) {
  if (!answer || !answer.isConnected) return;
  const next = answer.nextElementSibling;
  if (next && next.classList.contains("msg-foot")) return;
  const foot = document.createElement("div");
  foot.className = "msg-foot";
  foot.innerHTML = '<button class="msg-report" type="button">Report a problem</button>';
  answer.after(foot);
}

function scrollChat(force) {
  const list = $("#messages");
  if (force) chat.follow = true;
  if (chat.follow) {
    list.scrollTop = list.scrollHeight;
    $("#chat-jump").hidden = true;
  } else {
    $("#chat-jump").hidden = false;
  }
}

$("#messages").addEventListener("scroll", () => {
  const list = $("#messages");
  chat.follow = list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_GAP;
  if (chat.follow) $("#chat-jump").hidden = true;
});

$("#chat-jump").addEventListener("click", () => {
  const list = $("#messages");
  list.scrollTo({ top: list.scrollHeight, behavior: "smooth" });
  chat.follow = true;
  $("#chat-jump").hidden = true;
});

function setBusy(busy) {
  chat.busy = !!busy;
  $("#composer").classList.toggle("busy", chat.busy);
  $("#chat-send").textContent = chat.busy ? "Stop" : "Send";
  $("#chat-status").textContent = chat.busy ? "Working in your session…" : "Talk to your session.";
}

function toolLabel(name) {
  return String(name ?? "").replace(/^velmora_/, "").replace(/_/g, " ");
}

// Escaped before any markup is added, so nothing in an answer can become markup.
function renderInline(line) {
  return esc(line)
    .replace(/\*\*(.+?)\*\*/g, (whole, inner) => "<strong>" + inner + "</strong>")
    .replace(/`(.+?)`/g, (whole, inner) => "<code>" + inner + "</code>");
}

function markdownBlocks(raw) {
  return String(raw ?? "").replace(/\r\n?/g, "\n").replace(LONG_DASH, ", ").split(/\n{2,}/);
}

function lineKind(line) {
  if (BULLET_LINE.test(line)) return "ul";
  if (NUMBERED_LINE.test(line)) return "ol";
  return "p";
}

function renderBlock(block) {
  const lines = block.split("\n").filter((line) => !BLANK_LINE.test(line));
  let html = "";
  for (let at = 0; at < lines.length;) {
    const kind = lineKind(lines[at]);
    const run = [];
    while (at < lines.length && lineKind(lines[at]) === kind) run.push(lines[at++]);
    if (kind === "p") {
      html += "<p>" + run.map(renderInline).join("<br>") + "</p>";
      continue;
    }
    let open = "<" + kind + ">";
    if (kind === "ol") {
      const first = NUMBERED_LINE.exec(run[0])[1].replace(/^0+/, "");
      if (first.length > 1 || Number(first) > 1) open = '<ol start="' + first + '">';
    }
    const items = run.map((line) => {
      const marker = kind === "ul" ? 1 : NUMBERED_LINE.exec(line)[1].length + 1;
      return "<li>" + renderInline(line.slice(marker + 1)) + "</li>";
    });
    html += open + items.join("") + "</" + kind + ">";
  }
  return html;
}

function renderMarkdown(raw) {
  return markdownBlocks(raw).map(renderBlock).join("");
}

// The streamed answer: the same markup as renderMarkdown, but blocks whose text did not
// change keep their elements, so a long answer does not rebuild on every delta.
const paintedBlocks = new WeakMap();
function paintAnswer(bubble, text) {
  const blocks = markdownBlocks(text);
  let painted = paintedBlocks.get(bubble);
  if (!painted || !painted.every((block) => block.nodes.every((node) => node.parentNode === bubble))) {
    bubble.textContent = "";
    painted = [];
  }
  let same = 0;
  while (same < painted.length && same < blocks.length && painted[same].source === blocks[same]) same += 1;
  for (const gone of painted.splice(same)) gone.nodes.forEach((node) => node.remove());
  for (let at = same; at < blocks.length; at++) {
    const template = document.createElement("template");
    template.innerHTML = renderBlock(blocks[at]);
    const nodes = Array.from(template.content.childNodes);
    bubble.append(template.content);
    painted.push({ source: blocks[at], nodes });
  }
  paintedBlocks.set(bubble, painted);
}

function splitReplies(raw) {
  const text = String(raw ?? "");
  const match = REPLIES.exec(text);
  if (match) {
    const replies = match[1].split("|").map((reply) => reply.trim()).filter(Boolean).slice(0, 3);
    return { text: text.slice(0, match.index).trimEnd(), replies };
  }
  const at = text.lastIndexOf("[[");
  if (at >= 0 && REPLIES_MARK.startsWith(text.slice(at, at + 10).toLowerCase()) && text.indexOf("]]", at + 2) < 0) {
    return { text: text.slice(0, at).trimEnd(), replies: [] };
  }
  return { text, replies: [] };
}

function clearReplies() {
  $$("#messages .reply-chips").forEach((group) => group.remove());
  $("#chat-input").setAttribute("placeholder", defaultPlaceholder());
}

function showReplies(replies) {
  clearReplies();
  if (!replies.length || access.state !== "ok") return;
  const group = document.createElement("div");
  group.className = "reply-chips";
  replies.forEach((reply, index) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "chip-btn reply-chip";
    button.setAttribute("data-reply", reply);
    if (replies.length > 1) {
      const number = document.createElement("span");
      number.className = "reply-n";
      number.textContent = index + 1 + ".";
      button.append(number);
    }
    button.append(document.createTextNode(reply));
    group.append(button);
  });
  $("#messages").append(group);
  scrollChat();
}

function showPending() {
  if (chat.pending) return;
  const line = document.createElement("div");
  line.className = "tool-line pending";
  line.innerHTML = '<span class="spin"></span><span>Thinking…</span>';
  $("#messages").append(line);
  chat.pending = line;
  scrollChat();
}

function clearPending() {
  if (chat.pending) chat.pending.remove();
  chat.pending = null;
}

function newActivityList() {
  const box = document.createElement("div");
  box.className = "activity";
  box.innerHTML = '<button class="activity-summary tool-line done" type="button"><span class="dot"></span><span class="i18n"></span></button>' +
    '<button class="activity-more" type="button"></button>';
  $(".activity-summary", box).addEventListener("click", () => box.classList.toggle("open"));
  $(".activity-more", box).addEventListener("click", () => {
    box.classList.add("all");
    $(".activity-more", box).textContent = "";
  });
  $("#messages").append(box);
  return box;
}

function paintActivityNote(box) {
  const steps = $$(".step", box);
  const hidden = steps.length - ACTIVITY_VISIBLE;
  steps.forEach((step, index) => step.classList.toggle("older", index < hidden));
  $(".activity-more", box).textContent = hidden <= 0 || box.classList.contains("all")
    ? ""
    : hidden === 1 ? "Show 1 earlier step" : "Show " + hidden + " earlier steps";
}

function toolStart(name) {
  clearPending();
  if (!chat.activity || chat.activity.parentNode !== $("#messages")) chat.activity = newActivityList();
  const box = chat.activity;
  const label = toolLabel(name);
  let line = box.lastElementChild;
  if (line && line.classList.contains("step") && line.getAttribute("data-label") === label) {
    line.classList.remove("done", "fail");
  } else {
    line = document.createElement("div");
    line.className = "tool-line step";
    line.setAttribute("data-label", label);
    line.setAttribute("data-open", "0");
    line.innerHTML = '<span class="dot"></span><span class="step-label"></span>';
    $(".step-label", line).textContent = label;
    box.append(line);
  }
  line.setAttribute("data-open", String(Number(line.getAttribute("data-open")) + 1));
  paintActivityNote(box);
  scrollChat();
}

function openSteps() {
  return $$("#messages .step").filter((line) => Number(line.getAttribute("data-open")) > 0);
}

function toolDone(name, ok) {
  const label = toolLabel(name);
  const line = openSteps().reverse().find((step) => step.getAttribute("data-label") === label);
  if (!line) return;
  const open = Number(line.getAttribute("data-open")) - 1;
  line.setAttribute("data-open", String(open));
  if (ok !== true) line.setAttribute("data-failed", "");
  if (open <= 0) line.classList.add(line.hasAttribute("data-failed") ? "fail" : "done");
}

function settleTools(stopped) {
  for (const line of openSteps()) {
    line.setAttribute("data-open", "0");
    line.classList.add(stopped ? "stopped" : "done");
  }
  for (const box of $$("#messages .activity:not(.folded)")) {
    box.classList.add("folded", "collapsed");
    const count = $$(".step", box).length;
    $(".activity-summary .i18n", box).textContent = count === 1 ? "1 step in Live" : count + " steps in Live";
  }
  chat.activity = null;
}

function showChanges(items, undo) {
  for (const button of $$("#messages .undo-btn")) {
    button.disabled = true;
    button.setAttribute("title", "Only Velmora's latest change can be undone from here");
  }
  const list = (Array.isArray(items) ? items : []).map((item, index) => {
    const text = t(String(item ?? ""));
    return index > 0 && LOWER_LATER_ITEMS.has(LANG) ? text.charAt(0).toLowerCase() + text.slice(1) : text;
  });
  const card = document.createElement("div");
  card.className = "changes-card";
  card.innerHTML = '<div class="changes-text"><b class="changes-title">Changed in Live</b><span class="changes-items" data-no-i18n></span></div>';
  $(".changes-items", card).textContent = list.join(", ") + ".";
  if (undo === true) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "btn small undo-btn";
    button.textContent = "Undo";
    button.setAttribute("title", "Same as Cmd+Z in Live: takes back everything Velmora changed in this answer");
    button.addEventListener("click", () => undoChanges(card, button));
    card.append(button);
  }
  $("#messages").append(card);
  scrollChat();
}

async function undoChanges(card, button) {
  button.disabled = true;
  let result;
  try {
    result = await invoke("undo_last_turn");
  } catch (error) {
    // A newer card took the Undo over meanwhile: this one stays off.
    if ($$("#messages .changes-card").at(-1) === card) button.disabled = false;
    toast(errText(error), "error");
    return;
  }
  const [title, line] = result && result.exact === false
    ? ["Not fully undone", "Live could not take this answer back exactly. Restore the snapshot taken before it, in Snapshots."]
    : result && result.undone === true
      ? ["Undone", "Your set is back to how it was before this answer."]
      : ["Nothing to undo", "Live has nothing left to take back."];
  $(".changes-title", card).textContent = title;
  const items = $(".changes-items", card);
  // The outcome is the page's own sentence, so it is translated, unlike the items.
  items.removeAttribute("data-no-i18n");
  items.textContent = line;
  card.classList.add("undone");
}

function showAssistantError(message) {
  const text = typeof message === "string" ? message : String(message ?? "");
  addMsg("err", text);
  if (/sign in|session|key/i.test(text)) showLoginCard(true);
}

// While following, the growing answer is kept in view once its new size is laid out, in the
// frame's own layout, instead of forcing a layout for every delta.
const followAnswer = new ResizeObserver(() => {
  if (!chat.follow) return;
  const list = $("#messages");
  list.scrollTop = list.scrollHeight;
});

function streamDelta(delta) {
  chat.activity = null;
  if (!chat.aiEl || !chat.aiEl.isConnected) {
    chat.aiEl = addMsg("ai", "");
    chat.aiEl.setAttribute("data-raw", "");
    followAnswer.disconnect();
    followAnswer.observe(chat.aiEl);
  }
  const raw = chat.aiEl.getAttribute("data-raw") + (typeof delta === "string" ? delta : String(delta ?? ""));
  chat.aiEl.setAttribute("data-raw", raw);
  paintAnswer(chat.aiEl, splitReplies(raw).text);
  chat.lastAnswer = raw;
  if (!chat.follow) $("#chat-jump").hidden = false;
}

// Files an answer's latest text run in the project's thread; an answer that was only a
// replies line leaves nothing to file.
function fileAnswer(text) {
  if (NATIVE && text) invoke("chat_append", { role: "assistant", text }).catch(() => {});
}

function endAnswer(done) {
  const turn = chat.turn;
  settleTools(false);
  setTimeout(sendQueued, 0);
  let text = null;
  if (chat.lastAnswer) {
    const split = splitReplies(chat.lastAnswer);
    text = split.text;
    if (chat.aiEl) chat.aiEl.setAttribute("data-raw", text);
    chat.lastAnswer = null;
    if (done) showReplies(split.replies);
    addReportLink(chat.aiEl);
    fileAnswer(text);
  }
  chatRecordFlush(text, turn ? turn.record : chat.record);
  chat.aiEl = null;
  chat.turn = null;
  setBusy(false);
}

// A stopped answer is filed as it stands at Stop, before any later message, so the thread and
// the record keep the order of the conversation; what it still sends afterwards is ignored.
function fileStopped() {
  let text = null;
  if (chat.lastAnswer) {
    text = splitReplies(chat.lastAnswer).text;
    if (chat.aiEl) {
      chat.aiEl.setAttribute("data-raw", text);
      addReportLink(chat.aiEl);
    }
    fileAnswer(text);
  }
  chatRecordFlush(text, chat.turn ? chat.turn.record : chat.record);
}

function abandonTurn(turn, why) {
  if (turn) turn.abandoned = why;
  chat.turn = null;
  chat.aiEl = null;
  chat.lastAnswer = null;
}

function onAssistant(event) {
  if (!event || typeof event !== "object") return;
  const type = event.type;
  if (type === "notice") {
    console.info("assistant notice:", event.message);
    return;
  }
  // What the assistant learned about the project outlives the answer it came with.
  if (type === "remember") {
    remember(event.note);
    return;
  }
  const owner = chat.turns[0];
  if (!owner) {
    // Nothing was asked: only a process that failed on its own (the warm-up) has something to say.
    if (type === "error" && !chat.turn) showAssistantError(event.message);
    return;
  }
  if (type === "exit") {
    // The process is gone: every answer sent to it has ended.
    const ended = chat.turns.splice(0);
    if (ended.includes(chat.turn)) {
      clearPending();
      endAnswer(false);
    }
    return;
  }
  if (owner.abandoned) {
    if (type === "done") chat.turns.shift();
    return;
  }
  if (["text", "tool", "error", "done", "stopped", "changes"].includes(type)) clearPending();
  switch (type) {
    case "text":
      streamDelta(event.delta);
      break;
    case "tool":
      chat.aiEl = null;
      toolStart(event.name);
      break;
    case "tool_done":
      toolDone(event.name, event.ok);
      if (chat.busy && !openSteps().length) showPending();
      break;
    case "changes":
      showChanges(event.items, event.undo);
      break;
    case "error":
      showAssistantError(event.message);
      break;
    case "done":
      chat.turns.shift();
      endAnswer(true);
      break;
    default:
      break;
  }
}

/* Sending, the queue, Stop, New chat and the conversation's memory. */

// Start-up shows the project's thread, so reopening a set reopens the conversation about it.
async function loadHistory() {
  let thread;
  try {
    thread = await invoke("chat_history");
  } catch (error) {
    console.warn("chat_history:", errText(error));
    return;
  }
  thread = thread && typeof thread === "object" ? thread : {};
  chat.project = typeof thread.project === "string" && thread.project ? thread.project : null;
  chat.memo = Array.isArray(thread.memo) ? thread.memo.filter((note) => typeof note === "string") : [];
  chat.seeded = false;
  const messages = (Array.isArray(thread.messages) ? thread.messages : [])
    .filter((message) => message && typeof message === "object")
    .slice(-THREAD_SHOWN);
  if (!messages.length) return;
  clearQueue();
  $("#messages").textContent = "";
  chat.pending = null;
  for (const message of messages) addSavedMsg(message.role, message.text);
  const line = document.createElement("div");
  line.className = "thread-start";
  line.textContent = chat.project ? "Earlier in “" + chat.project + "”" : "Earlier in this project";
  $("#messages").prepend(line);
  scrollChat(true);
}

function recentTurns() {
  return $$("#messages .msg:not(.queued)").slice(-RECENT_TURNS).map((bubble) => ({
    role: bubble.classList.contains("user") ? "user" : "assistant",
    text: bubble.textContent,
  }));
}

async function sendContext(recent) {
  if (!NATIVE || chat.seeded) return;
  chat.seeded = true;
  try {
    await invoke("chat_context", { context: { project: chat.project, memo: chat.memo.slice(), recent } });
  } catch (error) {
    console.warn("chat_context:", errText(error));
  }
}

function remember(note) {
  if (typeof note !== "string" || !note.trim()) return;
  const text = note.trim();
  chat.memo = chat.memo.filter((kept) => kept !== text);
  chat.memo.push(text);
  // The thread keeps the latest notes only; the page's copy matches it.
  if (chat.memo.length > MEMO_KEPT) chat.memo = chat.memo.slice(-MEMO_KEPT);
  if (NATIVE) invoke("chat_remember", { note: text }).catch(() => {});
}

function chatRecordAddUser(text) {
  if (!NATIVE || !chat.hasAccount) return;
  if (!chat.record) {
    const now = Date.now();
    chat.record = {
      id: String(now),
      title: Array.from(text).slice(0, TITLE_LENGTH).join(""),
      started_at: new Date(now).toISOString(),
      messages: [],
    };
  }
  if (!Array.isArray(chat.record.messages)) chat.record.messages = [];
  chat.record.messages.push({ role: "user", text });
}

function chatRecordFlush(text, record = chat.record) {
  if (!record || !NATIVE) return;
  if (!Array.isArray(record.messages)) record.messages = [];
  if (text) record.messages.push({ role: "ai", text });
  invoke("save_chat", { id: record.id, title: record.title, startedAt: record.started_at, messages: record.messages })
    .catch(() => {});
}

// fromComposer: the text is the composer's own, which then empties; a pill or a queued
// message leaves whatever the producer is typing where it is.
async function send(value, fromComposer = false) {
  const text = String(value ?? "").trim();
  if (access.state !== "ok") {
    gateAction();
    return;
  }
  if (!text || chat.busy) return;
  clearReplies();
  const recent = recentTurns();
  chat.follow = true;
  addMsg("user", text);
  if (fromComposer) $("#chat-input").value = "";
  fitComposer();
  if (!NATIVE) {
    addMsg("err", "The chat runs in the Velmora Studio app, not in a browser preview.");
    return;
  }
  chatRecordAddUser(text);
  invoke("chat_append", { role: "user", text }).catch(() => {});
  const turn = { id: ++turnCount, abandoned: null, record: chat.record };
  chat.turn = turn;
  setBusy(true);
  chat.aiEl = null;
  showPending();
  await sendContext(recent);
  // Stopped or replaced while the context went: this message is not sent.
  if (chat.turn !== turn) return;
  chat.turns.push(turn);
  try {
    await invoke("chat_send", { text });
  } catch (error) {
    sendFailed(turn, errText(error));
  }
}

function sendFailed(turn, message) {
  // Nothing was written, so no end will come for this answer.
  const at = chat.turns.indexOf(turn);
  if (at >= 0) chat.turns.splice(at, 1);
  if (turn.abandoned) return;
  if (chat.turn === turn) {
    clearPending();
    chat.turn = null;
    addMsg("err", message);
    setBusy(false);
  } else {
    addMsg("err", message);
  }
  if (/sign in|session/i.test(message)) showLoginCard(true);
}

function stopAnswer() {
  if (NATIVE) invoke("chat_stop").catch(() => {});
  clearPending();
  settleTools(true);
  if (chat.turn) fileStopped();
  addMsg("err", "Stopped.");
  abandonTurn(chat.turn, "stop");
  setBusy(false);
  setTimeout(sendQueued, 300);
}

function queueNote() {
  if (!queueBox) return;
  $(".queued-note", queueBox).textContent = chat.queue.length >= 2
    ? "Sent one by one when Velmora finishes"
    : "Sends when Velmora finishes";
}

function queueMessage(value) {
  const text = String(value ?? "").trim();
  if (!text) return;
  if (!queueBox || !queueBox.isConnected) {
    queueBox = document.createElement("div");
    queueBox.className = "queue";
    const note = document.createElement("div");
    note.className = "queued-note i18n";
    queueBox.append(note);
    $("#messages").append(queueBox);
  }
  const bubble = document.createElement("div");
  bubble.className = "msg user queued";
  bubble.textContent = text;
  queueBox.insertBefore(bubble, $(".queued-note", queueBox));
  chat.queue.push({ text, bubble });
  queueNote();
  $("#chat-input").value = "";
  fitComposer();
  scrollChat(true);
}

function clearQueue() {
  chat.queue.length = 0;
  if (queueBox) queueBox.remove();
  queueBox = null;
}

function sendQueued() {
  if (!chat.queue.length || chat.busy) return;
  const { text, bubble } = chat.queue.shift();
  bubble.remove();
  if (chat.queue.length) queueNote();
  else clearQueue();
  send(text);
}

// The queue block stays last, whatever is added to the list after it.
new MutationObserver(() => {
  const list = $("#messages");
  if (queueBox && queueBox.parentNode === list && list.lastElementChild !== queueBox) list.append(queueBox);
}).observe($("#messages"), { childList: true });

async function newChat() {
  const wasBusy = chat.busy;
  // Marked first, so that whatever the stopped answer still sends is ignored.
  chat.turns.forEach((turn) => { turn.abandoned = "new"; });
  abandonTurn(chat.turn, "new");
  if (NATIVE && wasBusy) await invoke("chat_stop").catch(() => {});
  clearQueue();
  chat.record = null;
  $("#messages").innerHTML = EMPTY_STATE;
  chat.aiEl = null;
  chat.lastAnswer = null;
  chat.pending = null;
  chat.activity = null;
  setBusy(false);
  chat.seeded = false;
  if (NATIVE) invoke("chat_forget_thread").catch(() => {});
}

$("#chat-new").addEventListener("click", async () => {
  await newChat();
  toast(chat.memo.length ? "New chat. What I learned about this project is kept." : "New chat");
});

$("#messages").addEventListener("click", (event) => {
  const pill = event.target instanceof Element ? event.target.closest(".chip-btn") : null;
  if (!pill) return;
  send(pill.hasAttribute("data-reply") ? pill.getAttribute("data-reply") : pill.textContent);
});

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
$("#composer").addEventListener("submit", (event) => {
  event.preventDefault();
  const input = $("#chat-input");
  if (!chat.busy) send(input.value, true);
  else if (event.submitter === $("#chat-send")) stopAnswer();
  else queueMessage(input.value);
});

// Enter sends (or queues while busy); Shift+Enter and an input method's Enter write as usual.
$("#chat-input").addEventListener("keydown", (event) => {
  if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
  event.preventDefault();
  $("#composer").requestSubmit();
});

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

const snapState = {
  data: null,
  pendingDelete: null,
  showSafety: false,
  projects: null,      // the last snapshot_projects answer, so a waiting click redraws without a read
  pendingWait: null,   // the current wait's own token: an older timer clears only its own wait
  restoring: false,    // one restore at a time: each would replace the project's one safety copy
  saving: false,
};

const REASONS = { auto: "Auto save", manual: "Manual save", "before restore": "Before restore" };
const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const BIN_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l.9 12.5h9.2l.9-12.5M10 10.5v6M14 10.5v6"/></svg>';

function snapDelay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function isSafetyCopy(entry) {
  return String(entry.reason ?? "").toLowerCase() === "before restore";
}

function label(reason) {
  const text = reason === null || reason === undefined ? "" : String(reason);
  if (Object.prototype.hasOwnProperty.call(REASONS, text)) return REASONS[text];
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : "Saved";
}

function ago(seconds) {
  const at = Number(seconds);
  const d = Number.isFinite(at) ? Math.max(0, Math.floor(Date.now() / 1000) - at) : 0;
  if (d < 60) return "just now";
  if (d < 3600) return Math.floor(d / 60) + " min ago";
  if (d < 86400) return Math.floor(d / 3600) + " h ago";
  return Math.floor(d / 86400) + " d ago";
}

// British English whatever the system says: the page's headings are English, so is the date.
function clock(seconds) {
  const when = new Date(Number(seconds) * 1000);
  if (isNaN(when)) return "";
  const two = (n) => String(n).padStart(2, "0");
  return two(when.getDate()) + " " + MONTH_SHORT[when.getMonth()] + ", " + two(when.getHours()) + ":" + two(when.getMinutes());
}

// A Live set is often well under a megabyte, so small sizes read in whole KB, never 0.0 MB.
function weight(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= 1048576) return (n / 1048576).toFixed(1) + " MB";
  return Math.max(1, Math.round(n / 1024)) + " KB";
}

function context(entry) {
  const tracks = Number(entry.tracks);
  if (!Number.isFinite(tracks) || tracks === 0) return "";
  return tracks === 1 ? "1 track" : tracks + " tracks";
}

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

function snapRow(entry, safety) {
  const file = esc(entry.file);
  const locked = snapState.restoring ? " disabled" : "";
  return '<div class="snap' + (safety ? " safety" : "") + '" data-file="' + file + '">' +
    '<div class="snap-when"><b>' + esc(ago(entry.taken_at)) + '</b><span class="muted small">' + esc(clock(entry.taken_at)) + "</span></div>" +
    '<div class="snap-why"><div class="snap-label">' + esc(label(entry.reason)) +
    (safety ? '<span class="safety-tag">safety copy</span>' : "") + "</div>" +
    '<div class="muted small">' + esc(context(entry)) + "</div></div>" +
    '<div class="snap-size muted small">' + esc(weight(entry.size)) + "</div>" +
    '<div class="snap-actions">' +
    '<button class="btn ghost small" type="button" data-restore="' + file + '"' + locked + ">Restore</button>" +
    '<button class="btn ghost small icon drop" type="button" data-drop="' + file + '" title="Delete this snapshot">' + BIN_ICON + "</button>" +
    "</div>" +
    '<div class="confirm-wrap"></div></div>';
}

// Key names are the same in every language.
const KEYS_SAVE = '<span class="kbd" data-no-i18n>⌘</span><span class="kbd" data-no-i18n>S</span>';
const SNAP_NOTE_LINE = '<p class="snap-note-line muted small">Automatic copies take the project file as it is on disk. ' +
  '<b>Save &amp; snapshot</b> presses ' + KEYS_SAVE + " in Live first, so it holds what is on screen.</p>";

function paintSnapshots() {
  const data = snapState.data && typeof snapState.data === "object" ? snapState.data : {};
  const entries = (Array.isArray(data.snapshots) ? data.snapshots : [])
    .filter((entry) => entry && typeof entry === "object")
    .reverse();
  const safety = entries.filter(isSafetyCopy);
  const versions = entries.filter((entry) => !isSafetyCopy(entry));

  $("#snap-state").textContent = versions.length ? String(versions.length) : "";

  let info;
  if (data.project && versions.length) {
    const source = typeof data.source === "string" ? data.source : "";
    const tempo = Number(versions[0].tempo);
    let count = versions.length + (versions.length === 1 ? " snapshot" : " snapshots");
    if (Number.isFinite(tempo) && tempo !== 0) count += ", " + Math.round(tempo) + " BPM";
    count += ", kept in your User Library";
    info = '<div class="snap-head"><div class="snap-title"><b>' + esc(data.project) + "</b>" +
      '<div class="path muted small" title="' + esc(source) + '">' + esc(source.split(/[\\/]/).filter(Boolean).slice(-2).join("/")) + "</div></div>" +
      '<span class="muted small">' + esc(count) + "</span></div>";
  } else if (!data.connected) {
    info = '<p><b>Live isn\'t connected.</b> <span class="muted">Open Ableton with Velmora selected as a Control Surface.</span></p>';
  } else if (data.unsaved) {
    info = "<p><b>This set has never been saved.</b></p>" +
      '<p class="muted">There is no file to copy yet. Press ' + KEYS_SAVE + " in Live, give it a name, and snapshots start on their own. This page updates by itself.</p>";
  } else {
    info = '<p class="muted">Waiting for the first snapshot…</p>';
  }
  $("#snap-info").innerHTML = info + SNAP_NOTE_LINE;

  $("#snap-now").disabled = snapState.saving || !data.connected || !!data.unsaved;

  let rows = "";
  if (safety.length) {
    const open = snapState.showSafety;
    rows += '<button class="safety-toggle' + (open ? " open" : "") + '" type="button">' +
      (open ? "Hide the safety copy" : "Show the safety copy from your last restore") + "</button>" +
      '<div class="safety-wrap"' + (open ? ' style="max-height: none"' : "") + ">" +
      safety.map((entry) => snapRow(entry, true)).join("") + "</div>";
  }
  rows += versions.map((entry) => snapRow(entry, false)).join("");
  $("#snap-list").innerHTML = rows;
}

function paintRestoreLock() {
  $$("#snap-list [data-restore], #snap-list [data-restore-yes]").forEach((button) => {
    button.disabled = snapState.restoring;
  });
}

function askSnapshot(row, kind) {
  if (row.classList.contains("confirming") || (kind === "restore" && snapState.restoring)) return;
  $$(".snap.confirming").forEach((other) => {
    if (other !== row) closeConfirm(other);
  });
  const wrap = $(".confirm-wrap", row);
  if (!wrap) return;
  wrap.innerHTML = kind === "delete"
    ? '<div class="confirm-bar"><span>Delete this snapshot? It cannot be undone.</span><div class="confirm-actions">' +
      '<button class="btn small danger-solid" type="button" data-drop-yes>Delete</button>' +
      '<button class="btn ghost small" type="button" data-cancel>Keep it</button></div></div>'
    : '<div class="confirm-bar restore"><span>Jump to this version? Velmora saves what you have now, closes the set in Live, puts this version back and opens it. Nothing is lost: the version you are leaving is copied first.</span><div class="confirm-actions">' +
      '<button class="btn small primary" type="button" data-restore-yes' + (snapState.restoring ? " disabled" : "") + ">Restore &amp; open</button>" +
      '<button class="btn ghost small" type="button" data-cancel>Cancel</button></div></div>';
  delete row.dataset.answered;
  row.classList.add("confirming");
  row.classList.toggle("restoring", kind === "restore");
  wrap.style.maxHeight = wrap.scrollHeight + "px";
  // Once open, the drawer follows its content: a height measured while the
  // row was still settling (or before a resize) must never cut the buttons off.
  setTimeout(() => {
    if (row.classList.contains("confirming") && wrap.style.maxHeight !== "0px") wrap.style.maxHeight = "none";
  }, 260);
}

function closeConfirm(row) {
  const wrap = row ? $(".confirm-wrap", row) : null;
  if (!wrap || !row.classList.contains("confirming")) return Promise.resolve();
  wrap.style.maxHeight = wrap.scrollHeight + "px";
  void wrap.offsetHeight;  // the fixed height must land before it moves to 0
  return new Promise((resolve) => {
    requestAnimationFrame(() => {
      wrap.style.maxHeight = "0px";
      row.classList.remove("confirming", "restoring");
      setTimeout(() => {
        // A question asked again meanwhile keeps its bar.
        if (!row.classList.contains("confirming")) wrap.innerHTML = "";
        resolve();
      }, 260);
    });
  });
}

async function collapseRow(row) {
  row.style.maxHeight = row.offsetHeight + "px";
  row.classList.add("removing");
  await snapDelay(20);
  row.style.maxHeight = "0px";
  await snapDelay(200);
  row.remove();
}

async function dropSnapshot(row) {
  const file = row.dataset.file;
  await closeConfirm(row);
  collapseRow(row);
  try {
    await invoke("delete_snapshot", { file });
    toast("Snapshot deleted");
  } catch (error) {
    toast("Could not delete it: " + errText(error), "error");
  }
  await snapDelay(240);
  renderSnapshots();
}

async function restore(file, row) {
  if (snapState.restoring) return;
  snapState.restoring = true;
  paintRestoreLock();
  let line = null;
  try {
    await closeConfirm(row);
    $$(".snap-busy").forEach((old) => old.remove());
    line = document.createElement("div");
    line.className = "snap-busy";
    line.innerHTML = '<span class="spin"></span><span>Saving your set, closing it in Live, and opening that version…</span>';
    document.body.append(line);
    const path = await invoke("jump_to_snapshot", { file });
    line.remove();
    toast("Restored. Live is opening that version.");
    $("#snap-info").innerHTML = '<p><b>Restored.</b> <span class="muted" data-no-i18n>' + esc(path) + "</span></p>" +
      '<p class="muted small">Live is opening it now. The version you left is in the list as "Before restore".</p>';
  } catch (error) {
    if (line) {
      const failed = line;
      failed.classList.add("failed");
      failed.innerHTML = '<span class="spin"></span><span>' + esc(errText(error).replace(/^Error:\s*/, "")) + "</span>";
      setTimeout(() => failed.remove(), 12000);
    }
  } finally {
    snapState.restoring = false;
    paintRestoreLock();
  }
  renderSnapshots();
}

// The second click of a double-click is not a confirmation: a double-click must never delete.
function secondClick(event) {
  return event.detail > 1;
}

$("#snap-list").addEventListener("click", (event) => {
  const button = event.target instanceof Element ? event.target.closest("button") : null;
  if (!button) return;
  if (button.classList.contains("safety-toggle")) {
    toggleSafety(button);
    return;
  }
  const row = button.closest(".snap");
  if (!row) return;
  if (button.hasAttribute("data-restore")) askSnapshot(row, "restore");
  else if (button.hasAttribute("data-drop")) askSnapshot(row, "delete");
  else if (!row.classList.contains("confirming") || row.dataset.answered) return;
  else if (button.hasAttribute("data-cancel")) closeConfirm(row);
  else if (secondClick(event)) return;
  else if (button.hasAttribute("data-drop-yes")) {
    row.dataset.answered = "1";
    dropSnapshot(row);
  } else if (button.hasAttribute("data-restore-yes") && !snapState.restoring) {
    row.dataset.answered = "1";
    restore(row.dataset.file, row);
  }
});

function toggleSafety(toggle) {
  const wrap = toggle.nextElementSibling;
  if (!wrap || !wrap.classList.contains("safety-wrap")) return;
  snapState.showSafety = !snapState.showSafety;
  const open = snapState.showSafety;
  toggle.textContent = open ? "Hide the safety copy" : "Show the safety copy from your last restore";
  toggle.classList.toggle("open", open);
  wrap.style.maxHeight = wrap.scrollHeight + "px";
  void wrap.offsetHeight;
  if (open) {
    // The transition's end event proved unreliable; the height is released on a timer instead.
    setTimeout(() => {
      if (snapState.showSafety && wrap.isConnected) wrap.style.maxHeight = "none";
    }, 300);
  } else {
    requestAnimationFrame(() => {
      wrap.style.maxHeight = "0px";
    });
  }
}

$("#snap-now").addEventListener("click", async () => {
  if (!NATIVE || snapState.saving) return;
  const input = $("#snap-note");
  const button = $("#snap-now");
  const note = input.value.trim();
  snapState.saving = true;
  button.disabled = true;
  button.textContent = "Saving in Live…";
  try {
    await invoke("save_and_snapshot", { reason: note || "manual" });
    input.value = "";
    toast(note ? "Saved and copied: " + note : "Saved in Live and copied");
    renderSnapshots();
  } catch (error) {
    toast(errText(error), "error");
  } finally {
    snapState.saving = false;
    button.disabled = false;
    button.textContent = "Save & snapshot";
  }
});

async function renderProjects() {
  try {
    snapState.projects = await invoke("snapshot_projects");
  } catch (_) {
    return;  // the card keeps what it showed
  }
  paintProjects();
}

function paintProjects() {
  const answer = snapState.projects && typeof snapState.projects === "object" ? snapState.projects : {};
  const projects = (Array.isArray(answer.projects) ? answer.projects : []).filter((p) => p && typeof p === "object");
  const total = Number(answer.total) || 0;
  $("#snap-total").textContent = total > 0 ? weight(total) + " on disk" : "";
  const list = $("#proj-list");
  if (!projects.length) {
    list.innerHTML = '<p class="muted small">Nothing stored yet.</p>';
    return;
  }
  list.innerHTML = projects.map((project) => {
    const name = String(project.name ?? "");
    const waiting = snapState.pendingDelete !== null && name === snapState.pendingDelete;
    const count = Number(project.count) || 0;
    const counted = count + (count === 1 ? " snapshot" : " snapshots");
    // A folder without copies has no last time; an age counted from 1970 would be nonsense.
    const line = Number(project.last) > 0
      ? esc(counted + ", " + weight(project.size) + ", last one " + ago(project.last))
      : "<span>" + esc(counted) + "</span>, <span>" + esc(weight(project.size)) + "</span>";
    return '<div class="proj' + (waiting ? " confirming" : "") + '">' +
      '<div class="proj-text"><b>' + esc(name) + "</b>" + (project.current ? ' <span class="muted small">(open now)</span>' : "") +
      '<div class="muted small">' + line + "</div></div>" +
      '<button class="btn ghost small' + (waiting ? " danger" : "") + '" type="button" data-proj="' + esc(name) + '">' +
      (waiting ? "Confirm: delete them all" : "Delete") + "</button></div>";
  }).join("");
}

$("#proj-list").addEventListener("click", (event) => {
  const button = event.target instanceof Element ? event.target.closest("[data-proj]") : null;
  if (!button) return;
  const name = button.getAttribute("data-proj");
  if (snapState.pendingDelete !== name) {
    const wait = {};
    snapState.pendingDelete = name;
    snapState.pendingWait = wait;
    paintProjects();
    setTimeout(() => {
      if (snapState.pendingWait !== wait) return;
      snapState.pendingDelete = null;
      snapState.pendingWait = null;
      paintProjects();
    }, 6000);
    return;
  }
  if (secondClick(event)) return;
  deleteProject(name, button.closest(".proj"));
});

async function deleteProject(name, row) {
  snapState.pendingDelete = null;
  snapState.pendingWait = null;
  if (row) row.remove();
  try {
    const freed = await invoke("delete_project_snapshots", { name });
    toast("Deleted, " + weight(freed) + " freed");
  } catch (error) {
    toast(errText(error), "error");
  }
  renderSnapshots();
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
