// Chat helpers for the page tests: a signed-in app page, typing a message, scripted answers.
import { until } from "./bridge.mjs";

export const SIGNED_IN = { has_account: { ok: true } };

// Opens the app signed in, past the welcome guide, with extra bridge answers.
export function openChat(suite, bridge = {}, options = {}) {
  return suite.open({ bridge: { ...SIGNED_IN, ...bridge }, storage: { welcomed: true }, ...options });
}

// Types a message and presses Enter; waits until chat_send number `sends` has been called.
export async function type(app, text, { sends } = {}) {
  const before = await app.bridge.count("chat_send");
  await app.page.fill("#chat-input", text);
  await app.page.press("#chat-input", "Enter");
  if (sends !== false) await app.bridge.waitFor("chat_send", sends ?? before + 1);
}

// Pushes "assistant" events in order.
export async function stream(app, events) {
  for (const event of events) await app.bridge.emit("assistant", event);
}

export function deltas(text, size = 7) {
  const out = [];
  for (let at = 0; at < text.length; at += size) out.push({ type: "text", delta: text.slice(at, at + size) });
  return out;
}

// Arguments of every call of one command, in order.
export async function argsOf(app, name) {
  return (await app.bridge.calls()).filter((call) => call.name === name).map((call) => call.args);
}

// The message list as short descriptions, for asserting the order of what is on screen.
export function listItems(app) {
  return app.page.evaluate(() => Array.from(document.querySelector("#messages").children).map((el) => {
    const kind = el.classList.contains("msg") ? "msg." + [...el.classList].filter((c) => c !== "msg")[0]
      : el.className.split(" ")[0];
    return kind + ":" + el.textContent.replace(/\s+/g, " ").trim();
  }));
}

export async function busy(app) {
  return app.page.evaluate(() => Assistant.chat.busy);
}

export { until };
