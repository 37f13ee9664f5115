// The bridge object exactly as the host injects it: its script is read from src/app/page_bridge.cc,
// so the page tests' bridges cannot drift from the shipped one. Only its transport is swapped:
// where the host's script posts each call's JSON text to WebKit's message handler, the tests' copy
// posts it to a channel of their own, which answers through window.__velmoraBridge as the host does.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../src/app/page_bridge.cc");
const OPENING = 'constexpr const char* kBridgeScript = R"js(';
const CLOSING = ')js";';
const HOST_CHANNEL = "window.webkit.messageHandlers.velmora";

function read() {
  const text = fs.readFileSync(SOURCE, "utf8");
  const start = text.indexOf(OPENING);
  const end = start < 0 ? -1 : text.indexOf(CLOSING, start);
  if (end < 0) throw new Error(`${SOURCE}: the bridge script (${OPENING}...${CLOSING}) is not where the tests look for it`);
  const script = text.slice(start + OPENING.length, end);
  if (script.split(HOST_CHANNEL).length !== 2) throw new Error(`${SOURCE}: the bridge script must name ${HOST_CHANNEL} once`);
  return script.replace("%TOKEN%", "page-test-token").replace(HOST_CHANNEL, "testChannel");
}

export const HOST_BRIDGE_SCRIPT = read();

// A script for the page's start: `installer` (a function, serialised into the page) is called with
// `arg` and a function that installs the host's bridge over a channel ({ postMessage(text) }).
// The host's script installs itself only in its own origin; the tests' pages come from 127.0.0.1, so
// it is shown the location it expects.
export function withHostBridge(installer, arg) {
  const install = `function (testChannel) {\n(function (location) {\n${HOST_BRIDGE_SCRIPT}\n})({ protocol: "app:", host: "localhost" });\n}`;
  return `(${installer.toString()})(${JSON.stringify(arg)}, ${install});`;
}
