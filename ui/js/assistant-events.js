/* The chat view, continued: the assistant's events. Which answer each belongs to (the turns in
 * `chat`), and what it does: stream, steps, changes, errors, the end of an answer and its filing
 * in the project's thread. What they paint is in assistant.js. */
"use strict";

const AssistantEvents = (() => {
  const { NATIVE, invoke } = Bridge;
  const { splitReplies } = Markdown;
  const {
    chat, addReportLink, setBusy, streamDelta, toolStart, toolDone, openSteps, settleTools, showChanges, showReplies,
    showPending, clearPending, showAssistantError, speakAnswer, forgetSpoken,
  } = Assistant;

  // Files an answer's latest text run in the project's thread; an answer that was only a
  // replies line leaves nothing to file.
  function fileAnswer(text) {
    if (NATIVE && text) invoke("chat_append", { role: "assistant", text }).catch(() => {});
  }

  function endAnswer(done) {
    const turn = chat.turn;
    AssistantStream.endStream();
    settleTools(false);
    setTimeout(AssistantSend.sendQueued, 0);
    let text = null;
    if (chat.lastAnswer) {
      const split = splitReplies(chat.lastAnswer);
      text = split.text;
      if (chat.aiEl) chat.aiEl.setAttribute("data-raw", text);
      chat.lastAnswer = null;
      if (done) showReplies(split.replies);
      addReportLink(chat.aiEl);
      fileAnswer(text);
    }
    AssistantSend.chatRecordFlush(text, turn ? turn.record : chat.record);
    chat.aiEl = null;
    chat.turn = null;
    setBusy(false);
    speakAnswer();
  }

  // A stopped answer is filed as it stands at Stop, before any later message, so the thread and
  // the record keep the order of the conversation; what it still sends afterwards is ignored.
  function fileStopped() {
    AssistantStream.endStream();
    let text = null;
    if (chat.lastAnswer) {
      text = splitReplies(chat.lastAnswer).text;
      if (chat.aiEl) {
        chat.aiEl.setAttribute("data-raw", text);
        addReportLink(chat.aiEl);
      }
      fileAnswer(text);
    }
    AssistantSend.chatRecordFlush(text, chat.turn ? chat.turn.record : chat.record);
    speakAnswer();
  }

  // An answer that Stop or New chat abandoned is open until its "done" or "exit": the assistant
  // may send "stopped" alone or follow it with "done", so nothing else is sent to it before then.
  function stoppedAnswerOpen() {
    return chat.turns.some((turn) => turn.abandoned);
  }

  function abandonTurn(turn, why) {
    AssistantStream.endStream();
    if (turn) turn.abandoned = why;
    forgetSpoken();
    chat.turn = null;
    chat.aiEl = null;
    chat.lastAnswer = null;
  }

  function onAssistant(event) {
    if (!event || typeof event !== "object") return;
    const type = event.type;
    // Whatever streamed before this event is on screen before it.
    if (type !== "text") AssistantStream.paintStream();
    if (type === "notice") {
      console.info("assistant notice:", event.message);
      return;
    }
    // What the assistant learned about the project outlives the answer it came with.
    if (type === "remember") {
      AssistantSend.remember(event.note);
      return;
    }
    const owner = chat.turns[0];
    if (!owner) {
      // Nothing went out yet, or only the context of the message on screen: a process that failed
      // on its own (the warm-up, or while it took the context) has something to say.
      if (type === "error") {
        if (chat.turn) clearPending();
        showAssistantError(event.message);
      } else if (type === "exit" && chat.turn) {
        // The message is then not sent: its answer ends here.
        clearPending();
        endAnswer(false);
      }
      return;
    }
    if (type === "exit") {
      // The process is gone: every answer sent to it has ended.
      const ended = chat.turns.splice(0);
      if (ended.includes(chat.turn)) {
        clearPending();
        endAnswer(false);
      } else {
        setTimeout(AssistantSend.sendQueued, 0);
      }
      return;
    }
    if (owner.abandoned) {
      // Live was changed all the same, and its errors are still the producer's to read.
      if (type === "changes") showChanges(event.items, event.undo);
      else if (type === "error") showAssistantError(event.message);
      else if (type === "done") {
        chat.turns.shift();
        setTimeout(AssistantSend.sendQueued, 0);
      }
      return;
    }
    if (["text", "tool", "error", "done", "stopped", "changes"].includes(type)) clearPending();
    switch (type) {
      case "text":
        streamDelta(event.delta);
        break;
      case "tool":
        chat.aiEl = null;
        toolStart(event.name);
        break;
      case "tool_done":
        toolDone(event.name, event.ok);
        if (chat.busy && !openSteps().length) showPending();
        break;
      case "changes":
        showChanges(event.items, event.undo);
        break;
      case "error":
        showAssistantError(event.message);
        break;
      case "done":
        chat.turns.shift();
        endAnswer(true);
        break;
      default:
        break;
    }
  }

  return { fileStopped, stoppedAnswerOpen, abandonTurn, onAssistant };
})();
