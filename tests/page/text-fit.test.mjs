// Text that would be cut is not: every field's placeholder fits its field in every language the
// cases name, a plugin picker's list stays inside the view, and what must not be selected by a
// drag says so in WebKit's words too.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startSuite, until } from "./helpers/page.mjs";
import { UI_ROOT } from "./helpers/server.mjs";
import { studioBridge } from "./studio-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const SIGNED_IN = { has_account: { ok: true } };

// How many pixels of the field's placeholder are cut off (0 when it shows whole).
// Sizes settle, and the page fits its texts, over the next frames (which the paused clock does
// not hold): a cut is the one still there after a few of them.
async function cutOff(page, selector) {
  let cut = 0;
  for (let tries = 0; tries < 20; tries++) {
    await page.waitForTimeout(100);
    cut = await measureCut(page, selector);
    if (cut === 0) break;
  }
  return cut;
}

function measureCut(page, selector) {
  return page.evaluate((sel) => {
    const field = document.querySelector(sel);
    const style = getComputedStyle(field);
    const context = document.createElement("canvas").getContext("2d");
    context.font = style.font;
    const scale = parseFloat(getComputedStyle(field, "::placeholder").fontSize) / parseFloat(style.fontSize) || 1;
    const need = context.measureText(field.placeholder).width * scale;
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return Math.max(0, Math.round(need - room));
  }, selector);
}

const show = (view) => async (page) => page.evaluate((name) => Navigation.show(name), view);

// [field, window width, languages, bridge answers, storage, how it comes on screen]
const FIELDS = [
  ["#role-grid .picker input", 320, ["en", "de", "fr", "es", "it", "pt", "ja", "zh", "ko"], { ...SIGNED_IN, ...studioBridge() }, {}, show("setup")],
  ["#search", 320, ["en", "de", "fr", "es", "it", "pt", "ja"], SIGNED_IN, {}, show("menu")],
  ["#snap-note", 320, ["de", "fr", "es", "it"], SIGNED_IN, {}, show("snapshots")],
  ["#account-confirm-password", 460, ["de", "fr"], SIGNED_IN, {}, async (page) => {
    await show("account")(page);
    await until(() => page.isVisible("#acct-password"), "the password form");
  }],
  ["#account-new-password", 460, ["fr"], SIGNED_IN, {}, async (page) => {
    await show("account")(page);
    await until(() => page.isVisible("#acct-password"), "the password form");
  }],
  ["#chat-input", 460, ["en", "de", "fr", "es", "it", "pt", "ja", "zh", "ko"], SIGNED_IN, { welcomed: null }, show("assistant")],
  ["#chat-input", 320, ["en", "de", "fr", "es", "it", "pt", "ja", "zh", "ko"], SIGNED_IN, {}, show("assistant")],
  ["#chat-input", 320, ["en", "de", "fr", "pt"], { has_account: { ok: false } }, {}, show("assistant")],
];

test("no field's placeholder is cut, also where the page chose it while the field was hidden", async () => {
  const failures = [];
  for (const [selector, width, languages, bridge, storage, bringUp] of FIELDS) {
    for (const language of languages) {
      const app = await suite.open({ bridge, storage: { welcomed: true, language, ...storage }, width, height: width === 320 ? 420 : 860 });
      await bringUp(app.page);
      const cut = await cutOff(app.page, selector);
      if (cut) failures.push(`${selector} at ${width} px in ${language}: ${cut} px cut`);
      await app.close();
    }
  }
  assert.deepEqual(failures, []);
});

test("after a change of language the chat's placeholder fits in the new one", async () => {
  // In Chinese the long invitation fits at 460 px; in the others it does not.
  const app = await suite.open({ bridge: SIGNED_IN, storage: { welcomed: true, language: "zh" }, width: 460 });
  const { page } = app;
  assert.equal(await page.getAttribute("#chat-input", "placeholder"), "关于你的工程，尽管问 Velmora…");
  for (const language of ["fr", "de", "en"]) {
    await page.evaluate((code) => setLanguage(code), language);
    assert.equal(await cutOff(page, "#chat-input"), 0, language);
  }
  await app.close();
});

test("a plugin picker opened just above the save bar lists its options inside the view, clear of the bar", async () => {
  const app = await suite.open({ bridge: { ...SIGNED_IN, ...studioBridge() }, storage: { welcomed: true }, width: 460, height: 860 });
  const { page } = app;
  await show("setup")(page);
  await page.waitForSelector("#role-grid .picker input");
  // The last picker, scrolled to sit just above the bar.
  await page.evaluate(() => {
    const view = document.querySelector("#view-setup");
    const field = [...document.querySelectorAll("#role-grid .picker input")].at(-1);
    const bar = view.querySelector(".savebar").getBoundingClientRect();
    view.scrollTop += field.getBoundingClientRect().bottom - (bar.top - 12);
  });
  await page.evaluate(() => [...document.querySelectorAll("#role-grid .picker input")].at(-1).focus({ preventScroll: true }));
  const where = await page.evaluate(() => {
    const list = [...document.querySelectorAll("#role-grid .picker .options")].at(-1);
    const rect = list.getBoundingClientRect();
    const bar = document.querySelector("#view-setup .savebar").getBoundingClientRect();
    return { open: list.classList.contains("open"), top: rect.top, bottom: rect.bottom, barTop: bar.top, height: innerHeight };
  });
  assert.equal(where.open, true);
  assert.ok(where.top >= 0, `the list starts at ${where.top}`);
  assert.ok(where.bottom <= where.barTop, `the list ends at ${where.bottom}, under the bar at ${where.barTop}`);
  await app.close();
});

test("every rule that stops selection by a drag also says it in WebKit's prefixed form", () => {
  const sheets = ["styles.css", ...fs.readdirSync(path.join(UI_ROOT, "styles")).map((name) => path.join("styles", name))];
  const css = sheets.map((sheet) => fs.readFileSync(path.join(UI_ROOT, sheet), "utf8")).join("\n");
  const rules = css.split("}").filter((rule) => /(^|[^-])user-select:\s*none/.test(rule));
  assert.ok(rules.length > 0);
  for (const rule of rules) assert.match(rule, /-webkit-user-select:\s*none/, rule.trim().split("{")[0]);
});
