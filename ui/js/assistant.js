/* The chat view: its state and the messages as they arrive (answers, steps in Live, changes,
 * replies). The chat's state is this file's `chat`; the chat's other files take it from here:
 * which answer an assistant's event belongs to and what it does in assistant-events.js,
 * sending, the queue and the composer in assistant-send.js, the streaming answer's painting in
 * assistant-stream.js; the Markdown in markdown.js. */
"use strict";

const Assistant = (() => {
  const { NATIVE, COMMAND_KEY, invoke, errText } = Bridge;
  const { $, $$, toast, holdFocus, announce, observeSoon } = Page;
  const { renderMarkdown } = Markdown;
  const { VIEWS } = Navigation;

  const chat = {
    busy: false,
    aiEl: null,
    lastAnswer: null,
    pending: null,
    activity: null,
    follow: true,
    record: null,
    memo: [],
    project: null,
    seeded: false,
    queue: [],
    /* Which answer an event belongs to. The assistant ends every message it was sent with one
     * "done" (or all of them with "exit"), in order, so events belong to the oldest answer whose
     * line went out and whose end has not come. An answer that Stop or New chat abandoned stays
     * in that list until its end arrives, so its late events never reach the next answer. */
    turn: null,   // the answer the page is waiting for (null when idle)
    turns: [],    // answers sent to the assistant and not yet ended, oldest first
  };

  // Start-up shows the project's thread.
  Object.assign(VIEWS.assistant, {
    init: () => (NATIVE ? AssistantSend.loadHistory() : undefined),
  });

  const EMPTY_STATE = $("#messages").innerHTML;

  const ACTIVITY_VISIBLE = 4;
  const FOLLOW_GAP = 80;
  // Languages whose later items start lower-case inside a sentence.
  const LOWER_LATER_ITEMS = new Set(["en", "fr", "es", "it", "pt"]);

  function addMsg(kind, text) {
    $("#chat-empty")?.remove();
    const bubble = document.createElement("div");
    bubble.className = "msg " + kind;
    bubble.textContent = text;
    $("#messages").append(bubble);
    scrollChat();
    return bubble;
  }

  function addSavedMsg(role, text) {
    const raw = typeof text === "string" ? text : String(text ?? "");
    if (role === "user") return addMsg("user", raw);
    const bubble = addMsg("ai", "");
    bubble.setAttribute("data-raw", raw);
    bubble.innerHTML = renderMarkdown(raw);
    addReportLink(bubble);
    return bubble;
  }

  function addReportLink(answer) {
    if (!answer || !answer.isConnected) return;
    const next = answer.nextElementSibling;
    if (next && next.classList.contains("msg-foot")) return;
    const foot = document.createElement("div");
    foot.className = "msg-foot";
    foot.innerHTML = '<button class="msg-report" type="button">Report a problem</button>';
    answer.after(foot);
  }

  /* Following is the producer's choice. The page's own scrolling lands a frame behind a burst of
   * text, so its scroll event sees the end already far below: only a scroll that the producer
   * made (wheel, finger, keys, the scroll bar) may switch following off. Coming back near the
   * end, however it happens, switches it on again. */
  const scrollBy = { at: -Infinity, bar: false, own: null };
  const INPUT_WINDOW_MS = 1000;
  const SCROLL_KEYS = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", "End", " "]);

  function scrollToEnd(list) {
    list.scrollTop = list.scrollHeight;
    scrollBy.own = list.scrollTop;
  }

  // The page's own scroll to the end waits for the next rendering step, whose layout is done
  // by then: adding a line never forces a layout of its own.
  const scrollSoon = new ResizeObserver(() => {
    scrollSoon.disconnect();
    if (chat.follow) scrollToEnd($("#messages"));
  });

  function scrollChat(force) {
    if (force) chat.follow = true;
    if (chat.follow) {
      observeSoon(scrollSoon, document.body);
      $("#chat-jump").hidden = true;
    } else {
      $("#chat-jump").hidden = false;
    }
  }

  function producerScrolls(event) {
    scrollBy.at = event.timeStamp;
  }

  for (const name of ["wheel", "touchstart", "touchmove"]) {
    $("#messages").addEventListener(name, producerScrolls, { passive: true });
  }
  // A press on the list itself, not on a message, is a press on its scroll bar.
  $("#messages").addEventListener("pointerdown", (event) => {
    if (event.target !== event.currentTarget) return;
    scrollBy.bar = true;
    producerScrolls(event);
  });
  window.addEventListener("pointerup", () => { scrollBy.bar = false; });
  document.addEventListener("keydown", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!SCROLL_KEYS.has(event.key) || (target && target.closest("input, textarea, select, [contenteditable]"))) return;
    producerScrolls(event);
  });

  $("#messages").addEventListener("scroll", (event) => {
    const list = $("#messages");
    if (list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_GAP) {
      chat.follow = true;
    } else if (list.scrollTop !== scrollBy.own && (scrollBy.bar || event.timeStamp - scrollBy.at < INPUT_WINDOW_MS)) {
      chat.follow = false;
    }
    if (chat.follow) $("#chat-jump").hidden = true;
  });

  $("#chat-jump").addEventListener("click", () => {
    const list = $("#messages");
    list.scrollTo({ top: list.scrollHeight, behavior: "smooth" });
    chat.follow = true;
    $("#chat-jump").hidden = true;
  });

  function setBusy(busy) {
    chat.busy = !!busy;
    $("#composer").classList.toggle("busy", chat.busy);
    $("#chat-send").textContent = chat.busy ? "Stop" : "Send";
    $("#chat-status").textContent = chat.busy ? "Working in your session…" : "Talk to your session.";
  }

  function toolLabel(name) {
    return String(name ?? "").replace(/^velmora_/, "").replace(/_/g, " ");
  }

  function clearReplies() {
    $$("#messages .reply-chips").forEach((group) => group.remove());
    $("#chat-input").setAttribute("placeholder", AssistantSend.defaultPlaceholder());
  }

  function showReplies(replies) {
    clearReplies();
    if (!replies.length || Account.access.state !== "ok") return;
    const group = document.createElement("div");
    group.className = "reply-chips";
    replies.forEach((reply, index) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "chip-btn reply-chip";
      button.setAttribute("data-reply", reply);
      if (replies.length > 1) {
        const number = document.createElement("span");
        number.className = "reply-n";
        number.textContent = index + 1 + ".";
        button.append(number);
      }
      button.append(document.createTextNode(reply));
      group.append(button);
    });
    $("#messages").append(group);
    scrollChat();
  }

  function showPending() {
    if (chat.pending) return;
    const line = document.createElement("div");
    line.className = "tool-line pending";
    line.innerHTML = '<span class="spin"></span><span>Thinking…</span>';
    $("#messages").append(line);
    chat.pending = line;
    scrollChat();
  }

  function clearPending() {
    if (chat.pending) chat.pending.remove();
    chat.pending = null;
  }

  function newActivityList() {
    const box = document.createElement("div");
    box.className = "activity";
    box.innerHTML = '<button class="activity-summary tool-line done" type="button"><span class="dot"></span><span class="i18n"></span></button>' +
      '<button class="activity-more" type="button"></button>';
    $(".activity-summary", box).addEventListener("click", () => box.classList.toggle("open"));
    $(".activity-more", box).addEventListener("click", () => {
      box.classList.add("all");
      $(".activity-more", box).textContent = "";
    });
    $("#messages").append(box);
    return box;
  }

  function paintActivityNote(box) {
    const steps = $$(".step", box);
    const hidden = steps.length - ACTIVITY_VISIBLE;
    steps.forEach((step, index) => step.classList.toggle("older", index < hidden));
    $(".activity-more", box).textContent = hidden <= 0 || box.classList.contains("all")
      ? ""
      : hidden === 1 ? "Show 1 earlier step" : "Show " + hidden + " earlier steps";
  }

  function toolStart(name) {
    clearPending();
    if (!chat.activity || chat.activity.parentNode !== $("#messages")) chat.activity = newActivityList();
    const box = chat.activity;
    const label = toolLabel(name);
    let line = box.lastElementChild;
    if (line && line.classList.contains("step") && line.getAttribute("data-label") === label) {
      line.classList.remove("done", "fail");
    } else {
      line = document.createElement("div");
      line.className = "tool-line step";
      line.setAttribute("data-label", label);
      line.setAttribute("data-open", "0");
      line.innerHTML = '<span class="dot"></span><span class="step-label"></span>';
      $(".step-label", line).textContent = label;
      box.append(line);
    }
    line.setAttribute("data-open", String(Number(line.getAttribute("data-open")) + 1));
    paintActivityNote(box);
    scrollChat();
  }

  function openSteps() {
    return $$("#messages .step").filter((line) => Number(line.getAttribute("data-open")) > 0);
  }

  function toolDone(name, ok) {
    const label = toolLabel(name);
    const line = openSteps().reverse().find((step) => step.getAttribute("data-label") === label);
    if (!line) return;
    const open = Number(line.getAttribute("data-open")) - 1;
    line.setAttribute("data-open", String(open));
    if (ok !== true) line.setAttribute("data-failed", "");
    if (open <= 0) line.classList.add(line.hasAttribute("data-failed") ? "fail" : "done");
  }

  function settleTools(stopped) {
    for (const line of openSteps()) {
      line.setAttribute("data-open", "0");
      line.classList.add(stopped ? "stopped" : "done");
    }
    for (const box of $$("#messages .activity:not(.folded)")) {
      box.classList.add("folded", "collapsed");
      const count = $$(".step", box).length;
      // A failed step must not hide behind the fold: the summary says so, with a red dot.
      const failed = $$(".step.fail", box).length;
      const summary = $(".activity-summary", box);
      summary.classList.toggle("done", !failed);
      summary.classList.toggle("fail", failed > 0);
      $(".i18n", summary).textContent = !failed
        ? (count === 1 ? "1 step in Live" : count + " steps in Live")
        : count === 1 ? "1 step in Live, failed" : count + " steps in Live, " + failed + " failed";
    }
    chat.activity = null;
  }

  function showChanges(items, undo) {
    $("#chat-empty")?.remove();
    for (const button of $$("#messages .undo-btn")) {
      button.disabled = true;
      button.setAttribute("title", "Only Velmora's latest change can be undone from here");
    }
    const list = (Array.isArray(items) ? items : []).map((item, index) => {
      const text = t(String(item ?? ""));
      return index > 0 && LOWER_LATER_ITEMS.has(LANG) ? text.charAt(0).toLowerCase() + text.slice(1) : text;
    });
    const card = document.createElement("div");
    card.className = "changes-card";
    card.innerHTML = '<div class="changes-text"><b class="changes-title">Changed in Live</b><span class="changes-items" data-no-i18n></span></div>';
    $(".changes-items", card).textContent = list.join(", ") + ".";
    if (undo === true) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "btn small undo-btn";
      button.textContent = "Undo";
      button.setAttribute("title", COMMAND_KEY === "Ctrl"
        ? "Same as Ctrl+Z in Live: takes back everything Velmora changed in this answer"
        : "Same as Cmd+Z in Live: takes back everything Velmora changed in this answer");
      button.addEventListener("click", () => undoChanges(card, button));
      card.append(button);
    }
    $("#messages").append(card);
    scrollChat();
    if (chat.turn) spoken.push(card);
    else announce(spokenText(card), { verbatim: true });
  }

  async function undoChanges(card, button) {
    const giveBack = holdFocus(button);
    button.disabled = true;
    let result;
    try {
      result = await invoke("undo_last_turn");
    } catch (error) {
      // A newer card took the Undo over meanwhile: this one stays off.
      if ($$("#messages .changes-card").at(-1) === card) button.disabled = false;
      giveBack("#chat-input");
      toast(errText(error), "error");
      return;
    }
    // Undone, the button stays off.
    giveBack("#chat-input");
    const [title, line] = result && result.exact === false
      ? ["Not fully undone", "Live could not take this answer back exactly. Restore the snapshot taken before it, in Snapshots."]
      : result && result.undone === true
        ? ["Undone", "Your set is back to how it was before this answer."]
        : ["Nothing to undo", "Live has nothing left to take back."];
    $(".changes-title", card).textContent = title;
    const items = $(".changes-items", card);
    // The outcome is the page's own sentence, so it is translated, unlike the items.
    items.removeAttribute("data-no-i18n");
    items.textContent = line;
    card.classList.add("undone");
  }

  /* What a screen reader hears of an answer: its text runs and its changes in Live, once, when the
   * answer ends (read delta by delta it would be a stutter). Errors are said at once. */
  let spoken = [];

  function spokenText(el) {
    if (!el.classList.contains("changes-card")) return el.textContent.trim();
    return t($(".changes-title", el).textContent) + ": " + $(".changes-items", el).textContent;
  }

  function speakAnswer() {
    const words = spoken.filter((el) => el.isConnected).map(spokenText).filter(Boolean);
    spoken = [];
    if (words.length) announce(words.join("\n"), { verbatim: true });
  }

  function showAssistantError(message) {
    const text = typeof message === "string" ? message : String(message ?? "");
    addMsg("err", text);
    announce(text, { urgent: true, verbatim: true });
    if (Account.endsSession(text)) Account.sessionLost();
  }

  // While following, the growing answer is kept in view once its new size is laid out, in the
  // frame's own layout, instead of forcing a layout for every delta.
  const followAnswer = new ResizeObserver(() => {
    if (chat.follow) scrollToEnd($("#messages"));
  });

  function streamDelta(delta) {
    chat.activity = null;
    if (!chat.aiEl || !chat.aiEl.isConnected) {
      AssistantStream.endStream();
      chat.aiEl = addMsg("ai", "");
      chat.aiEl.setAttribute("data-raw", "");
      AssistantStream.begin(chat.aiEl);
      spoken.push(chat.aiEl);
      followAnswer.disconnect();
      observeSoon(followAnswer, chat.aiEl);
    }
    chat.lastAnswer = AssistantStream.add(typeof delta === "string" ? delta : String(delta ?? ""));
    if (!chat.follow) $("#chat-jump").hidden = false;
  }

  function forgetSpoken() {
    spoken = [];
  }

  return {
    chat, EMPTY_STATE, addMsg, addSavedMsg, addReportLink, scrollChat, setBusy, streamDelta, toolStart, toolDone, openSteps,
    settleTools, showChanges, showReplies, clearReplies, showPending, clearPending, showAssistantError, speakAnswer, forgetSpoken,
  };
})();
