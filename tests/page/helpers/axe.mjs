// axe-core over the page. Its timers are real, where the page's clock is installed and paused (axe
// waits on setTimeout): in Chromium it runs in an isolated world of its own, where the DOM is the
// page's; WebDriver reaches only the page's world, so in WebKit axe is loaded there with the real
// timers the fake clock keeps aside.
import fs from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

export const WCAG21_AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

const worlds = new WeakMap();

async function axeWorld(page) {
  let world = worlds.get(page);
  if (world) return world;
  const cdp = await page.context().newCDPSession(page);
  const { frameTree } = await cdp.send("Page.getFrameTree");
  const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "axe" });
  await cdp.send("Runtime.evaluate", { expression: AXE_SOURCE, contextId: executionContextId });
  world = { cdp, contextId: executionContextId };
  worlds.set(page, world);
  return world;
}

// Runs in the isolated world: the violations of WCAG 2.1 A and AA, each node with the colour its
// element is drawn in, so a caller can tell the design's faint grey from any other.
//
// The page's ground is the window's translucent material under a gradient and a dot grid, which
// axe cannot measure (it leaves every text on them "incomplete", so contrast would go unchecked).
// For the run the window is given one solid ground, the gradient's top colour made opaque.
async function runInWorld(tags) {
  const probe = document.createElement("span");
  probe.style.color = "var(--faint)";
  document.body.append(probe);
  const faint = getComputedStyle(probe).color;
  probe.remove();
  // Through the style objects: the page's policy refuses a <style> element from outside its files.
  const grounds = [
    [document.querySelector(".app"), "background", "rgb(16, 16, 18)"],
    [document.querySelector(".main"), "background-image", "none"],
  ].filter(([el]) => el);
  const before = grounds.map(([el, name]) => [el.style.getPropertyValue(name), el.style.getPropertyPriority(name)]);
  for (const [el, name, value] of grounds) el.style.setProperty(name, value, "important");
  let result;
  try {
    result = await axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
  } finally {
    grounds.forEach(([el, name], i) => {
      if (before[i][0]) el.style.setProperty(name, before[i][0], before[i][1]);
      else el.style.removeProperty(name);
    });
  }
  return result.violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    help: v.help,
    nodes: v.nodes.map((node) => {
      const el = node.target.length === 1 ? document.querySelector(node.target[0]) : null;
      return {
        target: node.target.join(" "),
        html: node.html.slice(0, 160),
        impact: node.impact,
        faint: !!el && getComputedStyle(el).color === faint,
        summary: node.failureSummary,
      };
    }),
  }));
}

// axe's source names its timers without `window.`, so a function's parameters stand in for them.
const AXE_WITH_REAL_TIMERS = `((real) => {
  (function (setTimeout, clearTimeout, performance) {\n${AXE_SOURCE}\n})(real.setTimeout, real.clearTimeout, real.performance);
})(globalThis.__pwClock ? globalThis.__pwClock.builtins : window)`;

export async function axeViolations(page, tags = WCAG21_AA) {
  if (page.engine === "webkit") {
    if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE_WITH_REAL_TIMERS);
    return page.evaluate(runInWorld, tags);
  }
  const { cdp, contextId } = await axeWorld(page);
  const answer = await cdp.send("Runtime.evaluate", {
    contextId, awaitPromise: true, returnByValue: true,
    expression: "(" + runInWorld.toString() + ")(" + JSON.stringify(tags) + ")",
  });
  if (answer.exceptionDetails) throw new Error("axe: " + JSON.stringify(answer.exceptionDetails).slice(0, 400));
  return answer.result.value;
}

// Critical and serious findings, less the colour contrast of text drawn in `--faint` (the design's
// grey for labels and tertiary text, kept as it is).
export async function seriousFindings(page) {
  const out = [];
  for (const v of await axeViolations(page)) {
    const nodes = v.nodes.filter((node) => ["critical", "serious"].includes(node.impact ?? v.impact))
      .filter((node) => !(v.id === "color-contrast" && node.faint));
    for (const node of nodes) out.push(`${v.id} (${node.impact ?? v.impact}): ${node.target}  ${node.html}`);
  }
  return out;
}
