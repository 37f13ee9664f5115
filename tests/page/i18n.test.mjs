// The translation layer and the eight language tables.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { startSuite } from "./helpers/page.mjs";
import { UI_ROOT } from "./helpers/server.mjs";
import { ENGLISH_TEXTS } from "./english-texts.mjs";

const CODES = ["fr", "es", "de", "it", "pt", "ja", "zh", "ko"];
const HOLE = /\{([a-z][A-Za-z0-9_]*|\d+)\}/g;
// Names and symbols that stay as they are in every language.
const NAMES = new Set(["Velmora Studio", "you@example.com", "↑", "↓"]);

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

function loadTables() {
  const context = { I18N: {} };
  vm.createContext(context);
  for (const code of CODES) vm.runInContext(fs.readFileSync(path.join(UI_ROOT, "i18n", code + ".js"), "utf8"), context);
  return context.I18N;
}

const fixture = (options = {}) => suite.open({ path: "/__fixtures/i18n.html", ready: false, ...options });
const texts = (page, ids) => page.evaluate((list) => Object.fromEntries(list.map((id) => {
  const el = document.getElementById(id);
  return [id, el.textContent];
})), ids);

test("every table holds exactly the English texts, in their order, with the same holes", () => {
  const tables = loadTables();
  assert.equal(new Set(ENGLISH_TEXTS).size, ENGLISH_TEXTS.length, "no English text is listed twice");
  for (const code of CODES) {
    const table = tables[code];
    assert.deepEqual(Object.keys(table), ENGLISH_TEXTS, code);
    for (const [key, value] of Object.entries(table)) {
      assert.ok(typeof value === "string" && value.trim() !== "", `${code}: empty translation of ${key}`);
      assert.deepEqual([...value.matchAll(HOLE)].map((m) => m[1]).sort(), [...key.matchAll(HOLE)].map((m) => m[1]).sort(), `${code}: holes of ${key}`);
      assert.equal(value, value.trim(), `${code}: stray blanks in ${key}`);
    }
  }
});

test("every English text in the page's markup is a key of the tables", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const found = await app.page.evaluate(() => {
    const out = new Map();
    const add = (raw) => {
      const text = raw.replace(/\s+/g, " ").trim();
      if (!/[A-Za-z]/.test(text)) return;
      let n = 0;
      out.set(text, text.replace(VALUE_RE, () => "{" + n++ + "}"));
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const parent = walker.currentNode.parentElement;
      if (["SCRIPT", "STYLE"].includes(parent.tagName) || (parent.closest(NO_I18N) && !parent.closest(".i18n"))) continue;
      add(walker.currentNode.nodeValue);
    }
    for (const el of document.querySelectorAll("[placeholder], [title], [aria-label]")) {
      if (el.closest(NO_I18N) && !el.closest(".i18n")) continue;
      for (const name of ["placeholder", "title", "aria-label"]) if (el.hasAttribute(name)) add(el.getAttribute(name));
    }
    return [...out];
  });
  const keys = new Set(ENGLISH_TEXTS);
  const patterns = ENGLISH_TEXTS.filter((key) => /\{[a-z]/.test(key)).map((key) => new RegExp("^" + key
    .split(/\{[a-z][A-Za-z0-9_]*\}/).map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, (c) => "\\" + c)).join("(.+?)") + "$"));
  // A text counts when its exact form, its form with numbered holes or a pattern row covers it.
  const covered = ([text, form]) => keys.has(text) || keys.has(form) || NAMES.has(text) || patterns.some((re) => re.test(form));
  const missing = found.filter((pair) => !covered(pair)).map(([text]) => text);
  assert.deepEqual(missing, [], "markup texts without a row");
  assert.ok(found.length > 120, `the markup was read (${found.length} texts)`);
  await app.close();
});

async function visibleTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const parent = node.parentElement;
      if (["SCRIPT", "STYLE", "TEXTAREA"].includes(parent.tagName) || (parent.closest(NO_I18N) && !parent.closest(".i18n"))) continue;
      if (node.nodeValue.trim()) out.push(node.nodeValue.replace(/\s+/g, " ").trim());
    }
    for (const el of document.querySelectorAll("[placeholder], [title], [aria-label]")) {
      if (el.closest(NO_I18N) && !el.closest(".i18n")) continue;
      for (const name of ["placeholder", "title", "aria-label"]) if (el.hasAttribute(name)) out.push(el.getAttribute(name));
    }
    return out;
  });
}

// The texts for which the page's own lookup finds no row (a row that keeps the text, as for
// "EQ" or "Velmora Studio {version}", is a translation).
function withoutRow(page, list) {
  return page.evaluate((texts) => texts.filter((text) => tr(text) === null), list);
}

