// The Snapshots view's actions: Save & snapshot, restore behind its question, deleting one
// version and a whole stored project, and the two guards: one restore at a time, and no
// confirmation from the second click of a double-click.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startSuite, until } from "./helpers/page.mjs";
import { entry, list, projects, project, openSnapshots, runClock } from "./snapshots-fixtures.mjs";

const OUT = path.join(path.dirname(fileURLToPath(import.meta.url)), "out");
let suite;
before(async () => {
  suite = await startSuite();
  fs.mkdirSync(OUT, { recursive: true });
});
after(async () => { await suite.close(); });

const OLD = entry("1772884200", 600);
const NEW = entry("1772884500", 300, { reason: "manual" });
const SAFETY = entry("1772884000", 800, { reason: "before restore" });
const row = (file) => `#snap-list .snap[data-file="${file}"]`;
const toast = (page) => page.evaluate(() => {
  const el = document.querySelector("#toast");
  return { text: el.textContent, error: el.classList.contains("error"), shown: el.classList.contains("show") };
});
const calls = async (bridge, name) => (await bridge.calls()).filter((c) => c.name === name).map((c) => c.args);

function open(answers = {}) {
  return openSnapshots(suite, {
    list_snapshots: { ok: list([SAFETY, OLD, NEW]) },
    snapshot_projects: { ok: projects([project("Night Drive", { current: true }), project("Old Sketch", { size: 2 * 1048576 })]) },
    ...answers,
  }, { reducedMotion: "reduce" });
}

test("Save & snapshot sends the note, says what it did and re-reads; a failure keeps the note", async () => {
  const app = await open({ save_and_snapshot: { defer: true } });
  const { page, bridge } = app;
  const cases = [
    ["  chorus idea  ", "chorus idea", { ok: NEW }, { text: "Saved and copied: chorus idea", error: false, shown: true }, ""],
    ["", "manual", { ok: NEW }, { text: "Saved in Live and copied", error: false, shown: true }, ""],
    ["bridge", "bridge", { err: "macOS has not granted Velmora Studio permission to press keys. Open System Settings > Privacy & Security > Accessibility, switch Velmora Studio on, then try again." },
      { text: "macOS has not granted Velmora Studio permission to press keys. Open System Settings > Privacy & Security > Accessibility, switch Velmora Studio on, then try again.", error: true, shown: true }, "bridge"],
  ];
  for (const [typed, reason, answer, said, left] of cases) {
    await page.fill("#snap-note", typed);
    const reads = await bridge.count("list_snapshots");
    const saves = await bridge.count("save_and_snapshot");
    await page.click("#snap-now");
    await bridge.waitFor("save_and_snapshot", saves + 1);
    assert.deepEqual((await calls(bridge, "save_and_snapshot")).at(-1), { reason });
    assert.equal(await page.textContent("#snap-now"), "Saving in Live…");
    assert.equal(await page.isDisabled("#snap-now"), true);
    assert.equal(await page.getAttribute("#snap-now", "aria-busy"), "true", "a reader hears that it works");
    await page.evaluate(() => Snapshots.renderSnapshots());
    assert.equal(await page.isDisabled("#snap-now"), true, "a redraw while it works does not offer a second save");
    await bridge.settle("save_and_snapshot", answer);
    await until(async () => (await page.textContent("#snap-now")) === "Save & snapshot", "the button back");
    assert.deepEqual(await toast(page), said, typed);
    assert.equal(await page.inputValue("#snap-note"), left);
    if (answer.ok) await bridge.waitFor("list_snapshots", reads + 2);
    await until(async () => !(await page.isDisabled("#snap-now")), "enabled again");
    assert.equal(await page.getAttribute("#snap-now", "aria-busy"), null);
  }
  await app.close();
});

