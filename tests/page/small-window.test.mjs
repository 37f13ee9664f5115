// The smallest window, 320 x 420, in every language: each view and state the producer meets keeps
// its controls inside the window and uncovered, its fields and chips usable, the chat's composer
// in sight, the focused control of My studio clear of the save bar, and the password rule in full.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startSuite, until } from "./helpers/page.mjs";
import { defaultProfile, studioBridge, CATALOGUE } from "./studio-fixtures.mjs";
import { entry, list, projects, project, runClock } from "./snapshots-fixtures.mjs";
import { withoutKnownFaults } from "./webkit-known-faults.mjs";

const OUT = path.join(path.dirname(fileURLToPath(import.meta.url)), "out");
const WIDTH = 320;
const HEIGHT = 420;
const LANGUAGES = ["en", "fr", "es", "de", "it", "pt", "ja", "zh", "ko"];
// Below this a field or a chip is a sliver, not something to type in or press.
const USABLE = 24;
// A plugin name gets this much of its row, or its whole width when it is shorter.
const NAME_ROOM = 140;
const RECOVERY_LINK = "velmora-studio://auth-callback#access_token=t&type=recovery";

let suite;
before(async () => {
  suite = await startSuite();
  fs.mkdirSync(OUT, { recursive: true });
});
after(async () => { await suite.close(); });

const BANKS = [
  { path: "/home/p/Splice/sounds", label: "Splice", files: 18432, enabled: true },
  { path: "/home/p/Music/Drums", label: "Drums", files: 120, enabled: false },
];
const CHATS = [{ id: "a", title: "Make the drop hit harder", started_at: "2026-03-07T12:00:00.000Z" }];
const RECORD = {
  id: "a", title: "Make the drop hit harder", started_at: "2026-03-07T12:00:00.000Z",
  messages: [
    { role: "user", text: "Make the drop hit harder" },
    { role: "ai", text: "Done:\n- **Kick** louder\n- `Glue` on the bus\n- the bass ducks under the kick" },
    { role: "user", text: "And the snare?" },
    { role: "ai", text: "The snare is up 2 dB, with a short plate on it." },
  ],
};

const click = (page, selector) => page.locator(selector).first().click({ timeout: 5000 });
const showView = (page, name) => page.evaluate((view) => Navigation.show(view), name);
// Scrolls My studio so that the control sits behind the save bar, as a wheel may leave it, then
// gives it the focus: the view must bring it clear of the bar. With `open` the view is shown in the
// same task, before the page has measured its bar.
const focusBehindBar = (page, selector, { open = false } = {}) => page.evaluate(({ sel, open }) => {
  if (open) Navigation.show("setup");
  const view = document.querySelector("#view-setup");
  const control = document.querySelector(sel);
  const bar = view.querySelector(".savebar").getBoundingClientRect();
  const r = control.getBoundingClientRect();
  view.scrollTop += (r.top + r.height / 2) - (bar.top + bar.height / 2);
  control.focus();
}, { sel: selector, open });

