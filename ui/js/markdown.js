/* An answer's text: the small Markdown the assistant writes (paragraphs, lists, bold, code)
 * and its closing replies line. Pure functions over text, with esc() from text.js: tests load
 * both files in Node. */
"use strict";

const Markdown = (() => {
  const { esc } = Texts;

  // White space in the Unicode sense (the White_Space property), for the Markdown rules.
  const WS = "\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
  const WS_CHAR = new RegExp("[" + WS + "]");
  const BLANK_LINE = new RegExp("^[" + WS + "]*$");
  const BULLET_LINE = new RegExp("^[-*][" + WS + "]");
  const NUMBERED_LINE = new RegExp("^(\\d+)[.)][" + WS + "]");
  const REPLIES_AT = /\[\[replies:/i;
  const REPLIES_MARK = "[[replies:";

  /* Every scan here is linear on any text. A pattern that may begin with a run of blanks and then
   * fail is tried again at each position of the run: 40,000 spaces froze the page for seconds. */

  // The text with each long dash and the white space around it made ", ".
  function commaDashes(text) {
    const parts = text.split("—");
    for (let i = 0; i < parts.length; i++) {
      let from = 0;
      let to = parts[i].length;
      if (i > 0) while (from < to && WS_CHAR.test(parts[i][from])) from++;
      if (i < parts.length - 1) while (to > from && WS_CHAR.test(parts[i][to - 1])) to--;
      parts[i] = parts[i].slice(from, to);
    }
    return parts.join(", ");
  }

  const spaceOrTab = (char) => char === " " || char === "\t";

  // A closing "[[replies: …]]" (only spaces or tabs after it, blanks and one line break before it
  // go with it): where it starts and what it holds, or null. The first mark of the text is its
  // start, and its last "]]" its end.
  function findReplies(text) {
    let end = text.length;
    while (end > 0 && spaceOrTab(text[end - 1])) end--;
    if (!text.endsWith("]]", end)) return null;
    const mark = REPLIES_AT.exec(text);
    if (!mark || mark.index + REPLIES_MARK.length > end - 2) return null;
    let start = mark.index;
    while (start > 0 && spaceOrTab(text[start - 1])) start--;
    if (text[start - 1] === "\n") start -= text[start - 2] === "\r" ? 2 : 1;
    return { index: start, inner: text.slice(mark.index + REPLIES_MARK.length, end - 2) };
  }

  // Escaped before any markup is added, so nothing in an answer can become markup.
  function renderInline(line) {
    return esc(line)
      .replace(/\*\*(.+?)\*\*/g, (whole, inner) => "<strong>" + inner + "</strong>")
      .replace(/`(.+?)`/g, (whole, inner) => "<code>" + inner + "</code>");
  }

  function markdownBlocks(raw) {
    const text = String(raw ?? "").replace(/\r\n?/g, "\n");
    return commaDashes(text).split(/\n{2,}/);
  }

  function lineKind(line) {
    if (BULLET_LINE.test(line)) return "ul";
    if (NUMBERED_LINE.test(line)) return "ol";
    return "p";
  }

  function renderBlock(block) {
    const lines = block.split("\n").filter((line) => !BLANK_LINE.test(line));
    let html = "";
    for (let at = 0; at < lines.length;) {
      const kind = lineKind(lines[at]);
      const run = [];
      while (at < lines.length && lineKind(lines[at]) === kind) run.push(lines[at++]);
      if (kind === "p") {
        html += "<p>" + run.map(renderInline).join("<br>") + "</p>";
        continue;
      }
      let open = "<" + kind + ">";
      if (kind === "ol") {
        const first = NUMBERED_LINE.exec(run[0])[1].replace(/^0+/, "");
        if (first.length > 1 || Number(first) > 1) open = '<ol start="' + first + '">';
      }
      const items = run.map((line) => {
        const marker = kind === "ul" ? 1 : NUMBERED_LINE.exec(line)[1].length + 1;
        return "<li>" + renderInline(line.slice(marker + 1)) + "</li>";
      });
      html += open + items.join("") + "</" + kind + ">";
    }
    return html;
  }

  function renderMarkdown(raw) {
    return markdownBlocks(raw).map(renderBlock).join("");
  }

  // An answer may end with "[[replies: a | b]]", offered as up to three replies. While it streams,
  // an unfinished mark is held back so it never shows as text.
  function splitReplies(raw) {
    const text = String(raw ?? "");
    const match = findReplies(text);
    if (match) {
      const replies = match.inner.split("|").map((reply) => reply.trim()).filter(Boolean).slice(0, 3);
      return { text: text.slice(0, match.index).trimEnd(), replies };
    }
    const at = text.lastIndexOf("[[");
    if (at >= 0 && REPLIES_MARK.startsWith(text.slice(at, at + 10).toLowerCase()) && text.indexOf("]]", at + 2) < 0) {
      return { text: text.slice(0, at).trimEnd(), replies: [] };
    }
    return { text, replies: [] };
  }

  return { markdownBlocks, renderBlock, renderMarkdown, splitReplies };
})();
