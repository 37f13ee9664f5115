// The plugin catalogue read from Live (once on the first connection, and on demand) and the
// sample index kept in step with the enabled banks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { CATALOGUE, defaultProfile, studioBridge, WELCOMED } from "./studio-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const open = (options) => suite.open({ bridge: studioBridge(options), storage: WELCOMED });
const connected = { ok: { connected: true, tempo: 120, tracks: 3 } };

function withBanks(...banks) {
  const profile = defaultProfile();
  profile.sample_banks = banks.map(([path, enabled]) => ({ path, label: path, files: 5, enabled }));
  return profile;
}

test("the first connected poll without a catalogue reads it once, sorts it and redraws both views", async () => {
  const { page, bridge, close } = await open({
    catalogue: null,
    extra: { ableton_status: connected, scan_plugins: { defer: true } },
  });
  await bridge.waitFor("scan_plugins");
  assert.equal(await page.textContent("#toast"), "Reading your plugins from Live. It takes a few minutes; you can keep working.");
  assert.equal(await page.textContent("#plugin-status"), "Reading your plugins from Live...");
  assert.equal(await page.isDisabled("#rescan-plugins"), true);
  await page.clock.runFor(3000);
  await page.evaluate(() => Setup.scanPlugins(false));
  assert.equal(await bridge.count("scan_plugins"), 1, "one read at a time");
  await bridge.settle("scan_plugins", { ok: [CATALOGUE[5], CATALOGUE[0], CATALOGUE[1]] });
  await until(async () => (await page.textContent("#plugin-status")) === "3 plugins and devices found in Live");
  assert.equal(await page.textContent("#toast"), "Found 3 plugins and devices in Live");
  assert.deepEqual(await page.evaluate(() => state.catalogue.map((e) => e.name)), ["EQ Eight", "Serum", "Valhalla Room"]);
  assert.equal(await page.textContent("#cat-count"), "3 of 3");
  await page.click('[data-view="setup"]');
  await page.click('#role-grid .picker[data-role="3"] input');
  assert.equal(await page.locator('#role-grid .picker[data-role="3"] .opt').count(), 4, "the picker draws from the new catalogue");
  assert.equal(await page.isDisabled("#rescan-plugins"), false);
  await page.clock.runFor(6000);
  assert.equal(await bridge.count("scan_plugins"), 1, "later polls read nothing");
  await close();
});

test("a failed automatic read is not retried by the polls; the button reads again", async () => {
  const { page, bridge, close } = await open({
    catalogue: null,
    extra: { ableton_status: connected, scan_plugins: [{ err: "Your plugins are already being read." }, { ok: { not: "a list" } }] },
  });
  await bridge.waitFor("scan_plugins");
  await until(async () => (await page.textContent("#toast")) === "Your plugins are already being read.");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.equal(await page.textContent("#plugin-status"), "Your plugins have not been read from Live yet.");
  await page.clock.runFor(9000);
  assert.equal(await bridge.count("scan_plugins"), 1);
  await page.click('[data-view="setup"]');
  await page.click("#rescan-plugins");
  await bridge.waitFor("scan_plugins", 2);
  await until(async () => (await page.textContent("#toast")) === "Found 0 plugins and devices in Live");
  assert.deepEqual(await page.evaluate(() => state.catalogue), []);
  await close();
});

test("a catalogue known at start-up is not read again; a failed re-read keeps it", async () => {
  const { page, bridge, close } = await open({ extra: { ableton_status: connected, scan_plugins: { defer: true } } });
  await page.clock.runFor(3000);
  assert.equal(await bridge.count("scan_plugins"), 0);
  assert.equal(await page.textContent("#plugin-status"), "6 plugins and devices found in Live");
  await page.click('[data-view="setup"]');
  await page.click("#rescan-plugins");
  assert.equal(await page.textContent("#toast"), "Reading your plugins from Live. It takes a few minutes.");
  await bridge.settle("scan_plugins", { err: "Live did not answer: is it open, with Velmora selected as a Control Surface?" });
  await until(async () => (await page.textContent("#toast")).startsWith("Live did not answer"));
  assert.equal(await page.evaluate(() => state.catalogue.length), 6);
  await close();
});

