// Every dialog keeps the keyboard inside it while open: Tab and Shift+Tab wrap at its ends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { startSuite, until } from "./helpers/page.mjs";
import { withoutKnownFaults } from "./webkit-known-faults.mjs";

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const SIGNED_IN = {
  has_account: { ok: true },
  account_overview: { ok: { email: "producer@example.com", provider: "email", profile: {} } },
  delete_account: { defer: true },
};

// What holds the focus, by id, else by its data attribute, else by its tag.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el.id || el.dataset.why || el.dataset.delete || el.tagName.toLowerCase();
});

async function presses(page, key, count) {
  const seen = [];
  for (let n = 0; n < count; n++) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

async function openAccountDelete(page) {
  await page.evaluate(() => Navigation.show("account"));
  await until(async () => (await page.textContent("#acct-signin-line")).startsWith("Signed in as"), "the account");
  await page.click("#delete-start");
}

async function openDeleteStepTwo(page) {
  await openAccountDelete(page);
  await page.click('#delete-dialog [data-delete="next"]');
}

const REASONS = ["unused", "too_expensive", "missing_features", "low_quality", "too_complex", "switched_service", "other"];

const CASES = [
  {
    name: "account deletion, step 1",
    open: openAccountDelete,
    start: "delete-dialog",
    tabs: [...REASONS, "textarea", "close", "next", REASONS[0]],
    back: ["next", "close"],
  },
  {
    name: "account deletion, step 2",
    open: openDeleteStepTwo,
    start: "delete-email",
    tabs: ["close", "delete-email", "close"],
    back: ["delete-email", "close"],
  },
  {
    name: "account deletion while it runs, nothing to press",
    async open(page) {
      await openDeleteStepTwo(page);
      await page.fill("#delete-email", "producer@example.com");
      await page.click('#delete-dialog [data-delete="go"]');
    },
    start: "delete-dialog",
    tabs: ["delete-dialog", "delete-dialog"],
    back: ["delete-dialog"],
  },
  {
    name: "removing Velmora",
    async open(page) {
      await page.evaluate(() => Navigation.show("settings"));
      await page.click("#remove-start");
    },
    start: "remove-dialog",
    tabs: ["remove-cancel", "remove-go", "remove-cancel"],
    back: ["remove-go", "remove-cancel"],
  },
  {
    name: "reporting an answer",
    async open(page) {
      await page.evaluate(() => { Assistant.addSavedMsg("user", "q"); Assistant.addSavedMsg("ai", "a"); });
      await page.hover("#messages .msg.ai");
      await page.click("#messages .msg-report");
    },
    start: "answer-report-text",
    tabs: ["answer-report-excerpt", "answer-report-details", "answer-report-cancel", "answer-report-send", "answer-report-text"],
    back: ["answer-report-send", "answer-report-cancel"],
  },
];

test("Tab and Shift+Tab go round inside each open dialog and never reach the page or the window", async (t) => {
  const failures = [];
  const expect = (what, got, want) => {
    if (!isDeepStrictEqual(got, want)) failures.push(`${what} ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  };
  for (const { name, open, start, tabs, back } of CASES) {
    const app = await suite.open({ bridge: SIGNED_IN, storage: { welcomed: true } });
    const { page } = app;
    await open(page);
    expect(name + ": the focus on opening", await focused(page), start);
    expect(name + ": Tab", await presses(page, "Tab", tabs.length), tabs);
    expect(name + ": Shift+Tab", await presses(page, "Shift+Tab", back.length), back);
    expect(name + ": errors", app.errors, []);
    await app.close();
  }
  assert.deepEqual(withoutKnownFaults(t.name, "finding", failures), []);
});

test("Shift+Tab from a dialog that holds the focus itself goes to its last control", async () => {
  const app = await suite.open({ bridge: SIGNED_IN, storage: { welcomed: true } });
  const { page } = app;
  await page.evaluate(() => Navigation.show("settings"));
  await page.click("#remove-start");
  assert.deepEqual(await presses(page, "Shift+Tab", 2), ["remove-go", "remove-cancel"]);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.querySelector("#remove-dialog").open), false);
  // Closed, the page tabs as before.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => !!document.activeElement.closest("dialog")), false);
  await app.close();
});

// WebKitGTK's Shift+Tab: the key is "Unidentified" and only its code says Tab. The event is
// synthetic, so the engine moves nothing by itself: the page must wrap it, to where the real
// Shift+Tab goes from the control the dialog opens on (its first, or the dialog itself).
test("Shift+Tab whose key is unidentified but whose code is Tab wraps as Shift+Tab does", async () => {
  for (const { name, open, start, back } of CASES) {
    const app = await suite.open({ bridge: SIGNED_IN, storage: { welcomed: true } });
    const { page } = app;
    await open(page);
    assert.equal(await focused(page), start, name);
    const prevented = await page.evaluate(() => {
      const event = new KeyboardEvent("keydown", {
        key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true, bubbles: true, cancelable: true,
      });
      document.activeElement.dispatchEvent(event);
      return event.defaultPrevented;
    });
    const wrapped = await focused(page);
    await page.evaluate((id) => document.getElementById(id)?.focus(), start);
    await page.keyboard.press("Shift+Tab");
    const real = await focused(page);
    assert.equal(prevented, true, name + ": the page wraps it");
    assert.equal(wrapped, real, name);
    assert.deepEqual(app.errors, []);
    await app.close();
  }
});

// The opener gets the focus back as a dialog closes; its ring shows as after any focus, only when
// the keyboard did it.
test("a dialog's opener shows the keyboard's ring after a close by key, not after one by the mouse", async () => {
  const ring = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return { on: el.id, ring: getComputedStyle(el).outlineStyle !== "none" };
  });
  const CLOSES = [
    ["opened and closed by the mouse", async (page) => { await page.click("#remove-start"); await page.click("#remove-cancel"); }, false],
    ["opened by the mouse, closed by Escape", async (page) => { await page.click("#remove-start"); await page.keyboard.press("Escape"); }, true],
    ["opened by Enter, closed by the mouse", async (page) => { await page.focus("#remove-start"); await page.keyboard.press("Enter"); await page.click("#remove-cancel"); }, false],
    ["opened by Enter, closed by Enter on Cancel", async (page) => {
      await page.focus("#remove-start");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
    }, true],
  ];
  const failures = [];
  for (const [name, steps, shows] of CLOSES) {
    const app = await suite.open({ bridge: SIGNED_IN, storage: { welcomed: true } });
    const { page } = app;
    await page.evaluate(() => Navigation.show("settings"));
    await steps(page);
    await until(() => page.evaluate(() => !document.querySelector("#remove-dialog").open), name + ": the close");
    const got = await ring(page);
    if (got.on !== "remove-start" || got.ring !== shows) failures.push(`${name}: the focus on #${got.on}, ${got.ring ? "with" : "without"} its ring`);
    await app.close();
  }
  assert.deepEqual(failures, []);
});
