// The design at the window's widths: the icon rail up to 720 px, the full sidebar above it.
// Screenshots of each width go to tests/page/out/ for a person to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startSuite } from "./helpers/page.mjs";
import { studioBridge } from "./studio-fixtures.mjs";

const OUT = path.join(path.dirname(fileURLToPath(import.meta.url)), "out");
let suite;
before(async () => {
  suite = await startSuite();
  fs.mkdirSync(OUT, { recursive: true });
});
after(async () => { await suite.close(); });

const measure = (page) => page.evaluate(() => {
  const px = (el, prop) => getComputedStyle(el)[prop];
  return {
    sidebar: Math.round(document.querySelector(".sidebar").getBoundingClientRect().width),
    navText: px(document.querySelector(".nav-text"), "display"),
    navItem: Math.round(document.querySelector('.nav-item[data-view="setup"]').getBoundingClientRect().width),
    brandText: px(document.querySelector(".brand-text"), "display"),
    root: px(document.documentElement, "backgroundColor") + " " + px(document.body, "backgroundColor"),
    titlebar: Math.round(document.querySelector(".titlebar").getBoundingClientRect().height),
    docScroll: document.scrollingElement.scrollHeight <= window.innerHeight,
  };
});

test("at 460 and 320 px the sidebar is the 52 px icon rail; above 720 px it has its labels", async () => {
  const cases = [
    [320, { sidebar: 52, navText: "none", navItem: 38, brandText: "none" }],
    [460, { sidebar: 52, navText: "none", navItem: 38, brandText: "none" }],
    [900, { sidebar: 196, navText: "flex", brandText: "block" }],
  ];
  for (const [width, expected] of cases) {
    const app = await suite.open({ bridge: {}, storage: { welcomed: true }, width, height: 860, reducedMotion: "reduce" });
    const got = await measure(app.page);
    for (const [key, value] of Object.entries(expected)) assert.equal(got[key], value, `${width}px ${key}`);
    assert.equal(got.root, "rgba(0, 0, 0, 0) rgba(0, 0, 0, 0)", "the root stays transparent for the window's material");
    assert.equal(got.titlebar, 36);
    assert.equal(got.docScroll, true, "only inner panes scroll");
    await app.page.screenshot({ path: path.join(OUT, `chat-${width}.png`) });
    await app.close();
  }
});

test("narrow view heads, stacked panes and password fields follow the width rules", async () => {
  const app = await suite.open({ query: "?signedout", width: 460, height: 860, reducedMotion: "reduce" });
  const { page } = app;
  await page.evaluate(() => Navigation.show("snapshots"));
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#view-snapshots .view-head h1")).fontSize), "26px");
  await page.screenshot({ path: path.join(OUT, "snapshots-460.png") });
  await page.evaluate(() => Navigation.show("menu"));
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".split")).gridTemplateColumns.split(" ").length), 1);
  await page.screenshot({ path: path.join(OUT, "menu-signedout-460.png") });
  await page.evaluate(() => Navigation.show("settings"));
  await page.screenshot({ path: path.join(OUT, "settings-460.png") });
  await page.setViewportSize({ width: 320, height: 700 });
  await page.evaluate(() => { Navigation.show("account"); document.querySelector("#acct-body").hidden = false; document.querySelector("#acct-password").hidden = false; });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".pw-grid")).gridTemplateColumns.split(" ").length), 1);
  await page.screenshot({ path: path.join(OUT, "account-320.png") });
  await app.close();
});

