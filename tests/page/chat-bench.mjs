// Benchmark (not a test): 5,000 streamed deltas rendered into one answer.
// Run: cd tests/page && node chat-bench.mjs
// Prints the page's time per delta (the "assistant" handler) and the longest frame while streaming.
import { chromium } from "playwright-core";
import { startServer } from "./helpers/server.mjs";
import { FakeBridge } from "./helpers/bridge.mjs";
import { CHROMIUM } from "./helpers/page.mjs";

const DELTAS = 5000;

// A chat-shaped answer: paragraphs, bold, inline code and lists, cut into 4-character deltas.
function answerDeltas(count) {
  const pieces = [];
  let text = "";
  for (let n = 0; text.length < count * 4; n++) {
    text += n % 3 === 2
      ? "- tighten the **kick** with `Glue Compressor` on bus " + n + "\n- cut 300 Hz on the pads\n\n"
      : "The low end of section " + n + " is crowded — the bass and the kick share **60 Hz**, so one has to move. ";
    if (n % 4 === 3) text += "\n\n";
  }
  for (let at = 0; pieces.length < count; at += 4) pieces.push(text.slice(at, at + 4));
  return pieces;
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
try {
  const page = await browser.newPage({ viewport: { width: 460, height: 860 } });
  const bridge = await FakeBridge.install(page, { has_account: { ok: true } });
  await page.addInitScript(() => localStorage.setItem("welcomed", "true"));
  await page.goto(server.url + "/index.html");
  await bridge.waitFor("list_snapshots");
  await page.fill("#chat-input", "Why is my mix muddy?");
  await page.press("#chat-input", "Enter");
  await bridge.waitFor("chat_send");

  const result = await page.evaluate((pieces) => new Promise((resolve) => {
    let handler = 0;
    let longestDelta = 0;
    let longestFrame = 0;
    let lastFrame = 0;
    let streaming = true;
    const frame = (now) => {
      if (lastFrame) longestFrame = Math.max(longestFrame, now - lastFrame);
      lastFrame = now;
      if (streaming) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // One task per delta, as the host delivers each event on its own.
    const channel = new MessageChannel();
    let next = 0;
    const started = performance.now();
    channel.port1.onmessage = () => {
      const t0 = performance.now();
      window.__fakeBridge.emit("assistant", { type: "text", delta: pieces[next++] });
      const spent = performance.now() - t0;
      handler += spent;
      longestDelta = Math.max(longestDelta, spent);
      if (next < pieces.length) channel.port2.postMessage(0);
      else {
        requestAnimationFrame(() => requestAnimationFrame(() => {
          streaming = false;
          resolve({ handler, longestDelta, wall: performance.now() - started, longestFrame, chars: chat.aiEl.getAttribute("data-raw").length });
        }));
      }
    };
    channel.port2.postMessage(0);
  }), answerDeltas(DELTAS));

  console.log(`chat stream: ${DELTAS} deltas, ${result.chars} characters`);
  console.log(`chat stream: ${(result.handler / DELTAS).toFixed(4)} ms per delta in the handler (goal < 0.2)`);
  console.log(`chat stream: ${(result.wall / DELTAS).toFixed(4)} ms per delta wall time, rendering included`);
  console.log(`chat stream: ${result.longestDelta.toFixed(1)} ms longest single delta`);
  console.log(`chat stream: ${result.longestFrame.toFixed(1)} ms longest frame (goal <= 50)`);
} finally {
  await browser.close();
  await server.close();
}
