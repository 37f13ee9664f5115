// The Snapshots view: a snapshot taken with Save & snapshot, then restored after the confirmation.
window.__e2e.run(async () => {
  const E = window.__e2e;
  const toastSays = (text) => E.text("#toast") === text && document.querySelector("#toast").classList.contains("show");
  await E.until(() => E.text("#welcome-conn-state"), "the end of start-up");
  E.click('.nav-item[data-view="snapshots"]');
  await E.until(() => document.querySelector("#view-snapshots.active"), "the Snapshots view");
  await E.until(() => /^Waiting for the first snapshot/.test(E.text("#snap-info")), "the open set without copies");

  E.type("#snap-note", "first take");
  E.click("#snap-now");
  await E.until(() => toastSays("Saved and copied: first take"), "the snapshot's toast");
  await E.until(() => document.querySelectorAll("#snap-list > .snap").length === 1, "its row");
  E.report("taken", {
    label: E.text("#snap-list .snap-label"),
    badge: E.text("#snap-state"),
    note: document.querySelector("#snap-note").value,
    info: E.text("#snap-info b"),
  });
  await E.shot("snapshot-taken");

  await E.ask("work-saved-in-live");
  E.click("#snap-list .snap [data-restore]");
  await E.until(() => document.querySelector("#snap-list .snap [data-restore-yes]"), "the confirmation");
  const main = document.querySelector(".main");
  const view = document.querySelector("#view-snapshots").getBoundingClientRect();
  E.report("confirm", {
    active: Array.from(document.querySelectorAll(".view.active"), (v) => v.id),
    scrolled: main.scrollTop > 0 || document.scrollingElement.scrollTop > 0 ? "yes" : "no",
    inWindow: view.bottom > 0 && view.top < window.innerHeight,
  });
  await E.shot("snapshot-confirm");
  E.click("#snap-list .snap [data-restore-yes]");
  await E.until(() => toastSays("Restored. Live is opening that version."), "the restore's toast", 60000);
  await E.until(() => document.querySelector("#snap-list .safety-toggle"), "the safety copy listed");
  E.click("#snap-list .safety-toggle");
  await E.until(() => {
    const wrap = document.querySelector("#snap-list .safety-wrap");
    const row = wrap && wrap.querySelector(".snap");
    return row && wrap.style.maxHeight === "none" && wrap.getBoundingClientRect().height >= row.getBoundingClientRect().height;
  }, "the safety copy unfolded");
  E.report("restored", {
    info: E.text("#snap-info b"),
    labels: Array.from(document.querySelectorAll("#snap-list .snap-label"), (el) => el.textContent.trim()),
    badge: E.text("#snap-state"),
    restoreEnabled: Array.from(document.querySelectorAll("#snap-list [data-restore]")).every((b) => !b.disabled),
  });
  await E.shot("snapshot-restored");
});
