// The Snapshots view as drawn from the native answers: the information card, the rows, the
// safety copy, the stored projects, the sidebar count and the reload while the view is shown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startSuite, until } from "./helpers/page.mjs";
import { NOW, SOURCE, entry, list, projects, project, openSnapshots, rows, runClock } from "./snapshots-fixtures.mjs";

const OUT = path.join(path.dirname(fileURLToPath(import.meta.url)), "out");
let suite;
before(async () => {
  suite = await startSuite();
  fs.mkdirSync(OUT, { recursive: true });
});
after(async () => { await suite.close(); });

const flat = (text) => text.replace(/\s+/g, " ").trim();
const info = async (page) => flat(await page.innerText("#snap-info"));
// The tests' Chromium runs on Linux, where Live's shortcuts use Ctrl.
const noteLine = (key) => "Automatic copies take the project file as it is on disk. Save & snapshot presses " + key + "S in Live first, so it holds what is on screen.";
const NOTE_LINE = noteLine("Ctrl");
const AGENTS = {
  mac: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
  linux: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
  windows: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36",
};

async function redraw(app, answer) {
  await app.bridge.set("list_snapshots", { ok: answer });
  await app.page.evaluate(() => Snapshots.renderSnapshots());
}

test("the information card and Save & snapshot follow Live's state and the project's versions", async () => {
  const app = await openSnapshots(suite);
  const { page } = app;
  const version = entry("1772884500", 300);
  const cases = [
    ["Live closed, nothing stored", { connected: false, live_open: false, unsaved: false, snapshots: [] },
      "Live isn't connected. Open Ableton with Velmora selected as a Control Surface.", true],
    ["a set never saved, nothing stored", { connected: true, live_open: false, unsaved: true, snapshots: [] },
      "This set has never been saved. There is no file to copy yet. Press CtrlS in Live, give it a name, and snapshots start on their own. This page updates by itself.", true],
    ["a saved set without copies", list([]), "Waiting for the first snapshot…", false],
    ["Live closed, the project worked on last", list([version], { connected: false, live_open: false }),
      "Night Drive.als Night Drive Project/Night Drive.als 1 snapshot, 124 BPM, kept in your User Library", true],
    ["a set never saved, the project worked on last", list([version], { live_open: false, unsaved: true }),
      "Night Drive.als Night Drive Project/Night Drive.als 1 snapshot, 124 BPM, kept in your User Library", true],
  ];
  for (const [name, answer, text, disabled] of cases) {
    await redraw(app, answer);
    assert.equal(await info(page), text + " " + NOTE_LINE, name);
    assert.equal(await page.isDisabled("#snap-now"), disabled, name);
  }
  assert.equal(await page.getAttribute("#snap-info .path", "title"), SOURCE);
  assert.equal(await page.$$eval("#snap-info .kbd", (keys) => keys.map((k) => k.textContent).join(" ")), "Ctrl S");
  assert.deepEqual(app.errors, []);
  await app.close();
});

test("the save keys name the command key on a Mac only; Linux and Windows read Ctrl", async () => {
  for (const [agent, key] of [["mac", "⌘"], ["linux", "Ctrl"], ["windows", "Ctrl"]]) {
    const app = await openSnapshots(suite, { list_snapshots: { ok: { connected: true, live_open: true, unsaved: true, snapshots: [] } } },
      { userAgent: AGENTS[agent] });
    const { page } = app;
    assert.equal(await page.$$eval("#snap-info .kbd", (keys) => keys.map((k) => k.textContent).join(" ")), [key, "S", key, "S"].join(" "), agent);
    assert.match(await info(page), new RegExp("Press " + key + "S in Live, .* presses " + key + "S in Live first"), agent);
    if (agent !== "mac") assert.doesNotMatch(await page.innerText("body"), /⌘/, agent);
    await app.close();
  }
});

