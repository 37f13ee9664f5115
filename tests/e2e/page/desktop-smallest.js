// The window asked to shrink to nothing, as a drag of its corner inwards asks: the page's size
// where the window's limits stop it.
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => document.querySelector(".view.active"), "the first view");
  const before = [window.innerWidth, window.innerHeight];
  E.say("resize 1 1");
  await E.until(() => window.innerWidth < before[0] && window.innerHeight < before[1], "the window to shrink");
  // The size settles over a few frames.
  let last = "";
  await E.until(async () => {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const now = window.innerWidth + "x" + window.innerHeight;
    const settled = now === last;
    last = now;
    return settled;
  }, "the size to settle");
  E.report("smallest", [window.innerWidth, window.innerHeight]);
});
