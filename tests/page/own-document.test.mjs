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
