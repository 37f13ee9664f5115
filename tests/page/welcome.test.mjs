// The welcome guide of a first run: its three steps, signed out and signed in, and Start, which
// always finishes it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { defaultProfile, studioBridge } from "./studio-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const FOUND = [
  { path: "/home/p/Splice/sounds", label: "Splice", files: 18432, enabled: true },
  { path: "/home/p/Music/Ableton/User Library/Samples", label: "Ableton User Library", files: 12, enabled: true },
];

function openGuide({ signedIn = false, profile = defaultProfile(), extra = {} } = {}) {
  const bridge = studioBridge({ profile, extra: { detect_sample_banks: { ok: FOUND }, save_profile: { ok: "/p/profile.json" }, ...extra } });
  if (!signedIn) delete bridge.has_account;
  return suite.open({ bridge });
}

const visibleStep = (page) => page.$$eval("#view-welcome .welcome-step", (cards) => cards.filter((c) => !c.hidden).map((c) => c.dataset.step));
const welcomed = (page) => page.evaluate(() => localStorage.getItem("welcomed"));

test("signed in, the guide goes through its three steps and Start saves, stores welcomed and opens the chat", async () => {
  const { page, bridge, errors, close } = await openGuide({ signedIn: true });
  assert.deepEqual(await visibleStep(page), ["1"]);
  assert.equal(await page.textContent("#welcome-account-title"), "Your account");
  assert.equal(await page.textContent("#welcome-account-line"), "Signed in as producer@example.com.");
  await page.click("#welcome-account-actions [data-welcome-next]");
  assert.deepEqual(await visibleStep(page), ["2"]);
  assert.equal(await page.textContent("#welcome-progress"), "Step 2 of 3");
  assert.equal(await page.textContent("#welcome-conn-state"), "Not connected");
  assert.equal(await page.isVisible("#welcome-conn-steps"), true);
  await page.click('.welcome-step[data-step="2"] [data-welcome-next]');
  assert.equal(await page.textContent("#welcome-progress"), "Step 3 of 3");
  await until(async () => (await page.locator("#welcome-banks .bank").count()) === 2);
  assert.equal(await page.textContent("#welcome-banks-intro"), "Velmora found these on your computer. Switch off any it should leave alone.");
  assert.deepEqual(await page.$$eval("#welcome-banks .bank-files", (els) => els.map((e) => e.textContent)), ["18,432 files", "12 files"]);
  await page.click('#welcome-banks label.switch:has([data-wbank="1"])');
  assert.equal(await page.getAttribute("#welcome-banks .bank:nth-child(2)", "class"), "bank off");
  await page.click('.welcome-step[data-step="3"] [data-welcome-next]');
  await until(async () => (await welcomed(page)) === "true");
  const saved = (await bridge.calls()).find((c) => c.name === "save_profile").args.profile;
  assert.deepEqual(saved.sample_banks, [FOUND[0], { ...FOUND[1], enabled: false }]);
  assert.equal(await page.getAttribute("#view-assistant", "class"), "view active");
  assert.equal(await page.locator("#bank-list .bank").count(), 2, "My studio is redrawn with the banks");
  await bridge.waitFor("index_samples");
  assert.deepEqual(errors, []);
  await close();
});

test("a failed save at Start still finishes the guide", async () => {
  const { page, close } = await openGuide({ signedIn: true, extra: { save_profile: { err: "Permission denied" }, detect_sample_banks: { err: "boom" } } });
  await page.evaluate(() => Welcome.welcomeGo(3));
  await until(async () => (await page.textContent("#welcome-banks-intro")).startsWith("No sample folder"));
  assert.equal(await page.textContent("#welcome-banks-intro"), "No sample folder found in the usual places. Add yours, or skip: Velmora also works with Live's own sounds.");
  await page.click('.welcome-step[data-step="3"] [data-welcome-next]');
  await until(async () => (await welcomed(page)) === "true");
  assert.equal(await page.textContent("#toast"), "Could not save your studio: Permission denied");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.equal(await page.getAttribute("#view-assistant", "class"), "view active");
  await close();
});

test("once finished, the next start opens the chat, not the guide", async () => {
  const { page, close } = await suite.open({ bridge: studioBridge(), storage: { welcomed: true } });
  assert.equal(await page.getAttribute("#view-assistant", "class"), "view active");
  assert.equal(await page.getAttribute("#view-welcome", "class"), "view");
  await close();
});

