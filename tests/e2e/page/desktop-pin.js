// The pin clicked once: what the page then shows and keeps.
window.__e2e.run(async () => {
  const E = window.__e2e;
  await E.until(() => typeof window.__VELMORA__?.invoke === "function", "the bridge");
  // Start-up sends the stored pin (none: off) once its views are ready, and stores what it sent.
  await E.until(() => localStorage.getItem("pin") !== null, "the pin restored at start");
  // Other notices (Live's catalogue being read) may come and replace the pin's: every one shown is kept.
  const toast = document.querySelector("#toast");
  const shown = [];
  new MutationObserver(() => shown.push(toast.textContent.trim())).observe(toast, { childList: true, characterData: true, subtree: true });
  E.click("#pin");
  const pinToast = (text) => text.startsWith("Could not pin the window") || text === "Staying above Ableton";
  await E.until(() => shown.some(pinToast), "the pin's toast");
  const pin = document.querySelector("#pin");
  E.report("pin", {
    toast: shown.find(pinToast),
    on: pin.classList.contains("on"),
    label: E.text("#pin .pin-text"),
    stored: localStorage.getItem("pin"),
  });
});
