/* Conversation history: the saved chats, opened from the chat view. */
"use strict";

VIEWS.history = {
  lit: "assistant",
  enter() {
    $("#history-viewer").hidden = true;
    $("#history-list").hidden = false;
    loadHistoryList();
  },
};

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

function renderHistoryList(chats) {
  const list = $("#history-list");
  if (!chats.length) {
    list.innerHTML = '<p class="muted small">No conversations yet. Ask Velmora anything and it will be kept here.</p>';
    return;
  }
  const locale = document.documentElement.lang || undefined;
  list.innerHTML = chats.map((entry) => {
    const when = entry.started_at ? new Date(entry.started_at) : null;
    const date = when && !isNaN(when) ? when.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" }) : "";
    return '<div class="history-row" data-id="' + esc(entry.id) + '">' +
      '<button class="history-item" type="button" data-id="' + esc(entry.id) + '">' +
      '<span class="history-item-title">' + esc(entry.title || "Untitled") + "</span>" +
      '<span class="history-item-date muted small">' + esc(date) + "</span></button>" +
      '<button class="history-del" type="button" title="Delete" aria-label="Delete this conversation">' +
      '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5"/></svg></button>' +
      '<div class="history-confirm"><span>Delete this conversation?</span>' +
      '<button class="btn ghost small" type="button" data-act="cancel">Cancel</button>' +
      '<button class="btn danger-solid small" type="button" data-act="delete">Delete</button></div></div>';
  }).join("");
}
