// My studio: the summary line, sample banks, saving the profile and the plugin picker of each job.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { CATALOGUE, defaultProfile, studioBridge, WELCOMED } from "./studio-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const bank = (path, files, enabled = true) => ({ path, label: path.split("/").pop(), files, enabled });

function profileWith({ banks = [], chosen = 0 } = {}) {
  const profile = defaultProfile();
  profile.sample_banks = banks;
  profile.plugins.slice(0, chosen).forEach((role) => Object.assign(role, { name: "Serum", uri: "query:Plugins#x", source: "chosen" }));
  return profile;
}

async function openStudio(options = {}) {
  const app = await suite.open({ bridge: studioBridge(options), storage: WELCOMED });
  await app.page.click('[data-view="setup"]');
  return app;
}

test("the summary line counts enabled banks and chosen jobs, singular and plural, with grouped thousands", async () => {
  const { page, errors, close } = await openStudio();
  const cases = [
    [{ banks: [bank("/s/a", 1234)], chosen: 1 }, "Velmora draws from 1,234 files in 1 bank. You chose the tool for 1 job, Velmora picks the other 8."],
    [{ banks: [bank("/s/a", 10), bank("/s/b", 5), bank("/s/c", 99, false)], chosen: 9 }, "Velmora draws from 15 files in 2 banks. You chose the tool for 9 jobs."],
    [{ banks: [bank("/s/a", 10, false)], chosen: 0 }, "No sample bank is switched on yet. Velmora picks the tool for every job."],
    [{ banks: [{ path: "/s/a", label: "a", enabled: true }], chosen: 2 }, "Velmora draws from 0 files in 1 bank. You chose the tool for 2 jobs, Velmora picks the other 7."],
  ];
  for (const [shape, want] of cases) {
    const got = await page.evaluate((profile) => {
      state.profile = profile;
      Setup.renderSummary();
      return document.querySelector("#setup-summary").textContent;
    }, profileWith(shape));
    assert.equal(got, want);
  }
  const one = profileWith({ chosen: 1 });
  one.plugins.slice(1).forEach((role) => Object.assign(role, { uri: "query:x" }));
  assert.equal(await page.evaluate((p) => { state.profile = p; Setup.renderSummary(); return Page.$("#setup-summary").textContent; }, one),
    "No sample bank is switched on yet. You chose the tool for 9 jobs.");
  assert.deepEqual(errors, []);
  await close();
});

test("Add folder counts the chosen folder, names the bank after it and keeps it unsaved", async () => {
  const { page, bridge, close } = await openStudio({
    extra: { "plugin:dialog|open": { ok: "/home/p/Samples/Drum Kits 2/" }, count_audio: { ok: 1500 } },
  });
  await page.click("#add-bank");
  await until(async () => (await page.locator("#bank-list .bank").count()) === 1);
  const calls = await bridge.calls();
  assert.deepEqual(calls.find((c) => c.name === "plugin:dialog|open").args, { options: { directory: true, title: "Choose a sample folder" } });
  assert.deepEqual(calls.find((c) => c.name === "count_audio").args, { path: "/home/p/Samples/Drum Kits 2/" });
  assert.equal(await page.textContent("#bank-list .bank-name"), "Drum Kits 2");
  assert.equal(await page.textContent("#bank-list .bank-files"), "1,500 files");
  assert.equal(await page.textContent("#toast"), "Added 1,500 audio files");
  assert.equal(await page.textContent("#setup-status"), "Unsaved changes. Press Save setup.");
  assert.match(await page.textContent("#setup-summary"), /^Velmora draws from 1,500 files in 1 bank\./);
  assert.equal(await bridge.count("save_profile"), 0, "nothing is written yet");
  await close();
});

test("a cancelled picker or a failed count adds nothing; the root folder gives a bank without a label", async () => {
  for (const [dialog, count, rows] of [[{ ok: null }, { ok: 3 }, 0], [{ ok: "/x/y" }, { err: "count failed" }, 0], [{ ok: ["/"] }, { ok: 4 }, 1]]) {
    const { page, bridge, close } = await openStudio({ extra: { "plugin:dialog|open": dialog, count_audio: count } });
    await page.click("#add-bank");
    await bridge.waitFor("plugin:dialog|open");
    await until(async () => !(await page.locator("#add-bank").isDisabled()));
    assert.equal(await page.locator("#bank-list .bank").count(), rows);
    if (rows) assert.equal(await page.evaluate(() => state.profile.sample_banks[0].label), "");
    else assert.equal(await page.textContent("#setup-status"), "Unsaved changes are kept locally.");
    await close();
  }
});

