/* Velmora Studio translation layer.
 *
 * The page is written in English only; this script shows it in the producer's language by
 * translating what is on screen (text nodes and the placeholder, title and aria-label
 * attributes), at load and whenever the page's script changes them. Each language table
 * (one script per language, loaded after this one) maps English texts to translations.
 * Numbers and English dates inside a text become numbered holes {0}, {1}, ...; other
 * variable parts are named holes such as {email}; a hole named text... is itself translated.
 */

var I18N = window.I18N || {};

const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "fr", name: "Français" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
  { code: "it", name: "Italiano" },
  { code: "pt", name: "Português (Brasil)" },
  { code: "ja", name: "日本語" },
  { code: "zh", name: "简体中文" },
  { code: "ko", name: "한국어" },
];

const LOCALES = {
  en: "en-US", fr: "fr-FR", es: "es-ES", de: "de-DE", it: "it-IT",
  pt: "pt-BR", ja: "ja-JP", zh: "zh-CN", ko: "ko-KR",
};

let LANG = "en";

const MONTHS = ["January", "February", "March", "April", "May", "June", "July",
  "August", "September", "October", "November", "December"];

// A date is tried before a number at each position, so "October 7, 2027" is one value.
const VALUE_RE = new RegExp(
  "\\b(" + MONTHS.join("|") + ") (\\d{1,2})(?:,? (\\d{4}))?\\b|\\d[\\d,]*(?:\\.\\d+)?", "g");

const NO_I18N = [
  ".msg", ".reply-chip", ".tree", ".crow", ".opt", ".bank-name", ".bank-path", ".proj b",
  ".snap-head b", ".path", ".history-item-title", "[data-no-i18n]", "code",
].join(", ");

const I18N_ATTRS = ["placeholder", "title", "aria-label"];
const I18N_SKIP_TAGS = new Set(["SCRIPT", "STYLE", "TEXTAREA", "NOSCRIPT"]);
const NAMED_HOLE_RE = /\{([a-z][A-Za-z0-9_]*)\}/g;

const i18nCompiled = {};
const i18nTextSources = new WeakMap();  // text node -> { src, wrote }
const i18nAttrSources = new WeakMap();  // element -> { attribute: { src, wrote } }
let i18nObserver = null;

function isKnownLanguage(code) {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(LOCALES, code);
}

function languageFromComputer() {
  let list = navigator.languages;
  if (!list) list = [navigator.language || "en"];
  for (const entry of list) {
    const code = String(entry).toLowerCase().split("-")[0];
    if (isKnownLanguage(code)) return code;
  }
  return "en";
}

// The stored choice: a language code, or "auto" when none (or a broken one) is stored.
function storedLanguage() {
  try {
    const raw = localStorage.getItem("language");
    const pref = raw === null ? "auto" : JSON.parse(raw);
    return typeof pref === "string" ? pref : "auto";
  } catch (_) {
    return "auto";
  }
}

function chooseLanguage() {
  const pref = storedLanguage();
  LANG = pref !== "auto" && isKnownLanguage(pref) ? pref : languageFromComputer();
  document.documentElement.setAttribute("lang", LANG);
}

function i18nDictionary(lang) {
  if (i18nCompiled[lang]) return i18nCompiled[lang];
  const table = I18N[lang] || {};
  const exact = new Map();
  const patterns = [];
  for (const key of Object.keys(table)) {
    const holes = [...key.matchAll(NAMED_HOLE_RE)];
    if (!holes.length) {
      exact.set(key, table[key]);
      continue;
    }
    const pieces = [];
    let last = 0;
    for (const hole of holes) {
      pieces.push(key.slice(last, hole.index));
      last = hole.index + hole[0].length;
    }
    pieces.push(key.slice(last));
    patterns.push({ key, translation: table[key], pieces, names: holes.map((h) => h[1]) });
  }
  // Longest key first: "Signed in as {email}." must not swallow "... with a password.".
  patterns.sort((a, b) => b.key.length - a.key.length);
  i18nCompiled[lang] = { exact, patterns };
  return i18nCompiled[lang];
}

// The parts of the text in a pattern row's holes, or null. Each hole takes at least one character
// and the shortest that lets the rest match, found by searching each piece of the row in turn:
// linear in the text, where lazy holes in a regular expression backtrack quadratically (an
// 80,000-character error with many ", " took seconds against "{a}, {b}, last one {c}").
function matchPattern(pattern, form) {
  const { pieces } = pattern;
  const first = pieces[0];
  const last = pieces[pieces.length - 1];
  const end = form.length - last.length;
  if (!form.startsWith(first) || !form.endsWith(last)) return null;
  const parts = [];
  let at = first.length;
  for (let i = 1; i < pieces.length - 1; i++) {
    // Where this piece first follows the hole is the best place: a later one leaves less room.
    const found = form.indexOf(pieces[i], at + 1);
    if (found < 0) return null;
    parts.push(form.slice(at, found));
    at = found + pieces[i].length;
  }
  if (end - at < 1) return null;
  parts.push(form.slice(at, end));
  return parts;
}

