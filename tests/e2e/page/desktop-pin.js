// The pin clicked once: what the page then shows and keeps.
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => typeof window.__VELMORA__?.invoke === "function", "the bridge");
  await E.until(() => document.querySelector(".view.active"), "the first view");
  E.click("#pin");
  await E.until(() => document.querySelector("#toast.show"), "the pin's toast");
  const pin = document.querySelector("#pin");
  E.report("pin", {
    toast: E.text("#toast"),
    on: pin.classList.contains("on"),
    label: E.text("#pin .pin-text"),
    stored: localStorage.getItem("pin"),
  });
});