test("a bank's switch changes the profile, its look and the summary", async () => {
  const { page, close } = await openStudio({ profile: profileWith({ banks: [bank("/s/a", 10), bank("/s/b", 20)] }) });
  await page.click('#bank-list label.switch:has([data-bank="0"])');
  assert.equal(await page.evaluate(() => state.profile.sample_banks[0].enabled), false);
  assert.equal(await page.locator("#bank-list .bank").first().getAttribute("class"), "bank off");
  assert.match(await page.textContent("#setup-summary"), /^Velmora draws from 20 files in 1 bank\./);
  await close();
});

test("Save setup writes the whole profile, keeping keys the page does not know, then checks the index", async () => {
  const profile = profileWith({ banks: [bank("/s/a", 10)] });
  profile.created = "2026-01-01T00:00:00Z";
  profile.plugins[3].colour = "teal";
  profile.sample_banks[0].note = "kept";
  const { page, bridge, close } = await openStudio({
    profile,
    extra: { save_profile: { ok: "/home/p/Music/Ableton/User Library/Velmora/profile.json" }, sample_index_info: { ok: { banks: ["/s/a"], file_count: 10 } } },
  });
  await page.click("#save-setup");
  await until(async () => (await page.textContent("#setup-status")).startsWith("Saved to"));
  assert.equal(await page.textContent("#setup-status"), "Saved to Velmora/profile.json", "the file and its folder, not the whole path");
  assert.equal(await page.getAttribute("#setup-status", "title"), "/home/p/Music/Ableton/User Library/Velmora/profile.json");
  assert.equal(await page.textContent("#toast"), "Setup saved");
  const calls = await bridge.calls();
  assert.deepEqual(calls.find((c) => c.name === "save_profile").args, { profile });
  const after = calls.slice(calls.findIndex((c) => c.name === "save_profile")).map((c) => c.name);
  assert.ok(after.includes("sample_index_info"), "the index is checked after saving");
  assert.ok(!after.includes("index_samples"), "an index that covers the banks is not rebuilt");
  await close();
});

test("a failed save is shown and keeps the edits", async () => {
  const { page, close } = await openStudio({ extra: { save_profile: { err: "No space left on device" } } });
  await page.click("#save-setup");
  await until(async () => (await page.textContent("#toast")).startsWith("Could not save"));
  assert.equal(await page.textContent("#toast"), "Could not save: No space left on device");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.equal(await page.textContent("#setup-status"), "Unsaved changes are kept locally.");
  await close();
});

test("Re-scan recounts every bank one at a time, saves, then forces a rebuild of the index", async () => {
  const { page, bridge, close } = await openStudio({
    profile: profileWith({ banks: [bank("/s/a", 1), bank("/s/b", 2, false)] }),
    extra: { count_audio: [{ ok: 50 }, { ok: 7 }], save_profile: { ok: "/p/profile.json" }, index_samples: { ok: { banks: ["/s/a"], file_count: 50 } } },
  });
  const before = (await bridge.names()).length;
  await page.click("#rescan");
  await bridge.waitFor("index_samples");
  const names = (await bridge.names()).slice(before);
  assert.deepEqual(names.filter((n) => n !== "ableton_status"), ["count_audio", "count_audio", "save_profile", "index_samples"]);
  const counts = (await bridge.calls()).filter((c) => c.name === "count_audio").map((c) => c.args.path);
  assert.deepEqual(counts, ["/s/a", "/s/b"]);
  assert.deepEqual(await page.$$eval("#bank-list .bank-files", (els) => els.map((e) => e.textContent)), ["50 files", "7 files"]);
  assert.equal(await page.textContent("#setup-status"), "Saved");
  await until(async () => (await page.textContent("#sample-index-status")) === "50 samples indexed, ready for Velmora to search.");
  await close();
});

