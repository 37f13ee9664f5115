// The page's announcements as a screen reader on the desktop meets them: the focus at start, then
// two toasts (news, then an error) and news right after the error, while the test listens (a
// probe or Orca itself).
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => document.querySelector(".view.active"), "the first view");
  await E.until(() => typeof window.__VELMORA__?.invoke === "function", "the bridge");
  await document.fonts.ready;
  await E.ask("reader-at-start");
  await E.ask("listen");
  Page.toast("Snapshot deleted");
  await new Promise((resolve) => setTimeout(resolve, 1500));
  Page.toast("Could not delete it: The snapshot is in use.", "error");
  Page.announce("Back to a normal window");
  await E.ask("heard");
});
