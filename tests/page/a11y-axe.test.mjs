// axe-core (WCAG 2.1 A and AA) over every view and state the producer meets, at the start size
// and the smallest window, in English and German: no critical and no serious finding. The one
// exception is the contrast of text in the design's faint grey (`--faint`), kept as designed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { seriousFindings } from "./helpers/axe.mjs";
import { type, stream, deltas } from "./helpers/chat.mjs";
import { defaultProfile, studioBridge } from "./studio-fixtures.mjs";
import { entry, list, projects, project, runClock } from "./snapshots-fixtures.mjs";
import { withoutKnownFaults } from "./webkit-known-faults.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const SIZES = [[460, 860], [320, 420]];
const LANGUAGES = ["en", "de"];

const BANKS = [
  { path: "/home/p/Splice/sounds", label: "Splice", files: 18432, enabled: true },
  { path: "/home/p/Music/Drums", label: "Drums", files: 120, enabled: false },
  { path: "/", label: "", files: 0, enabled: true },
];
const CHATS = [
  { id: "a", title: "Make the drop hit harder", started_at: "2026-03-07T12:00:00.000Z" },
  { id: "b", title: "", started_at: "2026-02-01T09:05:00.000Z" },
];
const RECORD = {
  id: "a", title: "Make the drop hit harder", started_at: "2026-03-07T12:00:00.000Z",
  messages: [{ role: "user", text: "Make the drop hit harder" }, { role: "ai", text: "Done:\n- **Kick** louder\n- `Glue` on the bus" }],
};
const RECOVERY_LINK = "velmora-studio://auth-callback#access_token=t&type=recovery";

const click = (page, selector) => page.locator(selector).first().click({ timeout: 5000 });
const showView = (page, name) => page.evaluate((view) => Navigation.show(view), name);

