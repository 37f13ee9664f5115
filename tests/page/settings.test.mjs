// Settings: the language, the manual update check, the connection check, the support e-mail and
// removal from this computer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { openChat, argsOf } from "./helpers/chat.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const WIN = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

async function openSettings(bridge = {}, options = {}) {
  const app = await openChat(suite, bridge, options);
  await app.page.click('[data-view="settings"]');
  return app;
}

const toastIs = (app, text) => until(async () => (await app.text("#toast")) === text, "the toast " + text);

test("the language choice is stored and translates the page", async () => {
  const app = await openSettings();
  const { page } = app;
  const options = await page.$$eval("#language option", (list) => list.map((o) => o.value));
  assert.deepEqual(options, ["auto", "en", "fr", "es", "de", "it", "pt", "ja", "zh", "ko"]);
  await page.selectOption("#language", "de");
  assert.equal(await page.evaluate(() => localStorage.getItem("language")), '"de"');
  assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
  assert.notEqual(await page.textContent("#view-settings .view-head p"), "Language, updates, and help when Live is not answering.");
  await app.close();
});

test("checking for updates: busy while it runs, then ready, up to date or failed, with the page's own sentence", async () => {
  // The first visit asks once by itself; the manual checks follow.
  const app = await openSettings({ check_update: [{ ok: null }, { defer: true }] });
  const { page } = app;
  const card = () => page.evaluate(() => ({
    status: document.querySelector("#update-status").className,
    text: document.querySelector("#update-status-text").textContent,
    install: !document.querySelector("#update-install").hidden,
    banner: !document.querySelector("#update-banner").hidden,
    dot: document.querySelector('.foot-item[data-view="settings"]').classList.contains("has-update"),
    button: document.querySelector("#update-check").textContent,
    disabled: document.querySelector("#update-check").disabled,
  }));
  const cases = [
    [{ ok: null }, { status: "update-status ok", text: "You're up to date", install: false, banner: false, dot: false }, "You have the latest version", false],
    [{ err: "error sending request for url (https://x.supabase.co/storage/v1/object/public/app-releases/latest.json): dns error" },
      { status: "update-status err", text: "Could not check for updates", install: false, banner: false, dot: false }, "Could not check for updates. Check your connection.", true],
    [{ ok: "1.4.0" }, { status: "update-status ready", text: "Version 1.4.0 is ready to install", install: true, banner: true, dot: true }, "Version 1.4.0 is ready to install", false],
  ];
  for (const [answer, expected, toastText, error] of cases) {
    await page.click("#update-check");
    assert.deepEqual(await card().then((c) => [c.button, c.disabled]), ["Checking…", true]);
    await page.click("#update-check", { force: true }).catch(() => {});
    await app.bridge.settle("check_update", answer);
    await toastIs(app, toastText);
    const now = await card();
    assert.deepEqual({ status: now.status, text: now.text, install: now.install, banner: now.banner, dot: now.dot }, expected);
    assert.deepEqual([now.button, now.disabled], ["Check for updates", false]);
    assert.equal(await page.locator("#toast.error").count(), error ? 1 : 0);
  }
  assert.equal(await app.bridge.count("check_update"), 1 + 3, "a disabled button sends no second check");
  assert.doesNotMatch(await page.textContent("body"), /dns error/);

  await page.click("#update-install");
  await app.bridge.waitFor("install_update");
  assert.equal(await app.text("#update-banner"), "Installing…");
  await app.close();
});

const NOT_SET_UP = { err: "The update service is not set up: no public key is configured." };
const CHECKS = "Checks for a new version each time it opens. An update keeps your settings and your samples as they are.";
const updateCard = (page) => page.evaluate(() => ({
  status: document.querySelector("#update-status").className,
  text: document.querySelector("#update-status-text").textContent,
  check: !document.querySelector("#update-check").hidden,
  // The line under the status, as shown: a build that never checks does not say it does.
  sub: document.querySelector("#update-sub").hidden ? "" : document.querySelector("#update-sub").textContent,
  toast: document.querySelector("#toast").classList.contains("show") ? document.querySelector("#toast").textContent : "",
}));