// Everything wrong with the page as it is next painted, as short lines. `extra` adds the checks of
// one state.
function findings(page, extra = {}) {
  return page.evaluate(async ({ usable, nameRoom, extra }) => {
    // A resize observer's first report comes with the next rendering update, when the page's own
    // observers have run; animation frames would wait on the paused clock. It observes from a task
    // of its own: WebKit may run this script in the middle of an update's reports, and an
    // observation made there is reported as a loop.
    await new Promise((done) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = done;
      channel.port2.postMessage(null);
    });
    await new Promise((done) => {
      const watch = new ResizeObserver(() => { watch.disconnect(); done(); });
      watch.observe(document.body);
    });
    const out = [];
    const W = innerWidth;
    const H = innerHeight;
    const name = (el) => (el.id ? "#" + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : "")) +
      (el.textContent.trim() ? ' "' + el.textContent.trim().replace(/\s+/g, " ").slice(0, 30) + '"' : el.getAttribute("aria-label") ? ' "' + el.getAttribute("aria-label") + '"' : "");
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden" && !el.closest("[inert]") &&
      !(el.closest("dialog") && !el.closest("dialog").open);
    const clips = (el) => /(auto|scroll|hidden)/.test(getComputedStyle(el).overflowY) && el !== document.body && el !== document.documentElement;
    const scrolls = (el) => clips(el) && /(auto|scroll)/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight;
    // The part of the window where an element inside every clipping box can be seen.
    const visibleArea = (el) => {
      let box = { left: 0, top: 0, right: W, bottom: H };
      for (let up = el.parentElement; up; up = up.parentElement) {
        if (!clips(up)) continue;
        const r = up.getBoundingClientRect();
        box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
      }
      return box;
    };
    const CONTROLS = "button, input, a[href], .chip-btn, select, textarea, [role=button]";
    for (const control of document.querySelectorAll(CONTROLS)) {
      if (!shown(control)) continue;
      // A switch's check box is zero-sized on purpose: its label is what is seen and pressed.
      const target = control.closest(".switch") ?? control;
      const r = target.getBoundingClientRect();
      const label = name(target);
      if (r.width === 0 || r.height === 0) {
        out.push(`${label} is ${r.width.toFixed(1)} x ${r.height.toFixed(1)} px`);
        continue;
      }
      if (r.left < -0.5 || r.right > W + 0.5) out.push(`${label} past the window's side (${Math.round(r.left)}..${Math.round(r.right)} of ${W})`);
      const area = visibleArea(target);
      if (r.left < area.left - 0.5 || r.right > area.right + 0.5) out.push(`${label} cut at the side of its pane (${Math.round(r.left)}..${Math.round(r.right)} in ${Math.round(area.left)}..${Math.round(area.right)})`);
      let inPane = false;
      for (let up = target.parentElement; up && !inPane; up = up.parentElement) inPane = scrolls(up);
      if (!inPane && (r.top < -0.5 || r.bottom > H + 0.5)) out.push(`${label} past the window's bottom (${Math.round(r.bottom)} of ${H})`);
      if (inPane && area.bottom - area.top < r.height - 0.5) out.push(`${label} in a pane of ${Math.max(0, Math.round(area.bottom - area.top))} px, lower than itself`);
      const textual = control.matches("textarea, input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit])");
      if ((textual || control.matches(".chip-btn")) && r.height < usable) out.push(`${label} only ${r.height.toFixed(1)} px high`);
      // What the pointer would hit at its centre, for controls in sight.
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (x < area.left || x > area.right || y < area.top || y > area.bottom) continue;
      const hit = document.elementFromPoint(x, y);
      // An open option list is meant to lie over the rows under its field.
      if (!hit || target === hit || target.contains(hit) || hit.closest(".options.open")) continue;
      // Rows that scroll under a sticky bar are meant to: only the focused control must be clear.
      let sticky = hit;
      while (sticky && getComputedStyle(sticky).position !== "sticky") sticky = sticky.parentElement;
      if (sticky && control !== document.activeElement && !sticky.contains(control)) continue;
      out.push(`${label} under ${name(hit)}`);
    }
    for (const scroller of document.querySelectorAll(".view.active, .view.active .messages")) {
      if (!shown(scroller) || !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) continue;
      const r = scroller.getBoundingClientRect();
      if (r.bottom > H + 0.5) out.push(`${name(scroller).split(" ")[0]} ends below the window (${Math.round(r.bottom)} of ${H})`);
    }
    if (extra.composer) {
      const r = document.querySelector("#composer").getBoundingClientRect();
      if (r.bottom > H + 0.5 || r.top < 0 || r.height === 0) out.push(`the composer at ${Math.round(r.top)}..${Math.round(r.bottom)} of ${H}`);
    }
    if (extra.focus) {
      const focused = document.activeElement;
      if (!focused.matches(extra.focus)) out.push(`the focus is on ${name(focused)}, not ${extra.focus}`);
      const bar = document.querySelector(".view.active .savebar");
      const f = focused.getBoundingClientRect();
      const b = bar.getBoundingClientRect();
      if (f.bottom > b.top + 0.5 && f.top < b.bottom) out.push(`the save bar (${Math.round(b.top)}..${Math.round(b.bottom)}) covers the focused ${name(focused)} (${Math.round(f.top)}..${Math.round(f.bottom)})`);
      const area = visibleArea(focused);
      if (f.top < area.top - 0.5 || f.bottom > area.bottom + 0.5) out.push(`the focused ${name(focused)} is out of sight`);
    }
    if (extra.savebar) {
      const view = document.querySelector(".view.active").getBoundingClientRect();
      const bar = document.querySelector(".view.active .savebar").getBoundingClientRect();
      if (bar.height > extra.savebar * view.height) out.push(`the save bar takes ${Math.round(bar.height)} of ${Math.round(view.height)} px`);
    }
    if (extra.conversation) {
      const room = document.querySelector("#history-messages").getBoundingClientRect().height;
      if (room < extra.conversation) out.push(`the conversation has ${Math.round(room)} px`);
    }
    if (extra.names) {
      for (const cell of document.querySelectorAll("#catalogue .crow .name")) {
        const r = cell.getBoundingClientRect();
        if (r.height === 0) continue;
        if (cell.clientWidth < Math.min(cell.scrollWidth, nameRoom)) out.push(`the plugin name "${cell.textContent}" shows ${cell.clientWidth} of ${cell.scrollWidth} px`);
      }
    }
    for (const id of extra.rule ?? []) {
      const field = document.getElementById(id);
      const help = (field.getAttribute("aria-describedby") ?? "").split(/\s+/).map((ref) => document.getElementById(ref)).filter(Boolean);
      const rule = help.find((el) => el.textContent.trim() === t("At least 8 characters."));
      if (!rule) out.push(`#${id} is not described by the password rule`);
      else if (rule.getClientRects().length === 0 || rule.scrollWidth > rule.clientWidth + 0.5) out.push(`#${id}'s rule is not shown whole`);
    }
    return out;
  }, { usable: USABLE, nameRoom: NAME_ROOM, extra });
}

