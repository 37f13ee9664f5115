// The page as a screen reader meets it: at start, then after Tab round the whole page and
// Shift+Tab back (real keys, pressed by the test).
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => document.querySelector(".view.active"), "the first view");
  await document.fonts.ready;
  await E.ask("reader-at-start");
  await E.ask("tab-round");
});
