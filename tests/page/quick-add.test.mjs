// Quick Add: the switch, every edit of the menu tree (written at each change) and the catalogue.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite, until } from "./helpers/page.mjs";
import { bigCatalogue, CATALOGUE, defaultMenu, studioBridge, WELCOMED } from "./studio-fixtures.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

async function openMenu(options = {}) {
  const app = await suite.open({ bridge: studioBridge(options), storage: WELCOMED, width: options.width ?? 900, userAgent: options.userAgent });
  await app.page.click('[data-view="menu"]');
  app.writes = async () => (await app.bridge.calls()).filter((c) => c.name === "save_devices").map((c) => c.args.devices);
  return app;
}

const rows = (page) => page.$$eval("#tree [data-id]", (els) => els.map((e) => e.dataset.id + " " + e.textContent));
// Answers the group name dialog once it opens: the text typed and Save, or Cancel for null.
async function answerPrompt(page, text) {
  await page.waitForSelector("#group-dialog[open]");
  assert.equal(await page.evaluate(() => document.activeElement.id), "group-name", "the dialog's field takes the focus");
  if (text === null) return page.click("#group-cancel");
  await page.fill("#group-name", text);
  return page.click("#group-save");
}

test("the switch writes set_enhance and moves the sidebar badge with it; a failure puts both back", async () => {
  const { page, bridge, close } = await openMenu({ userAgent: MAC, extra: { set_enhance: [{ ok: "/p/enhance_state.json" }, { err: "Read-only file system" }] } });
  assert.equal(await page.textContent("#menu-state"), "On");
  await page.click("#view-menu .head-switch label.switch");
  await until(async () => (await page.textContent("#menu-state")) === "Off");
  assert.deepEqual((await bridge.calls()).find((c) => c.name === "set_enhance").args, { enabled: false });
  assert.equal(await page.textContent("#menu-toggle-label"), "Off");
  assert.equal(await page.getAttribute("#menu-state", "class"), "nav-state");
  assert.equal(await page.textContent("#toast"), "Quick Add is off");
  await page.click("#view-menu .head-switch label.switch");
  await until(async () => (await page.textContent("#toast")).startsWith("Could not"));
  assert.equal(await page.textContent("#toast"), "Could not change Quick Add: Read-only file system");
  assert.equal(await page.isChecked("#menu-toggle"), false, "the switch went back");
  assert.equal(await page.textContent("#menu-state"), "Off");
  assert.equal(await page.textContent("#menu-toggle-label"), "Off");
  await close();
});

test("the tree shows devices, groups with their counts, and folds a group on its caret", async () => {
  const { page, writes, close } = await openMenu();
  const shown = await rows(page);
  assert.equal(shown.length, 13 + 28);
  assert.deepEqual(shown.slice(0, 7), ["d0 EQ Eight", "d1 Compressor", "d2 Saturator", "d3 Utility", "d4 Limiter", "g5 ▾EQ & Filter4", "g5.0 EQ Eight"]);
  await page.click('#tree [data-id="g5"] .caret');
  assert.equal(await page.getAttribute('#tree [data-id="g5"]', "class"), "node closed sel");
  assert.equal(await page.locator('#tree [data-id="g5.0"]').count(), 0);
  assert.equal(await page.evaluate(() => state.sel), "g5");
  assert.deepEqual(await writes(), [], "selecting and folding write nothing");
  await close();
});

test("a real double-click on a group renames it, though the first click redraws the row", async () => {
  const { page, writes, close } = await openMenu();
  const answered = answerPrompt(page, "  Dynamics & Glue ");
  await page.dblclick('#tree [data-id="g6"] .title');
  await answered;
  await until(async () => (await writes()).length === 1);
  assert.equal((await writes())[0][6].category, "Dynamics & Glue");
  assert.equal(await page.textContent('#tree [data-id="g6"] .title'), "Dynamics & Glue");
  assert.equal(await page.textContent("#toast"), "Group renamed");
  // A double-click on a device renames nothing.
  await page.dblclick('#tree [data-id="d1"]');
  assert.equal(await page.evaluate(() => document.querySelector("#group-dialog").open), false);
  await close();
});

