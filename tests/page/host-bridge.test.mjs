// The page tests' two hosts (the fake bridge and the driver's) carry the host's own bridge object:
// every member of window.__VELMORA__ sends the same call through either.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSuite } from "./helpers/page.mjs";
import { installDriverBridge } from "./helpers/driver.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

// Each member called once, with the arguments the page gives it.
const useEveryMember = () => {
  const api = window.__VELMORA__;
  return Promise.all([
    api.invoke("list_chats", { limit: 3 }),
    api.listen("assistant", () => {}),
    api.window.startDragging(),
    api.window.toggleMaximize(),
    api.app.getVersion(),
    api.dialog.open({ directory: true, title: "Choose a sample folder" }),
    api.dialog.open(),
    api.deepLink.getCurrent(),
  ]).then(() => Object.isFrozen(api) && Object.isFrozen(api.dialog));
};

const SENT = [
  { name: "list_chats", args: { limit: 3 } },
  { name: "plugin:event|listen", args: { event: "assistant" } },
  { name: "plugin:window|start_dragging", args: null },
  { name: "plugin:window|toggle_maximize", args: null },
  { name: "plugin:app|version", args: null },
  { name: "plugin:dialog|open", args: { options: { directory: true, title: "Choose a sample folder" } } },
  { name: "plugin:dialog|open", args: { options: {} } },
  { name: "plugin:deep-link|get_current", args: null },
];

test("the fake bridge sends each member's call as the host's bridge does", async () => {
  const app = await suite.open({ bridge: {}, storage: { welcomed: true } });
  const before = (await app.bridge.calls()).length;
  assert.equal(await app.page.evaluate(useEveryMember), true, "the object is the host's, frozen");
  assert.deepEqual((await app.bridge.calls()).slice(before), SENT);
  await app.close();
});

test("the driver's bridge sends each member's call as the host's bridge does", async () => {
  const context = await suite.browser.newContext();
  const page = await context.newPage();
  const sent = [];
  await installDriverBridge(page, (name, args) => {
    sent.push({ name, args });
    return Promise.resolve({ ok: null });
  });
  await page.goto(suite.server.url + "/__fixtures/blank.html");
  assert.equal(await page.evaluate(useEveryMember), true, "the object is the host's, frozen");
  assert.deepEqual(sent, SENT.map(({ name, args }) => ({ name, args: args ?? {} })));
  await context.close();
});
