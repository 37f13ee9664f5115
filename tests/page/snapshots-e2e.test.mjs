// The Snapshots view end to end through the real native core: the page's snapshot commands go
// to the headless driver (build/velmora-driver, or $VELMORA_DRIVER), which talks to a stand-in
// Live on 127.0.0.1 and runs stand-in osascript and open programs. A snapshot is taken from
// the view and restored; the set file ends up holding the restored version.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM, until } from "./helpers/page.mjs";
import { startServer } from "./helpers/server.mjs";
import { DEFAULTS } from "./helpers/bridge.mjs";
import { DRIVER, installDriverBridge, startDriver } from "./helpers/driver.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const OUT = path.join(HERE, "out");
const NATIVE = new Set(["list_snapshots", "snapshot_projects", "save_and_snapshot", "jump_to_snapshot",
  "delete_snapshot", "delete_project_snapshots", "ableton_status"]);

// Live saving the set: each Save writes "version <n>" with a later modification time. The
// new-set keystroke makes Live let go of the set until the opener opens it again.
const OSASCRIPT = `#!/bin/sh
case "$2" in
  *'keystroke "s"'*)
    n=$(( $(cat "$STANDIN_STATE/saves" 2>/dev/null || echo 0) + 1 ))
    echo "$n" > "$STANDIN_STATE/saves"
    printf 'version %s' "$n" > "$STANDIN_SET"
    touch -d "@$((1700000000 + n * 100))" "$STANDIN_SET" ;;
  *'keystroke "n"'*) : > "$STANDIN_STATE/closed" ;;
esac
exit 0
`;
const OPENER = `#!/bin/sh
rm -f "$STANDIN_STATE/closed"
printf '%s\\n' "$*" >> "$STANDIN_STATE/opened"
exit 0
`;

let home;
let live;
let driver;
let server;
let browser;

function startLive(state, set) {
  const listener = net.createServer((socket) => {
    let text = "";
    socket.on("data", (chunk) => {
      text += chunk;
      let request;
      try {
        request = JSON.parse(text);
      } catch {
        return;
      }
      const closed = fs.existsSync(path.join(state, "closed"));
      const result = request.type === "get_session_path" ? { path: closed ? "" : set }
        : request.type === "get_session_info" ? { tempo: 124, track_count: 6 } : null;
      socket.end(JSON.stringify(result ? { status: "success", result } : { status: "error", message: "unknown request" }));
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve) => listener.listen(0, "127.0.0.1", () => resolve(listener)));
}

before(async () => {
  if (!fs.existsSync(DRIVER)) return;
  home = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-snap-e2e-"));
  const state = path.join(home, "state");
  const bin = path.join(home, "bin");
  const set = path.join(home, "Music", "Projects", "Night Drive.als");
  for (const dir of [state, bin, path.dirname(set)]) fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(set, "version 0");
  fs.utimesSync(set, 1700000000, 1700000000);
  fs.writeFileSync(path.join(bin, "osascript"), OSASCRIPT, { mode: 0o755 });
  fs.writeFileSync(path.join(bin, "open"), OPENER, { mode: 0o755 });
  live = await startLive(state, set);
  driver = startDriver(
    { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, "data"), STANDIN_STATE: state, STANDIN_SET: set },
    ["--no-setup", "--live-port", String(live.address().port), "--osascript", path.join(bin, "osascript"), "--open", path.join(bin, "open")],
  );
  driver.home = home;
  driver.set = set;
  driver.state = state;
  server = await startServer();
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
  fs.mkdirSync(OUT, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (driver) await driver.finish();
  if (live) live.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test("a snapshot taken from the view and restored into the stand-in Live", { skip: !fs.existsSync(DRIVER) && "needs the built velmora-driver" }, async () => {
  const context = await browser.newContext({ viewport: { width: 460, height: 860 }, locale: "en-US", timezoneId: "UTC" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  // The snapshot commands reach the native core; the rest of start-up gets the fake bridge's plain answers.
  const asked = [];
  const answers = [];  // the core's answers to the snapshot work, named when a step times out
  await installDriverBridge(page, (name, args) => {
    asked.push(name);
    if (!NATIVE.has(name)) {
      return Promise.resolve({ ok: Object.prototype.hasOwnProperty.call(DEFAULTS, name) ? DEFAULTS[name] : null });
    }
    const started = Date.now();
    return driver.call(name, args).then((answer) => {
      if (name !== "ableton_status" && name !== "list_snapshots") answers.push({ name, ms: Date.now() - started, answer });
      return answer;
    });
  });
  await page.goto(server.url + "/index.html");
  // Start-up's last step is the first Snapshots read, after it has picked the first view.
  await until(() => asked.includes("list_snapshots"), "start-up", 15000);
  await page.evaluate(() => Navigation.show("snapshots"));
  await until(async () => /^Waiting for the first snapshot…/.test(await page.textContent("#snap-info")), "the open set without copies", 15000);
  assert.equal(await page.isDisabled("#snap-now"), false);

  await page.fill("#snap-note", "first take");
  await page.click("#snap-now");
  await until(async () => (await page.textContent("#toast")) === "Saved and copied: first take", "the snapshot", 60000);
  await until(async () => (await page.$$("#snap-list > .snap")).length === 1, "its row", 15000);
  assert.equal(await page.textContent("#snap-list .snap-label"), "First take");
  assert.equal(await page.textContent("#snap-state"), "1");
  assert.equal(fs.readFileSync(driver.set, "utf8"), "version 1", "Live saved before the copy");

  // The copies are synced to disk, which a busy machine can hold for many seconds: the limits
  // below are generous. Copies are named by the second; the restore's safety copy must not land in the same one.
  await new Promise((resolve) => setTimeout(resolve, 1100));
  await page.click("#snap-list .snap [data-restore]");
  await page.click("#snap-list .snap [data-restore-yes]");
  try {
    await until(async () => (await page.textContent("#toast")) === "Restored. Live is opening that version.", "the restore", 60000);
  } catch (error) {
    // Name what the page shows instead: the failed line or another toast.
    const shown = await page.evaluate(() => [...document.querySelectorAll(".snap-busy, #toast")].map((el) => el.textContent).join(" | "));
    throw new Error(error.message + ": " + shown + "; the core's answers: " + JSON.stringify(answers));
  }
  assert.equal(fs.readFileSync(driver.set, "utf8"), "version 1", "the set file holds the restored version again");
  assert.deepEqual(fs.readFileSync(path.join(driver.state, "opened"), "utf8").trim().split("\n"), [driver.set]);
  await until(async () => (await page.$$("#snap-list .safety-toggle")).length === 1, "the safety copy listed", 15000);
  await page.click("#snap-list .safety-toggle");
  await page.waitForTimeout(400);
  assert.equal(await page.textContent("#snap-state"), "1", "the safety copy is not counted");
  await page.screenshot({ path: path.join(OUT, "snapshots-e2e-restored-460.png") });
  const projects = await driver.call("snapshot_projects", {});
  assert.equal(projects.ok.projects.length, 1);
  assert.equal(projects.ok.projects[0].count, 2);
  assert.deepEqual(errors, []);
  await context.close();
});