test("renaming to blanks only, or cancelling, keeps the old name and writes nothing", async () => {
  const { page, writes, close } = await openMenu();
  for (const answer of ["   ", null]) {
    const answered = answerPrompt(page, answer);
    await page.dblclick('#tree [data-id="g7"] .title');
    await answered;
    assert.equal(await page.textContent('#tree [data-id="g7"] .title'), "Saturation");
  }
  assert.deepEqual(await writes(), []);
  await close();
});

test("a real double-click on a catalogue row adds it at the end of the top level", async () => {
  const { page, writes, close } = await openMenu();
  await page.dblclick('#catalogue .crow:has-text("Serum")');
  await until(async () => (await writes()).length === 1);
  const menu = (await writes())[0];
  assert.equal(menu.length, 14);
  assert.deepEqual(menu[13], { label: "Serum", uri: "query:Plugins#VST3:Xfer%20Records:Serum" });
  assert.equal(await page.textContent("#toast"), "Added \u2068Serum\u2069");
  assert.equal(await page.evaluate(() => state.sel), "d13");
  assert.equal(await page.getAttribute('#tree [data-id="d13"]', "class"), "item sel");
  await close();
});

test("Add puts the device at the end of the selected group, also a folded one, and selects it", async () => {
  const { page, writes, close } = await openMenu();
  await page.click("#add");
  assert.equal(await page.textContent("#toast"), "Pick a plugin on the right first");
  await page.click('#tree [data-id="g9.1"]');
  await page.click('#catalogue .crow:has-text("Valhalla Room")');
  await page.click("#add");
  await until(async () => (await writes()).length === 1);
  assert.deepEqual((await writes())[0][9].items.map((d) => d.label), ["Delay", "Echo", "Filter Delay", "Valhalla Room"]);
  assert.equal(await page.evaluate(() => state.sel), "g9.3");
  await page.click('#tree [data-id="g8"] .caret');
  await page.click("#add");
  await until(async () => (await writes()).length === 2);
  assert.deepEqual((await writes())[1][8].items.map((d) => d.label), ["Reverb", "Hybrid Reverb", "Valhalla Room"]);
  assert.equal(await page.evaluate(() => state.sel), "g8.2");
  assert.equal(await page.locator('#tree [data-id="g8.2"]').count(), 0, "selected but out of sight while folded");
  await close();
});

test("moves swap neighbours, keep a device inside its group, and do nothing at either end", async () => {
  const { page, writes, close } = await openMenu();
  await page.click("#up");
  await page.click('#tree [data-id="d0"]');
  await page.click("#up");
  await page.click('#tree [data-id="g12"]');
  await page.click("#down");
  await page.click('#tree [data-id="g5.0"]');
  await page.click("#up");
  assert.deepEqual(await writes(), [], "nothing at the ends");
  await page.click('#tree [data-id="g5.1"]');
  await page.click("#down");
  await until(async () => (await writes()).length === 1);
  assert.deepEqual((await writes())[0][5].items.map((d) => d.label), ["EQ Eight", "Channel EQ", "EQ Three", "Auto Filter"]);
  assert.equal(await page.evaluate(() => state.sel), "g5.2");
  await page.click('#tree [data-id="d4"]');
  await page.click("#down");
  await until(async () => (await writes()).length === 2);
  const menu = (await writes())[1];
  assert.equal(menu[4].category, "EQ & Filter");
  assert.equal(menu[5].label, "Limiter");
  assert.equal(await page.evaluate(() => state.sel), "d5");
  await close();
});

test("a folded group keeps its fold when it moves, and the group taking its place keeps its own", async () => {
  const { page, writes, close } = await openMenu();
  await page.click('#tree [data-id="g6"] .caret');
  await page.click("#up");
  await until(async () => (await writes()).length === 1);
  assert.equal(await page.getAttribute('#tree [data-id="g5"]', "class"), "node closed sel");
  assert.equal(await page.textContent('#tree [data-id="g5"] .title'), "Dynamics");
  assert.equal(await page.getAttribute('#tree [data-id="g6"]', "class"), "node");
  assert.equal(await page.locator('#tree [data-id="g6.0"]').count(), 1);
  // Removing the folded group does not fold whatever comes to its index.
  await page.click("#remove");
  await until(async () => (await writes()).length === 2);
  assert.equal(await page.getAttribute('#tree [data-id="g5"]', "class"), "node");
  assert.equal(await page.textContent('#tree [data-id="g5"] .title'), "EQ & Filter");
  await close();
});

