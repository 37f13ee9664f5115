// The answer renderer on its own, in Node: the page's text helpers and Markdown files run in a
// bare context with no window or document, so they must stand without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { UI_ROOT } from "./helpers/server.mjs";

function loadRenderer() {
  const context = vm.createContext({});
  for (const file of ["text.js", "markdown.js"]) {
    vm.runInContext(fs.readFileSync(path.join(UI_ROOT, "js", file), "utf8"), context, { filename: file });
  }
  return vm.runInContext("Markdown", context);
}

test("renders the Markdown subset, escaping whatever the answer holds", () => {
  const { renderMarkdown } = loadRenderer();
  const cases = [
    ["<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
    ["**<script>x</script>** and `<b onclick=\"y\">`",
      "<p><strong>&lt;script&gt;x&lt;/script&gt;</strong> and <code>&lt;b onclick=&quot;y&quot;&gt;</code></p>"],
    ["Mix notes — kick first\n- **louder**\n- `Glue Compressor`\n\n2. two\n3. three",
      "<p>Mix notes, kick first</p><ul><li><strong>louder</strong></li><li><code>Glue Compressor</code></li></ul>" +
      '<ol start="2"><li>two</li><li>three</li></ol>'],
    // A no-break space after the marker is white space too.
    ["-\u00a0one\n*\u2003two", "<ul><li>one</li><li>two</li></ul>"],
  ];
  for (const [input, html] of cases) assert.equal(renderMarkdown(input), html, input);
});

test("the replies line is taken off the answer, and an unfinished one is held back", () => {
  const { splitReplies } = loadRenderer();
  // The context's objects have its own prototypes; compared as plain data.
  const split = (text) => JSON.parse(JSON.stringify(splitReplies(text)));
  assert.deepEqual(split("Done.\n[[replies: Play it | <b>Undo</b>]]"), { text: "Done.", replies: ["Play it", "<b>Undo</b>"] });
  assert.deepEqual(split("Done.\n[[repl"), { text: "Done.", replies: [] });
});

test("blank runs around long dashes and before a replies line are handled as before", () => {
  const { renderMarkdown, splitReplies } = loadRenderer();
  const render = [
    ["a \u2003—\u00a0 b", "<p>a, b</p>"],
    ["a — — b", "<p>a, , b</p>"],
    ["—a—", "<p>, a, </p>"],
    ["a —\n\nb", "<p>a, b</p>"],
  ];
  for (const [input, html] of render) assert.equal(renderMarkdown(input), html, JSON.stringify(input));
  const split = (text) => JSON.parse(JSON.stringify(splitReplies(text)));
  const replies = [
    ["Done. \r\n \t[[REPLIES: a | b]] \t", { text: "Done.", replies: ["a", "b"] }],
    ["x [[replies: a ]] b]]]", { text: "x", replies: ["a ]] b]"] }],
    ["x [[replies: a]] [[replies: b]]", { text: "x", replies: ["a]] [[replies: b"] }],
    ["x [[replies:]]", { text: "x", replies: [] }],
    ["x [[replies:]", { text: "x", replies: [] }],
    ["x [[replies: a]] y", { text: "x [[replies: a]] y", replies: [] }],
    ["x\n\n[[replies: a]]", { text: "x", replies: ["a"] }],
  ];
  for (const [input, want] of replies) assert.deepEqual(split(input), want, JSON.stringify(input));
});

// Shapes that made the old patterns retry a blank run at every position. Each run is cut off by
// a generous watchdog: the linear scans take milliseconds, the quadratic ones minutes.
test("no answer text makes the renderer scan a blank run again at every position", () => {
  const context = vm.createContext({});
  for (const file of ["text.js", "markdown.js"]) {
    vm.runInContext(fs.readFileSync(path.join(UI_ROOT, "js", file), "utf8"), context, { filename: file });
  }
  const n = 200000;
  const shapes = {
    spaces: "a" + " ".repeat(n) + "b",
    "no-break spaces": "a" + "\u00a0".repeat(n) + "b",
    tabs: "\t".repeat(n) + "x",
    "spaces before a broken replies line": " ".repeat(n) + "[[replies: a",
    "replies marks without an end": "[[replies: ".repeat(n / 10) + "x",
    "line breaks and spaces": " \n".repeat(n / 2) + "x",
  };
  for (const [name, text] of Object.entries(shapes)) {
    context.text = text;
    for (const call of ["Markdown.renderMarkdown(text)", "Markdown.splitReplies(text)"]) {
      assert.doesNotThrow(() => vm.runInContext(call, context, { timeout: 10000 }), `${call} on ${name}`);
    }
  }
});