const SNAPSHOTS = {
  list_snapshots: { ok: list([entry("old", 7200), entry("mid", 3600, { reason: "manual", note: "Before the vocal comp" }), entry("new", 60)]) },
  snapshot_projects: { ok: projects([project("Night Drive", { current: true }), project("Sketch 4", { count: 1, size: 900 })]) },
};

// Each journey opens one page and walks its states; each state is checked where it stands.
const JOURNEYS = [
  {
    name: "signed out",
    bridge: { account_status: { ok: "active" }, request_password_reset: { ok: null } },
    states: [
      ["the chat", async () => {}, { composer: true }],
      ["the code card", async (page) => {
        await page.evaluate(() => Account.showLoginCard(true));
        await page.fill("#login-email", "a@b.co");
        await click(page, "#login-first");
        await until(() => page.locator("#code-card").isVisible(), "the code card");
        await page.focus("#code-password");
      }, { rule: ["code-password"] }],
      ["the set-password card", async (page) => {
        await click(page, "#code-back");
        await page.evaluate((url) => AccountPassword.handleDeepLink(url), RECOVERY_LINK);
        await until(() => page.locator("#reset-card").isVisible(), "the reset card");
      }],
    ],
  },
  {
    name: "signed in",
    bridge: studioBridge({
      profile: { ...defaultProfile(), sample_banks: BANKS },
      catalogue: [{ name: "Abbey Road Chambers", vendor: "Waves", format: "VST3", uri: "query:Plugins#VST3:Waves:Abbey%20Road%20Chambers" }, ...CATALOGUE],
      extra: {
        ableton_status: { ok: { connected: true, tempo: 124, tracks: 9 } },
        list_chats: { ok: CHATS },
        load_chat: { ok: RECORD },
        ...SNAPSHOTS,
      },
    }),
    states: [
      ["the chat", async () => {}, { composer: true }],
      ["the history viewer", async (page) => {
        await click(page, '[data-goto="history"]');
        await until(() => page.locator("#history-list .history-row").count().then((n) => n === 1), "the list");
        await click(page, "#history-list .history-item");
        await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
      }, { conversation: 180 }],
      ["My studio, Rescan my plugins focused", async (page) => {
        await focusBehindBar(page, "#rescan-plugins", { open: true });
      }, { focus: "#rescan-plugins", savebar: 1 / 5 }],
      ["My studio, Main synth focused", async (page) => {
        await focusBehindBar(page, '#role-grid .picker[data-role="0"] input');
      }, { focus: '#role-grid .picker[data-role="0"] input', savebar: 1 / 5 }],
      ["My studio, Main synth reached by Tab", async (page) => {
        await focusBehindBar(page, "#rescan-plugins");
        await page.evaluate(() => {
          const view = document.querySelector("#view-setup");
          const next = document.querySelector('#role-grid .picker[data-role="0"] input').getBoundingClientRect();
          const bar = view.querySelector(".savebar").getBoundingClientRect();
          view.scrollTop += (next.top + next.height / 2) - (bar.top + bar.height / 2);
        });
        await page.keyboard.press("Tab");
      }, { focus: '#role-grid .picker[data-role="0"] input' }],
      ["Quick Add", async (page) => {
        await showView(page, "menu");
        await page.evaluate(() => document.querySelector("#catalogue").scrollIntoView({ block: "center" }));
      }, { names: true }],
      ["Snapshots, asking to restore", async (page) => {
        await showView(page, "snapshots");
        await until(() => page.locator("#snap-list [data-restore]").count().then((n) => n > 0), "the list");
        await click(page, "#snap-list [data-restore]:not([inert] [data-restore])");
        await runClock(page, 400);
        await page.evaluate(() => document.querySelector("#snap-list .snap.confirming").scrollIntoView({ block: "center" }));
      }],
      ["My account's password form", async (page) => {
        await showView(page, "account");
        await until(() => page.locator("#acct-password").isVisible(), "the password form");
        await page.focus("#account-new-password");
      }, { rule: ["account-new-password"] }],
    ],
  },
  {
    name: "the welcome guide",
    bridge: studioBridge({ extra: { detect_sample_banks: { ok: BANKS } } }),
    storage: {},
    states: [
      ["step 3", async (page) => {
        await click(page, "#welcome-account-actions [data-welcome-next]");
        await click(page, '.welcome-step[data-step="2"] [data-welcome-next]');
        await until(() => page.locator("#welcome-banks .bank").count().then((n) => n === 2), "the banks");
        await page.evaluate(() => document.querySelector('.welcome-step[data-step="3"] .welcome-actions').scrollIntoView({ block: "center" }));
      }],
    ],
  },
];

