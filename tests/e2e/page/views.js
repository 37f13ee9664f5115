// One view after another: the Snapshots view drawn first, then after the sign-in form and the
// chat, whose text and cards lie where the Snapshots view leaves the window empty.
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
  await show("snapshots", "#view-snapshots");
  await E.until(() => E.text("#snap-info"), "the open set's line");
  await E.shot("views-snapshots-first");
  await show("account", "#view-account");
  await E.until(() => !document.querySelector("#login-card").hidden, "the sign-in form");
  await E.shot("views-account");
  await show("assistant", "#view-assistant");
  await E.shot("views-assistant");
  await show("snapshots", "#view-snapshots");
  await E.shot("views-snapshots-again");
  E.report("views", { active: Array.from(document.querySelectorAll(".view.active"), (v) => v.id) });
});