test("rows read newest first with their age, date, label, tracks and size", async () => {
  const at = (iso) => NOW - Date.parse(iso) / 1000;
  const table = [
    // [entry, expected row], oldest first as the native side lists them
    [entry("a", 86400 * 3, { size: 13002342, tracks: 12, tempo: 98 }), ["3 d ago", "04 Mar, 12:00", "Auto save", "12 tracks", "12.4 MB"]],
    [entry("b", 86399, { reason: "manual", size: 1048576, tracks: 1 }), ["23 h ago", "06 Mar, 12:00", "Manual save", "1 track", "1.0 MB"]],
    [entry("c", at("2026-03-07T09:05:00Z"), { reason: "chorus idea", size: 1536, tracks: 0 }), ["2 h ago", "07 Mar, 09:05", "Chorus idea", "", "2 KB"]],
    [entry("d", 3600, { reason: "", size: 300, tracks: null }), ["1 h ago", "07 Mar, 11:00", "Saved", "", "1 KB"]],
    [entry("e", 3599, { reason: null, size: 0 }), ["59 min ago", "07 Mar, 11:00", "Saved", "8 tracks", "1 KB"]],
    [entry("f", 60), ["1 min ago", "07 Mar, 11:59", "Auto save", "8 tracks", "512 KB"]],
    [entry("g", 59), ["just now", "07 Mar, 11:59", "Auto save", "8 tracks", "512 KB"]],
    [entry("h", -30, { tempo: null }), ["just now", "07 Mar, 12:00", "Auto save", "8 tracks", "512 KB"]],
  ];
  const app = await openSnapshots(suite, { list_snapshots: { ok: list(table.map(([e]) => e)) } });
  const { page } = app;
  assert.deepEqual(await rows(page), table.map(([, row]) => row).reverse());
  assert.equal(flat(await page.textContent("#snap-info .snap-head > .muted")), "8 snapshots, kept in your User Library",
    "the newest version has no tempo, so no BPM even though older ones have one");
  assert.equal(await page.textContent("#snap-state"), "8");
  assert.deepEqual(await page.$$eval("#snap-list .snap", (list) => list.map((r) => [r.dataset.file, r.querySelector("[data-restore]").textContent])),
    ["h", "g", "f", "e", "d", "c", "b", "a"].map((f) => [f + ".als", "Restore"]));
  assert.equal(await page.getAttribute("#snap-list .snap .drop", "title"), "Delete this snapshot");
  await page.screenshot({ path: path.join(OUT, "snapshots-rows-460.png"), fullPage: true });
  await page.setViewportSize({ width: 900, height: 860 });
  await page.screenshot({ path: path.join(OUT, "snapshots-rows-900.png") });
  await app.close();
});

test("fifty versions are all drawn, counted in the header and in the sidebar", async () => {
  const fifty = Array.from({ length: 50 }, (_, i) => entry(String(NOW - (50 - i) * 120), (50 - i) * 120, { tempo: 120 + i }));
  const app = await openSnapshots(suite, { list_snapshots: { ok: list(fifty) } });
  const { page } = app;
  const files = await page.$$eval("#snap-list > .snap", (list) => list.map((r) => r.dataset.file));
  assert.deepEqual(files, fifty.map((e) => e.file).reverse());
  assert.equal(flat(await page.textContent("#snap-info .snap-head > .muted")), "50 snapshots, 169 BPM, kept in your User Library");
  assert.equal(await page.textContent("#snap-state"), "50");
  await app.close();
});

test("a safety copy waits in its drawer, is not counted, and its drawer survives a redraw", async () => {
  const safety = entry("1772884000", 800, { reason: "before restore" });
  const app = await openSnapshots(suite, { list_snapshots: { ok: list([safety]) } });
  const { page } = app;
  assert.equal(await info(page), "Waiting for the first snapshot… " + NOTE_LINE, "only a safety copy: the waiting text");
  assert.equal(await page.textContent("#snap-state"), "");
  assert.equal(await page.textContent(".safety-toggle"), "Show the safety copy from your last restore");
  assert.equal(await page.$$eval("#snap-list > *", (els) => els.map((e) => e.className).join(" | ")), "safety-toggle | safety-wrap");
  assert.equal(await page.textContent(".safety-wrap .snap.safety .safety-tag"), "safety copy");
  assert.equal(await page.textContent(".safety-wrap .snap-label"), "Before restoresafety copy");
  assert.equal(await page.$eval(".safety-wrap", (w) => getComputedStyle(w).maxHeight), "0px");

  await page.click(".safety-toggle");
  assert.equal(await page.textContent(".safety-toggle"), "Hide the safety copy");
  assert.equal(await page.getAttribute(".safety-toggle", "class"), "safety-toggle open");
  await runClock(page, 300);
  assert.equal(await page.$eval(".safety-wrap", (w) => w.style.maxHeight), "none", "released after 300 ms");

  // With a version beside it, and after a redraw: still open, still not counted, and it works at once.
  await redraw(app, list([safety, entry("1772884700", 100)]));
  assert.equal(await page.textContent("#snap-state"), "1");
  assert.equal(await page.textContent(".safety-toggle"), "Hide the safety copy");
  assert.equal(await page.$eval(".safety-wrap", (w) => getComputedStyle(w).maxHeight), "none");
  await page.click(".safety-wrap [data-restore]");
  assert.equal(await page.getAttribute(".safety-wrap .snap", "class"), "snap safety confirming restoring");
  await page.screenshot({ path: path.join(OUT, "snapshots-safety-460.png"), fullPage: true });
  await page.click(".safety-wrap [data-cancel]");
  await runClock(page, 300);

  await page.click(".safety-toggle");
  assert.equal(await page.textContent(".safety-toggle"), "Show the safety copy from your last restore");
  await runClock(page, 40);
  assert.equal(await page.$eval(".safety-wrap", (w) => w.style.maxHeight), "0px");
  await app.close();
});

