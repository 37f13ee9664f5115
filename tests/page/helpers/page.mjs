// Opens the page with a fixed locale, time zone and clock: in headless Debian Chromium, or with
// VELMORA_PAGE_ENGINE=webkit in the test build's WebKitGTK window (helpers/webkit.mjs), as the
// application shows it.
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { FakeBridge, until } from "./bridge.mjs";
import { startWebKit } from "./webkit.mjs";

export { until };
export const CHROMIUM = "/usr/lib/chromium/chromium";
export const START_TIME = new Date("2026-03-07T12:00:00Z");
export const ENGINE = process.env.VELMORA_PAGE_ENGINE || "chromium";
if (!["chromium", "webkit"].includes(ENGINE)) throw new Error(`VELMORA_PAGE_ENGINE is chromium or webkit, not ${ENGINE}`);

export async function startSuite() {
  const server = await startServer();
  if (ENGINE === "webkit") {
    const webkit = await startWebKit().catch(async (error) => {
      await server.close();
      throw error;
    });
    return {
      server,
      engine: ENGINE,
      open: (options) => openPage(webkit, server, options),
      async close() {
        await webkit.close();
        await server.close();
      },
    };
  }
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"],
  });
  return {
    server,
    browser,
    engine: ENGINE,
    open: (options) => openPage(browser, server, options),
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * browser    Playwright's browser, or the WebKit suite (whose pages are helpers/webkit.mjs's WebKitPage)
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
  let page;
  let context;
  if (browser.engine === "webkit") {
    if (timeZone !== "UTC" || userAgent) throw new Error("the WebKit page tests run in UTC with WebKit's own user agent");
    page = browser.newPage({ width, height, locale, reducedMotion });
    context = page;
  } else {
    context = await browser.newContext({ viewport: { width, height }, locale, timezoneId: timeZone, userAgent, reducedMotion });
    page = await context.newPage();
  }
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
