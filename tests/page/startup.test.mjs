// Start-up in the application: the order of native calls, the first view, the defaults it falls back to.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const PROFILE = {
  version: 1,
  sample_banks: [{ path: "/Users/test/Samples", label: "Samples", files: 12, enabled: true }],
  plugins: [],
  defaults: { tempo: null, key: null },
  notes: "",
};

function subsequence(list, wanted) {
  let at = 0;
  for (const name of list) if (name === wanted[at]) at += 1;
  return at === wanted.length;
}

test("start-up calls the native core in its fixed order", async () => {
  const { page, bridge, errors, close } = await suite.open({
    bridge: {
      load_studio: { ok: { profile: PROFILE, devices: [], catalogue: [{ name: "EQ Eight", vendor: "Ableton", format: "Live", uri: "query:AudioFx#EQ%20Eight" }], enhance: true } },
      has_account: { ok: true },
    },
    storage: { welcomed: true, pin: true },
  });
  const names = await bridge.names();
  assert.equal(names[0], "load_studio", "the studio is asked for first");
  assert.ok(subsequence(names, [
    "load_studio",
    "listen:assistant", "listen:engine-status", "engine_status", "listen:deep-link", "listen:update-available",
    "has_account", "chat_history", "sample_index_info", "account_overview", "chat_warmup",
    "set_always_on_top", "ableton_status", "list_snapshots", "snapshot_projects",
  ]), names.join(", "));
  // The update card asks for the version during the load phase and subscribes once it has settled.
  assert.ok(subsequence(names, ["plugin:app|version", "listen:update-available", "listen:update-none", "listen:update-error"]), names.join(", "));
  assert.ok(!names.includes("plugin:deep-link|get_current"), "the launch links are asked for on Windows only");
  assert.ok(!names.includes("scan_plugins"), "a known catalogue is not read again");
  const calls = await bridge.calls();
  assert.deepEqual(calls.find((c) => c.name === "set_always_on_top").args, { on: true });
  assert.equal(await page.locator(".proto-banner").isHidden(), true);
  assert.equal(await page.locator("#view-assistant").getAttribute("class"), "view active");
  assert.equal(await page.textContent("#account-foot-label"), "Signed in");
  assert.equal(await page.textContent("#update-title"), "Velmora Studio 0.1.0");
  assert.deepEqual(errors, []);
  await close();
});

test("a computer that was never welcomed opens the guide, even with a stored profile", async () => {
  const { page, close } = await suite.open({ bridge: { load_studio: { ok: { profile: PROFILE, devices: [], catalogue: [], enhance: false } } } });
  assert.equal(await page.locator("#view-welcome").getAttribute("class"), "view active");
  assert.equal(await page.textContent("#welcome-progress"), "Step 1 of 3");
  assert.equal(await page.locator("[data-view].active").count(), 0, "no sidebar button is lit for the guide");
  assert.equal(await page.textContent("#menu-state"), "Off");
  await close();
});

test("without a stored profile and catalogue the defaults are used and the first connected poll reads the plugins once", async () => {
  const { page, bridge, close } = await suite.open({
    bridge: {
      ableton_status: [{ ok: { connected: false } }, { ok: { connected: true, tempo: 120, tracks: 4 } }],
      scan_plugins: { err: "Live did not answer: is it open, with Velmora selected as a Control Surface?" },
    },
    storage: { welcomed: true },
  });
  const profile = await page.evaluate(() => state.profile);
  assert.equal(profile.plugins.length, 9, "the neutral default profile from data/profile.json");
  assert.equal(profile.plugins[0].label, "Main synth");
  assert.equal((await page.evaluate(() => state.devices)).length, 13, "the default Quick Add menu");
  assert.deepEqual(await page.evaluate(() => state.catalogue), []);
  assert.equal(await bridge.count("scan_plugins"), 0, "a poll that finds Live closed reads nothing");
  await page.clock.runFor(3000);
  await bridge.waitFor("scan_plugins");
  await until(async () => (await page.textContent("#toast")).startsWith("Live did not answer"));
  assert.equal(await page.locator("#toast.error").count(), 1);
  await page.clock.runFor(9000);
  await bridge.waitFor("ableton_status", 5);
  assert.equal(await bridge.count("scan_plugins"), 1, "tried at most once per page load, even after a failure");
  assert.equal(await page.textContent("#plugin-status"), "Your plugins have not been read from Live yet.");
  await close();
});

test("failing start-up answers fall back instead of stopping the page", async () => {
  const { page, bridge, errors, close } = await suite.open({
    bridge: { load_studio: { err: "boom" }, has_account: { err: "keychain locked" }, engine_status: { err: "no" } },
    storage: { welcomed: true },
  });
  assert.equal(await page.locator("#view-assistant").getAttribute("class"), "view active");
  assert.equal(await page.evaluate(() => state.profile.plugins.length), 9);
  assert.equal(await page.evaluate(() => document.body.dataset.access), "signedout");
  assert.ok((await bridge.names()).includes("ableton_status"));
  assert.deepEqual(errors, []);
  await close();
});

test("on Windows the launch links are asked for once and Quick Add is sent to the chat", async () => {
  const { page, bridge, close } = await suite.open({
    bridge: { "plugin:deep-link|get_current": { ok: ["velmora-studio://auth-callback#x=1"] } },
    storage: { welcomed: true },
    userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36",
  });
  const names = await bridge.names();
  assert.equal(names.filter((n) => n === "plugin:deep-link|get_current").length, 1);
  assert.ok(names.indexOf("plugin:deep-link|get_current") > names.indexOf("listen:deep-link"));
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("windows")), true);
  assert.equal(await page.locator(".nav-group").isHidden(), true);
  await page.evaluate(() => Navigation.show("menu"));
  assert.equal(await page.locator("#view-assistant").getAttribute("class"), "view active");
  await close();
});