test("the sidebar count is drawn at start-up, before the view is ever opened", async () => {
  const app = await suite.open({ bridge: { list_snapshots: { ok: list([entry("a", 900), entry("b", 600, { reason: "before restore" }), entry("c", 300)]) } }, storage: { welcomed: true } });
  await until(async () => (await app.page.textContent("#snap-state")) === "2", "the count of versions");
  assert.equal(await app.page.isVisible("#view-snapshots"), false);
  await app.close();
});

test("stored projects: each line, the open one marked, the total, and the empty card", async () => {
  const rowsAnswer = projects([
    project("Night Drive", { current: true, count: 12, size: 6 * 1048576 + 104858, last: NOW - 120 }),
    project("Old Sketch", { count: 1, size: 2048, last: NOW - 86400 * 9 }),
    project("Emptied", { count: 0, size: 120, last: 0 }),
    project("Leftovers", { count: 0, size: 5 * 1024, last: 0 }),
  ]);
  const app = await openSnapshots(suite, { snapshot_projects: { ok: rowsAnswer } });
  const { page } = app;
  assert.equal(await page.textContent("#snap-total"), "6.1 MB on disk");
  assert.deepEqual(await page.$$eval("#proj-list .proj", (list) => list.map((r) => [
    r.querySelector("b").textContent, r.querySelector(".proj-text > span.muted")?.textContent ?? "",
    r.querySelector(".proj-text > div").textContent, r.querySelector("[data-proj]").textContent,
  ])), [
    ["Night Drive", "(open now)", "12 snapshots, 6.1 MB, last one 2 min ago", "Delete"],
    ["Old Sketch", "", "1 snapshot, 2 KB, last one 9 d ago", "Delete"],
    // Without copies, the index alone is no size worth naming.
    ["Emptied", "", "No snapshots left", "Delete"],
    ["Leftovers", "", "No snapshots left, 5 KB", "Delete"],
  ]);
  await app.bridge.set("snapshot_projects", { ok: { projects: [], total: 0 } });
  await page.evaluate(() => Snapshots.renderProjects());
  assert.equal(await page.textContent("#proj-list"), "Nothing stored yet.");
  assert.equal(await page.textContent("#snap-total"), "");
  await app.close();
});

test("in French the counts, ages and project lines are translated; names, paths and the date are not", async () => {
  const app = await openSnapshots(suite, {
    list_snapshots: { ok: list([entry("a", 600, { tracks: 1 }), entry("b", 300, { reason: "manual" })]) },
    snapshot_projects: { ok: projects([project("Night Drive", { current: true })]) },
  }, { storage: { welcomed: true, language: "fr" } });
  const { page } = app;
  await until(async () => (await page.textContent("#proj-list .proj-text > div")) !== "3 snapshots, 1.5 MB, last one 5 min ago", "translated");
  // The size in the line is translated like the card's total.
  assert.equal(await page.textContent("#proj-list .proj-text > div"), "3 instantanés, 1.5 Mo, le dernier il y a 5 min");
  assert.equal(await page.textContent("#snap-total"), "1.5 Mo sur le disque");
  assert.equal(await page.textContent("#snap-info .snap-head b"), "Night Drive.als");
  assert.equal(await page.textContent("#snap-info .path"), "Night Drive Project/Night Drive.als");
  assert.equal(flat(await page.textContent("#snap-info .snap-head > .muted")), "2 instantanés, 124 BPM, conservés dans votre User Library");
  assert.deepEqual((await rows(page))[1], ["il y a 10 min", "07 Mar, 11:50", "Enregistrement auto", "1 piste", "512 Ko"]);
  await app.close();
});

test("in every language a stored project's size reads as the card's total does", async () => {
  for (const language of ["fr", "es", "de", "it", "pt", "ja", "ko", "zh"]) {
    const app = await openSnapshots(suite, { snapshot_projects: { ok: projects([project("Night Drive", { size: 13002342 })]) } },
      { storage: { welcomed: true, language } });
    const { page } = app;
    const [size, count] = await page.evaluate(() => [t("12.4 MB"), t("3 snapshots")]);
    await until(async () => (await page.textContent("#snap-total")) === (await page.evaluate(() => t("12.4 MB on disk"))), language + " total");
    const line = await page.textContent("#proj-list .proj-text > div");
    assert.ok(line.includes(size) && !line.includes("{"), language + ": " + line + " holds " + size);
    assert.ok(line.startsWith(count), language + ": the count is translated too");
    await app.close();
  }
});