test("signed out, step 1 offers only Sign in, which opens My account and marks the way back", async () => {
  const { page, close } = await openGuide();
  assert.equal(await page.textContent("#welcome-account-title"), "Sign in");
  assert.equal(await page.textContent("#welcome-account-line"), "");
  assert.equal(await page.locator('.welcome-step[data-step="1"] [data-welcome-next]').count(), 0);
  await page.click("#welcome-signin");
  assert.equal(await page.getAttribute("#view-account", "class"), "view active");
  assert.equal(await page.evaluate(() => state.welcomeReturn), true);
  assert.equal(await welcomed(page), null, "the guide stays unfinished");
  // A successful sign-in comes back to step 2.
  assert.equal(await page.evaluate(() => Welcome.welcomeAfterSignIn()), true);
  assert.deepEqual(await visibleStep(page), ["2"]);
  assert.equal(await page.evaluate(() => state.welcomeReturn), false);
  await close();
});

test("step 3 asks for the folders once, skips paths already known, and Add a folder appends", async () => {
  const profile = defaultProfile();
  profile.sample_banks = [{ path: FOUND[0].path, label: "Mine", files: 3, enabled: false }];
  const { page, bridge, close } = await openGuide({
    signedIn: true, profile,
    extra: { "plugin:dialog|open": [{ ok: null }, { ok: "/home/p/Loops" }, { ok: "/home/p/Bad" }], count_audio: [{ ok: 77 }, { err: "gone" }] },
  });
  await page.evaluate(() => Welcome.welcomeGo(3));
  await until(async () => (await page.locator("#welcome-banks .bank").count()) === 2);
  assert.deepEqual(await page.$$eval("#welcome-banks .bank-name", (els) => els.map((e) => e.textContent)), ["Mine", "Ableton User Library"]);
  await page.click("#welcome-add-bank");
  await bridge.waitFor("plugin:dialog|open");
  await page.click("#welcome-add-bank");
  await until(async () => (await page.locator("#welcome-banks .bank").count()) === 3);
  assert.equal(await page.textContent("#welcome-banks .bank:nth-child(3) .bank-files"), "77 files");
  assert.deepEqual((await bridge.calls()).find((c) => c.name === "plugin:dialog|open").args, { options: { directory: true, title: "Choose a sample folder" } });
  await page.click("#welcome-add-bank");
  await bridge.waitFor("count_audio", 2);
  await until(async () => !(await page.isDisabled("#welcome-add-bank")));
  assert.equal(await page.locator("#welcome-banks .bank").count(), 3, "a failed count adds nothing");
  // Back on step 3 later: no second detection, and the switches stay as set.
  await page.evaluate(() => { Welcome.welcomeGo(2); Welcome.welcomeGo(3); });
  assert.equal(await bridge.count("detect_sample_banks"), 1);
  assert.equal(await page.locator("#welcome-banks .bank").count(), 3);
  assert.equal(await page.getAttribute("#welcome-banks .bank:nth-child(1)", "class"), "bank off");
  await close();
});

test("Start with no bank at all saves a profile without banks and finishes", async () => {
  const { page, bridge, close } = await openGuide({ signedIn: true, extra: { detect_sample_banks: { ok: [] } } });
  await page.evaluate(() => Welcome.welcomeGo(3));
  await until(async () => (await page.textContent("#welcome-banks-intro")).startsWith("No sample folder"));
  await page.click('.welcome-step[data-step="3"] [data-welcome-next]');
  await until(async () => (await welcomed(page)) === "true");
  assert.deepEqual((await bridge.calls()).find((c) => c.name === "save_profile").args.profile.sample_banks, []);
  assert.equal(await bridge.count("index_samples"), 0);
  await close();
});

test("hostile folder names found on the computer are shown as text", async () => {
  const evil = '<img src=x onerror="window.__owned=1">';
  const { page, close } = await openGuide({ signedIn: true, extra: { detect_sample_banks: { ok: [{ path: "/x/" + evil, label: evil, files: 1, enabled: true }] } } });
  await page.evaluate(() => Welcome.welcomeGo(3));
  await until(async () => (await page.locator("#welcome-banks .bank").count()) === 1);
  assert.equal(await page.textContent("#welcome-banks .bank-name"), evil);
  assert.equal(await page.locator("#welcome-banks img").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await close();
});
