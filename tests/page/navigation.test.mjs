// Navigation: which view shows, which sidebar entry is lit, and what each view refreshes when shown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";

let suite;
let app;
before(async () => {
  suite = await startSuite();
  app = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true } });
});
after(async () => {
  await app.close();
  await suite.close();
});

async function shown() {
  return app.page.evaluate(() => ({
    views: [...document.querySelectorAll(".view.active")].map((v) => v.id),
    lit: [...document.querySelectorAll("[data-view].active")].map((b) => b.dataset.view),
  }));
}

test("show() lights the view's own entry, the chat's for history, none for the guide", async () => {
  const cases = [
    ["setup", "view-setup", ["setup"]],
    ["snapshots", "view-snapshots", ["snapshots"]],
    ["menu", "view-menu", ["menu"]],
    ["settings", "view-settings", ["settings"]],
    ["account", "view-account", ["account"]],
    ["history", "view-history", ["assistant"]],
    ["welcome", "view-welcome", []],
    ["no-such-view", "view-assistant", ["assistant"]],
    ["assistant", "view-assistant", ["assistant"]],
  ];
  for (const [name, view, lit] of cases) {
    await app.page.evaluate((n) => Navigation.show(n), name);
    assert.deepEqual(await shown(), { views: [view], lit }, name);
  }
});

test("views refresh as they are shown: snapshots re-read, history list reloaded with the viewer hidden, account loaded", async () => {
  const { page, bridge } = app;
  const before = { snaps: await bridge.count("list_snapshots"), chats: await bridge.count("list_chats"), acct: await bridge.count("account_overview") };
  await page.evaluate(() => { document.querySelector("#history-viewer").hidden = false; document.querySelector("#history-list").hidden = true; });
  await page.click('.nav-item[data-view="snapshots"]');
  await bridge.waitFor("list_snapshots", before.snaps + 1);
  await page.click('.nav-item[data-view="assistant"]');
  await page.click('[data-goto="history"]');
  await bridge.waitFor("list_chats", before.chats + 1);
  assert.equal(await page.locator("#history-viewer").isHidden(), true);
  assert.equal(await page.locator("#history-list").isVisible(), true);
  assert.equal(await page.textContent("#history-list"), "No conversations yet. Ask Velmora anything and it will be kept here.");
  await page.click('.nav-item[data-view="account"]');
  await bridge.waitFor("account_overview", before.acct + 1);
  assert.equal(await page.textContent("#acct-signin-line"), "Signed in as producer@example.com with a password.");
  const setupBefore = await bridge.names();
  await page.click('.nav-item[data-view="setup"]');
  await page.click('.nav-item[data-view="assistant"]');
  assert.deepEqual(await bridge.names(), setupBefore, "My studio and the chat ask for nothing when shown");
});

test("a click anywhere inside a data-goto element opens its view, also for elements added later", async () => {
  const { page } = app;
  await page.evaluate(() => Navigation.show("assistant"));
  await page.evaluate(() => {
    const box = document.createElement("div");
    box.setAttribute("data-goto", "settings");
    box.innerHTML = '<span id="late-goto"><b>deep inside</b></span>';
    document.querySelector("#messages").append(box);
  });
  await page.click("#late-goto b");
  assert.deepEqual((await shown()).views, ["view-settings"]);
  await page.click("#conn");
  assert.deepEqual(await shown(), { views: ["view-setup"], lit: ["setup"] });
});

test("sidebar buttons carry their names as tooltip and accessible name, a badge's state included", async () => {
  // The tooltip is on the icon (readers skip it), or on a button without one.
  const titles = await app.page.evaluate(() => [...document.querySelectorAll(".nav-item, .foot-item")]
    .map((b) => [b.dataset.view, (b.querySelector(".ico") ?? b).getAttribute("title")]));
  assert.deepEqual(titles, [
    ["assistant", "Ask Velmora"],
    ["setup", "My studio"],
    ["snapshots", "Snapshots"],
    ["menu", "Quick Add"],
    ["account", "My account"],
    ["settings", "Settings"],
  ]);
  const sidebar = app.page.locator(".sidebar");
  // On Linux Quick Add's menu never opens, so its badge says Off.
  for (const name of ["Ask Velmora", "My studio", "Snapshots", "Quick Add Off", "My account", "Settings"]) {
    assert.equal(await sidebar.getByRole("button", { name, exact: true }).count(), 1, name);
  }
});

test("the Snapshots list is re-read every 8000 ms only while shown and nothing is being asked", async () => {
  const { page, bridge } = app;
  await page.evaluate(() => Navigation.show("assistant"));
  let count = await bridge.count("list_snapshots");
  await page.clock.runFor(8000);
  assert.equal(await bridge.count("list_snapshots"), count, "not while another view shows");
  await page.evaluate(() => Navigation.show("snapshots"));
  count = await bridge.count("list_snapshots");
  await page.clock.runFor(8000);
  await bridge.waitFor("list_snapshots", count + 1);
  await page.evaluate(() => {
    document.querySelector("#snap-list").innerHTML = '<div class="snap confirming" data-file="1.als"></div>';
  });
  count = await bridge.count("list_snapshots");
  await page.clock.runFor(16000);
  assert.equal(await bridge.count("list_snapshots"), count, "held while a question is open");
  await page.evaluate(() => { document.querySelector("#snap-list").innerHTML = ""; Navigation.show("assistant"); });
});