test("buttons: busy shows a spinner and takes no click, disabled is dimmed, a toast in red for errors", async () => {
  // Reduced motion: no transition runs, so the styles read are the settled ones.
  const app = await suite.open({ bridge: {}, storage: { welcomed: true }, width: 460, reducedMotion: "reduce" });
  const { page } = app;
  const look = await page.evaluate(async () => {
    const button = document.querySelector("#chat-new");
    let release;
    const run = Page.whileBusy(button, () => new Promise((resolve) => { release = resolve; }));
    const busy = { opacity: getComputedStyle(button).opacity, spinner: getComputedStyle(button, "::before").animationName, events: getComputedStyle(button).pointerEvents };
    release();
    await run;
    button.disabled = true;
    const disabled = getComputedStyle(button).opacity;
    button.disabled = false;
    Page.toast("failed", "error");
    return { busy, disabled, toastColor: getComputedStyle(document.querySelector("#toast")).color };
  });
  assert.deepEqual(look, { busy: { opacity: "0.8", spinner: "none", events: "none" }, disabled: "0.45", toastColor: "rgb(224, 164, 157)" });
  const spinner = await page.evaluate(() => {
    document.querySelector("#chat-new").classList.add("is-busy");
    return getComputedStyle(document.querySelector("#chat-new"), "::before").width;
  });
  assert.notEqual(spinner, "auto", "the spinner stands still under reduced motion but is drawn");
  await page.screenshot({ path: path.join(OUT, "toast-error-460.png") });
  await app.close();
});

test("a dialog that holds the keyboard focus itself draws no outline; its buttons do", async () => {
  const app = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true }, width: 460, reducedMotion: "reduce" });
  const { page } = app;
  await page.keyboard.press("Tab");
  const looks = await page.evaluate(() => Array.from(document.querySelectorAll("dialog.dialog")).map((dialog) => {
    const view = dialog.closest(".view");
    if (view) Navigation.show(view.id.replace("view-", ""));
    dialog.showModal();
    dialog.focus();
    const own = { id: dialog.id, focused: document.activeElement === dialog && dialog.matches(":focus-visible"), outline: getComputedStyle(dialog).outlineStyle };
    dialog.close();
    return own;
  }));
  assert.equal(looks.length, 4, JSON.stringify(looks));
  for (const look of looks) assert.deepEqual(look, { id: look.id, focused: true, outline: "none" });
  await page.evaluate(() => Navigation.show("settings"));
  await page.focus("#remove-start");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  const button = await page.evaluate(() => ({ inside: !!document.activeElement.closest("#remove-dialog"), outline: getComputedStyle(document.activeElement).outlineStyle }));
  assert.deepEqual(button, { inside: true, outline: "solid" });
  await app.close();
});

test("the French start screen at 320 px", async () => {
  const app = await suite.open({ bridge: { ableton_status: { ok: { connected: true, tempo: 128, tracks: 9 } } }, storage: { welcomed: true }, width: 320, height: 700, locale: "fr-FR", reducedMotion: "reduce" });
  await app.page.evaluate(() => Navigation.show("setup"));
  await app.page.screenshot({ path: path.join(OUT, "setup-fr-320.png") });
  await app.page.evaluate(() => Navigation.show("welcome"));
  await app.page.screenshot({ path: path.join(OUT, "welcome-fr-320.png") });
  assert.equal(await app.page.textContent("#welcome-conn-detail"), "Velmora voit votre set. Tout est prêt.");
  await app.close();
});

// Every button row the producer meets in Settings and in the dialogs, each with the box it must
// stay inside. Opening a surface may depend on the one before (the form under the help card).
const BUTTON_ROWS = [
  ["the update card with an update known", async (page) => {
    await page.evaluate(() => { Navigation.show("settings"); Titlebar.showUpdateOnCard("10.12.3"); });
  }, ".card.update", ".card.update .update-actions button"],
  ["the help card and its report form", async (page) => {
    await page.evaluate(() => { Navigation.show("settings"); document.querySelector("#report-form").hidden = false; });
  }, ".card.help", ".card.help button"],
  ["the removal dialog", (page) => page.click("#remove-start"), "#remove-dialog", "#remove-dialog .dialog-actions button"],
  ["the answer report dialog", (page) => page.evaluate(() => document.querySelector("#report-dialog").showModal()),
    "#report-dialog", "#report-dialog .dialog-actions button"],
  ["the account deletion dialog, step 1", (page) => page.evaluate(() => AccountDelete.openDeleteDialog()), "#delete-dialog", "#delete-dialog button"],
  ["the account deletion dialog, step 2", (page) => page.evaluate(() => AccountDelete.renderDeleteStep(2)), "#delete-dialog", "#delete-dialog button"],
];

