// The assistant chat: a typed message, its answer streamed from the stand-in engine, and an
// answer caught while it streams (then stopped).
window.__e2e.run(async () => {
  const E = window.__e2e;
  const bubbles = () => Array.from(document.querySelectorAll("#messages .msg"), (m) =>
    [["user", "ai", "err"].find((kind) => m.classList.contains(kind)) || m.className, m.textContent.trim()]);
  await E.until(() => E.text("#welcome-conn-state"), "the end of start-up");
  await E.until(() => document.body.dataset.access === "ok", "the signed-in session");
  E.click('.nav-item[data-view="assistant"]');
  await E.until(() => document.querySelector("#view-assistant.active"), "the chat view");

  E.type("#chat-input", "hello");
  E.click("#chat-send");
  await E.until(() => E.text("#messages .msg.ai") === "Hello", "the streamed answer");
  await E.until(() => !document.querySelector("#composer").classList.contains("busy"), "the end of the answer");
  E.report("answer", {
    messages: bubbles(),
    input: document.querySelector("#chat-input").value,
  });
  await E.shot("chat-answer");

  E.type("#chat-input", "wait");
  E.click("#chat-send");
  await E.until(() => Array.from(document.querySelectorAll("#messages .msg.ai")).some((m) => m.textContent.trim() === "thinking"),
    "the answer streaming");
  E.report("streaming", { busy: document.querySelector("#composer").classList.contains("busy") });
  await E.shot("chat-streaming");
  E.click("#chat-send");  // Stop while it answers
  await E.until(() => !document.querySelector("#composer").classList.contains("busy"), "the stopped answer");
  E.report("stopped", {
    messages: bubbles(),
  });
});
