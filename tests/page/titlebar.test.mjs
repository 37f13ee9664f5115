// The title bar: the pin, the update banner and Settings update card, dragging and maximising.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const pinLook = (page) => page.evaluate(() => {
  const pin = document.querySelector("#pin");
  return { on: pin.classList.contains("on"), text: pin.querySelector(".pin-text").textContent, title: pin.getAttribute("title"), stored: localStorage.getItem("pin") };
});

test("the stored pin is restored without a notice, and a click toggles it with one", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true, pin: true } });
  const { page, bridge } = app;
  assert.deepEqual(await pinLook(page), { on: true, text: "Pinned", title: "Floating above Ableton. Click to unpin.", stored: "true" });
  assert.equal(await page.textContent("#toast"), "");
  await page.click("#pin");
  await until(async () => !(await pinLook(page)).on);
  assert.deepEqual(await pinLook(page), { on: false, text: "Pin", title: "Keep above Ableton", stored: "false" });
  assert.equal(await page.textContent("#toast"), "Back to a normal window");
  await page.click("#pin");
  await until(async () => (await pinLook(page)).on);
  assert.equal(await page.textContent("#toast"), "Staying above Ableton");
  const pins = (await bridge.calls()).filter((c) => c.name === "set_always_on_top").map((c) => c.args.on);
  assert.deepEqual(pins, [true, false, true]);
  await app.close();
});

test("a stored pin that cannot be restored leaves the window unpinned and the stored value as it was", async () => {
  const app = await suite.open({ bridge: { set_always_on_top: { err: "window is gone" } }, storage: { welcomed: true, pin: true } });
  const { page } = app;
  await until(async () => (await page.textContent("#toast")) !== "");
  assert.equal(await page.textContent("#toast"), "Could not pin the window: window is gone");
  assert.equal(await page.locator("#toast.error").count(), 1);
  assert.deepEqual(await pinLook(page), { on: false, text: "Pin", title: "Keep above Ableton", stored: "true" });
  await page.click("#pin");
  await until(async () => (await app.bridge.count("set_always_on_top")) === 2);
  assert.deepEqual(await pinLook(page), { on: false, text: "Pin", title: "Keep above Ableton", stored: "true" }, "a failed click changes nothing");
  await app.close();
});

test("the update banner shows the latest version, installs on a click and can be retried after a failure", async () => {
  const app = await suite.open({ bridge: { install_update: { defer: true } }, storage: { welcomed: true } });
  const { page, bridge } = app;
  assert.equal(await page.locator("#update-banner").isHidden(), true);
  await bridge.emit("update-available", "0.2.0");
  await bridge.emit("update-available", "0.3.1");
  assert.equal(await page.locator("#update-banner").isVisible(), true);
  assert.equal(await page.getAttribute("#update-banner", "title"), "Version 0.3.1 is ready. Click to restart and install.");
  assert.equal(await page.textContent("#update-banner"), "Restart to update");
  // The card heard the same event.
  assert.equal(await page.textContent("#update-sub"), "Version 0.3.1 is ready.");
  assert.equal(await page.getAttribute("#update-status", "class"), "update-status ready");
  assert.equal(await page.textContent("#update-status-text"), "Version 0.3.1 is ready to install");
  assert.equal(await page.evaluate(() => document.querySelector("#update-install").hidden), false);
  assert.equal(await page.locator('.foot-item[data-view="settings"].has-update').count(), 1);

  await page.click("#update-banner");
  await bridge.waitFor("install_update");
  assert.equal(await page.textContent("#update-banner"), "Installing…");
  assert.equal(await page.isDisabled("#update-banner"), true);
  // Settings says the download is under way, not that the version waits to be installed.
  assert.equal(await page.isDisabled("#update-install"), true, "no second install while one runs");
  assert.equal(await page.getAttribute("#update-install", "aria-busy"), "true");
  assert.equal(await page.textContent("#update-status-text"), "Downloading and installing version 0.3.1. Velmora restarts when it is done.");
  await bridge.settle("install_update", { err: "No update is available." });
  await until(async () => (await page.textContent("#update-banner")) === "Update failed. Try again.");
  assert.equal(await page.isDisabled("#update-banner"), false);
  assert.equal(await page.isDisabled("#update-install"), false);
  assert.equal(await page.textContent("#update-status-text"), "Version 0.3.1 is ready to install");
  assert.equal(await page.textContent("#toast"), "No update is available.");
  assert.equal(await page.locator("#toast.error").count(), 1);

  await page.evaluate(() => Navigation.show("settings"));
  await page.click("#update-install");
  await bridge.waitFor("install_update", 2);
  assert.equal(await page.textContent("#update-banner"), "Installing…", "the card's button installs through the banner");
  await app.close();
});

