/* The chat view, continued: sending, the queue, Stop, New chat, the conversation's memory
 * and the running record, and the composer. */
"use strict";

const AssistantSend = (() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, $$, toast, holdFocus, announce } = Page;
  const { show } = Navigation;
  const { chat, EMPTY_STATE, addMsg, addSavedMsg, scrollChat, setBusy, clearReplies, showPending, clearPending, settleTools } = Assistant;
  const { fileStopped, stoppedAnswerOpen, abandonTurn } = AssistantEvents;

  const RECENT_TURNS = 8;
  const THREAD_SHOWN = 40;
  const MEMO_KEPT = 25;
  const TITLE_LENGTH = 60;
  let turnCount = 0;
  let queueBox = null;

  // Start-up shows the project's thread, so reopening a set reopens the conversation about it.
  async function loadHistory() {
    let thread;
    try {
      thread = await invoke("chat_history");
    } catch (error) {
      console.warn("chat_history:", errText(error));
      return;
    }
    thread = thread && typeof thread === "object" ? thread : {};
    chat.project = typeof thread.project === "string" && thread.project ? thread.project : null;
    chat.memo = Array.isArray(thread.memo) ? thread.memo.filter((note) => typeof note === "string") : [];
    chat.seeded = false;
    const messages = (Array.isArray(thread.messages) ? thread.messages : [])
      .filter((message) => message && typeof message === "object")
      .slice(-THREAD_SHOWN);
    if (!messages.length) return;
    clearQueue();
    $("#messages").textContent = "";
    chat.pending = null;
    for (const message of messages) addSavedMsg(message.role, message.text);
    const line = document.createElement("div");
    line.className = "thread-start";
    line.textContent = chat.project ? "Earlier in “" + Texts.isolatedName(chat.project) + "”" : "Earlier in this project";
    $("#messages").prepend(line);
    scrollChat(true);
  }

  function recentTurns() {
    return $$("#messages .msg:not(.queued)").slice(-RECENT_TURNS).map((bubble) => ({
      role: bubble.classList.contains("user") ? "user" : "assistant",
      text: bubble.textContent,
    }));
  }

  async function sendContext(recent) {
    if (!NATIVE || chat.seeded) return;
    chat.seeded = true;
    try {
      await invoke("chat_context", { context: { project: chat.project, memo: chat.memo.slice(), recent } });
    } catch (error) {
      console.warn("chat_context:", errText(error));
    }
  }

  function remember(note) {
    if (typeof note !== "string" || !note.trim()) return;
    const text = note.trim();
    chat.memo = chat.memo.filter((kept) => kept !== text);
    chat.memo.push(text);
    // The thread keeps the latest notes only; the page's copy matches it.
    if (chat.memo.length > MEMO_KEPT) chat.memo = chat.memo.slice(-MEMO_KEPT);
    if (NATIVE) invoke("chat_remember", { note: text }).catch(() => {});
  }

  function chatRecordAddUser(text) {
    if (!NATIVE || !Account.hasAccount) return;
    if (!chat.record) {
      const now = Date.now();
      chat.record = {
        id: String(now),
        title: Array.from(text).slice(0, TITLE_LENGTH).join(""),
        started_at: new Date(now).toISOString(),
        messages: [],
      };
    }
    if (!Array.isArray(chat.record.messages)) chat.record.messages = [];
    chat.record.messages.push({ role: "user", text });
  }

  function chatRecordFlush(text, record = chat.record) {
    if (!record || !NATIVE) return;
    if (!Array.isArray(record.messages)) record.messages = [];
    if (text) record.messages.push({ role: "ai", text });
    invoke("save_chat", { id: record.id, title: record.title, startedAt: record.started_at, messages: record.messages })
      .catch(() => {});
  }

  // fromComposer: the text is the composer's own, which then empties; a pill or a queued
  // message leaves whatever the producer is typing where it is.
  async function send(value, fromComposer = false) {
    const text = String(value ?? "").trim();
    if (Account.access.state !== "ok") {
      Account.gateAction();
      return;
    }
    if (!text || chat.busy) return;
    if (NATIVE && stoppedAnswerOpen()) {
      queueMessage(text, fromComposer);
      return;
    }
    clearReplies();
    const recent = recentTurns();
    chat.follow = true;
    addMsg("user", text);
    if (fromComposer) $("#chat-input").value = "";
    fitComposer();
    if (!NATIVE) {
      addMsg("err", "The chat runs in the Velmora Studio app, not in a browser preview.");
      return;
    }
    chatRecordAddUser(text);
    invoke("chat_append", { role: "user", text }).catch(() => {});
    const turn = { id: ++turnCount, abandoned: null, record: chat.record };
    chat.turn = turn;
    setBusy(true);
    chat.aiEl = null;
    showPending();
    await sendContext(recent);
    // Stopped or replaced while the context went: this message is not sent.
    if (chat.turn !== turn) return;
    chat.turns.push(turn);
    try {
      await invoke("chat_send", { text });
    } catch (error) {
      sendFailed(turn, errText(error));
    }
  }

  function sendFailed(turn, message) {
    // Nothing was written, so no end will come for this answer.
    const at = chat.turns.indexOf(turn);
    if (at >= 0) chat.turns.splice(at, 1);
    if (turn.abandoned) {
      setTimeout(sendQueued, 0);
      return;
    }
    if (chat.turn === turn) {
      clearPending();
      chat.turn = null;
      addMsg("err", message);
      setBusy(false);
    } else {
      addMsg("err", message);
    }
    announce(message, { urgent: true, verbatim: true });
    if (Account.endsSession(message)) Account.sessionLost();
  }

  function stopAnswer() {
    if (NATIVE) invoke("chat_stop").catch(() => {});
    clearPending();
    settleTools(true);
    if (chat.turn) fileStopped();
    addMsg("err", "Stopped.");
    abandonTurn(chat.turn, "stop");
    setBusy(false);
    setTimeout(sendQueued, 300);
  }

  function queueNote() {
    if (!queueBox) return;
    $(".queued-note", queueBox).textContent = chat.queue.length >= 2
      ? "Sent one by one when Velmora finishes"
      : "Sends when Velmora finishes";
  }

  // fromComposer: the text was the composer's, which then empties.
  function queueMessage(value, fromComposer = true) {
    const text = String(value ?? "").trim();
    if (!text) return;
    if (!queueBox || !queueBox.isConnected) {
      queueBox = document.createElement("div");
      queueBox.className = "queue";
      const note = document.createElement("div");
      note.className = "queued-note i18n";
      queueBox.append(note);
      $("#messages").append(queueBox);
    }
    const bubble = document.createElement("div");
    bubble.className = "msg user queued";
    bubble.textContent = text;
    queueBox.insertBefore(bubble, $(".queued-note", queueBox));
    chat.queue.push({ text, bubble });
    queueNote();
    if (fromComposer) $("#chat-input").value = "";
    fitComposer();
    scrollChat(true);
  }

  function clearQueue() {
    chat.queue.length = 0;
    if (queueBox) queueBox.remove();
    queueBox = null;
  }

  function sendQueued() {
    if (!chat.queue.length || chat.busy || stoppedAnswerOpen()) return;
    const { text, bubble } = chat.queue.shift();
    bubble.remove();
    if (chat.queue.length) queueNote();
    else clearQueue();
    send(text);
  }

  // The queue block stays last, whatever is added to the list after it.
  new MutationObserver(() => {
    const list = $("#messages");
    if (queueBox && queueBox.parentNode === list && list.lastElementChild !== queueBox) list.append(queueBox);
  }).observe($("#messages"), { childList: true });

  async function newChat() {
    const wasBusy = chat.busy;
    // Marked first, so that whatever the stopped answer still sends is ignored.
    chat.turns.forEach((turn) => { turn.abandoned = "new"; });
    abandonTurn(chat.turn, "new");
    if (NATIVE && wasBusy) await invoke("chat_stop").catch(() => {});
    clearQueue();
    chat.record = null;
    $("#messages").innerHTML = EMPTY_STATE;
    chat.aiEl = null;
    chat.lastAnswer = null;
    chat.pending = null;
    chat.activity = null;
    setBusy(false);
    chat.seeded = false;
    if (NATIVE) invoke("chat_forget_thread").catch(() => {});
  }

  // Whether the chat on screen is saved under this id.
  function isCurrentRecord(id) {
    return !!chat.record && chat.record.id === id;
  }

  // A saved conversation goes on in the chat, under its own id.
  function continueChat(record) {
    if (chat.busy) {
      toast("Velmora is still answering. Try again in a moment.");
      return;
    }
    if (NATIVE) invoke("chat_reset").catch(() => {});
    // The same object, so the next turns join it and are saved under its id. The record is saved
    // with text fields, so one that lacks them is still saved, not refused.
    if (!Array.isArray(record.messages)) record.messages = [];
    if (typeof record.title !== "string") record.title = "";
    if (typeof record.started_at !== "string") record.started_at = "";
    chat.record = record;
    chat.seeded = false;
    chat.aiEl = null;
    chat.lastAnswer = null;
    chat.pending = null;
    chat.activity = null;
    clearQueue();
    const list = $("#messages");
    list.textContent = "";
    const line = document.createElement("div");
    line.className = "thread-start";
    line.textContent = typeof record.title === "string" && record.title.trim()
      ? "Continuing “" + Texts.isolatedName(record.title) + "”"
      : "Continuing “an earlier conversation”";
    list.append(line);
    for (const message of record.messages) {
      if (message && typeof message === "object") addSavedMsg(message.role, message.text);
    }
    chat.aiEl = null;
    show("assistant");
    scrollChat(true);
    $("#chat-input").focus();
  }

  $("#chat-new").addEventListener("click", async () => {
    await newChat();
    toast(chat.memo.length ? "New chat. What I learned about this project is kept." : "New chat");
  });

  $("#messages").addEventListener("click", (event) => {
    const pill = event.target instanceof Element ? event.target.closest(".chip-btn") : null;
    if (!pill) return;
    const giveBack = holdFocus(pill);
    send(pill.hasAttribute("data-reply") ? pill.getAttribute("data-reply") : pill.textContent);
    // Sending removes the pills: the composer is where the conversation goes on.
    giveBack("#chat-input");
  });

  function fitsComposer(text) {
    const input = $("#chat-input");
    const width = input.clientWidth;
    if (!width) return true;
    const style = getComputedStyle(input);
    const context = (fitsComposer.canvas ||= document.createElement("canvas")).getContext("2d");
    context.font = style.font;
    const inner = width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return context.measureText(t(text)).width <= inner - 6;
  }

  function defaultPlaceholder() {
    // The shortest are for a narrow window in the languages whose texts are long.
    const texts = Account.access.state !== "ok"
      ? ["Sign in to talk to Velmora…", "Sign in to start", "Sign in"]
      : ["Ask Velmora anything about your session…", "Ask Velmora…", "Message…"];
    return texts.find(fitsComposer) ?? texts.at(-1);
  }

  function fitComposer() {
    const input = $("#chat-input");
    input.style.height = "";
    if (input.value) {
      input.style.height = Math.min(input.scrollHeight, 180) + "px";
      input.style.overflowY = input.scrollHeight > 180 ? "auto" : "hidden";
    } else {
      input.style.overflowY = "hidden";
    }
    input.setAttribute("placeholder", defaultPlaceholder());
  }

  $("#chat-input").addEventListener("input", fitComposer);
  window.addEventListener("resize", fitComposer);
  // Chosen while the view was hidden (the welcome guide was showing) the long text always
  // "fits"; the box's first size, and a change of language, choose again.
  // (A frame may come before the account's script has run: the account then sets it at start.)
  const placeholderAgain = () => {
    if (typeof Account !== "undefined") $("#chat-input").setAttribute("placeholder", defaultPlaceholder());
  };
  new ResizeObserver(placeholderAgain).observe($("#chat-input"));
  new MutationObserver(placeholderAgain).observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
  $("#composer").addEventListener("submit", (event) => {
    event.preventDefault();
    const input = $("#chat-input");
    if (!chat.busy) send(input.value, true);
    else if (event.submitter === $("#chat-send")) stopAnswer();
    else queueMessage(input.value);
  });

  // Enter sends (or queues while busy); Shift+Enter and an input method's Enter write as usual.
  $("#chat-input").addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    $("#composer").requestSubmit();
  });

  return { loadHistory, remember, chatRecordFlush, sendQueued, newChat, isCurrentRecord, continueChat, defaultPlaceholder, fitComposer };
})();
