// The pin clicked once: what the page then shows and keeps.
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => typeof window.__VELMORA__?.invoke === "function", "the bridge");
  // Start-up sends the stored pin (none: off) once its views are ready, and stores what it sent.
  await E.until(() => localStorage.getItem("pin") !== null, "the pin restored at start");
  E.click("#pin");
  // Other notices (Live's catalogue being read) may come and go meanwhile.
  const pinToast = (text) => text.startsWith("Could not pin the window") || text === "Staying above Ableton";
  await E.until(() => document.querySelector("#toast.show") && pinToast(E.text("#toast")), "the pin's toast");
  const pin = document.querySelector("#pin");
  E.report("pin", {
    toast: E.text("#toast"),
    on: pin.classList.contains("on"),
    label: E.text("#pin .pin-text"),
    stored: localStorage.getItem("pin"),
  });
});