test("names from the native side are shown as text, never as markup", async () => {
  const hostile = '<img src=x onerror="window.__owned=1">"q.als';
  const app = await openSnapshots(suite, {
    list_snapshots: { ok: list([entry("x", 60, { file: hostile, reason: "<b>bold</b>" })], { project: "<i>p</i>", source: "/a/<s>/b.als" }) },
    snapshot_projects: { ok: projects([project('<img src=y onerror="window.__owned=2">')]) },
  });
  const { page } = app;
  assert.equal(await page.$$eval("#view-snapshots img, #view-snapshots i, #view-snapshots s", (els) => els.length), 0);
  assert.equal(await page.getAttribute("#snap-list .snap", "data-file"), hostile);
  assert.equal(await page.textContent("#snap-list .snap-label"), "<b>bold</b>");
  assert.equal(await page.textContent("#snap-info .snap-head b"), "<i>p</i>");
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await app.close();
});

test("names from files are isolated and show their direction controls, so none reads as another name", async () => {
  const EVERY = "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j";
  const app = await openSnapshots(suite, {
    list_snapshots: { ok: list([entry("x", 60, { reason: "take\u202E2" })], { project: "Night\u202Eslx.als", source: "/Users/me/Music/Set\u2067 Project/Night\u202Eslx.als" }) },
    snapshot_projects: { ok: projects([project(EVERY)]) },
  });
  const shown = (selector) => app.page.$eval(selector, (el) => {
    const isolate = el.querySelector("bdi");
    return { text: el.textContent, isolated: !!isolate && isolate.textContent === el.textContent && getComputedStyle(isolate).unicodeBidi === "isolate" && isolate.dir === "auto" };
  });
  const cases = [
    ["#snap-info .snap-head b", "Night[U+202E]slx.als"],
    ["#snap-info .path", "Set[U+2067] Project/Night[U+202E]slx.als"],
    ["#snap-list .snap-label", "Take[U+202E]2"],
    ["#proj-list .proj-text b", "a[U+202A]b[U+202B]c[U+202C]d[U+202D]e[U+202E]f[U+2066]g[U+2067]h[U+2068]i[U+2069]j"],
  ];
  for (const [selector, text] of cases) assert.deepEqual(await shown(selector), { text, isolated: true }, selector);
  assert.equal(await app.page.getAttribute("#snap-info .path", "title"), "/Users/me/Music/Set[U+2067] Project/Night[U+202E]slx.als");
  assert.equal(await app.page.getAttribute("#proj-list [data-proj]", "data-proj"), EVERY, "the command still gets the name as it is");
  await app.close();
});

test("the list is re-read every 8000 ms only while shown, and held while a question is on screen", async () => {
  const app = await openSnapshots(suite, {
    list_snapshots: { ok: list([entry("a", 600), entry("b", 300)]) },
    snapshot_projects: { ok: projects([project("Night Drive")]) },
  }, { reducedMotion: "reduce" });
  const { page, bridge } = app;
  const reads = () => bridge.count("list_snapshots");

  let count = await reads();
  await page.clock.runFor(7900);
  assert.equal(await reads(), count, "not before 8000 ms");
  await page.clock.runFor(100);
  await bridge.waitFor("list_snapshots", count + 1);
  await page.clock.runFor(8000);
  await bridge.waitFor("list_snapshots", count + 2);

  await page.click('.nav-item[data-view="setup"]');
  count = await reads();
  await page.clock.runFor(24000);
  assert.equal(await reads(), count, "not while another view is shown");

  await page.click('.nav-item[data-view="snapshots"]');
  await bridge.waitFor("list_snapshots", count + 1);
  await until(async () => (await page.$$("#snap-list .snap .drop")).length === 2, "rows drawn");
  await page.click("#snap-list .snap .drop");
  count = await reads();
  await page.clock.runFor(16000);
  assert.equal(await reads(), count, "held while a question is open");
  assert.equal(await page.textContent("#snap-list .confirm-bar > span"), "Delete this snapshot? It cannot be undone.", "the question stays");
  await page.click("#snap-list [data-cancel]");
  await runClock(page, 300);

  await page.click("#proj-list [data-proj]");
  count = await reads();
  await page.clock.runFor(5900);
  assert.equal(await reads(), count, "held while a project deletion waits");
  await page.clock.runFor(100);
  assert.equal(await page.textContent("#proj-list [data-proj]"), "Delete");
  await page.clock.runFor(8000);
  await bridge.waitFor("list_snapshots", count + 1);
  await app.close();
});