test("Restore asks first; Cancel closes the question and restores nothing", async () => {
  const app = await open();
  const { page, bridge } = app;
  await page.click(row(OLD.file) + " [data-restore]");
  assert.equal(await page.getAttribute(row(OLD.file), "class"), "snap confirming restoring");
  assert.equal(await page.textContent(row(OLD.file) + " .confirm-bar > span"),
    "Jump to this version? Velmora saves what you have now, closes the set in Live, puts this version back and opens it. Nothing is lost: the version you are leaving is copied first.");
  assert.deepEqual(await page.$$eval(row(OLD.file) + " .confirm-actions button", (b) => b.map((x) => x.textContent)), ["Restore & open", "Cancel"]);
  await page.screenshot({ path: path.join(OUT, "snapshots-restore-question-460.png") });

  // Only one question at a time: the bin of another row closes this one.
  await page.click(row(NEW.file) + " [data-drop]");
  await runClock(page, 300);
  assert.equal(await page.getAttribute(row(OLD.file), "class"), "snap");
  assert.equal(await page.innerHTML(row(OLD.file) + " .confirm-wrap"), "");
  assert.equal(await page.getAttribute(row(NEW.file), "class"), "snap confirming");
  await page.click(row(NEW.file) + " [data-cancel]");
  await page.click(row(OLD.file) + " [data-restore]");
  await page.click(row(OLD.file) + " [data-cancel]");
  await runClock(page, 300);
  assert.equal(await page.$$eval("#snap-list .snap.confirming", (r) => r.length), 0);
  assert.equal(await bridge.count("jump_to_snapshot"), 0);
  assert.equal(await bridge.count("delete_snapshot"), 0);
  await app.close();
});

test("at the window's width the question takes the place of the faded buttons, with no empty line above it", async () => {
  const app = await open();
  const { page } = app;
  const boxes = (file) => page.$eval(row(file), (el) => {
    const box = (selector) => el.querySelector(selector).getBoundingClientRect();
    const style = getComputedStyle(el.querySelector(".snap-actions"));
    return { why: box(".snap-why").bottom, actions: box(".snap-actions").height, bar: el.querySelector(".confirm-bar")?.getBoundingClientRect().top ?? null,
      faded: style.opacity === "0" || style.display === "none", clicks: style.pointerEvents !== "none" && style.display !== "none" };
  });
  for (const [button, kind] of [["[data-restore]", "restore"], ["[data-drop]", "delete"]]) {
    const plain = await boxes(OLD.file);
    assert.ok(plain.actions > 20, "the buttons have their own line at 460 px");
    await page.click(row(OLD.file) + " " + button);
    await runClock(page, 300);
    const asking = await boxes(OLD.file);
    assert.equal(asking.faded, true, kind);
    assert.equal(asking.clicks, false, kind + ": the faded buttons take no clicks");
    // The bar's own margin and padding (10 px each) are all that stand between the label and its line.
    assert.ok(asking.bar - asking.why <= 12, `${kind}: ${asking.bar - asking.why} px between the label and the question`);
    await page.click(row(OLD.file) + " [data-cancel]");
    await runClock(page, 300);
    assert.ok((await boxes(OLD.file)).actions > 20, kind + ": the buttons come back");
  }
  await page.click(row(OLD.file) + " [data-restore]");
  await runClock(page, 300);
  await page.screenshot({ path: path.join(OUT, "snapshots-restore-question-gap-460.png") });
  await app.close();
});

