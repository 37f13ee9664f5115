// Opens the page in headless Debian Chromium with a fixed locale, time zone and clock.
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { FakeBridge, until } from "./bridge.mjs";

export { until };
export const CHROMIUM = "/usr/lib/chromium/chromium";
export const START_TIME = new Date("2026-03-07T12:00:00Z");

export async function startSuite() {
  const server = await startServer();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"],
  });
  return {
    server,
    browser,
    open: (options) => openPage(browser, server, options),
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * options:
 *   bridge     answers for the fake bridge (see bridge.mjs); null or omitted opens the browser preview
 *   storage    local storage to seed, as key -> value (stored as JSON text)
 *   width, height, locale, timeZone, userAgent, query, path, reducedMotion ("reduce" stops transitions)
 *   ready      wait for start-up to show its first view (default true)
 */
export async function openPage(browser, server, options = {}) {
  const {
    bridge = null, storage = {}, width = 460, height = 860, locale = "en-US",
    timeZone = "UTC", userAgent, query = "", path = "/index.html", ready = true, reducedMotion = "no-preference",
  } = options;
  const context = await browser.newContext({ viewport: { width, height }, locale, timezoneId: timeZone, userAgent, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.clock.install({ time: new Date(START_TIME.getTime() - 60000) });
  await page.clock.pauseAt(START_TIME);
  await page.addInitScript((entries) => {
    for (const [key, value] of entries) localStorage.setItem(key, JSON.stringify(value));
  }, Object.entries(storage));
  const fake = bridge ? await FakeBridge.install(page, bridge) : null;
  await page.goto(server.url + path + query);
  if (ready && path === "/index.html") {
    // Start-up's last steps are the first Live poll and the first Snapshots read.
    if (fake) await fake.waitFor("list_snapshots");
    else await until(() => page.evaluate(() => document.querySelector("#conn-detail").textContent !== ""), "start-up");
  }
  return {
    page,
    bridge: fake,
    errors,
    text: (selector) => page.locator(selector).first().textContent(),
    close: () => context.close(),
  };
}
