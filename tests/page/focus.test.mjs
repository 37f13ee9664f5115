// The keyboard focus is never dropped to the page: after every action that disables, hides,
// redraws or removes the control it came from, the focus is on a control (or the new view's or
// card's heading), so the next Tab goes on from there and a screen reader keeps its place.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { ENGINE, startSuite, until } from "./helpers/page.mjs";
import { stream } from "./helpers/chat.mjs";
import { entry, list, projects, project, runClock } from "./snapshots-fixtures.mjs";
import { CATALOGUE, defaultProfile } from "./studio-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const SIGNED_IN = { has_account: { ok: true } };
// Quick Add's switch works where its menu opens: on a Mac.
const ON_A_MAC = { userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)" };
const bank = (path, enabled = true) => ({ path, label: path.split("/").pop(), files: 12, enabled });
const STUDIO = (() => {
  const profile = defaultProfile();
  profile.sample_banks = [bank("/s/Drums"), bank("/s/Keys")];
  return { load_studio: { ok: { profile, devices: [], catalogue: CATALOGUE, enhance: true, userDir: "/u" } } };
})();
const CHATS = {
  list_chats: { ok: [
    { id: "c1", title: "Mixing the drop", started_at: "2026-03-06T10:00:00Z" },
    { id: "c2", title: "Bass sound", started_at: "2026-03-05T10:00:00Z" },
  ] },
  load_chat: { ok: { id: "c1", title: "Mixing the drop", started_at: "2026-03-06T10:00:00Z", messages: [{ role: "user", text: "Hi" }, { role: "ai", text: "Hello" }] } },
};
const OLD = entry("1772884200", 600);
const NEW = entry("1772884500", 300, { reason: "manual" });
const SAFETY = entry("1772884000", 800, { reason: "before restore" });
const SNAPSHOTS = {
  list_snapshots: { ok: list([SAFETY, OLD, NEW]) },
  snapshot_projects: { ok: projects([project("Night Drive", { current: true }), project("Old Sketch")]) },
};
const snap = (file, control) => `#snap-list .snap[data-file="${file}"] ${control}`;

// The focused element as a test reads it; "BODY" when the focus fell to the page.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "BODY";
    return el.tagName + (el.id ? "#" + el.id : "") + " " + (el.textContent || el.getAttribute("aria-label") || "").replace(/\s+/g, " ").trim().slice(0, 40);
  });
}

async function press(page, selector, key = "Enter") {
  await page.focus(selector);
  await page.keyboard.press(key);
}

// A switch's label clicked as WebKit does it: the press on the label takes the focus from where
// it was, the box changes, and only after its change is the (original) box given the focus.
function clickLabelAsWebKit(page, selector) {
  return page.evaluate((sel) => {
    document.activeElement?.blur();
    const box = document.querySelector(sel);
    box.checked = !box.checked;
    box.dispatchEvent(new Event("input", { bubbles: true }));
    box.dispatchEvent(new Event("change", { bubbles: true }));
    box.focus();
  }, selector);
}

// Presses a button whose command waits (deferred), checks it is busy, then lets the answer come.
async function pressAndAnswer(app, selector, command, answer = { ok: null }, key = "Enter") {
  const count = await app.bridge.count(command);
  await press(app.page, selector, key);
  await app.bridge.waitFor(command, count + 1);
  assert.equal(await app.page.isDisabled(selector), true, selector + " waits disabled");
  await until(async () => (await app.bridge.pending()).includes(command), command + " pending");
  await app.bridge.settle(command, answer);
  await until(async () => !(await app.page.isDisabled(selector)) || !(await app.page.isVisible(selector)), selector + " done");
}

const show = (page, view) => page.evaluate((name) => Navigation.show(name), view);
const visible = (page, selector) => until(() => page.isVisible(selector), selector);