// Each journey opens one page and walks through states; every state is checked where it stands.
const JOURNEYS = [
  {
    name: "signed out",
    bridge: {
      sign_in: { err: "Invalid login credentials" },
      account_status: { ok: "active" },
      request_password_reset: { ok: null },
      set_new_password: { err: "New password should be different from the old password." },
    },
    states: [
      ["the chat with its sign-in card", async () => {}],
      ["My studio, dimmed", (page) => showView(page, "setup")],
      ["Quick Add, dimmed", (page) => showView(page, "menu")],
      ["Snapshots, Live closed", (page) => showView(page, "snapshots")],
      ["the sign-in card", (page) => page.evaluate(() => Account.showLoginCard(true))],
      ["a failed sign-in", async (page) => {
        await page.fill("#login-email", "a@b.co");
        await page.fill("#login-password", "wrong-one");
        await click(page, "#login-submit");
        await until(() => page.locator("#login-error").isVisible(), "the error");
      }],
      ["the code card with an error", async (page) => {
        await click(page, "#login-first");
        await until(() => page.locator("#code-card").isVisible(), "the code card");
        await click(page, "#code-submit");
        await until(() => page.locator("#code-error").isVisible(), "the error");
      }],
      ["the set-password card with an error", async (page) => {
        await click(page, "#code-back");
        await page.evaluate((url) => AccountPassword.handleDeepLink(url), RECOVERY_LINK);
        await page.fill("#reset-password", "a-new-password");
        await click(page, "#reset-submit");
        await until(() => page.locator("#reset-error").isVisible(), "the error");
      }],
      ["Settings after a connection check", async (page) => {
        await showView(page, "settings");
        await click(page, "#help-check");
        await until(() => page.locator("#help-result").isVisible(), "the rows");
      }],
    ],
  },
  {
    name: "signed in",
    bridge: studioBridge({
      profile: { ...defaultProfile(), sample_banks: BANKS },
      extra: {
        ableton_status: { ok: { connected: true, tempo: 124, tracks: 9 } },
        list_chats: { ok: CHATS },
        load_chat: { ok: RECORD },
        chat_send: { ok: null },
        list_snapshots: { ok: list([entry("old", 7200), entry("mid", 3600, { reason: "before restore" }), entry("new", 60, { reason: "manual" })]) },
        snapshot_projects: { ok: projects([project("Night Drive", { current: true }), project("Sketch 4", { count: 1, size: 900 })]) },
        change_password: { err: "New password should be different from the old password." },
      },
    }),
    states: [
      ["the chat with an answer, steps, changes, replies and an error", async (page, app) => {
        await type(app, "Make the drop hit harder");
        await stream(app, [
          { type: "tool", name: "velmora_read_set" }, { type: "tool_done", name: "velmora_read_set", ok: true },
          { type: "tool", name: "velmora_set_volume" }, { type: "tool_done", name: "velmora_set_volume", ok: false },
          ...deltas("Done: the **kick** is louder.\n\n- one\n- two\n[[replies: More | Less | Undo it]]"),
          { type: "changes", items: ["Kick volume raised"], undo: true },
          { type: "error", message: "Live did not answer." },
          { type: "done" },
        ]);
        await until(() => page.locator("#messages .reply-chip").count().then((n) => n === 3), "the replies");
      }],
      ["the answer report dialog", (page) => click(page, "#messages .msg-report")],
      ["History", async (page) => {
        await page.evaluate(() => document.querySelector("#report-dialog").close());
        await click(page, '[data-goto="history"]');
        await until(() => page.locator("#history-list .history-row").count().then((n) => n === 2), "the list");
        await click(page, "#history-list .history-del");
      }],
      ["the history viewer, asking to delete", async (page) => {
        await click(page, "#history-list .history-row:not(.confirming) .history-item");
        await until(() => page.locator("#history-viewer").isVisible(), "the viewer");
        await click(page, "#history-delete");
      }],
      ["My studio with a picker open", async (page) => {
        await showView(page, "setup");
        await page.focus('#role-grid .picker[data-role="2"] input');
        await page.keyboard.press("ArrowDown");
      }],
      ["Quick Add", async (page) => {
        await page.evaluate(() => document.activeElement.blur());
        await showView(page, "menu");
      }],
      ["Snapshots, asking to restore", async (page) => {
        await showView(page, "snapshots");
        await until(() => page.locator("#snap-list [data-restore]").count().then((n) => n > 0), "the list");
        // A collapsed safety copy's Restore is inert: ask on a plain row's.
        await click(page, "#snap-list [data-restore]:not([inert] [data-restore])");
        await runClock(page, 400);
      }],
      ["My account with a failed password change", async (page) => {
        await showView(page, "account");
        await until(() => page.locator("#acct-password").isVisible(), "the password form");
        await page.fill("#account-new-password", "a-long-password");
        await page.fill("#account-confirm-password", "another-password");
        await click(page, "#account-password-submit");
        await until(() => page.locator("#account-password-msg").isVisible(), "the message");
      }],
      ["the account deletion dialog, a reason picked", async (page) => {
        await page.evaluate(() => AccountDelete.openDeleteDialog());
        await click(page, "#delete-dialog [data-why]");
      }],
      ["the account deletion dialog, step 2", (page) => click(page, '#delete-dialog [data-delete="next"]')],
      ["Settings with the report form", async (page) => {
        await page.evaluate(() => document.querySelector("#delete-dialog").close());
        await showView(page, "settings");
        await click(page, "#report-open");
      }],
      ["the removal dialog", (page) => click(page, "#remove-start")],
    ],
  },
  {
    name: "the welcome guide, signed out",
    bridge: { has_account: { ok: false } },
    storage: {},
    states: [["step 1", async () => {}]],
  },
  {
    name: "the welcome guide, signed in",
    bridge: studioBridge({ extra: { detect_sample_banks: { ok: BANKS } } }),
    storage: {},
    states: [
      ["step 1", async () => {}],
      ["step 2", (page) => click(page, "#welcome-account-actions [data-welcome-next]")],
      ["step 3", async (page) => {
        await click(page, '.welcome-step[data-step="2"] [data-welcome-next]');
        await until(() => page.locator("#welcome-banks .bank").count().then((n) => n === 3), "the banks");
      }],
    ],
  },
];

test("the exclusion is narrow: faint text passes, any other text of low contrast is found", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true }, reducedMotion: "reduce" });
  await app.page.evaluate(() => {
    const card = document.createElement("div");
    card.className = "card";
    // Coloured through the style object: the page's policy drops style attributes in markup.
    card.innerHTML = '<p id="faint-probe">Faint words</p><p id="grey-probe">Grey words</p>';
    card.querySelector("#faint-probe").style.color = "var(--faint)";
    card.querySelector("#grey-probe").style.color = "#5a5a5a";
    document.querySelector("#view-assistant").prepend(card);
  });
  const findings = await seriousFindings(app.page);
  assert.deepEqual(findings.filter((f) => f.includes("probe")).map((f) => f.split(":")[0] + " " + /#\w+-probe/.exec(f)[0]),
    ["color-contrast (serious) #grey-probe"]);
  await app.close();
});

for (const [width, height] of SIZES) {
  for (const language of LANGUAGES) {
    test(`axe finds nothing critical or serious at ${width} x ${height} in ${language}`, async (t) => {
      const findings = [];
      for (const journey of JOURNEYS) {
        const app = await suite.open({
          bridge: journey.bridge, storage: { ...(journey.storage ?? { welcomed: true }), language },
          width, height, reducedMotion: "reduce",
        });
        for (const [state, reach] of journey.states) {
          await reach(app.page, app);
          for (const finding of await seriousFindings(app.page)) findings.push(`${journey.name}, ${state}: ${finding}`);
        }
        assert.deepEqual(withoutKnownFaults(t.name, "error", app.errors), [], journey.name);
        await app.close();
      }
      assert.deepEqual(withoutKnownFaults(t.name, "finding", findings), []);
    });
  }
}