// Screenshots of a few states, for a person to look at.
const PICTURES = new Set(["de signed out the chat", "de signed in Snapshots, asking to restore", "de signed in the history viewer",
  "de signed in My studio, Main synth focused", "en signed in Quick Add", "de the welcome guide step 3", "fr signed out the code card",
  "ja signed in My account's password form", "en signed in the chat"]);

for (const language of LANGUAGES) {
  test(`at ${WIDTH} x ${HEIGHT} in ${language} nothing is cut, covered or crushed`, async (t) => {
    const faults = [];
    for (const journey of JOURNEYS) {
      const app = await suite.open({
        bridge: journey.bridge, storage: { ...(journey.storage ?? { welcomed: true }), language },
        width: WIDTH, height: HEIGHT, reducedMotion: "reduce",
      });
      for (const [state, reach, extra] of journey.states) {
        await reach(app.page, app);
        for (const finding of await findings(app.page, extra)) faults.push(`${journey.name}, ${state}: ${finding}`);
        const picture = `${language} ${journey.name} ${state}`;
        if (PICTURES.has(picture)) await app.page.screenshot({ path: path.join(OUT, "small-" + picture.replace(/[^a-z0-9]+/gi, "-") + ".png") });
      }
      assert.deepEqual(withoutKnownFaults(t.name, "error", app.errors), [], journey.name);
      await app.close();
    }
    assert.deepEqual(withoutKnownFaults(t.name, "finding", faults), []);
  });
}