test("Remove takes a device or a whole group without asking, and names it", async () => {
  const { page, writes, close } = await openMenu();
  await page.click("#remove");
  assert.equal(await page.textContent("#toast"), "Select something to remove");
  await page.click('#tree [data-id="g6"]');
  await page.click("#remove");
  await until(async () => (await writes()).length === 1);
  assert.equal(await page.textContent("#toast"), "Removed Dynamics");
  assert.equal((await writes())[0].length, 12);
  assert.equal(await page.evaluate(() => state.sel), null);
  await page.click('#tree [data-id="g5.2"]');
  await page.click("#remove");
  await until(async () => (await writes()).length === 2);
  assert.equal(await page.textContent("#toast"), "Removed Channel EQ");
  assert.deepEqual((await writes())[1][5].items.map((d) => d.label), ["EQ Eight", "EQ Three", "Auto Filter"]);
  await close();
});

test("New group is written at once, then named; a cancelled name leaves it as New group", async () => {
  const { page, writes, close } = await openMenu();
  let answered = answerPrompt(page, "Keys");
  await page.click("#new-group");
  await answered;
  await until(async () => (await writes()).length === 2);
  assert.deepEqual((await writes())[0].at(-1), { category: "New group", items: [] });
  assert.deepEqual((await writes())[1].at(-1), { category: "Keys", items: [] });
  assert.equal(await page.evaluate(() => state.sel), "g13");
  answered = answerPrompt(page, null);
  await page.click("#new-group");
  await answered;
  await until(async () => (await writes()).length === 3);
  assert.equal(await page.textContent('#tree [data-id="g14"] .title'), "New group");
  await close();
});

test("a failed write is shown and the change stays; keys the page does not know are written back", async () => {
  const menu = defaultMenu();
  menu[0].colour = "lime";
  menu[5].icon = "eq";
  const { page, bridge, close } = await openMenu({ devices: menu, extra: { save_devices: [{ err: "Disk full" }, { ok: "/p/devices.json" }] } });
  await page.click('#tree [data-id="d1"]');
  await page.click("#remove");
  await until(async () => (await page.textContent("#toast")).startsWith("Could not"));
  assert.equal(await page.textContent("#toast"), "Could not save your menu: Disk full");
  assert.equal(await page.locator("#tree [data-id^='d']").count(), 4, "the change stays on screen");
  await page.click('#tree [data-id="d0"]');
  await page.click("#down");
  await bridge.waitFor("save_devices", 2);
  const written = (await bridge.calls()).filter((c) => c.name === "save_devices").at(-1).args.devices;
  assert.deepEqual(written[1], { label: "EQ Eight", uri: "query:AudioFx#EQ%20Eight", colour: "lime" });
  assert.equal(written[4].icon, "eq");
  assert.equal(written.length, 12, "the next write carries the earlier change too");
  await close();
});

test("the catalogue lists at most 400 rows, counts every match, and searches name, vendor and format", async () => {
  const { page, close } = await openMenu({ catalogue: bigCatalogue(497) });
  assert.equal(await page.textContent("#cat-count"), "497 of 497");
  assert.equal(await page.locator("#catalogue .crow").count(), 400);
  await page.fill("#search", "  VENDOR 3 ");
  const count = bigCatalogue(497).filter((e) => (e.name + " " + e.vendor + " " + e.format).toLowerCase().includes("vendor 3")).length;
  assert.equal(await page.textContent("#cat-count"), count + " of 497");
  await page.fill("#search", "auv2");
  assert.equal(await page.textContent("#cat-count"), "166 of 497");
  await close();
});

test("a catalogue selection hidden by the search can still be added", async () => {
  const { page, writes, close } = await openMenu();
  await page.click('#catalogue .crow:has-text("Pro-Q 3")');
  await page.fill("#search", "valhalla");
  assert.equal(await page.locator("#catalogue .crow").count(), 1);
  await page.click("#add");
  await until(async () => (await writes()).length === 1);
  assert.equal((await writes())[0].at(-1).label, "Pro-Q 3");
  assert.equal(await page.textContent("#toast"), "Added \u2068Pro-Q 3\u2069");
  await close();
});

