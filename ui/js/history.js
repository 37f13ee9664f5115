/* Conversation history: the saved chats, opened from the chat view. Reread one, delete one
 * (asked in place), or continue one in the chat under its own id. */
"use strict";

(() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, $$, whileBusy, toast, refocus, neighbour, viewHeading } = Page;
  const { esc, escName } = Texts;
  const { renderMarkdown } = Markdown;
  const { VIEWS } = Navigation;

  Object.assign(VIEWS.history, {
    lit: "assistant",
    enter() {
      $("#history-viewer").hidden = true;
      $("#history-list").hidden = false;
      loadHistoryList();
    },
  });

  // The record shown in the viewer and the file it was read from; going back to the list keeps
  // it, deleting it clears it. A file's content may name another conversation's id, so the file,
  // not the id, says which one a row loads and deletes.
  let historyOpen = null;
  let historyOpenFile = null;

  const HISTORY_EMPTY = '<p class="muted small">No conversations yet. Ask Velmora anything and it will be kept here.</p>';
  const HISTORY_BIN = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5"/></svg>';

  async function loadHistoryList() {
    let chats = [];
    if (NATIVE) {
      try {
        const answer = await invoke("list_chats");
        chats = Array.isArray(answer) ? answer : [];
      } catch (_) {
        chats = [];
      }
    }
    renderHistoryList(chats);
  }

  // A record's start as the page's language writes it. Only an ISO date is a date: a missing,
  // numeric or unreadable one gives nothing, never 1970, "Invalid Date" or NaN.
  function historyDate(startedAt) {
    if (typeof startedAt !== "string" || !/^\d{4}-\d{2}-\d{2}/.test(startedAt.trim())) return "";
    const when = new Date(startedAt.trim());
    if (!Number.isFinite(when.getTime()) || when.getTime() <= 0) return "";
    const locale = document.documentElement.lang || undefined;
    try {
      return when.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
    } catch (_) {
      return when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
    }
  }

  // The title is the producer's own text and never translated; "Untitled" is the page's word.
  function historyTitleMarkup(title) {
    return typeof title === "string" && title.trim()
      ? '<span class="history-item-title">' + escName(title) + "</span>"
      : '<span class="history-item-title i18n">Untitled</span>';
  }

  // Each row's id as the native side sent it. Read back from the markup, a carriage return would
  // come back as a line feed and a NUL as U+FFFD: another conversation, or none.
  const rowIds = new WeakMap();
  const rowFiles = new WeakMap();
  const idOf = (row) => (rowIds.has(row) ? rowIds.get(row) : row.dataset.id);
  const fileOf = (row) => rowFiles.get(row);

  function renderHistoryList(chats) {
    const list = $("#history-list");
    const rows = (Array.isArray(chats) ? chats : []).filter((entry) => entry && typeof entry === "object");
    if (!rows.length) {
      list.innerHTML = HISTORY_EMPTY;
      return;
    }
    list.innerHTML = rows.map((entry) => {
      const id = esc(typeof entry.id === "string" ? entry.id : "");
      const file = typeof entry.file === "string" ? ' data-file="' + esc(entry.file) + '"' : "";
      const date = historyDate(entry.started_at);
      return '<div class="history-row" data-id="' + id + '"' + file + ">" +
        '<button class="history-item" type="button" data-id="' + id + '">' +
        historyTitleMarkup(entry.title) +
        (date ? '<span class="history-item-date muted small" data-no-i18n>' + esc(date) + "</span>" : "") + "</button>" +
        '<button class="history-del" type="button" title="Delete" aria-label="Delete this conversation">' + HISTORY_BIN + "</button>" +
        '<div class="history-confirm"><span>Delete this conversation?</span>' +
        '<button class="btn ghost small" type="button" data-act="cancel">Cancel</button>' +
        '<button class="btn danger-solid small" type="button" data-act="delete">Delete</button></div></div>';
    }).join("");
    $$(".history-row", list).forEach((row, i) => {
      rowIds.set(row, typeof rows[i].id === "string" ? rows[i].id : "");
      if (typeof rows[i].file === "string") rowFiles.set(row, rows[i].file);
    });
  }

  // A row from an older core names no file: its id addresses it.
  function chatArgs(id, file) {
    return file === undefined ? { id } : { id, file };
  }

  async function deleteChat(id, file) {
    try {
      await invoke("delete_chat", chatArgs(id, file));
    } catch (error) {
      toast("Could not delete it: " + errText(error), "error");
      return false;
    }
    // Otherwise reopening the project would bring the deleted conversation back; a stray file
    // that only names its id is not the current record's own.
    if (AssistantSend.isCurrentRecord(id) && (file === undefined || file === id + ".json")) await AssistantSend.newChat();
    if (historyOpen && historyOpenFile === file && historyOpen.id === id) historyOpen = null;
    toast("Conversation deleted");
    return true;
  }

  async function openSavedChat(id, file) {
    let record = null;
    try {
      record = await invoke("load_chat", chatArgs(id, file));
    } catch (_) {
      record = null;
    }
    // The file is gone or unreadable: a click that did nothing would look like a dead row.
    if (!record || typeof record !== "object" || Array.isArray(record)) {
      toast("This conversation could not be opened.", "error");
      return;
    }
    if (typeof record.id !== "string") record.id = id;
    historyOpen = record;
    historyOpenFile = file;
    const box = $("#history-messages");
    box.textContent = "";
    for (const message of Array.isArray(record.messages) ? record.messages : []) {
      if (!message || typeof message !== "object") continue;
      const text = typeof message.text === "string" ? message.text : String(message.text ?? "");
      const bubble = document.createElement("div");
      if (message.role === "user") {
        bubble.className = "msg user";
        bubble.textContent = text;
      } else {
        bubble.className = "msg ai";
        bubble.innerHTML = renderMarkdown(text);
      }
      box.append(bubble);
    }
    $(".history-bar").classList.remove("confirming");
    $("#history-list").hidden = true;
    $("#history-viewer").hidden = false;
    box.scrollTop = 0;
    refocus("#history-back");
  }

  // Back in the list, the row that was open takes the focus again.
  function rowItem(id, file) {
    const same = (row) => (file === undefined ? idOf(row) === id : fileOf(row) === file);
    return $$("#history-list .history-row").find(same)?.querySelector(".history-item") ?? null;
  }

  $("#history-list").addEventListener("click", async (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const row = target && target.closest(".history-row");
    if (!row) return;
    // The question replaces the bin and the bin the question: each hands the focus to the other.
    if (target.closest(".history-del")) {
      $$("#history-list .history-row.confirming").forEach((other) => other.classList.remove("confirming"));
      row.classList.add("confirming");
      refocus($('[data-act="cancel"]', row));
      return;
    }
    const act = target.closest("[data-act]");
    if (act && act.dataset.act === "cancel") {
      row.classList.remove("confirming");
      refocus($(".history-del", row));
      return;
    }
    if (act && act.dataset.act === "delete") {
      // A second click while the first is on its way would only fail on a file already gone.
      const gone = await whileBusy(act, () => deleteChat(idOf(row), fileOf(row)));
      if (!gone) return;
      const next = neighbour(row, ".history-row");
      row.remove();
      if (!$("#history-list .history-row")) $("#history-list").innerHTML = HISTORY_EMPTY;
      refocus(next && $(".history-item", next), viewHeading("history"));
      return;
    }
    if (target.closest(".history-item")) openSavedChat(idOf(row), fileOf(row));
  });

  $("#history-back").addEventListener("click", () => {
    $("#history-viewer").hidden = true;
    $("#history-list").hidden = false;
    refocus(historyOpen && rowItem(historyOpen.id, historyOpenFile), viewHeading("history"));
  });

  $("#history-delete").addEventListener("click", () => {
    $(".history-bar").classList.add("confirming");
    refocus("#history-delete-cancel");
  });
  $("#history-delete-cancel").addEventListener("click", () => {
    $(".history-bar").classList.remove("confirming");
    refocus("#history-delete");
  });

  $("#history-delete-yes").addEventListener("click", async () => {
    if (!historyOpen) return;
    const button = $("#history-delete-yes");
    const gone = await whileBusy(button, () => deleteChat(historyOpen.id, historyOpenFile));
    if (!gone) return;
    $(".history-bar").classList.remove("confirming");
    $("#history-viewer").hidden = true;
    $("#history-list").hidden = false;
    refocus(viewHeading("history"));
    loadHistoryList();
  });

  $("#history-continue").addEventListener("click", () => {
    const record = historyOpen;
    if (!record) return;
    if (Account.access.state !== "ok") {
      Account.gateAction();
      return;
    }
    AssistantSend.continueChat(record);
  });
})();
