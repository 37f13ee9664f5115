// The browser preview: the page without the bridge runs on its own data files and calls nothing native.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

function dataRequests(requests, since) {
  return requests.slice(since).filter((p) => p.startsWith("/data/")).sort();
}

test("the preview keeps its banner, shows Live connected and designs against the demo studio", async () => {
  const since = suite.server.requests.length;
  const app = await suite.open();
  const { page } = app;
  assert.equal(await page.evaluate(() => Bridge.NATIVE), false);
  assert.equal(await page.locator(".proto-banner").isVisible(), true);
  assert.equal(await page.textContent("#conn-sub"), "Connected");
  assert.equal(await page.textContent("#conn-detail"), "Velmora is talking to your set: 125 BPM, 12 tracks.");
  assert.equal(await page.locator("#view-assistant").getAttribute("class"), "view active");
  assert.deepEqual(dataRequests(suite.server.requests, since), ["/data/demo-profile.json", "/data/devices.json", "/data/plugins.json"]);
  const studio = await page.evaluate(() => ({ banks: state.profile.sample_banks.length, catalogue: state.catalogue.length, sorted: state.catalogue.every((e, i, a) => i === 0 || a[i - 1].name.localeCompare(e.name) <= 0) }));
  assert.deepEqual(studio, { banks: 3, catalogue: 497, sorted: true });
  assert.equal(await page.textContent("#update-title"), "Velmora Studio (browser preview)");
  assert.deepEqual([await page.getAttribute("#update-status", "class"), await page.textContent("#update-status-text")], ["update-status ok", "You're up to date"]);
  await page.evaluate(() => Navigation.show("snapshots"));
  assert.equal(await page.textContent("#snap-info"), "Snapshots run in the Velmora Studio app.");
  await page.click("#pin");
  assert.deepEqual(await page.evaluate(() => [document.querySelector("#pin").classList.contains("on"), localStorage.getItem("pin")]), [true, "true"]);
  assert.equal(await page.textContent("#toast"), "Staying above Ableton");
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("?welcome opens the guide on the neutral profile, ignoring a stored one", async () => {
  const since = suite.server.requests.length;
  const app = await suite.open({ query: "?welcome", storage: { profile: { version: 1, sample_banks: [], plugins: [], notes: "stored" } } });
  const { page } = app;
  assert.equal(await page.locator("#view-welcome").getAttribute("class"), "view active");
  assert.equal(await page.evaluate(() => state.profile.plugins.length), 9);
  assert.deepEqual(dataRequests(suite.server.requests, since), ["/data/devices.json", "/data/plugins.json", "/data/profile.json"]);
  await app.close();
});

test("outside the first run the stored profile and menu win over the files", async () => {
  const since = suite.server.requests.length;
  const app = await suite.open({ storage: { profile: { version: 1, sample_banks: [], plugins: [], notes: "stored" }, devices: [{ label: "Echo", uri: "query:AudioFx#Echo" }], enhance: false } });
  const { page } = app;
  assert.equal(await page.evaluate(() => state.profile.notes), "stored");
  assert.equal(await page.evaluate(() => state.devices.length), 1);
  assert.equal(await page.textContent("#menu-state"), "Off");
  assert.deepEqual(dataRequests(suite.server.requests, since), ["/data/plugins.json"]);
  await app.close();
});

test("?signedout shows the sign-in cards and the signed-out invitation", async () => {
  const app = await suite.open({ query: "?signedout" });
  const { page } = app;
  assert.equal(await page.evaluate(() => document.body.dataset.access), "signedout");
  const gates = await page.evaluate(() => [...document.querySelectorAll(".gate")].map((g) => [g.closest(".view").id, g.previousElementSibling.className]));
  assert.deepEqual(gates, [["view-assistant", "chat-head"], ["view-setup", "view-head"], ["view-menu", "view-head"]]);
  assert.equal(await page.getAttribute("#chat-input", "placeholder"), "Sign in to talk to Velmora…");
  await page.click('#view-assistant [data-gate="signin"]');
  assert.equal(await page.locator("#view-account").getAttribute("class"), "view active");
  assert.equal(await page.evaluate(() => document.activeElement.id), "login-email");
  await app.close();
});