test("a restore shows its progress, locks every Restore in the view, and reports success", async () => {
  const app = await open({ jump_to_snapshot: { defer: true } });
  const { page, bridge } = app;
  await page.click(".safety-toggle");
  await page.click(row(OLD.file) + " [data-restore]");
  await page.click(row(OLD.file) + " [data-restore-yes]");
  await runClock(page, 300);
  await bridge.waitFor("jump_to_snapshot");
  assert.deepEqual(await calls(bridge, "jump_to_snapshot"), [{ file: OLD.file }]);
  assert.equal(await page.textContent("body > .snap-busy"), "Saving your set, closing it in Live, and opening that version…");
  await page.screenshot({ path: path.join(OUT, "snapshots-restoring-460.png") });

  const restoreButtons = () => page.$$eval("#snap-list [data-restore]", (b) => b.map((x) => x.disabled));
  assert.deepEqual(await restoreButtons(), [true, true, true], "the safety copy's Restore too");
  await page.evaluate(() => Snapshots.renderSnapshots());
  assert.deepEqual(await restoreButtons(), [true, true, true], "still locked after a redraw");
  await page.click(row(NEW.file) + " [data-restore]", { force: true });
  assert.equal(await page.$$eval("#snap-list .snap.confirming", (r) => r.length), 0, "no second restore question");
  await page.click(row(NEW.file) + " [data-drop]");
  assert.equal(await page.getAttribute(row(NEW.file), "class"), "snap confirming", "other actions stay possible");
  await page.click(row(NEW.file) + " [data-cancel]");

  await page.evaluate(() => Navigation.show("setup"));
  assert.equal(await page.isVisible("body > .snap-busy"), true, "the progress line stays in another view");
  await page.evaluate(() => Navigation.show("snapshots"));
  await until(async () => (await page.$$(row(NEW.file))).length === 1, "redrawn");

  const reads = await bridge.count("list_snapshots");
  await bridge.set("list_snapshots", { defer: true });
  await bridge.settle("jump_to_snapshot", { ok: "/Users/test/Music/Projects/Night Drive Project/Night Drive.als" });
  await until(async () => (await page.$$("body > .snap-busy")).length === 0, "the progress line removed");
  assert.deepEqual(await toast(page), { text: "Restored. Live is opening that version.", error: false, shown: true });
  assert.equal((await page.innerText("#snap-info")).replace(/\s+/g, " ").trim(),
    "Restored. /Users/test/Music/Projects/Night Drive Project/Night Drive.als Live is opening it now. The version you left is in the list as \"Before restore\".");
  await bridge.waitFor("list_snapshots", reads + 1);
  assert.deepEqual(await restoreButtons(), [false, false, false], "unlocked once it ended");
  await bridge.settle("list_snapshots", { ok: list([SAFETY, OLD, NEW]) });
  await until(async () => (await page.$$eval(row(NEW.file) + " [data-restore]", (b) => b.map((x) => x.disabled))).length === 1, "redrawn");
  await bridge.set("list_snapshots", { ok: list([SAFETY, OLD, NEW]) });
  const polled = await bridge.count("list_snapshots");
  await runClock(page, 20000);
  await bridge.waitFor("list_snapshots", polled + 2);
  assert.ok((await page.textContent("#snap-info")).startsWith("Restored."), "the view's redraws keep the note");
  await page.click(row(NEW.file) + " [data-drop]");
  await until(async () => !(await page.textContent("#snap-info")).startsWith("Restored."), "the producer's next press ends it");
  await app.close();
});

test("a failed restore turns the line red without its leading Error:, removes it after 12000 ms and re-reads", async () => {
  const app = await open({ jump_to_snapshot: { defer: true } });
  const { page, bridge } = app;
  await page.click(row(NEW.file) + " [data-restore]");
  await page.dblclick(row(NEW.file) + " [data-restore-yes]");
  await runClock(page, 300);
  await bridge.waitFor("jump_to_snapshot");
  const reads = await bridge.count("list_snapshots");
  await bridge.settle("jump_to_snapshot", { err: "Error:  Live would not let go of the project - it may be showing a dialog. Answer it, or press Cmd+N in Live yourself, then restore again." });
  await until(async () => (await page.getAttribute("body > .snap-busy", "class")) === "snap-busy failed", "failed");
  assert.equal(await page.textContent("body > .snap-busy"),
    "Live would not let go of the project - it may be showing a dialog. Answer it, or press Cmd+N in Live yourself, then restore again.");
  await bridge.waitFor("list_snapshots", reads + 1);
  assert.equal(await page.isDisabled(row(NEW.file) + " [data-restore]"), false);
  await page.screenshot({ path: path.join(OUT, "snapshots-restore-failed-460.png") });
  await page.clock.runFor(11900);
  assert.equal((await page.$$("body > .snap-busy")).length, 1);
  await page.clock.runFor(100);
  assert.equal((await page.$$("body > .snap-busy")).length, 0);
  assert.equal(await bridge.count("jump_to_snapshot"), 1, "the double-click restored once");
  await app.close();
});