test("start-up rebuilds the index when an enabled bank is missing from it, and shows the count", async () => {
  const { page, bridge, close } = await open({
    profile: withBanks(["/s/a", true], ["/s/b", true], ["/s/old", false]),
    extra: { sample_index_info: { ok: { banks: ["/s/a", "/s/old"], file_count: 10 } }, index_samples: { defer: true } },
  });
  await bridge.waitFor("index_samples");
  assert.equal(await page.textContent("#sample-index-status"), "Indexing your samples...");
  await bridge.settle("index_samples", { ok: { banks: ["/s/a", "/s/b"], file_count: 12345, updated: "x" } });
  await until(async () => (await page.textContent("#sample-index-status")) === "12,345 samples indexed, ready for Velmora to search.");
  assert.equal(await page.textContent("#toast"), "12,345 samples indexed");
  await close();
});

test("saving rebuilds the index only when an enabled bank is not in it", async () => {
  const { page, bridge, close } = await open({
    profile: withBanks(["/s/a", true], ["/s/b", false], ["/s/c", true]),
    extra: { sample_index_info: { ok: { banks: ["/s/a", "/s/c"], file_count: 5 } }, save_profile: { ok: "/p/profile.json" }, index_samples: { ok: { banks: ["/s/b", "/s/c"], file_count: 9 } } },
  });
  await page.click('[data-view="setup"]');
  await until(async () => (await page.textContent("#sample-index-status")) === "5 samples indexed, ready for Velmora to search.");
  await page.click('#bank-list label.switch:has([data-bank="0"])');
  await page.click("#save-setup");
  await bridge.waitFor("sample_index_info", 2);
  assert.equal(await bridge.count("index_samples"), 0, "switching a bank off calls for no rebuild");
  await page.click('#bank-list label.switch:has([data-bank="1"])');
  await page.click("#save-setup");
  await bridge.waitFor("index_samples");
  await until(async () => (await page.textContent("#sample-index-status")) === "9 samples indexed, ready for Velmora to search.");
  await close();
});

test("a failed rebuild keeps the earlier count; a summary without a count reads as not indexed", async () => {
  const { page, bridge, close } = await open({
    profile: withBanks(["/s/a", true]),
    extra: {
      sample_index_info: { ok: { banks: ["/s/a"], file_count: 40 } },
      index_samples: [{ err: "Could not index your samples." }, { ok: { banks: ["/s/a"] } }],
    },
  });
  await page.click('[data-view="setup"]');
  await until(async () => (await page.textContent("#sample-index-status")).startsWith("40 samples"));
  await page.evaluate(() => Setup.indexSamples(true));
  await until(async () => (await page.textContent("#toast")) === "Could not index your samples.");
  assert.equal(await page.textContent("#sample-index-status"), "40 samples indexed, ready for Velmora to search.");
  await page.evaluate(() => Setup.indexSamples(true));
  await until(async () => (await page.textContent("#toast")) === "0 samples indexed");
  assert.equal(await page.textContent("#sample-index-status"), "Your samples are not indexed yet.");
  await close();
});

test("without an enabled bank nothing is indexed, forced or not, and the line is hidden", async () => {
  const { page, bridge, close } = await open({ profile: withBanks(["/s/a", false]) });
  await page.evaluate(() => Setup.indexSamples(true));
  await page.evaluate(() => Setup.indexSamples());
  assert.equal(await bridge.count("index_samples"), 0);
  assert.equal(await bridge.count("sample_index_info"), 0);
  await page.click('[data-view="setup"]');
  assert.equal(await page.textContent("#sample-index-status"), "");
  assert.equal(await page.isHidden("#sample-index-status"), true);
  await close();
});