test("hostile names in the menu and the catalogue are shown as text", async () => {
  const evil = '<img src=x onerror="window.__owned=1">';
  const { page, close } = await openMenu({
    devices: [{ label: evil, uri: "query:x" }, { category: evil, items: [{ label: evil, uri: "query:y" }] }],
    catalogue: [...CATALOGUE, { name: evil, vendor: evil, format: evil, uri: "query:z" }],
  });
  assert.equal(await page.textContent('#tree [data-id="d0"]'), evil);
  assert.equal(await page.textContent('#tree [data-id="g1"] .title'), evil);
  assert.equal(await page.locator("#view-menu img").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await close();
});

test("on Linux the catalogue is this computer's and the note says the menu opens on macOS", async () => {
  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  // [system, catalogue title, note, the switch's label, checked, disabled, sidebar state, lit] with Quick Add stored on
  for (const [userAgent, title, note, label, checked, disabled, state, lit] of [
    [linux, "Every plugin on this computer", "The menu itself opens in Live on macOS only, so its switch stays off here; you can still build the menu.",
      "macOS only", false, true, "Off", false],
    [mac, "Every plugin on this Mac", "Quick Add runs while Velmora Studio is open. The first time, macOS asks to let Velmora Studio use Accessibility: that is how it hears a double right-click in Live.",
      "On", true, false, "On", true],
  ]) {
    const { page, close } = await suite.open({ bridge: studioBridge({ enhance: true }), storage: WELCOMED, userAgent });
    assert.equal(await page.textContent("#catalogue-title"), title);
    assert.equal(await page.textContent("#menu-note"), note);
    assert.deepEqual(await page.evaluate(() => {
      const toggle = document.querySelector("#menu-toggle");
      const badge = document.querySelector("#menu-state");
      return [document.querySelector("#menu-toggle-label").textContent, toggle.checked, toggle.disabled, badge.textContent, badge.classList.contains("on")];
    }), [label, checked, disabled, state, lit], userAgent);
    await close();
  }
});

// Whether the row is inside its scrolling list's box and the window (a pixel of rounding allowed).
const inView = (page, selector) => page.$eval(selector, (row) => {
  const box = row.getBoundingClientRect();
  const list = row.parentElement.getBoundingClientRect();
  return box.top >= list.top - 1 && box.bottom <= list.bottom + 1 && box.top >= 0 && box.bottom <= innerHeight;
});

const VALHALLA = ["AUv2", "VST", "VST3"].map((format) => (
  { name: "ValhallaDelay", vendor: "Valhalla DSP", format, uri: "query:Plugins#" + format + ":Valhalla%20DSP:ValhallaDelay" }));

test("one plugin in three formats can be told apart whether or not the window has room for the format column", async () => {
  const formats = VALHALLA.map((entry) => entry.format);
  for (const [width, column, texts] of [
    [320, false, formats.map((f) => "ValhallaDelay " + f + " Valhalla DSP")],
    [460, false, formats.map((f) => "ValhallaDelay " + f + " Valhalla DSP")],
    [900, true, formats.map((f) => "ValhallaDelay Valhalla DSP " + f)],
  ]) {
    const { page, close } = await openMenu({ catalogue: [...CATALOGUE, ...VALHALLA], width });
    await page.fill("#search", "valhalladelay");
    await page.locator("#catalogue").scrollIntoViewIfNeeded();
    // Rows out of view are not laid out until the next frame brings them into view.
    await until(async () => (await page.$eval("#catalogue .crow", (row) => row.innerText)) !== "", "rows laid out");
    const shown = await page.$$eval("#catalogue .crow", (els) => els.map((row) => {
      const box = row.getBoundingClientRect();
      const tag = row.querySelector(".tag").getBoundingClientRect();
      return { text: row.innerText.replace(/\s+/g, " ").trim(), tagInside: tag.width > 0 && tag.left >= box.left && tag.right <= box.right };
    }));
    assert.deepEqual(shown.map((row) => row.text), texts, width + " px");
    assert.deepEqual(shown.map((row) => row.tagInside), [!column, !column, !column], "the tag shows where the column does not");
    assert.equal(await page.locator(".cat-head > :nth-child(3)").isVisible(), column);
    assert.equal(await page.evaluate(() => document.querySelector("#view-menu").scrollWidth <= document.querySelector("#view-menu").clientWidth), true);
    await close();
  }
});

test("a device added to a group out of view is scrolled into view", async () => {
  const { page, writes, close } = await openMenu({ width: 460 });
  await page.locator('#tree [data-id="g11"]').scrollIntoViewIfNeeded();
  await page.click('#tree [data-id="g11"]');
  await page.$eval("#tree", (tree) => { tree.scrollTop = 0; });
  await page.click('#catalogue .crow:has-text("Serum")');
  await page.click("#add");
  await until(async () => (await writes()).length === 1);
  assert.equal(await page.evaluate(() => state.sel), "g11.3");
  assert.equal(await inView(page, '#tree [data-id="g11.3"]'), true);
  await close();
});

const active = (page) => page.evaluate(() => document.activeElement.id);
const activeRow = (page, list) => page.$eval(list, (el) => el.getAttribute("aria-activedescendant"));

test("the menu is moved through with the arrow keys: Left and Right fold, Enter renames a group, Delete removes", async () => {
  const { page, writes, close } = await openMenu({ width: 460 });
  await page.focus("#remove");
  await page.keyboard.press("Tab");
  assert.equal(await active(page), "tree", "the tree takes the focus after the buttons");
  const steps = [
    ["ArrowDown", "d0"], ["ArrowUp", "d0"], ["ArrowDown", "d1"], ["End", "g12.2"], ["Home", "d0"],
    ["ArrowDown", "d1"], ["ArrowDown", "d2"], ["ArrowDown", "d3"], ["ArrowDown", "d4"], ["ArrowDown", "g5"],
    ["ArrowLeft", "g5"], ["ArrowDown", "g6"], ["ArrowUp", "g5"], ["ArrowRight", "g5"], ["ArrowRight", "g5.0"],
    ["ArrowDown", "g5.1"], ["ArrowLeft", "g5"], ["ArrowLeft", "g5"],
  ];
  for (const [key, sel] of steps) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => state.sel), sel, key + " to " + sel);
    assert.equal(await activeRow(page, "#tree"), "menu-row-" + sel);
  }
  assert.equal(await page.getAttribute("#menu-row-g5", "aria-expanded"), "false", "the last Left folded it again");
  await page.keyboard.press("End");
  assert.equal(await inView(page, "#tree .sel"), true, "the row moved to is scrolled into view");
  assert.deepEqual(await writes(), [], "moving and folding write nothing");

  await page.keyboard.press("Home");
  await page.keyboard.press("Enter");
  assert.deepEqual(await writes(), [], "Enter on a device renames nothing");
  await page.keyboard.press("End");
  await page.keyboard.press("ArrowLeft");
  const answered = answerPrompt(page, "Synths");
  await page.keyboard.press("Enter");
  await answered;
  await until(async () => (await writes()).length === 1);
  assert.equal((await writes())[0][12].category, "Synths");
  assert.equal(await page.textContent("#toast"), "Group renamed");
  assert.equal(await active(page), "tree", "the focus stays on the tree");

  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Delete");
  await until(async () => (await writes()).length === 2);
  assert.deepEqual((await writes())[1][12].items.map((d) => d.label), ["Simpler", "Wavetable"]);
  assert.equal(await page.textContent("#toast"), "Removed Drum Rack");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Backspace");
  await until(async () => (await writes()).length === 3);
  assert.equal(await page.textContent("#toast"), "Removed EQ Eight");
  await close();
});

