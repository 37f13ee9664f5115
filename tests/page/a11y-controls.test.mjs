// Every control has a name a screen reader can say, and the state it shows: found through the
// accessibility tree (Playwright's role and label queries), not through attributes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { openChat, type, stream } from "./helpers/chat.mjs";
import { defaultProfile, studioBridge } from "./studio-fixtures.mjs";
import { entry, list } from "./snapshots-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const BANKS = [
  { path: "/home/p/Splice/sounds", label: "Splice", files: 18432, enabled: true },
  { path: "/", label: "", files: 0, enabled: false },
];

test("bank switches in My studio and in the welcome guide are named by their bank", async () => {
  const app = await suite.open({
    bridge: studioBridge({ profile: { ...defaultProfile(), sample_banks: BANKS }, extra: { detect_sample_banks: { ok: [] } } }),
    storage: {},
  });
  const { page } = app;
  await page.evaluate(() => Welcome.welcomeGo(3));
  await until(() => page.locator("#welcome-banks .bank").count().then((n) => n === 2), "the banks");
  for (const scope of ["#welcome-banks", "#bank-list"]) {
    await page.evaluate((view) => Navigation.show(view), scope === "#bank-list" ? "setup" : "welcome");
    const area = page.locator(scope);
    assert.equal(await area.getByRole("checkbox", { name: "Splice", exact: true, checked: true }).count(), 1, scope);
    assert.equal(await area.getByRole("checkbox", { name: "/", exact: true, checked: false }).count(), 1, scope + ": a bank without a name is named by its path");
  }
  // A switch flipped by its name redraws the row and keeps the name.
  await page.locator("#bank-list").getByRole("checkbox", { name: "Splice" }).focus();
  await page.keyboard.press("Space");
  assert.equal(await page.locator("#bank-list").getByRole("checkbox", { name: "Splice", checked: false }).count(), 1);
  await app.close();
});

test("text boxes that show only a prompt have names of their own, in the page's language", async () => {
  const cases = [
    ["en", ["Message to Velmora", "Snapshot note", "Search plugins", "Your report"]],
    ["de", ["Nachricht an Velmora", "Notiz zum Snapshot", "Plugins durchsuchen", "Dein Bericht"]],
  ];
  for (const [language, [message, note, search, report]] of cases) {
    const app = await suite.open({ bridge: {}, storage: { welcomed: true, language } });
    const { page } = app;
    // getByLabel reads labels and aria-label, never a placeholder.
    const byLabel = async (name) => page.getByLabel(name, { exact: true }).evaluateAll((els) => els.map((el) => el.id));
    assert.deepEqual(await byLabel(message), ["chat-input"], language);
    assert.deepEqual(await byLabel(note), ["snap-note"], language);
    assert.deepEqual(await byLabel(search), ["search"], language);
    assert.deepEqual(await byLabel(report), ["report-text", "answer-report-text"], language);
    await app.close();
  }
});

test("sign-in and password fields have labels of their own, in the page's language", async () => {
  const cases = [
    ["en", ["Email", "Password", "Code from the email", "New password", "Type the new password again"]],
    ["de", ["E-Mail", "Passwort", "Code aus der E-Mail", "Neues Passwort", "Neues Passwort noch einmal eingeben"]],
  ];
  for (const [language, [email, password, code, fresh, again]] of cases) {
    const app = await suite.open({ bridge: {}, storage: { welcomed: true, language } });
    const { page } = app;
    await page.evaluate(() => {
      for (const id of ["#login-card", "#code-card", "#reset-card", "#acct-body", "#acct-password"]) document.querySelector(id).hidden = false;
    });
    // getByLabel reads labels and aria-label, never a placeholder.
    const byLabel = async (name) => page.getByLabel(name, { exact: true }).evaluateAll((els) => els.map((el) => el.id));
    assert.deepEqual(await byLabel(email), ["login-email"], language);
    assert.deepEqual(await byLabel(password), ["login-password"], language);
    assert.deepEqual(await byLabel(code), ["code-input"], language);
    assert.deepEqual(await byLabel(fresh), ["code-password", "reset-password", "account-new-password"], language);
    assert.deepEqual(await byLabel(again), ["reset-confirm-password", "account-confirm-password"], language);
    await app.close();
  }
});