// Compares the same page in English and French node by node: a French text equal to its English
// source is allowed only where the table translates it to itself (EQ, Plugin) or for names.
async function assertNoEnglishLeft(options) {
  const english = await suite.open({ ...options, locale: "en-US" });
  const french = await suite.open({ ...options, locale: "fr-FR" });
  assert.equal(await french.page.evaluate(() => [LANG, document.documentElement.lang].join()), "fr,fr");
  const en = await visibleTexts(english.page);
  const fr = await visibleTexts(french.page);
  assert.equal(fr.length, en.length, "both pages hold the same texts");
  const same = en.filter((source, i) => fr[i] === source && /[A-Za-z]/.test(source) && !NAMES.has(source));
  assert.deepEqual(await withoutRow(french.page, same), [], "English texts left on the French page");
  await english.close();
  await french.close();
}

test("a French page shows no English text: the browser preview", async () => {
  await assertNoEnglishLeft({});
});

test("a French page shows no English text: the app, signed out, Live closed, an update known", async () => {
  const options = { bridge: { "plugin:app|version": { ok: "0.1.0" } }, storage: { welcomed: true, pin: true } };
  await assertNoEnglishLeft(options);
});

test("exact rows, numbered holes, the literal 1 and the longest pattern first", async () => {
  const app = await fixture({ storage: { language: "fr" } });
  assert.deepEqual(await texts(app.page, ["plain", "step", "one-step", "many-steps", "email", "email-short", "version", "version-one"]), {
    plain: "\n    Enregistrer la configuration\n",
    step: "Étape 2 sur 3",
    "one-step": "1 étape dans Live",
    "many-steps": "5 étapes dans Live",
    email: "Connecté en tant que a@b.co avec un mot de passe.",
    "email-short": "Connecté en tant que a@b.co.",
    version: "La version 0.2.0 est prête",
    "version-one": "La version 2 est prête (un seul nombre)",
  });
  await app.close();
});

test("text holes are translated one level down; other holes, values and odd characters stay literal", async () => {
  const app = await fixture({ storage: { language: "fr" } });
  assert.deepEqual(await texts(app.page, ["summary", "summary-unknown", "path"]), {
    summary: "Velmora puise dans 1,234 fichiers de 3 banques. Vous avez choisi 2 outils, Velmora choisit les 7 autres.",
    "summary-unknown": "Velmora puise dans 12 fichiers (1 banque). Some sentence nobody knows.",
    path: "Enregistré dans /Users/me/Music 2/$&/{1}/profile.json",
  });
  const filled = await app.page.evaluate(() => [t("Saved to {path}", { path: "$& $1 $$" }), t("Unknown {x} and {y}", { x: "$'" })]);
  assert.deepEqual(filled, ["Enregistré dans $& $1 $$", "Unknown $' and {y}"]);
  await app.close();
});

test("a long error text shows unchanged, and rows with holes still translate around long parts", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true, language: "de" } });
  // Many ", " and no row: the shape that made lazy holes backtrack over the whole text.
  const long = "Error at line 1: " + "bad value, ".repeat(8000);
  const cases = [
    [long, long],
    ["Could not save your studio: " + long, "Dein Studio konnte nicht gespeichert werden: " + long],
    ["3 snapshots, 12 MB, last one just now", "3 Snapshots, 12 MB, der letzte gerade eben"],
    ["3 snapshots, 12 MB, last one " + long, "3 Snapshots, 12 MB, der letzte " + long],
    ["Signed in as a@b.co with a password.", "Angemeldet als a@b.co mit einem Passwort."],
  ];
  for (const [english, expected] of cases) {
    await app.page.evaluate((text) => Page.toast(text, "error"), english);
    assert.equal(await app.text("#toast"), expected, english.slice(0, 60));
  }
  await app.close();
});

test("English dates are rendered in the page's locale, with the year only when it was written", async () => {
  const app = await suite.open({ path: "/__fixtures/i18n.html", ready: false, storage: { language: "fr" } });
  const yearNow = await app.page.evaluate(() => new Date().getFullYear());
  assert.equal(yearNow, 2026, "the fake clock fixes the current year");
  const out = await texts(app.page, ["date-year", "date-leap"]);
  assert.equal(out["date-year"], "Mis à jour le 7 octobre 2027");
  assert.equal(out["date-leap"], "Mis à jour le 1 mars", "February 29 of 2026 does not exist");
  await app.close();
});

test("the ellipsis character and three points are different keys", async () => {
  const app = await fixture({ storage: { language: "fr" } });
  assert.deepEqual(await texts(app.page, ["ellipsis", "dots"]), { ellipsis: "Vérification…", dots: "Checking..." });
  await app.close();
});