test("hostile bank, plugin and vendor names are shown as text", async () => {
  const evil = '<img src=x onerror="window.__owned=1">';
  const profile = profileWith({ banks: [{ path: "/s/" + evil, label: evil, files: 1, enabled: true }] });
  Object.assign(profile.plugins[4], { name: evil, vendor: evil, format: "VST3", uri: "query:x", source: "chosen" });
  const catalogue = [...CATALOGUE, { name: evil + "\"'", vendor: evil, format: evil, uri: "query:Plugins#evil" }];
  const { page, close } = await openStudio({ profile, catalogue });
  await page.click('#role-grid .picker[data-role="3"] input');
  assert.equal(await page.textContent("#bank-list .bank-name"), evil);
  assert.equal(await page.inputValue('#role-grid .picker[data-role="4"] input'), evil);
  assert.ok(await page.locator('#role-grid .opt:has-text("onerror")').count() >= 1);
  assert.equal(await page.locator("#view-setup img").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await close();
});

test("a bank's folder name and path are isolated and show their direction controls", async () => {
  const profile = profileWith({ banks: [{ path: "/s/Kicks\u202Evaw.exe", label: "Kicks\u202Evaw.exe", files: 1, enabled: true }] });
  const { page, close } = await openStudio({ profile });
  for (const [selector, text] of [["#bank-list .bank-name", "Kicks[U+202E]vaw.exe"], ["#bank-list .bank-path", "/s/Kicks[U+202E]vaw.exe"]]) {
    const shown = await page.$eval(selector, (el) => [el.textContent, getComputedStyle(el.querySelector("bdi")).unicodeBidi]);
    assert.deepEqual(shown, [text, "isolate"], selector);
  }
  await close();
});

const picker = (i) => `#role-grid .picker[data-role="${i}"]`;
const options = (page, i) => page.$$eval(picker(i) + " .opt", (els) => els.map((e) => e.firstElementChild.textContent));

test("a job's picker pins Let Velmora decide and its stock device, then the catalogue by name", async () => {
  const { page, close } = await openStudio();
  await page.click(picker(3) + " input");
  assert.equal(await page.locator(picker(3) + " .options.open").count(), 1);
  assert.deepEqual(await options(page, 3), ["Let Velmora decide", "EQ Eight", "Compressor", "Pro-Q 3", "Reverb", "Serum", "Valhalla Room"]);
  assert.equal(await page.getAttribute(picker(3) + " .opt.last-pinned", "data-i"), "1");
  assert.equal(await page.textContent(picker(3) + ' .opt[data-i="1"] small'), "Built into Live, every setting reachable");
  assert.equal(await page.textContent(picker(3) + ' .opt[data-i="2"] small'), "Ableton, Live");
  assert.equal(await page.textContent(picker(3) + ' .opt[data-i="0"] small'), "The right tool for each job");
  // The synth has no stock device; "ableton" keeps the pinned entry and Ableton's devices.
  await page.click(picker(0) + " input");
  await page.keyboard.type("ableton");
  assert.deepEqual(await options(page, 0), ["Let Velmora decide", "Compressor", "EQ Eight", "Reverb"]);
  assert.equal(await page.textContent(picker(0) + ' .opt[data-i="0"] small'), "Ableton's instruments and presets");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("nothing like it");
  assert.deepEqual(await options(page, 0), ["No plugin matches"]);
  await close();
});

test("keys pick a plugin: typing filters, arrows move without wrapping, Enter picks", async () => {
  const { page, close } = await openStudio();
  await page.click(picker(3) + " input");
  await page.keyboard.type("fab");
  assert.deepEqual(await options(page, 3), ["Pro-Q 3"]);
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Enter");
  assert.equal(await page.inputValue(picker(3) + " input"), "Pro-Q 3");
  assert.equal(await page.locator(picker(3) + " .options.open").count(), 0);
  assert.equal(await page.textContent(picker(3) + " .badge"), "chosen");
  assert.equal(await page.getAttribute(picker(3) + " .badge", "class"), "badge");
  assert.equal(await page.textContent("#role-grid .role:nth-child(4) .role-hint"),
    "Velmora can load it but not turn its knobs, so it shapes the sound with Live's own device instead.");
  const role = await page.evaluate(() => state.profile.plugins[3]);
  assert.deepEqual(role, { role: "eq", label: "EQ", name: "Pro-Q 3", uri: "query:Plugins#VST3:FabFilter:Pro-Q%203", source: "chosen", vendor: "FabFilter", format: "VST3" });
  assert.equal(await page.textContent("#setup-status"), "Unsaved changes. Press Save setup.");
  assert.match(await page.textContent("#setup-summary"), /You chose the tool for 1 job, Velmora picks the other 8\.$/);
  // Opening the field on its choice lists everything; Down twice from the top picks the third.
  await page.click(picker(6) + " input");
  for (let i = 0; i < 9; i += 1) await page.keyboard.press("ArrowDown");
  assert.equal(await page.getAttribute(picker(6) + " .opt.hl", "data-i"), "6", "the highlight stops at the last match");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(picker(6) + " .options.open").count(), 0);
  await close();
});