test("a role picker is a combo box whose highlighted option is the one announced", async () => {
  const app = await suite.open({ bridge: studioBridge(), storage: { welcomed: true } });
  const { page } = app;
  await page.evaluate(() => Navigation.show("setup"));
  const box = page.getByRole("combobox", { name: "EQ", exact: true });
  assert.equal(await box.getAttribute("aria-expanded"), "false");
  await box.focus();
  const list = page.getByRole("listbox", { name: "EQ", exact: true });
  assert.equal(await list.isVisible(), true);
  assert.equal(await box.getAttribute("aria-expanded"), "true");
  const selected = async () => {
    const option = list.getByRole("option", { selected: true });
    assert.equal(await option.count(), 1);
    assert.equal(await box.getAttribute("aria-activedescendant"), await option.getAttribute("id"));
    return option.textContent();
  };
  assert.match(await selected(), /^Let Velmora decide/);
  await page.keyboard.press("ArrowDown");
  assert.match(await selected(), /^EQ Eight/);
  await page.keyboard.press("ArrowDown");
  assert.match(await selected(), /^Compressor/);
  // No match: one option that cannot be picked, and nothing active.
  await page.keyboard.type("zzz");
  assert.equal(await list.getByRole("option", { name: "No plugin matches", disabled: true }).count(), 1);
  assert.equal(await box.getAttribute("aria-activedescendant"), null);
  await page.keyboard.press("Escape");
  assert.equal(await box.getAttribute("aria-expanded"), "false");
  assert.equal(await list.isVisible(), false);
  await app.close();
});

test("the reasons for leaving say whether they are pressed", async () => {
  const app = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true } });
  const { page } = app;
  await page.evaluate(() => Navigation.show("account"));
  await until(() => page.locator("#delete-start").isVisible(), "the account body");
  await page.click("#delete-start");
  const dialog = page.locator("#delete-dialog");
  const pressed = () => dialog.getByRole("button", { pressed: true }).allTextContents();
  assert.equal(await dialog.locator("[aria-pressed=false]").count(), 7, "every reason says it is not pressed");
  await dialog.getByRole("button", { name: "It's too expensive" }).click();
  assert.deepEqual(await pressed(), ["It's too expensive"]);
  await dialog.getByRole("button", { name: "Another reason" }).click();
  assert.deepEqual(await pressed(), ["Another reason"], "one reason at a time");
  await dialog.getByRole("button", { name: "Another reason" }).click();
  assert.deepEqual(await pressed(), [], "pressed again, it lets go");
  await app.close();
});

test("in the icon rail the Live status, Quick Add and Snapshots say their state in their names", async () => {
  const app = await openChat(suite, {
    ableton_status: [{ ok: { connected: false } }, { ok: { connected: true, tempo: 120, tracks: 4 } }],
    list_snapshots: { ok: list([entry("a", 600), entry("b", 300), entry("c", 60)]) },
    set_enhance: { ok: null },
    // On a Mac, where Quick Add's switch works.
  }, { width: 460, userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)" });
  const { page } = app;
  const rail = page.locator(".sidebar");
  const name = async (name) => rail.getByRole("button", { name, exact: true }).count();
  assert.equal(await page.locator(".conn-text").isVisible(), false, "the rail shows the dot alone");
  assert.equal(await name("Ableton Live Not connected"), 1);
  await page.clock.runFor(3000);
  await until(async () => (await name("Ableton Live Connected")) === 1, "the next poll");
  assert.equal(await name("Snapshots 3"), 1);
  assert.equal(await name("Quick Add On"), 1);
  await page.evaluate(() => Navigation.show("menu"));
  await page.getByRole("checkbox", { name: "Quick Add" }).focus();
  await page.keyboard.press("Space");
  await until(async () => (await name("Quick Add Off")) === 1, "the badge");
  // The names follow the page's language through the badges' own words.
  await page.evaluate(() => setLanguage("de"));
  assert.equal(await name("Schnell hinzufügen Aus"), 1);
  assert.equal(await name("Ableton Live Verbunden"), 1);
  await app.close();
});

test("a check box in a form takes the keyboard's white hairline, not the text field's lime ring", async () => {
  const app = await openChat(suite, { chat_send: { ok: null } }, { reducedMotion: "reduce" });
  const { page } = app;
  await type(app, "Hi");
  await stream(app, [{ type: "text", delta: "Hello." }, { type: "done" }]);
  await page.click("#messages .msg-report");
  await page.focus("#answer-report-text");
  await page.keyboard.press("Tab");
  const look = await page.evaluate(() => {
    const box = document.activeElement;
    const style = getComputedStyle(box);
    return { id: box.id, outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`, shadow: style.boxShadow };
  });
  assert.deepEqual(look, { id: "answer-report-excerpt", outline: "solid 1px rgba(255, 255, 255, 0.5) 2px", shadow: "none" });
  // A click shows nothing, as on every other control.
  await page.click("#answer-report-details");
  const clicked = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle + " " + getComputedStyle(document.activeElement).boxShadow);
  assert.equal(clicked, "none none");
  await app.close();
});
