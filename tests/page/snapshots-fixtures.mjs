// Answers of the snapshot commands, built around the page's fixed clock (2026-03-07 12:00 UTC).
import { START_TIME, until } from "./helpers/page.mjs";

export const NOW = Math.floor(START_TIME.getTime() / 1000);
export const SOURCE = "/Users/test/Music/Projects/Night Drive Project/Night Drive.als";

// One SnapshotEntry taken `age` seconds before now.
export function entry(name, age, extra = {}) {
  return { file: name + ".als", taken_at: NOW - age, reason: "auto", source_mtime: NOW - age, size: 524288, tracks: 8, tempo: 124, ...extra };
}

// A SnapshotList for the open project; entries are given newest last, as the native side keeps them.
export function list(snapshots, extra = {}) {
  return { connected: true, live_open: true, unsaved: false, project: "Night Drive.als", source: SOURCE, folder: "/x/snapshots/Night Drive", snapshots, ...extra };
}

export function projects(rows) {
  return { projects: rows, total: rows.reduce((sum, row) => sum + row.size, 0) };
}

export function project(name, extra = {}) {
  return { name, count: 3, size: 3 * 524288, last: NOW - 300, current: false, ...extra };
}

// Opens the app with the given answers and shows the Snapshots view once its first answer is drawn.
export async function openSnapshots(suite, answers = {}, options = {}) {
  const app = await suite.open({ bridge: answers, storage: { welcomed: true }, ...options });
  await app.page.evaluate(() => Navigation.show("snapshots"));
  await app.bridge.waitFor("snapshot_projects", 2);
  await until(() => app.page.evaluate(() => !/Looking for your set/.test(document.querySelector("#snap-info").textContent)), "the list drawn");
  return app;
}

// The rows as the producer reads them: [when, date, label, tracks, size] per row.
export function rows(page, scope = "#snap-list > .snap") {
  return page.$$eval(scope, (list) => list.map((row) => [
    row.querySelector(".snap-when b").textContent,
    row.querySelector(".snap-when span").textContent,
    row.querySelector(".snap-label").firstChild.textContent,
    row.querySelector(".snap-why > .muted").textContent,
    row.querySelector(".snap-size").textContent,
  ]));
}

// Lets the page's fake clock run a closing question (a frame, then 260 ms) and what follows it.
export async function runClock(page, ms) {
  for (let left = ms; left > 0; left -= 20) await page.clock.runFor(Math.min(20, left));
}