test("a build without the update service says so on its first visit to Settings, and offers no check", async () => {
  const cases = [
    ["en", NOT_SET_UP, { status: "update-status off", text: "Updates are not set up in this build.", check: false, sub: "", toast: "" }],
    ["fr", NOT_SET_UP, { status: "update-status off", text: "Les mises à jour ne sont pas configurées dans cette version.", check: false, sub: "", toast: "" }],
    ["en", { err: "error sending request for url (https://x.example/latest.json): dns error" },
      { status: "update-status err", text: "Could not check for updates", check: true, sub: CHECKS, toast: "" }],
    ["en", { ok: "1.4.0" }, { status: "update-status ready", text: "Version 1.4.0 is ready to install", check: true, sub: "Version 1.4.0 is ready.", toast: "" }],
    ["en", { ok: null }, { status: "update-status ok", text: "You're up to date", check: true, sub: CHECKS, toast: "" }],
  ];
  for (const [language, answer, expected] of cases) {
    const app = await openSettings({ check_update: answer }, { storage: { welcomed: true, language } });
    await until(async () => (await updateCard(app.page)).status !== "update-status", "the update line");
    assert.deepEqual(await updateCard(app.page), expected, language + " " + JSON.stringify(answer));
    if (answer.ok) assert.equal(await app.page.isVisible("#update-banner"), true);
    await app.page.click('[data-view="assistant"]');
    await app.page.click('[data-view="settings"]');
    assert.equal(await app.bridge.count("check_update"), 1, "asked once per page load");
    await app.close();
  }
});

test("the update line is not asked for when an update event came first; a manual check told the service is missing says so", async () => {
  const app = await openChat(suite, { check_update: { defer: true } });
  const { page } = app;
  await app.bridge.emit("update-none", null);
  await page.click('[data-view="settings"]');
  assert.equal(await app.bridge.count("check_update"), 0);
  assert.equal(await app.text("#update-status-text"), "You're up to date");

  await page.click("#update-check");
  await app.bridge.settle("check_update", NOT_SET_UP);
  await toastIs(app, "Updates are not set up in this build.");
  assert.deepEqual(await updateCard(page), { status: "update-status off", text: "Updates are not set up in this build.", check: false, sub: "", toast: "Updates are not set up in this build." });
  assert.equal(await page.locator("#toast.error").count(), 0, "no connection is blamed");
  await app.close();
});

test("in the browser preview the update check only says where it runs", async () => {
  const app = await suite.open();
  await app.page.evaluate(() => Navigation.show("settings"));
  assert.equal(await app.text("#update-title"), "Velmora Studio (browser preview)");
  await app.page.click("#update-check");
  assert.equal(await app.text("#toast"), "Updates are checked inside the app");
  await app.close();
});

async function checkRows(app) {
  return app.page.$$eval("#help-result .check-row", (list) => list.map((row) => [
    row.classList.contains("ok") ? "ok" : "bad",
    row.querySelector("b").textContent,
    row.querySelector(".check-detail")?.textContent ?? null,
  ]));
}