// Buttons whose box leaves the box around them, with how far, in px.
const outside = (page, boxSelector, buttonSelector) => page.evaluate(([boxSel, buttonSel]) => {
  const box = document.querySelector(boxSel).getBoundingClientRect();
  return [...document.querySelectorAll(buttonSel)].filter((b) => b.offsetParent !== null).flatMap((button) => {
    const r = button.getBoundingClientRect();
    const past = Math.max(r.right - box.right, box.left - r.left);
    return past > 0.5 ? [button.textContent.trim() + " " + past.toFixed(1) + " px"] : [];
  });
}, [boxSelector, buttonSelector]);

test("in every language at 460 and 320 px no button leaves its card or dialog, and Quick Add does not scroll sideways", async () => {
  const faults = [];
  for (const language of ["en", "fr", "es", "de", "it", "pt", "ja", "zh", "ko"]) {
    for (const width of [460, 320]) {
      const app = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true, language }, width, height: 860, reducedMotion: "reduce" });
      const { page } = app;
      for (const [surface, open, box, buttons] of BUTTON_ROWS) {
        await open(page);
        for (const fault of await outside(page, box, buttons)) faults.push(`${language} ${width}px ${surface}: ${fault}`);
      }
      await page.evaluate(() => document.querySelectorAll("dialog[open]").forEach((d) => d.close()));
      await page.evaluate(() => Navigation.show("menu"));
      const menu = await page.evaluate(() => { const v = document.querySelector("#view-menu"); return [v.scrollWidth, v.clientWidth]; });
      if (menu[0] > menu[1]) faults.push(`${language} ${width}px Quick Add scrolls sideways by ${menu[0] - menu[1]} px`);
      if (language === "fr" && width === 320) await page.screenshot({ path: path.join(OUT, "quick-add-fr-320.png") });
      await app.close();
    }
  }
  assert.deepEqual(faults, []);
});

// WebKit draws no backdrop-filter without the GPU; the blur is switched off here as it is there.
const NO_BLUR = "* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }";

// The inside of a surface, clear of its rounded corners and its border, as pixels.
async function inside(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return page.screenshot({ clip: { x: box.x + 24, y: box.y + 4, width: box.width - 48, height: box.height - 8 } });
}

// [what, window, bridge answers, view, the view that scrolls, the surface that sticks over it]
const SURFACES = [
  ["the signed-out chat's composer", [320, 420], { has_account: { ok: false } }, "assistant", "#view-assistant", "#composer"],
  ["My studio's save bar", [460, 860], { has_account: { ok: true }, ...studioBridge() }, "setup", "#view-setup", "#view-setup .savebar"],
];

test("nothing that scrolls under the composer or the save bar shows through them when the blur is not drawn", async () => {
  for (const [what, [width, height], bridge, view, scroller, surface] of SURFACES) {
    const app = await suite.open({ bridge, storage: { welcomed: true }, width, height, reducedMotion: "reduce" });
    const { page } = app;
    // A constructed sheet: the page's policy admits no <style> from outside its files.
    await page.evaluate((css) => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    }, NO_BLUR);
    await page.evaluate((name) => Navigation.show(name), view);
    await page.evaluate(() => document.activeElement?.blur());
    const before = await inside(page, surface);
    const moved = await page.evaluate((sel) => {
      const box = document.querySelector(sel);
      const from = box.scrollTop;
      box.scrollTop = from + 37;
      return box.scrollTop - from;
    }, scroller);
    assert.ok(moved > 0, what + ": the view scrolls under it");
    const after = await inside(page, surface);
    assert.ok(before.equals(after), what + ": what moved under it shows through");
    await app.close();
  }
});