// [action, bridge answers, local storage, what the producer does, where the focus must be, how the page opens]
const CASES = [
  ["Save setup", { ...SIGNED_IN, ...STUDIO, save_profile: { defer: true } }, {}, async (app) => {
    await show(app.page, "setup");
    await pressAndAnswer(app, "#save-setup", "save_profile", { ok: "/u/profile.json" });
  }, "#save-setup"],
  ["Save & snapshot", { ...SIGNED_IN, ...SNAPSHOTS, save_and_snapshot: { defer: true } }, {}, async (app) => {
    await show(app.page, "snapshots");
    await until(async () => !(await app.page.isDisabled("#snap-now")), "Live connected");
    await pressAndAnswer(app, "#snap-now", "save_and_snapshot", { ok: NEW });
  }, "#snap-now"],
  ["Save & snapshot when Live goes away", { ...SIGNED_IN, ...SNAPSHOTS }, {}, async (app) => {
    await show(app.page, "snapshots");
    await until(async () => !(await app.page.isDisabled("#snap-now")), "Live connected");
    await app.page.focus("#snap-now");
    await app.bridge.set("list_snapshots", { ok: list([], { connected: false, live_open: false, project: "" }) });
    await app.page.clock.runFor(8500);
    await until(() => app.page.isDisabled("#snap-now"), "the button taken away");
  }, "#snap-note"],
  ["Check for updates", { check_update: [{ ok: null }, { defer: true }] }, {}, async (app) => {
    await show(app.page, "settings");
    await pressAndAnswer(app, "#update-check", "check_update", { ok: null });
  }, "#update-check"],
  ["Check for updates in a build without the update service", { check_update: [{ ok: null }, { defer: true }] }, {}, async (app) => {
    await show(app.page, "settings");
    await pressAndAnswer(app, "#update-check", "check_update", { err: "The update service is not set up: no signing key." });
  }, "#view-settings h1"],
  ["the Quick Add switch", { ...SIGNED_IN, set_enhance: { defer: true } }, {}, async (app) => {
    await show(app.page, "menu");
    await pressAndAnswer(app, "#menu-toggle", "set_enhance", { ok: "/u/enhance_state.json" }, "Space");
  }, "#menu-toggle", ON_A_MAC],
  ["Sign out", { ...SIGNED_IN, sign_out: { defer: true } }, {}, async (app) => {
    await show(app.page, "account");
    await visible(app.page, "#account-signout-btn");
    await pressAndAnswer(app, "#account-signout-btn", "sign_out");
    await visible(app.page, "#login-card");
  }, "#login-card h2"],
  ["Send report", { report_problem: { defer: true } }, {}, async (app) => {
    await show(app.page, "settings");
    await press(app.page, "#report-open");
    await app.page.keyboard.type("Live froze");
    await pressAndAnswer(app, "#report-send", "report_problem");
  }, "#report-open"],
  ["Rescan my plugins", { ...SIGNED_IN, ...STUDIO, scan_plugins: { defer: true } }, {}, async (app) => {
    await show(app.page, "setup");
    await pressAndAnswer(app, "#rescan-plugins", "scan_plugins", { ok: CATALOGUE });
  }, "#rescan-plugins"],
  ["History", SIGNED_IN, {}, async (app) => {
    await press(app.page, '#view-assistant [data-goto="history"]');
  }, "#view-history h1"],
  ["opening a saved conversation", { ...SIGNED_IN, ...CHATS }, {}, async (app) => {
    await show(app.page, "history");
    await visible(app.page, ".history-item");
    await press(app.page, '.history-row[data-id="c1"] .history-item');
    await visible(app.page, "#history-viewer");
  }, "#history-back"],
  ["leaving the history viewer", { ...SIGNED_IN, ...CHATS }, {}, async (app) => {
    await show(app.page, "history");
    await visible(app.page, ".history-item");
    await press(app.page, '.history-row[data-id="c1"] .history-item');
    await visible(app.page, "#history-back");
    await press(app.page, "#history-back");
  }, '.history-row[data-id="c1"] .history-item'],
  ["signing in", { sign_in: { ok: null } }, {}, async (app) => {
    await show(app.page, "account");
    await app.page.fill("#login-email", "a@b.co");
    await app.page.fill("#login-password", "secret-pass");
    await press(app.page, "#login-submit");
    await visible(app.page, "#acct-body");
  }, "#acct-body h2"],
  ["Back to sign in", {}, {}, async (app) => {
    await show(app.page, "account");
    await app.page.fill("#login-email", "a@b.co");
    await press(app.page, "#login-first");
    await visible(app.page, "#code-card");
    await press(app.page, "#code-back");
  }, "#login-card h2"],
  ["the welcome guide's Next", SIGNED_IN, { welcomed: null }, async (app) => {
    await visible(app.page, '.welcome-step[data-step="1"] [data-welcome-next]');
    await press(app.page, '.welcome-step[data-step="1"] [data-welcome-next]');
  }, '.welcome-step[data-step="2"] h2'],
  ["the welcome guide's Start", { ...SIGNED_IN, save_profile: { defer: true } }, { welcomed: null }, async (app) => {
    await app.page.evaluate(() => Welcome.welcomeGo(3));
    await pressAndAnswer(app, '.welcome-step[data-step="3"] [data-welcome-next]', "save_profile", { ok: "/u/profile.json" });
    await visible(app.page, "#view-assistant");
  }, "#view-assistant h1"],
  ["a starting point", SIGNED_IN, {}, async (app) => {
    await press(app.page, "#chat-empty .chip-btn");
    await app.bridge.waitFor("chat_send");
  }, "#chat-input"],
  ["a suggested reply", SIGNED_IN, {}, async (app) => {
    await app.page.fill("#chat-input", "Make a beat");
    await app.page.press("#chat-input", "Enter");
    await app.bridge.waitFor("chat_send");
    await stream(app, [{ type: "text", delta: "Which style?\n[[replies: House | Techno]]" }, { type: "done" }]);
    await visible(app.page, ".reply-chip");
    await press(app.page, ".reply-chip");
    await app.bridge.waitFor("chat_send", 2);
  }, "#chat-input"],
  ["a bank switch in My studio", { ...SIGNED_IN, ...STUDIO }, {}, async (app) => {
    await show(app.page, "setup");
    await press(app.page, '[data-bank="1"]', "Space");
    await until(() => app.page.evaluate(() => !document.querySelector('[data-bank="1"]').checked), "switched off");
  }, '#bank-list [data-bank="1"]'],
  ["a bank switch of the welcome guide", { ...SIGNED_IN, ...STUDIO }, { welcomed: null }, async (app) => {
    await app.page.evaluate(() => Welcome.welcomeGo(3));
    await app.page.waitForSelector('[data-wbank="0"]', { state: "attached" });
    await press(app.page, '[data-wbank="0"]', "Space");
    await until(() => app.page.evaluate(() => !document.querySelector('[data-wbank="0"]').checked), "switched off");
  }, '#welcome-banks [data-wbank="0"]'],
  ["a bank switch in My studio clicked as WebKit does", { ...SIGNED_IN, ...STUDIO }, {}, async (app) => {
    await show(app.page, "setup");
    await app.page.waitForSelector('[data-bank="1"]', { state: "attached" });
    await clickLabelAsWebKit(app.page, '[data-bank="1"]');
    await until(() => app.page.evaluate(() => !document.querySelector('[data-bank="1"]').checked), "switched off");
  }, '#bank-list [data-bank="1"]'],
  ["a bank switch of the welcome guide clicked as WebKit does", { ...SIGNED_IN, ...STUDIO }, { welcomed: null }, async (app) => {
    await app.page.evaluate(() => Welcome.welcomeGo(3));
    await app.page.waitForSelector('[data-wbank="0"]', { state: "attached" });
    await clickLabelAsWebKit(app.page, '[data-wbank="0"]');
    await until(() => app.page.evaluate(() => !document.querySelector('[data-wbank="0"]').checked), "switched off");
  }, '#welcome-banks [data-wbank="0"]'],
  ["the Quick Add switch clicked as WebKit does while its save waits", { ...SIGNED_IN, set_enhance: { defer: true } }, {}, async (app) => {
    await show(app.page, "menu");
    await app.page.waitForSelector("#menu-toggle", { state: "attached" });
    await clickLabelAsWebKit(app.page, "#menu-toggle");
    await app.bridge.waitFor("set_enhance");
    await until(async () => (await app.bridge.pending()).includes("set_enhance"), "set_enhance pending");
    await app.bridge.settle("set_enhance", { ok: "/u/enhance_state.json" });
    await until(async () => !(await app.page.isDisabled("#menu-toggle")), "saved");
  }, "#menu-toggle", ON_A_MAC],
  ["a history row's bin", { ...SIGNED_IN, ...CHATS }, {}, async (app) => {
    await show(app.page, "history");
    await visible(app.page, ".history-item");
    await press(app.page, '.history-row[data-id="c1"] .history-del');
  }, '.history-row[data-id="c1"] [data-act="cancel"]'],
  ["a history row's Cancel", { ...SIGNED_IN, ...CHATS }, {}, async (app) => {
    await show(app.page, "history");
    await visible(app.page, ".history-item");
    await press(app.page, '.history-row[data-id="c1"] .history-del');
    await press(app.page, '.history-row[data-id="c1"] [data-act="cancel"]');
  }, '.history-row[data-id="c1"] .history-del'],
  ["a history row's Delete", { ...SIGNED_IN, ...CHATS, delete_chat: { defer: true } }, {}, async (app) => {
    await show(app.page, "history");
    await visible(app.page, ".history-item");
    await press(app.page, '.history-row[data-id="c1"] .history-del');
    await app.page.focus('.history-row[data-id="c1"] [data-act="delete"]');
    await app.page.keyboard.press("Enter");
    await app.bridge.waitFor("delete_chat");
    await until(async () => (await app.bridge.pending()).includes("delete_chat"), "delete_chat pending");
    await app.bridge.settle("delete_chat", { ok: null });
    await until(async () => !(await app.page.$('.history-row[data-id="c1"]')), "the row gone");
  }, '.history-row[data-id="c2"] .history-item'],
  ["a snapshot's Restore", SNAPSHOTS, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, snap(OLD.file, "[data-restore]"));
    await press(app.page, snap(OLD.file, "[data-restore]"));
  }, snap(OLD.file, "[data-cancel]")],
  ["a snapshot's bin", SNAPSHOTS, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, snap(OLD.file, "[data-drop]"));
    await press(app.page, snap(OLD.file, "[data-drop]"));
  }, snap(OLD.file, "[data-cancel]")],
  ["a snapshot question's Cancel", SNAPSHOTS, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, snap(OLD.file, "[data-restore]"));
    await press(app.page, snap(OLD.file, "[data-restore]"));
    await press(app.page, snap(OLD.file, "[data-cancel]"));
    await runClock(app.page, 400);
  }, snap(OLD.file, "[data-restore]")],
  ["a snapshot's Delete", { ...SNAPSHOTS, delete_snapshot: { ok: null } }, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, snap(NEW.file, "[data-drop]"));
    await press(app.page, snap(NEW.file, "[data-drop]"));
    await app.bridge.set("list_snapshots", { ok: list([SAFETY, OLD]) });
    await press(app.page, snap(NEW.file, "[data-drop-yes]"));
    await runClock(app.page, 400);
    await app.bridge.waitFor("delete_snapshot");
    // The re-read after the deletion redraws the rows.
    const reads = await app.bridge.count("list_snapshots");
    await runClock(app.page, 400);
    await app.bridge.waitFor("list_snapshots", reads + 1);
    await until(async () => !(await app.page.$(snap(NEW.file, ""))), "the row gone");
  }, snap(OLD.file, "[data-drop]")],
  ["a snapshot's Restore & open", { ...SNAPSHOTS, jump_to_snapshot: { defer: true } }, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, snap(OLD.file, "[data-restore]"));
    await press(app.page, snap(OLD.file, "[data-restore]"));
    await press(app.page, snap(OLD.file, "[data-restore-yes]"));
    await runClock(app.page, 400);
    await until(async () => (await app.bridge.pending()).includes("jump_to_snapshot"), "the restore running");
    await app.bridge.settle("jump_to_snapshot", { ok: "/p/Night Drive.als" });
    await until(async () => !(await app.page.isDisabled(snap(OLD.file, "[data-restore]"))), "restore done");
  }, snap(OLD.file, "[data-drop]")],
  ["the closed safety drawer: Tab from its toggle", SNAPSHOTS, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, ".safety-toggle");
    await press(app.page, ".safety-toggle", "Tab");
  }, snap(NEW.file, "[data-restore]")],
  ["a project's Delete", SNAPSHOTS, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, '[data-proj="Night Drive"]');
    await press(app.page, '[data-proj="Night Drive"]');
    await until(async () => (await app.page.textContent('[data-proj="Night Drive"]')) === "Confirm: delete them all", "asking");
  }, '[data-proj="Night Drive"]'],
  ["a project's Delete, confirmed", { ...SNAPSHOTS, delete_project_snapshots: { defer: true } }, {}, async (app) => {
    await show(app.page, "snapshots");
    await visible(app.page, '[data-proj="Night Drive"]');
    await press(app.page, '[data-proj="Night Drive"]');
    await press(app.page, '[data-proj="Night Drive"]');
    await until(async () => !(await app.page.$('[data-proj="Night Drive"]')), "the row gone");
  }, '[data-proj="Old Sketch"]'],
  ["the report form's Cancel", {}, {}, async (app) => {
    await show(app.page, "settings");
    await press(app.page, "#report-open");
    await press(app.page, "#report-cancel");
  }, "#report-open"],
  ["Escape in a plugin picker", { ...SIGNED_IN, ...STUDIO }, {}, async (app) => {
    await show(app.page, "setup");
    await app.page.focus("#role-grid .picker input");
    await app.page.keyboard.type("zz");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.$eval("#role-grid .picker .options", (el) => el.classList.contains("open")), false, "the list closes");
    assert.equal(await app.page.inputValue("#role-grid .picker input"), "", "what was typed is dropped");
  }, "#role-grid .picker input"],
];

