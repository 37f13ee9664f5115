// The page keeps to its own document: its policy refuses scripts, styles, images and connections
// from any other origin, and inline script or style that a string could bring into the markup.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { startSuite } from "./helpers/page.mjs";

let suite;
let other;
before(async () => {
  suite = await startSuite();
  // Another origin on loopback, counting what reaches it.
  other = http.createServer((request, response) => {
    other.hits.push(request.url);
    response.end("ok");
  });
  other.hits = [];
  await new Promise((done) => other.listen(0, "127.0.0.1", done));
});
after(async () => {
  await suite.close();
  await new Promise((done) => other.close(done));
});

// [what the page (or a string injected into it) tries, run with the other origin's address]
const ATTEMPTS = [
  ["fetch", (url) => fetch(url + "/fetch").then(() => "reached", () => "refused")],
  ["beacon", (url) => (navigator.sendBeacon(url + "/beacon", "x") ? "sent" : "refused")],
  ["WebSocket", (url) => { try { new WebSocket(url.replace("http", "ws") + "/socket"); return "opened"; } catch (_) { return "refused"; } }],
  ["image", (url) => { const img = new Image(); img.src = url + "/image.png"; document.body.append(img); return "added"; }],
  ["script", (url) => { const el = document.createElement("script"); el.src = url + "/script.js"; document.head.append(el); return "added"; }],
  ["style sheet", (url) => { const el = document.createElement("link"); el.rel = "stylesheet"; el.href = url + "/style.css"; document.head.append(el); return "added"; }],
  ["inline handler", () => { document.body.insertAdjacentHTML("beforeend", '<img src="x" onerror="window.__ran = true">'); return "added"; }],
  ["inline script", () => { const el = document.createElement("script"); el.textContent = "window.__ran = true"; document.head.append(el); return "added"; }],
  ["style attribute", () => { document.body.insertAdjacentHTML("beforeend", '<p id="styled" style="color: rgb(1, 2, 3)">x</p>'); return "added"; }],
];

test("nothing of another origin loads or is reached, and no injected inline script or style runs", async () => {
  const url = `http://127.0.0.1:${other.address().port}`;
  for (const [what, attempt] of ATTEMPTS) {
    const app = await suite.open({ bridge: { has_account: { ok: true } }, storage: { welcomed: true } });
    const { page } = app;
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (event) => window.__violations.push(event.effectiveDirective));
    });
    await page.evaluate(`(${attempt.toString()})(${JSON.stringify(url)})`);
    await page.waitForTimeout(200);
    const seen = await page.evaluate(() => ({
      violations: window.__violations,
      ran: window.__ran === true,
      styled: document.querySelector("#styled") ? getComputedStyle(document.querySelector("#styled")).color : null,
    }));
    assert.ok(seen.violations.length > 0, `${what}: refused by the page's policy`);
    assert.equal(seen.ran, false, what);
    assert.notEqual(seen.styled, "rgb(1, 2, 3)", what);
    await app.close();
  }
  assert.deepEqual(other.hits, [], "the other origin heard nothing");
});

// A word of 255 letters (the longest file name) in each view that shows names.
const WORD = "W".repeat(255);

test("a 255-character word never makes a view scroll sideways", async () => {
  const { studioBridge, defaultProfile, defaultMenu } = await import("./studio-fixtures.mjs");
  const { list, entry, projects, project } = await import("./snapshots-fixtures.mjs");
  const profile = defaultProfile();
  profile.sample_banks = [{ path: "/s/" + WORD, label: WORD, files: 3, enabled: true }];
  const menu = defaultMenu();
  menu[0] = { ...menu[0], label: WORD };
  const bridge = {
    has_account: { ok: true },
    ...studioBridge({ profile, devices: menu, catalogue: [{ name: WORD, vendor: WORD, format: "VST3", uri: "query:Plugins#W" }] }),
    list_chats: { ok: [{ id: "c1", title: WORD, started_at: "2026-03-06T10:00:00Z" }] },
    list_snapshots: { ok: list([entry("1772884200", 600, { reason: WORD })], { project: WORD, source: "/p/" + WORD + "/" + WORD + ".als" }) },
    snapshot_projects: { ok: projects([project(WORD, { current: true })]) },
  };
  const failures = [];
  for (const view of ["history", "snapshots", "setup", "menu"]) {
    const app = await suite.open({ bridge, storage: { welcomed: true }, width: 460 });
    const { page } = app;
    await page.evaluate((name) => Navigation.show(name), view);
    await page.waitForTimeout(300);
    const wide = await page.evaluate((name) => {
      // Sideways scrolling, or text running past the view's edge (where the view clips it).
      const root = document.querySelector("#view-" + name);
      const edge = root.getBoundingClientRect().right;
      const out = [];
      if (root.scrollWidth > root.clientWidth + 1) out.push("the view " + root.scrollWidth + "/" + root.clientWidth);
      // Text cut short with an ellipsis by a box that ends inside the view is not past its edge.
      const clipped = (el) => {
        for (let box = el.parentElement; box && box !== root; box = box.parentElement) {
          if (getComputedStyle(box).overflowX !== "visible" && box.getBoundingClientRect().right <= edge + 1) return true;
        }
        return false;
      };
      for (const el of root.querySelectorAll("*")) {
        if (!el.getClientRects().length || el.closest("[hidden]") || clipped(el)) continue;
        if (el.getBoundingClientRect().right > edge + 1) out.push((el.id || el.className || el.tagName) + " to " + Math.round(el.getBoundingClientRect().right));
      }
      return out.slice(0, 4);
    }, view);
    if (wide.length) failures.push(view + ": " + wide.join(", "));
    await app.close();
  }
  assert.deepEqual(failures, []);
});
