// A compositor that starts and stops under the running window: the page stays drawn, and once
// the compositor is gone the views again leave nothing of one another behind.
window.__e2e.run(async () => {
  const E = window.__e2e;
  const show = async (view, selector) => {
    E.click(`.nav-item[data-view="${view}"]`);
    await E.until(() => document.querySelector(selector + ".active"), "the view " + view);
  };
  await E.until(() => E.text("#welcome-conn-state"), "the end of start-up");
  await document.fonts.ready;
  // A toast comes and goes on its own clock (the start-up plugin scan's "Found 0 plugins"): it
  // would differ between shots that must match, so it is kept out of them.
  document.getElementById("toast").style.visibility = "hidden";
  await E.ask("compositor-started");
  await show("snapshots", "#view-snapshots");
  await E.shot("compositor-on");
  await show("account", "#view-account");
  await E.until(() => !document.querySelector("#login-card").hidden, "the sign-in form");
  await show("snapshots", "#view-snapshots");
  await E.shot("compositor-on-again");
  await E.ask("compositor-stopped");
  await show("assistant", "#view-assistant");
  await show("snapshots", "#view-snapshots");
  await E.shot("compositor-off-snapshots");
  await show("account", "#view-account");
  await E.until(() => !document.querySelector("#login-card").hidden, "the sign-in form");
  await E.shot("compositor-off-account");
  await show("snapshots", "#view-snapshots");
  await E.shot("compositor-off-snapshots-again");
  E.report("compositor", { native: typeof window.__VELMORA__?.invoke === "function" });
});