test("after each action the focus is on a control, not on the page", async () => {
  const failures = [];
  for (const [action, bridge, storage, act, where, options = {}] of CASES) {
    // The WebKit test window keeps WebKit's own user agent: the cases of another system run in Chromium only.
    if (ENGINE === "webkit" && options.userAgent) continue;
    const app = await suite.open({ bridge, storage: { welcomed: true, ...storage }, reducedMotion: "reduce", ...options });
    try {
      await act(app);
      const got = await focused(app.page);
      const right = await app.page.evaluate((selector) => {
        const el = document.querySelector(selector);
        return !!el && el === document.activeElement;
      }, where);
      if (!right) failures.push(`${action}: the focus is on ${got}, not on ${where}`);
      if (app.errors.length) failures.push(`${action}: ${app.errors.join("; ")}`);
    } catch (error) {
      failures.push(`${action}: ${error.message}`);
    } finally {
      await app.close();
    }
  }
  assert.deepEqual(failures, []);
});

test("at start the document holds the focus, with no ring, and the first Tab goes to the first control", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const { page } = app;
  const start = () => page.evaluate(() => ({
    focused: document.activeElement === document.body && document.body.matches(":focus"),
    ring: getComputedStyle(document.body).outlineStyle,
    tabStop: document.body.tabIndex,
  }));
  assert.deepEqual(await start(), { focused: true, ring: "none", tabStop: -1 });
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "BUTTON#pin Pin");
  await app.close();
});