test("deleting a version: Keep it keeps it; Delete collapses the row, says so and re-reads", async () => {
  const app = await open({ delete_snapshot: [{ ok: null }, { err: "No snapshots for this project." }] });
  const { page, bridge } = app;
  await page.click(row(NEW.file) + " [data-drop]");
  assert.equal(await page.textContent(row(NEW.file) + " .confirm-bar > span"), "Delete this snapshot? It cannot be undone.");
  assert.deepEqual(await page.$$eval(row(NEW.file) + " .confirm-actions button", (b) => b.map((x) => [x.textContent, x.className])),
    [["Delete", "btn small danger-solid"], ["Keep it", "btn ghost small"]]);
  await page.screenshot({ path: path.join(OUT, "snapshots-delete-question-460.png") });
  await page.click(row(NEW.file) + " [data-cancel]");
  await runClock(page, 300);
  assert.equal(await page.getAttribute(row(NEW.file), "class"), "snap");

  await page.click(row(NEW.file) + " [data-drop]");
  await page.dblclick(row(NEW.file) + " [data-drop-yes]");
  await runClock(page, 280);
  assert.equal(await page.getAttribute(row(NEW.file), "class"), "snap removing");
  await bridge.waitFor("delete_snapshot");
  await until(async () => (await toast(page)).text === "Snapshot deleted", "the toast");
  await runClock(page, 220);
  assert.equal((await page.$$(row(NEW.file))).length, 0, "the row is gone before the native side is asked again");
  const reads = await bridge.count("list_snapshots");
  await bridge.set("list_snapshots", { ok: list([SAFETY, OLD]) });
  await runClock(page, 240);
  await bridge.waitFor("list_snapshots", reads + 1);
  await until(async () => (await page.textContent("#snap-state")) === "1", "the count follows");
  assert.deepEqual(await calls(bridge, "delete_snapshot"), [{ file: NEW.file }], "the double-click deleted once");

  // A failure says so, and the copy that still exists comes back with the re-read.
  await page.click(row(OLD.file) + " [data-drop]");
  await page.click(row(OLD.file) + " [data-drop-yes]");
  await runClock(page, 300);
  await until(async () => (await toast(page)).text === "Could not delete it: No snapshots for this project.", "the error");
  assert.equal((await toast(page)).error, true);
  await runClock(page, 300);
  await until(async () => (await page.$$(row(OLD.file))).length === 1, "back after the re-read");

  // The last version going turns the header into the waiting text and empties the count.
  await page.click(row(OLD.file) + " [data-drop]");
  await bridge.set("delete_snapshot", { ok: null });
  await bridge.set("list_snapshots", { ok: list([SAFETY]) });
  await page.click(row(OLD.file) + " [data-drop-yes]");
  await runClock(page, 600);
  await until(async () => (await page.textContent("#snap-state")) === "", "count emptied");
  assert.match(await page.textContent("#snap-info"), /^Waiting for the first snapshot…/);
  await app.close();
});

test("a stored project is deleted on the second click within 6000 ms, with the freed size", async () => {
  const app = await open({ delete_project_snapshots: [{ ok: 2 * 1048576 }, { err: "No such snapshot folder." }] });
  const { page, bridge } = app;
  const buttons = () => page.$$eval("#proj-list .proj", (rows) => rows.map((r) => [r.className, r.querySelector("[data-proj]").textContent, r.querySelector("[data-proj]").className]));
  const idle = ["proj", "Delete", "btn ghost small"];
  const waiting = ["proj confirming", "Confirm: delete them all", "btn ghost small danger"];

  await page.click('[data-proj="Old Sketch"]');
  assert.deepEqual(await buttons(), [idle, waiting]);
  await page.screenshot({ path: path.join(OUT, "snapshots-project-confirm-460.png") });
  await page.clock.runFor(6000);
  assert.deepEqual(await buttons(), [idle, idle], "the wait ends by itself");
  await page.click('[data-proj="Old Sketch"]');
  assert.deepEqual(await buttons(), [idle, waiting], "a click after 6000 ms starts a new wait");

  // Moving the wait: an older timer clears only its own wait.
  await page.clock.runFor(3000);
  await page.click('[data-proj="Night Drive"]');
  assert.deepEqual(await buttons(), [waiting, idle]);
  await page.click('[data-proj="Old Sketch"]');
  await page.clock.runFor(3000);
  assert.deepEqual(await buttons(), [idle, waiting], "the first wait's timer leaves the new one alone");
  assert.equal(await bridge.count("delete_project_snapshots"), 0);

  const reads = await bridge.count("list_snapshots");
  await bridge.set("snapshot_projects", { ok: projects([project("Night Drive", { current: true })]) });
  await page.click('[data-proj="Old Sketch"]');
  assert.equal((await page.$$('[data-proj="Old Sketch"]')).length, 0, "the row goes at once");
  await until(async () => (await toast(page)).text === "Deleted, 2.0 MB freed", "the freed size");
  assert.deepEqual(await calls(bridge, "delete_project_snapshots"), [{ name: "Old Sketch" }]);
  await bridge.waitFor("list_snapshots", reads + 1);

  await page.click('[data-proj="Night Drive"]');
  await page.click('[data-proj="Night Drive"]');
  await until(async () => (await toast(page)).text === "No such snapshot folder.", "the error");
  assert.equal((await toast(page)).error, true);
  await until(async () => (await page.$$('[data-proj="Night Drive"]')).length === 1, "back after the re-read");
  await app.close();
});