test("the catalogue is moved through with the arrow keys and Enter adds the selected plugin", async () => {
  const { page, writes, close } = await openMenu({ catalogue: bigCatalogue(497), width: 460 });
  await page.focus("#search");
  await page.keyboard.press("Tab");
  assert.equal(await active(page), "catalogue");
  for (const [key, index] of [["ArrowUp", 0], ["ArrowDown", 1], ["ArrowDown", 2], ["ArrowUp", 1], ["End", 399], ["Home", 0], ["ArrowDown", 1]]) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => state.catSel), index, key);
    assert.equal(await activeRow(page, "#catalogue"), "crow-" + index);
  }
  await page.keyboard.press("End");
  assert.equal(await inView(page, "#catalogue .sel"), true, "the last row is scrolled into view");
  await page.keyboard.press("Enter");
  await until(async () => (await writes()).length === 1);
  assert.equal((await writes())[0].at(-1).label, "Plugin 0399");
  assert.equal(await page.textContent("#toast"), "Added \u2068Plugin 0399\u2069");
  assert.equal(await active(page), "catalogue");
  await close();
});

test("signed out, the keys move and change nothing in the dimmed lists", async () => {
  const { page, writes, close } = await openMenu({ extra: { has_account: { ok: false } }, width: 460 });
  assert.equal(await page.evaluate(() => document.body.dataset.access), "signedout");
  for (const list of ["#tree", "#catalogue"]) {
    await page.focus(list);
    for (const key of ["ArrowDown", "Enter", "Delete"]) await page.keyboard.press(key);
  }
  assert.deepEqual(await page.evaluate(() => [state.sel, state.catSel]), [null, null]);
  assert.deepEqual(await writes(), []);
  await close();
});

