// The start-up screen of a first run: the welcome guide, with the stand-in Live seen.
window.__e2e.run(async () => {
  const E = window.__e2e;
  // The page's markup starts on the assistant with "Connected"; the welcome card's Live state is
  // painted only by the first poll, which start-up runs after choosing the view.
  await E.until(() => E.text("#welcome-conn-state"), "the first Live poll");
  await document.fonts.ready;
  E.report("startup", {
    native: typeof window.__VELMORA__?.invoke === "function",
    view: document.querySelector(".view.active").id,
    step: E.text("#welcome-progress"),
    live: E.text("#conn-sub"),
    welcomeLive: E.text("#welcome-conn-state"),
    size: [window.innerWidth, window.innerHeight],
    prototypeBanner: !document.querySelector(".proto-banner").hidden,
  });
  await E.shot("startup");
});