test("the mouse picks on press, Let Velmora decide clears the choice, and unpicked typing is dropped", async () => {
  const profile = defaultProfile();
  Object.assign(profile.plugins[0], { name: "Serum", vendor: "Xfer Records", format: "VST3", uri: "query:Plugins#VST3:Xfer%20Records:Serum", source: "chosen" });
  const { page, close } = await openStudio({ profile });
  assert.equal(await page.textContent("#role-grid .role:nth-child(1) .role-hint"),
    "Opens on its init patch. Velmora builds with Ableton's instruments unless you ask for this one by name.");
  await page.click(picker(0) + " input");
  await page.locator(picker(0) + ' .opt[data-i="0"]').dispatchEvent("mousedown");
  const role = await page.evaluate(() => state.profile.plugins[0]);
  assert.deepEqual([role.name, role.uri, role.vendor, role.format, role.source], [null, null, null, null, "auto"]);
  assert.equal(await page.inputValue(picker(0) + " input"), "");
  assert.equal(await page.textContent(picker(0) + " .badge"), "Velmora decides");
  assert.equal(await page.getAttribute(picker(0) + " .badge", "class"), "badge auto");
  // Typed text that was not picked goes when the field loses focus, 120 ms later.
  await page.click(picker(4) + " input");
  await page.keyboard.type("valh");
  await page.click("#view-setup h1");
  assert.equal(await page.inputValue(picker(4) + " input"), "valh");
  await page.clock.runFor(120);
  assert.equal(await page.inputValue(picker(4) + " input"), "");
  assert.equal(await page.evaluate(() => state.profile.plugins[4].uri), null);
  await close();
});

test("a stored Ableton stock choice shows the device's name, or Ableton device when the catalogue lacks it", async () => {
  const profile = defaultProfile();
  Object.assign(profile.plugins[3], { name: "(Ableton stock)", uri: "query:AudioFx#EQ%20Eight", source: "detected" });
  Object.assign(profile.plugins[6], { name: "(Ableton stock)", uri: "query:AudioFx#Gone", source: "detected" });
  Object.assign(profile.plugins[7], { name: "Echoboy", vendor: "Soundtoys", uri: "query:Plugins#e", source: "detected" });
  const { page, close } = await openStudio({ profile });
  assert.equal(await page.inputValue(picker(3) + " input"), "EQ Eight");
  assert.equal(await page.inputValue(picker(6) + " input"), "Ableton device");
  assert.equal(await page.textContent(picker(6) + " .badge"), "Ableton");
  assert.equal(await page.textContent(picker(7) + " .badge"), "detected");
  assert.equal(await page.locator("#role-grid .role:nth-child(4) .role-hint").isHidden(), true);
  await close();
});

test("with an empty catalogue every picker offers only Let Velmora decide", async () => {
  const { page, close } = await openStudio({ catalogue: [] });
  await page.click(picker(3) + " input");
  assert.deepEqual(await options(page, 3), ["Let Velmora decide"]);
  assert.equal(await page.locator(picker(3) + " .opt.last-pinned").count(), 0);
  await close();
});

test("signed out, the save bar is dimmed with the view but stays opaque over the rows it sits on", async () => {
  const app = await suite.open({ bridge: { ...studioBridge(), has_account: { ok: false } }, storage: WELCOMED, width: 460, height: 860, reducedMotion: "reduce" });
  const { page } = app;
  await page.click('[data-view="setup"]');
  const look = await page.evaluate(() => {
    // What the eye gets: an element's opacity times every ancestor's.
    const seen = (el) => { let o = 1; for (let at = el; at; at = at.parentElement) o *= Number(getComputedStyle(at).opacity); return Math.round(o * 100) / 100; };
    const bar = document.querySelector("#view-setup .savebar");
    const status = document.querySelector("#setup-status");
    const card = document.querySelector("#role-grid").closest(".card");
    const b = bar.getBoundingClientRect();
    const c = card.getBoundingClientRect();
    const s = status.getBoundingClientRect();
    const top = document.elementFromPoint(s.left + 4, s.top + s.height / 2);
    return {
      over: b.top < c.bottom && b.bottom > c.top,
      bar: seen(bar),
      background: getComputedStyle(bar).backgroundColor,
      status: seen(status),
      button: seen(document.querySelector("#save-setup")),
      rows: seen(card),
      head: seen(document.querySelector("#view-setup .view-head")),
      onTop: bar.contains(top),
      clicks: getComputedStyle(document.querySelector("#save-setup")).pointerEvents,
    };
  });
  assert.equal(look.over, true, "at 860 px the bar sits over the plugin rows");
  assert.equal(look.bar, 1, "the bar's own ground is not see-through");
  assert.equal(look.background, "rgb(10, 10, 10)");
  assert.equal(look.onTop, true);
  assert.equal(look.rows, 0.4);
  assert.equal(look.status, look.rows, "its text is dimmed like the rows");
  assert.equal(look.button, look.rows);
  assert.equal(look.head, 1, "the head is not dimmed");
  assert.equal(look.clicks, "none");
  await app.close();
});
