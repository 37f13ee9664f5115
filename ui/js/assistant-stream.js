/* The chat view, continued: the answer that is streaming, painted into its bubble once per few
 * frames instead of once per delta. The bubble itself and the events are in assistant.js. */
"use strict";

const AssistantStream = (() => {
  const { markdownBlocks, renderBlock, splitReplies } = Markdown;

  // The streamed answer: the same markup as renderMarkdown, but blocks whose text did not
  // change keep their elements, so a long answer does not rebuild on every delta.
  const paintedBlocks = new WeakMap();
  function paintAnswer(bubble, text) {
    const blocks = markdownBlocks(text);
    let painted = paintedBlocks.get(bubble);
    if (!painted || !painted.every((block) => block.nodes.every((node) => node.parentNode === bubble))) {
      bubble.textContent = "";
      painted = [];
    }
    let same = 0;
    while (same < painted.length && same < blocks.length && painted[same].source === blocks[same]) same += 1;
    for (const gone of painted.splice(same)) gone.nodes.forEach((node) => node.remove());
    for (let at = same; at < blocks.length; at++) {
      const template = document.createElement("template");
      template.innerHTML = renderBlock(blocks[at]);
      const nodes = Array.from(template.content.childNodes);
      bubble.append(template.content);
      painted.push({ source: blocks[at], nodes });
    }
    paintedBlocks.set(bubble, painted);
  }

  // The streamed text is kept as it arrives and painted at most every PAINT_FRAMES rendering
  // steps, so a burst of deltas costs one paint and a fast stream a few per second. A fresh
  // observation reports in the next rendering step, whatever drives the page's timers. Any
  // other event paints what came before it first, keeping the order on screen.
  const PAINT_FRAMES = 3;
  const streaming = { bubble: null, raw: "", painted: null, waiting: false, rest: 0 };
  const nextFrame = new ResizeObserver(() => {
    nextFrame.disconnect();
    streaming.waiting = false;
    if (streaming.rest > 0) {
      streaming.rest -= 1;
      awaitFrame();
    } else if (streaming.bubble && streaming.painted !== streaming.raw) {
      paintStream();
      streaming.rest = PAINT_FRAMES - 1;
      awaitFrame();
    }
  });

  function awaitFrame() {
    if (streaming.waiting) return;
    streaming.waiting = true;
    Page.observeSoon(nextFrame, document.body);
  }

  function paintStream() {
    const { bubble, raw } = streaming;
    if (!bubble || !bubble.isConnected || streaming.painted === raw) return;
    bubble.setAttribute("data-raw", raw);
    paintAnswer(bubble, splitReplies(raw).text);
    streaming.painted = raw;
  }

  // A new answer's bubble, empty so far.
  function begin(bubble) {
    Object.assign(streaming, { bubble, raw: "", painted: "" });
  }

  // The answer's text so far, with the delta added; it is painted within a few frames.
  function add(delta) {
    streaming.raw += delta;
    awaitFrame();
    return streaming.raw;
  }

  function endStream() {
    paintStream();
    streaming.bubble = null;
  }

  return { begin, add, paintStream, endStream };
})();
