// Saved conversations listed from the stored chats, one read and continued in the chat; then
// Settings' connection check against the stand-in Live.
window.__e2e.run(async () => {
  const E = window.__e2e;
  // A signed-in first run opens on the welcome guide; the chat's History button is one click away.
  // Start-up chooses its view before the first Live poll paints the guide's Live line.
  await E.until(() => E.text("#welcome-conn-state"), "the first Live poll");
  E.click('.nav-item[data-view="assistant"]');
  await E.until(() => E.visible("#view-assistant"), "the chat");
  E.click('[data-goto="history"]');
  await E.until(() => E.visible("#view-history"), "the history");
  await E.until(() => document.querySelectorAll("#history-list .history-row").length === 2, "two saved conversations");
  const titles = [...document.querySelectorAll("#history-list .history-item-title")].map((t) => t.textContent);
  E.report("listed", { titles });
  await document.fonts.ready;
  await E.shot("history-list");
  E.click("#history-list .history-item");
  await E.until(() => !document.querySelector("#history-viewer").hidden, "the viewer");
  const shown = [...document.querySelectorAll("#history-messages .msg")].map((m) => [m.classList.contains("user") ? "user" : "ai", m.textContent]);
  E.report("viewer", { shown });
  await E.until(() => Account.access.state === "ok", "the signed-in state");
  E.click("#history-continue");
  await E.until(() => E.visible("#view-assistant") && document.querySelector("#messages .thread-start"), "the continued chat");
  E.report("continued", {
    start: E.text("#messages .thread-start"),
    messages: document.querySelectorAll("#messages .msg").length,
  });
  await E.shot("history-continued");
  E.click('.foot-item[data-view="settings"]');
  E.click("#help-check");
  await E.until(() => !document.querySelector("#help-result").hidden && !document.querySelector("#help-check").disabled, "the check's rows");
  const rows = [...document.querySelectorAll("#help-result .check-row")].map((row) => [
    row.classList.contains("ok"), row.querySelector("b").textContent, row.querySelector(".check-detail")?.textContent ?? ""]);
  E.report("check", { rows });
  await E.shot("settings-check");
});