function renderDate(month, day, year) {
  const when = new Date(year ? Number(year) : new Date().getFullYear(), MONTHS.indexOf(month), Number(day));
  const options = { day: "numeric", month: "long" };
  if (year) options.year = "numeric";
  return when.toLocaleDateString(LOCALES[LANG] || "en-US", options);
}

// Fills holes in one pass, so text put into a hole is never scanned again ("$&", "{1}" stay as they are).
function fillHoles(template, values, named) {
  return template.replace(/\{([a-z][A-Za-z0-9_]*|\d+)\}/g, (whole, hole) => {
    if (/^\d/.test(hole)) return Number(hole) < values.length ? values[Number(hole)] : whole;
    return named && Object.prototype.hasOwnProperty.call(named, hole) ? named[hole] : whole;
  });
}

function tr(text, depth) {
  depth = depth || 0;
  if (LANG === "en" || text === null || text === undefined || text === "") return null;
  const normal = String(text).replace(/\s+/g, " ").trim();
  if (!normal || depth > 2) return null;
  const dict = i18nDictionary(LANG);
  if (dict.exact.has(normal)) return dict.exact.get(normal);

  const values = [];
  const form = normal.replace(VALUE_RE, (match, month, day, year) => {
    values.push(month ? renderDate(month, day, year) : match);
    return "{" + (values.length - 1) + "}";
  });
  if (values.length && dict.exact.has(form)) return fillHoles(dict.exact.get(form), values);

  for (const pattern of dict.patterns) {
    const match = matchPattern(pattern, form);
    if (!match) continue;
    const named = {};
    pattern.names.forEach((name, i) => {
      const part = fillHoles(match[i], values);
      if (name.startsWith("text")) {
        const inner = tr(part, depth + 1);
        named[name] = inner === null ? part : inner;
      } else {
        named[name] = part;
      }
    });
    return fillHoles(pattern.translation, values, named);
  }
  return null;
}

function t(text, vars) {
  const found = tr(text);
  let out = found === null ? String(text) : found;
  if (vars) {
    out = out.replace(/\{(\w+)\}/g, (whole, name) =>
      Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole);
  }
  return out;
}

function inNoI18n(element) {
  return !!element.closest(NO_I18N) && !element.closest(".i18n");
}

function translateTextNode(node) {
  const parent = node.parentElement;
  if (!parent || I18N_SKIP_TAGS.has(parent.tagName) || inNoI18n(parent)) return;
  const current = node.nodeValue;
  let record = i18nTextSources.get(node);
  if (!record || record.wrote !== current) {
    record = { src: current, wrote: current };
    i18nTextSources.set(node, record);
  }
  const answer = tr(record.src);
  let next = record.src;
  if (answer !== null) {
    const core = record.src.trim();
    const at = record.src.indexOf(core);
    next = record.src.slice(0, at) + answer + record.src.slice(at + core.length);
  }
  if (next !== current) node.nodeValue = next;
  record.wrote = next;
}

function translateAttributes(element) {
  if (inNoI18n(element)) return;
  let records = i18nAttrSources.get(element);
  if (!records) {
    records = {};
    i18nAttrSources.set(element, records);
  }
  for (const name of I18N_ATTRS) {
    if (!element.hasAttribute(name)) continue;
    const current = element.getAttribute(name);
    let record = records[name];
    if (!record || record.wrote !== current) record = records[name] = { src: current, wrote: current };
    const answer = tr(record.src);
    const next = answer === null ? record.src : answer;
    if (next !== current) element.setAttribute(name, next);
    record.wrote = next;
  }
}

function translateTree(root) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts = [];
  while (walker.nextNode()) texts.push(walker.currentNode);
  texts.forEach(translateTextNode);
  root.querySelectorAll("[placeholder], [title], [aria-label]").forEach(translateAttributes);
  if (I18N_ATTRS.some((name) => root.hasAttribute(name))) translateAttributes(root);
}

function onI18nMutations(records) {
  for (const record of records) {
    if (record.type === "characterData") {
      translateTextNode(record.target);
    } else if (record.type === "attributes") {
      translateAttributes(record.target);
    } else {
      for (const node of record.addedNodes) {
        if (node.nodeType === Node.TEXT_NODE) translateTextNode(node);
        else if (node.nodeType === Node.ELEMENT_NODE) translateTree(node);
      }
    }
  }
  // Our own writes queued records of their own; they are not new English text.
  i18nObserver.takeRecords();
}

function setLanguage(pref) {
  try {
    localStorage.setItem("language", JSON.stringify(pref));
  } catch (_) {
    // Storage refused: the choice lasts for this page load only.
  }
  chooseLanguage();
  translateTree(document.body);
  if (i18nObserver) i18nObserver.takeRecords();
}

function startTranslating() {
  translateTree(document.body);
  i18nObserver = new MutationObserver(onI18nMutations);
  i18nObserver.observe(document.body, {
    subtree: true, childList: true, characterData: true,
    attributes: true, attributeFilter: I18N_ATTRS,
  });
}

chooseLanguage();
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startTranslating);
else startTranslating();
