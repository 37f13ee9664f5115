/* The title bar: dragging, the pin, the update banner, and the update card in Settings that
 * the banner's version also reaches. */
"use strict";

const Titlebar = (() => {
  const { NATIVE, invoke, listen, quietly, errText, host } = Bridge;
  const { $, store, toast, holdFocus } = Page;

  const titlebar = $(".titlebar");
  titlebar.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1 || event.target.closest("button")) return;
    if (NATIVE) quietly(() => host.window.startDragging());
  });
  titlebar.addEventListener("dblclick", (event) => {
    if (event.target.closest("button")) return;
    if (NATIVE) quietly(() => host.window.toggleMaximize());
  });

  async function setPin(on, announce) {
    if (NATIVE) {
      try {
        await invoke("set_always_on_top", { on });
      } catch (error) {
        toast("Could not pin the window: " + errText(error), "error");
        return;
      }
    }
    const pin = $("#pin");
    pin.classList.toggle("on", on);
    // One name, and its state: a reader hears "Pin, pressed" rather than a new name.
    pin.setAttribute("aria-pressed", on ? "true" : "false");
    $(".pin-text", pin).textContent = on ? "Pinned" : "Pin";
    pin.setAttribute("title", on ? "Floating above Ableton. Click to unpin." : "Keep above Ableton");
    store.set("pin", on);
    if (announce) toast(on ? "Staying above Ableton" : "Back to a normal window");
  }

  $("#pin").addEventListener("click", () => setPin(!$("#pin").classList.contains("on"), true));

  // The version the banner and the card offer.
  let readyVersion = "";

  function showUpdateBanner(version) {
    readyVersion = String(version);
    const banner = $("#update-banner");
    banner.hidden = false;
    banner.setAttribute("title", "Version " + version + " is ready. Click to restart and install.");
  }

  $("#update-banner").addEventListener("click", async () => {
    if (!NATIVE) return;
    const banner = $("#update-banner");
    const install = $("#update-install");
    const giveBack = holdFocus(banner);
    const giveBackInstall = holdFocus(install);
    banner.textContent = "Installing…";
    banner.disabled = true;
    // The download takes a while: Settings says what is under way and offers no second install.
    install.disabled = true;
    install.classList.add("is-busy");
    install.setAttribute("aria-busy", "true");
    updateStatus("ready", "Downloading and installing version " + readyVersion + ". Velmora restarts when it is done.");
    try {
      await invoke("install_update");
    } catch (error) {
      // A narrow window's bar shows the second sentence only (the style sheet hides the first):
      // the toast says what failed.
      const failed = document.createElement("span");
      failed.className = "update-failed";
      failed.textContent = "Update failed. ";
      banner.replaceChildren(failed, "Try again.");
      banner.disabled = false;
      install.disabled = false;
      install.classList.remove("is-busy");
      install.removeAttribute("aria-busy");
      updateStatus("ready", "Version " + readyVersion + " is ready to install");
      giveBack();
      giveBackInstall();
      toast(errText(error), "error");
    }
  });

  function updateStatus(kind, text) {
    $("#update-status").className = "update-status " + kind;
    $("#update-status-text").textContent = text;
  }

  function showUpdateOnCard(version) {
    readyVersion = String(version);
    $("#update-sub").textContent = "Version " + version + " is ready.";
    $("#update-install").hidden = false;
    $('.foot-item[data-view="settings"]').classList.add("has-update");
    updateStatus("ready", "Version " + version + " is ready to install");
  }

  async function startUpdateCard() {
    if (!NATIVE) {
      $("#update-title").textContent = "Velmora Studio (browser preview)";
      updateStatus("ok", "You're up to date");
      return;
    }
    try {
      const version = await host.app.getVersion();
      $("#update-title").textContent = "Velmora Studio " + version;
    } catch (_) {
      // The title keeps "Velmora Studio".
    }
    listen("update-available", showUpdateOnCard);
    listen("update-none", () => updateStatus("ok", "You're up to date"));
    listen("update-error", () => updateStatus("err", "Could not check for updates"));
  }

  $("#update-install").addEventListener("click", () => $("#update-banner").click());

  return { setPin, showUpdateBanner, updateStatus, showUpdateOnCard, startUpdateCard };
})();