test("focus given back after a mouse click draws no keyboard ring, after a key press it does", async () => {
  for (const [how, ring] of [["mouse", false], ["keys", true]]) {
    const app = await suite.open({ bridge: { ...SIGNED_IN, ...STUDIO, save_profile: { defer: true } }, storage: { welcomed: true } });
    const { page, bridge } = app;
    await show(page, "setup");
    if (how === "mouse") await page.click("#save-setup");
    else await press(page, "#save-setup");
    await bridge.waitFor("save_profile");
    await until(async () => (await bridge.pending()).includes("save_profile"), "pending");
    await bridge.settle("save_profile", { ok: "/u/profile.json" });
    await until(() => page.evaluate(() => document.activeElement === document.querySelector("#save-setup")), "focus back");
    assert.equal(await page.$eval("#save-setup", (el) => el.matches(":focus-visible")), ring, how);
    await app.close();
  }
});

// How far the element sticks out of the window, or under the save bar when one sticks over its view.
function hidden(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const rect = el.getBoundingClientRect();
    const bar = el.closest(".view")?.querySelector(".savebar");
    const floor = bar && !bar.contains(el) ? bar.getBoundingClientRect().top : innerHeight;
    return Math.max(0, -rect.top) + Math.max(0, rect.bottom - floor);
  }, selector);
}

// [what, window, bridge answers, how the focus comes, controls that must then be wholly in view]
const REVEAL = [
  ["the last plugin picker given the focus without the engine's scroll (WebKit cancels it)", [460, 860], { ...SIGNED_IN, ...STUDIO },
    async (page) => {
      await show(page, "setup");
      await page.waitForSelector("#role-grid .picker input");
      await page.evaluate(() => [...document.querySelectorAll("#role-grid .picker input")].at(-1).focus({ preventScroll: true }));
    }, ["#role-grid .role:last-child .picker input"]],
  ["Report a problem in a small window", [320, 420], {}, async (page) => {
    await show(page, "settings");
    await page.click("#report-open");
  }, ["#report-text", "#report-send", "#report-cancel"]],
];

test("a focused control comes wholly into view, and a form's buttons with it", async () => {
  for (const [what, [width, height], bridge, act, controls] of REVEAL) {
    const app = await suite.open({ bridge, storage: { welcomed: true }, width, height, reducedMotion: "reduce" });
    await act(app.page);
    for (const selector of controls) assert.equal(await hidden(app.page, selector), 0, `${what}: ${selector}`);
    assert.deepEqual(app.errors, []);
    await app.close();
  }
});
