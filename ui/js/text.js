/* Text helpers with no page behind them, so tests can load them in Node.
 *
 * Markup built from data goes through esc(), with attributes in double quotes only, because
 * the bridge sits in this page and any injected markup reaches it. */
"use strict";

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

function byName(a, b) {
  return String(a?.name ?? "").localeCompare(String(b?.name ?? ""));
}