test("never-translated regions stay, the i18n class reverses them, attributes follow the same rules", async () => {
  const app = await fixture({ storage: { language: "fr" } });
  const { page } = app;
  assert.deepEqual(await texts(page, ["bubble", "opt-name", "opt-own"]), { bubble: "Save setup", "opt-name": "Save setup", "opt-own": "Enregistrer la configuration" });
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector("#tip").title, document.querySelector("#tip").getAttribute("aria-label"),
    document.querySelector("#tip-path").title, document.querySelector("#field").placeholder,
  ]), ["Enregistrer la configuration", "Enregistrer la configuration", "Save setup", "Enregistrer la configuration"]);
  // Written after load: translated as soon as it is on screen.
  await page.evaluate(() => {
    document.querySelector("#tip").title = "Written later";
    const p = document.createElement("p");
    p.id = "late";
    p.textContent = "Written later";
    document.body.append(p);
    document.querySelector("#step").firstChild.nodeValue = "Step 3 of 3";
  });
  await page.waitForFunction(() => document.querySelector("#late").textContent === "Écrit plus tard");
  assert.equal(await page.evaluate(() => document.querySelector("#tip").title), "Écrit plus tard");
  assert.equal(await page.textContent("#step"), "Étape 3 sur 3");
  await app.close();
});

test("switching languages re-translates from the English source, and English writes nothing", async () => {
  const app = await fixture({ storage: { language: "fr" } });
  const { page } = app;
  await page.evaluate(() => setLanguage("de"));
  assert.deepEqual(await texts(page, ["step", "one-step"]), { step: "Schritt 2 von 3", "one-step": "1 step in Live" }, "no French left over");
  await page.evaluate(() => setLanguage("ko"));
  assert.equal(await page.textContent("#step"), "3단계 중 2단계", "holes in another order");
  await page.evaluate(() => setLanguage("en"));
  assert.deepEqual(await texts(page, ["plain", "step", "email"]), { plain: "\n    Save   setup\n", step: "Step 2 of 3", email: "Signed in as a@b.co with a password." });
  assert.equal(await page.evaluate(() => [LANG, document.documentElement.lang, localStorage.getItem("language")].join()), "en,en,\"en\"");
  await app.close();
});

test("the language follows the computer unless a known code is stored", async () => {
  const cases = [
    [{ locale: "pt-PT" }, "pt"],
    [{ locale: "zh-TW" }, "zh"],
    [{ locale: "en-GB" }, "en"],
    [{ locale: "sv-SE" }, "en"],
    [{ locale: "ja-JP", storage: { language: "de" } }, "de"],
    [{ locale: "ja-JP", storage: { language: "xx" } }, "ja"],
    [{ locale: "ko-KR", storage: { language: "auto" } }, "ko"],
  ];
  for (const [options, expected] of cases) {
    const app = await fixture(options);
    assert.equal(await app.page.evaluate(() => LANG + "/" + document.documentElement.lang), expected + "/" + expected, JSON.stringify(options));
    await app.close();
  }
  const broken = await suite.open({ path: "/__fixtures/i18n.html", ready: false, locale: "it-IT" });
  await broken.page.evaluate(() => { localStorage.setItem("language", "{not json"); chooseLanguage(); });
  assert.equal(await broken.page.evaluate(() => LANG), "it");
  await broken.close();
});

test("the Language select offers Automatic and the nine names, untranslated, and switches the page", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true, language: "es" } });
  const { page } = app;
  const options = await page.evaluate(() => [...document.querySelectorAll("#language option")].map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [["auto", "Automático"], ["en", "English"], ["fr", "Français"], ["es", "Español"], ["de", "Deutsch"],
    ["it", "Italiano"], ["pt", "Português (Brasil)"], ["ja", "日本語"], ["zh", "简体中文"], ["ko", "한국어"]]);
  assert.equal(await page.inputValue("#language"), "es");
  await page.evaluate(() => Navigation.show("settings"));
  await page.selectOption("#language", "ja");
  assert.equal(await page.textContent("#view-settings h1"), "設定");
  assert.equal(await page.textContent(".nav-item.primary .nav-text"), "Velmora に聞くミックスを作る・直す");
  await page.selectOption("#language", "auto");
  assert.equal(await page.textContent("#view-settings h1"), "Settings", "automatic follows the computer: English here");
  assert.equal(await page.evaluate(() => localStorage.getItem("language")), "\"auto\"");
  await app.close();
});

test("every language shows the start screen without English left", async () => {
  const english = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const en = await visibleTexts(english.page);
  for (const code of CODES) {
    const app = await suite.open({ bridge: {}, storage: { welcomed: true, language: code } });
    const shown = await visibleTexts(app.page);
    assert.equal(shown.length, en.length, code);
    const same = en.filter((source, i) => shown[i] === source && /[A-Za-z]/.test(source) && !NAMES.has(source));
    assert.deepEqual(await withoutRow(app.page, same), [], code);
    await app.close();
  }
  await english.close();
});
