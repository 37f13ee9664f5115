// The page tries to replace itself: with a file of its own origin, its origin's root, a look-alike
// of its own name, a blank page and a local file, one at a time with a step of the host in between.
// An attempt let through replaces this document and ends this scenario with it: the run then
// starts again on the other document and never ends in "done".
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => E.text("#welcome-conn-state"), "the end of start-up");
  const page = location.href;
  const stayed = {};
  for (const target of ["app://localhost/data/devices.json", "/js/page.js", "app://localhost/",
    "app://localhost/index.html.evil", "about:blank", "file:///etc/hostname"]) {
    location.href = target;
    await new Promise((resolve) => setTimeout(resolve, 0));
    await E.ask("tried");
    stayed[target] = location.href === page && !!document.querySelector("#view-snapshots");
  }
  E.report("stayed", stayed);
});