test("signed out, Tab passes over the dimmed parts of My studio and Quick Add; signed in, it reaches them", async () => {
  for (const [signedIn, expected] of [[false, []], [true, ["add", "add-bank", "new-group"]]]) {
    const { page, close } = await openMenu({ extra: { has_account: { ok: signedIn } } });
    const reached = new Set();
    for (const view of ["setup", "menu"]) {
      await page.click('[data-view="' + view + '"]');
      for (let i = 0; i < 60; i += 1) {
        await page.keyboard.press("Tab");
        const id = await page.evaluate(() => {
          const el = document.activeElement;
          return el && el.closest("#view-setup, #view-menu") && !el.closest(".view-head, .gate") ? el.id || el.className : null;
        });
        if (id) reached.add(id);
      }
    }
    for (const id of expected) assert.ok(reached.has(id), (signedIn ? "signed in" : "signed out") + ": " + id + " in " + [...reached]);
    if (!signedIn) assert.deepEqual([...reached], []);
    await close();
  }
});

test("catalogue rows redrawn by a click keep their height before they are painted, so a double-click stays on its row", async () => {
  for (const width of [900, 460, 320]) {
    const { page, close } = await openMenu({ width });
    await page.locator("#catalogue").scrollIntoViewIfNeeded();
    const heights = () => [...document.querySelectorAll("#catalogue .crow")].map((row) => row.getBoundingClientRect().height);
    await until(async () => (await page.$eval("#catalogue .crow", (row) => row.innerText)) !== "", "rows laid out");
    const painted = await page.evaluate(heights);
    // Redrawn and measured in one task, as a click's redraw is before the next frame.
    const fresh = await page.evaluate(`Menu.renderCatalogue(); (${heights})()`);
    assert.equal(fresh.length, painted.length);
    fresh.forEach((height, i) => assert.ok(Math.abs(height - painted[i]) < 1, width + " px, row " + i + ": " + height + " against " + painted[i]));
    await close();
  }
});

test("direction controls in plugin and group names show as codes and stay inside their names", async () => {
  const devices = defaultMenu();
  devices[0] = { ...devices[0], label: "Kick\u202Eevil" };
  devices.push({ category: "Grp\u2067x", items: [] });
  const catalogue = [{ name: "Syn\u202Eth", vendor: "Ven\u2066dor", format: "VST3", uri: "query:Plugins#Synth" }];
  const { page, close } = await openMenu({ devices, catalogue });
  const shown = await page.evaluate(() => [
    "#tree .label", "#tree .title", "#catalogue .name", "#catalogue .v",
  ].map((selector) => [...document.querySelectorAll(selector)].find((el) => el.textContent.includes("[U+"))?.innerHTML ?? null));
  assert.deepEqual(shown, [
    '<bdi dir="auto">Kick[U+202E]evil</bdi>',
    '<bdi dir="auto">Grp[U+2067]x</bdi>',
    '<bdi dir="auto">Syn[U+202E]th</bdi>',
    '<bdi dir="auto">Ven[U+2066]dor</bdi>',
  ]);
  await page.click('#catalogue .crow:has-text("Syn")');
  await page.click("#add");
  await until(async () => (await page.textContent("#toast")).startsWith("Added"));
  assert.equal(await page.textContent("#toast"), "Added \u2068Syn[U+202E]th\u2069");
  await close();
});
