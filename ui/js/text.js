/* Text helpers with no page behind them, so tests can load them in Node. (Named Texts: the
 * DOM already has a Text.)
 *
 * Markup built from data goes through esc(), with attributes in double quotes only, because
 * the bridge sits in this page and any injected markup reaches it. */
"use strict";

const Texts = (() => {
  // English digit grouping in every language: the translation layer finds such numbers by their form.
  const NUMBER_FORMAT = new Intl.NumberFormat("en-US");
  function fmt(number) {
    const n = Number(number);
    return Number.isFinite(n) ? NUMBER_FORMAT.format(n) : String(number);
  }

  function esc(value) {
    if (value === null || value === undefined) return "";
    return String(value).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  }

  // Embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069): inside a name from a file
  // they would reorder what is shown, so "Night\u202Eslx.als" reads as "Nightsla.xls".
  const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

  // A name from a file as plain text, each direction control shown as its code ("[U+202E]"):
  // for attributes such as a tooltip, where no isolate can hold it.
  function nameText(value) {
    if (value === null || value === undefined) return "";
    return String(value).replace(BIDI_CONTROLS, (c) => "[U+" + c.charCodeAt(0).toString(16).toUpperCase() + "]");
  }

  // A name from a file (a set, a file, a folder, a note) as markup: escaped, its direction controls
  // visible, and isolated, so that neither it nor a right-to-left name turns the text around it.
  function escName(value) {
    return '<bdi dir="auto">' + esc(nameText(value)) + "</bdi>";
  }

  // A name inside a plain-text sentence (a toast, a line set as text): its controls visible, and
  // isolated by the first-strong isolate and its pop, as a <bdi> does in markup.
  function isolatedName(value) {
    return "\u2068" + nameText(value) + "\u2069";
  }

  function byName(a, b) {
    return String(a?.name ?? "").localeCompare(String(b?.name ?? ""));
  }

  return { fmt, esc, nameText, escName, isolatedName, byName };
})();