test("the Settings status line follows update-none and update-error", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const { page, bridge } = app;
  assert.equal(await page.textContent("#update-status-text"), "Checking for updates...");
  assert.equal(await page.getAttribute("#update-status", "class"), "update-status");
  await bridge.emit("update-none");
  assert.deepEqual([await page.getAttribute("#update-status", "class"), await page.textContent("#update-status-text")], ["update-status ok", "You're up to date"]);
  await bridge.emit("update-error");
  assert.deepEqual([await page.getAttribute("#update-status", "class"), await page.textContent("#update-status-text")], ["update-status err", "Could not check for updates"]);
  await app.close();
});

test("a press on the bar drags, a double-click maximises once, buttons do neither", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const { page, bridge } = app;
  const box = await page.locator(".titlebar").boundingBox();
  const drags = () => bridge.count("plugin:window|start_dragging");
  const maxes = () => bridge.count("plugin:window|toggle_maximize");
  await page.mouse.click(box.x + 120, box.y + box.height / 2);
  await until(async () => (await drags()) === 1);
  await page.mouse.dblclick(box.x + 120, box.y + box.height / 2);
  await until(async () => (await maxes()) === 1);
  assert.equal(await drags(), 2, "the second press of the double-click starts no drag");
  await page.dblclick("#pin");
  await until(async () => (await bridge.count("set_always_on_top")) === 3);
  assert.deepEqual([await drags(), await maxes()], [2, 1], "the pin neither drags nor maximises");
  await app.close();
});

test("failing window operations are ignored", async () => {
  const app = await suite.open({ bridge: { "plugin:window|start_dragging": { err: "Command plugin:window|start_dragging not allowed by ACL" } }, storage: { welcomed: true } });
  const box = await app.page.locator(".titlebar").boundingBox();
  await app.page.mouse.click(box.x + 120, box.y + 10);
  await app.bridge.waitFor("plugin:window|start_dragging");
  assert.equal(await app.page.textContent("#toast"), "");
  assert.deepEqual(app.errors, []);
  await app.close();
});

// GTK 3's header bar of the window buttons (close, minimise, maximise) at the page's top-left
// corner on Linux: 136 px wide with its padding, the last button ending 6 px before that.
const LINUX_BUTTONS_END = 130;

test("at 320 px in every language the update banner keeps clear of the window buttons and inside the bar", async () => {
  const failures = [];
  for (const language of ["en", "fr", "es", "de", "it", "pt", "ja", "zh", "ko"]) {
    const app = await suite.open({ bridge: { install_update: { err: "No update is available." } }, storage: { welcomed: true, language }, width: 320, height: 420 });
    const { page, bridge } = app;
    await bridge.emit("update-available", "0.3.1");
    for (const state of ["ready", "failed"]) {
      if (state === "failed") {
        await page.click("#update-banner");
        await until(() => page.evaluate(() => document.querySelector("#update-banner .update-failed") !== null), "the failure");
      }
      const where = await page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const banner = document.querySelector("#update-banner");
        return { linux: document.documentElement.classList.contains("linux"), banner: box("#update-banner"), pin: box("#pin"), bar: box(".titlebar"),
          cut: banner.scrollWidth > banner.clientWidth || banner.scrollHeight > banner.clientHeight };
      });
      const at = `${language}, ${state}`;
      if (!where.linux) failures.push(`${at}: the page does not know it runs on Linux`);
      if (where.banner.left < LINUX_BUTTONS_END) failures.push(`${at}: the banner starts at ${Math.round(where.banner.left)} px, over the window buttons`);
      if (where.banner.top < where.bar.top - 0.5 || where.banner.bottom > where.bar.bottom + 0.5) failures.push(`${at}: the banner spans ${Math.round(where.banner.top)}..${Math.round(where.banner.bottom)} of the bar's ${Math.round(where.bar.top)}..${Math.round(where.bar.bottom)}`);
      if (where.banner.right > where.pin.left || where.pin.right > where.bar.right) failures.push(`${at}: the banner and the pin overlap or leave the bar`);
      if (where.cut) failures.push(`${at}: the banner's text is cut`);
    }
    await app.close();
  }
  assert.deepEqual(failures, []);
});