test("a double-click on a stored project's Delete only asks; a later click confirms", async () => {
  const app = await open({ delete_project_snapshots: { ok: 1048576 } });
  const { page, bridge } = app;
  await page.dblclick('[data-proj="Night Drive"]');
  assert.equal(await page.textContent('[data-proj="Night Drive"]'), "Confirm: delete them all");
  assert.equal(await bridge.count("delete_project_snapshots"), 0, "a double-click never deletes a project");
  await page.clock.runFor(1000);
  await page.click('[data-proj="Night Drive"]');
  await bridge.waitFor("delete_project_snapshots");
  await until(async () => (await toast(page)).text === "Deleted, 1.0 MB freed", "deleted");
  await app.close();
});

// [project as listed, freed bytes, its line, its confirmation, the toast]
const PROJECT_WORDS = [
  [project("Emptied", { count: 0, size: 140, last: 0 }), 140, "No snapshots left", "Confirm: delete it", "Deleted"],
  [project("Big Set", { count: 9, size: 1503238553 }), 1503238553, "9 snapshots, 1.4 GB, last one 5 min ago", "Confirm: delete them all", "Deleted, 1.4 GB freed"],
];

test("a project's line, confirmation and freed size say what is there: an emptied one's index, a large one in GB", async () => {
  for (const [listed, freed, line, confirm, said] of PROJECT_WORDS) {
    const app = await open({ snapshot_projects: { ok: projects([listed]) }, delete_project_snapshots: { ok: freed } });
    const { page } = app;
    const button = `[data-proj="${listed.name}"]`;
    await until(async () => (await page.$$(button)).length === 1, listed.name);
    assert.equal((await page.textContent("#proj-list .proj-text > div")).replace(/\s+/g, " ").trim(), line);
    await page.click(button);
    assert.equal(await page.textContent(button), confirm, listed.name);
    await page.clock.runFor(1000);
    await page.click(button);
    await until(async () => (await toast(page)).text === said, `${listed.name}: ${said}`);
    await app.close();
  }
});

test("a version or a project whose name holds a carriage return or a NUL is restored and deleted by the name as sent", async () => {
  for (const odd of ["a\rb", "c\r\nd", "e\u0000f"]) {
    const copy = entry(odd, 300);
    const app = await open({
      list_snapshots: { ok: list([OLD, copy]) },
      snapshot_projects: { ok: projects([project(odd)]) },
      jump_to_snapshot: { ok: "/x/" + odd },
      delete_snapshot: { ok: null },
      delete_project_snapshots: { ok: 0 },
    });
    const { page, bridge } = app;
    const oddRow = "#snap-list > .snap:first-child";
    await page.click(oddRow + " [data-restore]");
    await page.click(oddRow + " [data-restore-yes]");
    await runClock(page, 300);
    await bridge.waitFor("jump_to_snapshot");
    await runClock(page, 300);
    await until(async () => (await page.$$("body > .snap-busy")).length === 0, "the restore ended");
    await page.click(oddRow + " [data-drop]");
    await page.click(oddRow + " [data-drop-yes]");
    await runClock(page, 300);
    await bridge.waitFor("delete_snapshot");
    await page.click("#proj-list [data-proj]");
    await page.click("#proj-list [data-proj]");
    await bridge.waitFor("delete_project_snapshots");
    const label = JSON.stringify(odd);
    assert.deepEqual(await calls(bridge, "jump_to_snapshot"), [{ file: copy.file }], label);
    assert.deepEqual(await calls(bridge, "delete_snapshot"), [{ file: copy.file }], label);
    assert.deepEqual(await calls(bridge, "delete_project_snapshots"), [{ name: odd }], label);
    await app.close();
  }
});
