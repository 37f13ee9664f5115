/* The Snapshots view's redraws: what is already drawn keeps its nodes, and the focused control
 * of a row that is drawn again follows it. The view itself is snapshots.js. */
"use strict";

const SnapshotsDraw = (() => {
  const { $, $$, refocus } = Page;

  /* A redraw on the view's poll mostly finds what is already drawn: an element whose markup is
   * the same keeps its nodes, so it costs no parsing, translating or layout. The list's rows are
   * kept by their markup; code that changes a row by hand forgets them all. */
  const drawnMarkup = new WeakMap();
  let drawnRows = new Map();

  function forgetRows() {
    drawnRows = new Map();
  }

  // Each row's file and each stored project's name as the native side sent them. Read back from
  // the markup, a carriage return would come back as a line feed and a NUL as U+FFFD: another
  // copy, or none.
  const rowFiles = new WeakMap();
  const projectNames = new WeakMap();
  function keepProjectNames(buttons, names) {
    buttons.forEach((button, i) => projectNames.set(button, names[i]));
  }
  const fileOf = (row) => (rowFiles.has(row) ? rowFiles.get(row) : row.dataset.file);
  const projectOf = (button) => (projectNames.has(button) ? projectNames.get(button) : button.getAttribute("data-proj"));

  // The whole content of el, unless it still holds what the same markup drew.
  function drawMarkup(el, html) {
    const last = drawnMarkup.get(el);
    if (last && last.html === html && last.first === el.firstChild && last.count === el.childNodes.length) return;
    el.innerHTML = html;
    drawnMarkup.set(el, { html, first: el.firstChild, count: el.childNodes.length });
  }

  function drawText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  // The focused control of the list as a finder that finds it again once its row is redrawn.
  function focusedRowControl(list) {
    const el = document.activeElement;
    if (!el || !list.contains(el)) return null;
    if (el.classList.contains("safety-toggle")) return () => $(".safety-toggle", list);
    const row = el.closest(".snap");
    const attr = ["data-restore", "data-drop"].find((name) => el.hasAttribute(name));
    if (!row || !attr) return null;
    const file = fileOf(row);
    return () => {
      const again = $$(".snap", list).find((other) => fileOf(other) === file);
      return again ? $("[" + attr + "]", again) : null;
    };
  }

  // parts: the markup of each of the list's elements, one element each, in order; files: the file
  // of each row among them, in order.
  function drawRows(list, parts, files) {
    const focused = focusedRowControl(list);
    const last = drawnRows;
    drawnRows = new Map();
    const template = document.createElement("template");
    const els = parts.map((html) => {
      let el = last.get(html);
      if (el && el.parentNode === list) {
        last.delete(html);
      } else {
        template.innerHTML = html;
        el = template.content.firstElementChild;
      }
      if (!drawnRows.has(html)) drawnRows.set(html, el);
      return el;
    });
    const keep = new Set(els);
    for (const child of Array.from(list.childNodes)) if (!keep.has(child)) child.remove();
    let at = list.firstChild;
    for (const el of els) {
      if (el === at) at = at.nextSibling;
      else list.insertBefore(el, at);
    }
    $$(".snap", list).forEach((row, i) => rowFiles.set(row, files[i]));
    // A row whose text changed (its age, a lock) is a new element: the focus follows it.
    if (focused) refocus(focused());
  }

  return { drawMarkup, drawText, drawRows, forgetRows, fileOf, projectOf, keepProjectNames };
})();