test("the connection check lists Live, the engine and the sign-in, each with what to do", async () => {
  const notConnected = "Open Live. If it is open: quit it completely (Cmd+Q on a Mac, Ctrl+Q on Windows) and open it again, then in Settings > Link, Tempo & MIDI choose Velmora as a Control Surface, with Input and Output set to None.";
  const HOSTILE = '<img src=x onerror="window.__owned=1">';
  const cases = [
    [{ ok: { connected: true, tempo: 128.4, tracks: 12 } }, { ok: { setup: "done" } }, true,
      [["ok", "Ableton Live is connected", "128 BPM, 12 tracks"], ["ok", "Velmora is ready", null]]],
    [{ ok: { connected: true } }, { ok: { setup: "none", live_script: null } }, true,
      [["ok", "Ableton Live is connected", null], ["ok", "Velmora is ready", null]]],
    [{ err: "boom" }, { err: "boom" }, true,
      [["bad", "Ableton Live is not connected", notConnected], ["ok", "Velmora is ready", null]]],
    [{ ok: { connected: false } }, { ok: { setup: "error", message: "" } }, true,
      [["bad", "Ableton Live is not connected", notConnected], ["bad", "Velmora could not finish setting up", null]]],
    [{ ok: { connected: true, tempo: 0, tracks: 3 } }, { ok: { setup: "error", message: HOSTILE } }, true,
      [["ok", "Ableton Live is connected", null], ["bad", "Velmora could not finish setting up", HOSTILE]]],
    [{ ok: { connected: true, tempo: 90, tracks: 2 } }, { ok: { setup: "running" } }, false,
      [["ok", "Ableton Live is connected", "90 BPM, 2 tracks"], ["bad", "Velmora is still preparing", "A minute or two, on the first launch only."],
        ["bad", "You are signed out", "Sign in in My account."]]],
  ];
  for (const [live, engine, signedIn, expected] of cases) {
    const bridge = { ableton_status: [{ ok: { connected: false } }, { defer: true }], engine_status: [{ ok: { setup: "none" } }, engine] };
    const app = signedIn ? await openSettings(bridge)
      : await suite.open({ bridge, storage: { welcomed: true } }).then(async (a) => { await a.page.click('[data-view="settings"]'); return a; });
    const { page } = app;
    await page.click("#help-check");
    assert.deepEqual([await app.text("#help-check"), await page.isDisabled("#help-check")], ["Checking…", true]);
    await app.bridge.settle("ableton_status", live);
    await until(() => page.locator("#help-result").isVisible(), "the rows");
    assert.deepEqual(await checkRows(app), expected, JSON.stringify([live, engine, signedIn]));
    assert.deepEqual([await app.text("#help-check"), await page.isDisabled("#help-check")], ["Check the connection", false]);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.locator("#help-result img").count(), 0);
    await app.close();
  }
});

test("a second connection check replaces the rows; the preview counts Live as connected", async () => {
  const app = await openSettings({ ableton_status: [{ ok: { connected: false } }, { ok: { connected: true, tempo: 120, tracks: 4 } }, { ok: { connected: false } }] });
  await app.page.click("#help-check");
  await until(async () => (await checkRows(app)).length === 2, "the rows");
  await app.page.click("#help-check");
  await until(async () => (await checkRows(app))[0][0] === "bad", "the new rows");
  assert.equal((await checkRows(app)).length, 2);
  await app.close();

  const preview = await suite.open();
  await preview.page.evaluate(() => Navigation.show("settings"));
  await preview.page.click("#help-check");
  await until(() => preview.page.locator("#help-result").isVisible(), "the rows");
  assert.deepEqual(await checkRows(preview), [["ok", "Ableton Live is connected", "125 BPM, 12 tracks"], ["ok", "Velmora is ready", null]]);
  await preview.close();
});

function mail(url) {
  const parsed = new URL(url);
  return { to: parsed.pathname, subject: parsed.searchParams.get("subject"), body: parsed.searchParams.get("body"), raw: url };
}

test("Email support opens a message with the version, Live's state and the system, and nothing else", async () => {
  const cases = [
    [{}, LINUX, "Velmora Studio 0.1.0", "Ableton Live: Not connected", "System: Linux"],
    [{ ableton_status: { ok: { connected: true } } }, MAC, "Velmora Studio 0.1.0", "Ableton Live: Connected", "System: macOS"],
    [{ "plugin:app|version": { err: "no app" } }, WIN, "Velmora Studio unknown", "Ableton Live: Not connected", "System: Windows"],
  ];
  for (const [bridge, userAgent, version, live, system] of cases) {
    const app = await openSettings(bridge, { userAgent });
    await app.page.click("#support-mail");
    await app.bridge.waitFor("open_external");
    const [{ url }] = await argsOf(app, "open_external");
    const message = mail(url);
    assert.equal(message.to, "support@velmora-studio.app");
    assert.equal(message.subject, "Velmora Studio: help");
    assert.equal(message.body, ["", "", "", "---", version, live, system].join("\n"));
    assert.match(url, /^mailto:support@velmora-studio\.app\?subject=Velmora%20Studio%3A%20help&body=%0A%0A%0A---%0AVelmora%20Studio%20/);
    await app.close();
  }
});

