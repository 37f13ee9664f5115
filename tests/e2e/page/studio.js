// My studio: a sample folder added through the folder picker, counted, and the profile saved; then
// Quick Add: a menu built from the plugin catalogue that the engine's indexer read from Live.
window.__e2e.run(async () => {
  const E = window.__e2e;
  // Names in a toast sit between direction isolates, which the reader of the text does not see.
  const toastSays = (text) => E.text("#toast").replace(/[\u2066-\u2069]/g, "") === text &&
    document.querySelector("#toast").classList.contains("show");
  const banks = () => Array.from(document.querySelectorAll("#bank-list .bank"), (row) => [
    row.querySelector(".bank-name").textContent, row.querySelector(".bank-path").textContent,
    row.querySelector(".bank-files").textContent, !row.classList.contains("off")]);
  const tree = () => Array.from(document.querySelectorAll("#tree [data-id]"), (row) => row.dataset.id + " " + row.textContent);
  // Picks the only catalogue row the search leaves and adds it to the menu.
  const addPlugin = async (query, name) => {
    E.type("#search", query);
    await E.until(() => E.text("#catalogue .crow .name") === name && document.querySelectorAll("#catalogue .crow").length === 1,
      "the search for " + name);
    E.click("#catalogue .crow");
    await E.until(() => document.querySelector("#catalogue .crow.sel"), name + " selected");
    E.click("#add");
    await E.until(() => toastSays("Added " + name), "the toast for " + name);
  };

  await E.until(() => E.text("#welcome-conn-state"), "the first Live poll");
  await E.until(() => document.body.dataset.access === "ok", "the signed-in session");
  E.click('.nav-item[data-view="setup"]');
  await E.until(() => E.visible("#view-setup"), "My studio");
  // With no catalogue read before, the first connected poll has the plugins read from Live.
  await E.until(() => / plugins and devices found in Live$/.test(E.text("#plugin-status")), "the plugin catalogue");

  E.click("#add-bank");
  await E.until(() => document.querySelectorAll("#bank-list .bank").length === 2, "the added folder's row");
  E.report("added", { banks: banks(), summary: E.text("#setup-summary"), status: E.text("#setup-status") });
  await document.fonts.ready;
  await E.shot("studio-folder-added");
  // A second picker is dismissed: nothing is added.
  E.click("#add-bank");
  await E.until(() => !document.querySelector("#add-bank").disabled, "the dismissed picker");
  E.report("dismissed", { banks: document.querySelectorAll("#bank-list .bank").length });

  E.click("#save-setup");
  await E.until(() => E.text("#setup-status").startsWith("Saved to "), "the saved profile");
  await E.until(() => /samples indexed/.test(E.text("#sample-index-status")), "the sample index");
  E.report("saved", { status: E.text("#setup-status"), index: E.text("#sample-index-status") });

  E.click('.nav-item[data-view="menu"]');
  await E.until(() => E.visible("#view-menu"), "Quick Add");
  const before = document.querySelectorAll("#tree [data-id]").length;
  await addPlugin("serum", "Serum");
  // A new group asks for its name at once, in the page's own dialog.
  E.click("#new-group");
  await E.until(() => document.querySelector("#group-dialog").open, "the group's name dialog");
  E.report("named", { title: E.text("#group-dialog-title"), default: document.querySelector("#group-name").value });
  E.type("#group-name", "  My synths ");
  E.click("#group-save");
  await E.until(() => toastSays("Group renamed"), "the renamed group");
  // The new group is selected, so the next plugin goes into it.
  await addPlugin("valhalla", "Valhalla Room");
  E.type("#search", "");
  await E.until(() => document.querySelectorAll("#catalogue .crow").length === 4, "the whole catalogue again");
  E.report("built", {
    added: tree().slice(before),
    selected: E.text("#tree .sel"),
    count: E.text("#cat-count"),
  });
  document.querySelector("#tree .sel").scrollIntoView({ block: "nearest" });
  await E.shot("quick-add-built");
});
