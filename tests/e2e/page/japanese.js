// Settings and the chat in Japanese, chosen from Settings' language list: the window must
// draw the CJK texts with a real font, not empty boxes.
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => E.text("#welcome-conn-state"), "the first Live poll");
  E.click('.foot-item[data-view="settings"]');
  await E.until(() => E.visible("#view-settings"), "Settings");
  // The first visit asks for the update state; its answer hides the check button.
  await E.until(() => document.querySelector("#update-check").hidden, "the update line");
  const select = document.querySelector("#language");
  select.value = "ja";
  select.dispatchEvent(new Event("change", { bubbles: true }));
  await E.until(() => document.documentElement.lang === "ja", "the Japanese page");
  await document.fonts.ready;
  await E.shot("settings-ja");
  E.click('.nav-item[data-view="assistant"]');
  await E.until(() => E.visible("#view-assistant"), "the chat");
  E.report("japanese", { settings: E.text("#view-settings h1"), chat: E.text("#view-assistant h1") });
  await E.shot("chat-ja");
});