test("Email support writes Live's state in English whatever the page's language, and names the address when no mail program opens", async () => {
  const app = await openSettings({ open_external: { err: "No application knows how to open mailto:" } }, { storage: { welcomed: true, language: "fr" } });
  assert.notEqual(await app.text("#conn-sub"), "Not connected", "the sidebar is in French");
  await app.page.click("#support-mail");
  await app.bridge.waitFor("open_external");
  const [{ url }] = await argsOf(app, "open_external");
  assert.equal(mail(url).body.split("\n")[5], "Ableton Live: Not connected");
  await until(async () => (await app.page.evaluate(() => document.querySelector("#toast").classList.contains("show"))), "the toast");
  assert.equal(await app.page.locator("#toast.error").count(), 0);
  assert.match(await app.text("#toast"), /support@velmora-studio\.app/);
  await app.close();
});

test("the removal dialog takes the focus itself, so a stray Enter or Space removes nothing", async () => {
  const app = await openSettings({ remove_from_computer: { defer: true } });
  const { page } = app;
  await page.click("#remove-start");
  assert.equal(await page.evaluate(() => document.querySelector("#remove-dialog").open), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "remove-dialog");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  assert.equal(await app.bridge.count("remove_from_computer"), 0);
  assert.equal(await page.evaluate(() => document.querySelector("#remove-dialog").open), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.querySelector("#remove-dialog").open), false);

  await page.click("#remove-start");
  await page.click("#remove-cancel");
  assert.equal(await page.evaluate(() => document.querySelector("#remove-dialog").open), false);
  await page.click("#remove-start");
  await page.click("#remove-go");
  await app.bridge.waitFor("remove_from_computer");
  await page.click("#remove-go", { force: true }).catch(() => {});
  assert.equal(await app.bridge.count("remove_from_computer"), 1, "no second removal while the first runs");
  assert.equal(await page.isDisabled("#remove-go"), true);
  await app.bridge.settle("remove_from_computer", { err: "Could not find the application's own executable" });
  await toastIs(app, "Could not find the application's own executable");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.equal(await page.evaluate(() => document.querySelector("#remove-dialog").open), true, "the dialog stays");
  assert.equal(await page.isDisabled("#remove-go"), false);
  await app.close();
});

test("the removal dialog says what happens next in the words of each system", async () => {
  const cases = [
    [LINUX, "The app's folder then opens in your file manager: delete it to finish."],
    [MAC, "The app then shows itself in the Finder: drag it to the Trash to finish."],
    [WIN, "Windows' uninstaller then opens to remove the app itself."],
  ];
  for (const [userAgent, line] of cases) {
    const app = await openSettings({}, { userAgent });
    await app.page.click("#remove-start");
    assert.equal(await app.text("#remove-next"), line);
    if (userAgent === LINUX) assert.doesNotMatch(await app.page.textContent("#view-settings"), /Finder|⌘/);
    await app.close();
  }
  const preview = await suite.open();
  await preview.page.evaluate(() => Navigation.show("settings"));
  await preview.page.click("#remove-start");
  await preview.page.click("#remove-go");
  assert.equal(await preview.text("#toast"), "Removal runs inside the app");
  assert.equal(await preview.page.evaluate(() => document.querySelector("#remove-dialog").open), false);
  await preview.close();
});

test("a connection check's result goes when Live's connection changes after it", async () => {
  const app = await openSettings({ ableton_status: { ok: { connected: false } } });
  const { page, bridge } = app;
  await page.click("#help-check");
  await until(async () => (await checkRows(app)).length > 0, "the rows");
  assert.equal((await checkRows(app))[0][1], "Ableton Live is not connected");
  await bridge.set("ableton_status", { ok: { connected: true, tempo: 120, tracks: 4 } });
  const polls = await bridge.count("ableton_status");
  await page.clock.runFor(3000);
  await bridge.waitFor("ableton_status", polls + 1);
  await until(async () => (await page.textContent("#conn-sub")) === "Connected", "Live is back");
  assert.equal(await page.locator("#help-result").isVisible(), false, "no result says Live is not connected any more");
  await app.close();
});
