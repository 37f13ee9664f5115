/* Settings: the language, the manual update check (the card itself is kept up to date by
 * titlebar.js), the connection check, the support e-mail and removal from this computer.
 * Problem reports are in settings-report.js. */
"use strict";

(() => {
  const { NATIVE, WINDOWS, LINUX, invoke, errText, host } = Bridge;
  const { $, whileBusy, toast, $$, announce } = Page;
  const { VIEWS } = Navigation;
  const { updateStatus, showUpdateOnCard, showUpdateBanner } = Titlebar;
  const { access, refreshAccess } = Account;
  const { fitComposer } = AssistantSend;

  Object.assign(VIEWS.settings, {
    enter: askUpdateOnce,
  });

  const SUPPORT_EMAIL = "support@velmora-studio.app";
  const SUPPORT_SUBJECT = "Velmora Studio: help";

  function fillLanguageSelect() {
    const select = $("#language");
    const automatic = document.createElement("option");
    automatic.value = "auto";
    automatic.textContent = "Automatic";
    select.append(automatic);
    for (const language of LANGUAGES) {
      const option = document.createElement("option");
      option.value = language.code;
      option.textContent = language.name;
      option.setAttribute("data-no-i18n", "");
      select.append(option);
    }
    select.value = storedLanguage();
    select.addEventListener("change", () => {
      setLanguage(select.value);
      fitComposer();
    });
  }
  fillLanguageSelect();

  /* Updates */

  // A build made without the update service's key answers every check with this; no network is at fault.
  const UPDATES_OFF_PREFIX = "The update service is not set up: ";

  function updatesNotSetUp(error) {
    return errText(error).startsWith(UPDATES_OFF_PREFIX);
  }

  // Such a build never looks for a new version, so the line that says it does goes too.
  function showUpdatesOff() {
    updateStatus("off", "Updates are not set up in this build.");
    $("#update-check").hidden = true;
    $("#update-sub").hidden = true;
  }

  function showFoundUpdate(version) {
    showUpdateOnCard(version);
    showUpdateBanner(version);
  }

  // Such a build sends no update event, and one sent before the card listened is lost: the first
  // visit to Settings asks once when the line still says nothing, quietly.
  let updateAsked = false;
  function askUpdateOnce() {
    if (!NATIVE || updateAsked || $("#update-status").className !== "update-status") return;
    updateAsked = true;
    invoke("check_update").then((version) => {
      if (typeof version === "string" && version.trim()) showFoundUpdate(version);
      else updateStatus("ok", "You're up to date");
    }, (error) => {
      if (updatesNotSetUp(error)) showUpdatesOff();
      else updateStatus("err", "Could not check for updates");
    });
  }

  $("#update-check").addEventListener("click", async () => {
    if (!NATIVE) {
      toast("Updates are checked inside the app");
      return;
    }
    // A build without updates hides the button: the focus then goes to the view's heading.
    await whileBusy($("#update-check"), async () => {
      try {
        const version = await invoke("check_update");
        if (typeof version === "string" && version.trim()) {
          showFoundUpdate(version);
          toast("Version " + version + " is ready to install");
        } else {
          updateStatus("ok", "You're up to date");
          toast("You have the latest version");
        }
      } catch (error) {
        if (updatesNotSetUp(error)) {
          showUpdatesOff();
          toast("Updates are not set up in this build.");
        } else {
          // The update service's own text says nothing a producer can act on.
          updateStatus("err", "Could not check for updates");
          toast("Could not check for updates. Check your connection.", "error");
        }
      }
    }, { label: "Checking…" });
  });

  /* Check the connection */

  function checkRow(ok, title, detail) {
    const row = document.createElement("div");
    row.className = "check-row " + (ok ? "ok" : "bad");
    const dot = document.createElement("span");
    dot.className = "check-dot";
    const text = document.createElement("div");
    text.className = "check-text";
    const bold = document.createElement("b");
    bold.textContent = title;
    text.append(bold);
    if (detail) {
      const line = document.createElement("span");
      line.className = "check-detail";
      line.textContent = detail;
      text.append(line);
    }
    row.append(dot, text);
    return row;
  }

  function connectionRows(live, engine) {
    const rows = [];
    if (live && live.connected) {
      const tempo = Number(live.tempo);
      const tracks = Number(live.tracks);
      const detail = Number.isFinite(tempo) && tempo !== 0
        ? Math.round(tempo) + " BPM, " + (Number.isFinite(tracks) ? tracks : 0) + " tracks"
        : "";
      rows.push(checkRow(true, "Ableton Live is connected", detail));
    } else {
      rows.push(checkRow(false, "Ableton Live is not connected",
        "Open Live. If it is open: quit it completely (Cmd+Q on a Mac, Ctrl+Q on Windows) and open it again, then in Settings > Link, Tempo & MIDI choose Velmora as a Control Surface, with Input and Output set to None."));
    }
    const setup = engine && typeof engine === "object" ? engine.setup : undefined;
    if (setup === "error") {
      const message = typeof engine.message === "string" ? engine.message.trim() : "";
      rows.push(checkRow(false, "Velmora could not finish setting up", message));
    } else if (setup === "running") {
      rows.push(checkRow(false, "Velmora is still preparing", "A minute or two, on the first launch only."));
    } else {
      rows.push(checkRow(true, "Velmora is ready", ""));
    }
    if (access.state !== "ok") rows.push(checkRow(false, "You are signed out", "Sign in in My account."));
    return rows;
  }

  $("#help-check").addEventListener("click", () => whileBusy($("#help-check"), async () => {
    let live = { connected: true, tempo: 125, tracks: 12 };
    let engine = {};
    if (NATIVE) {
      live = await invoke("ableton_status").catch(() => ({ connected: false }));
      engine = await invoke("engine_status").catch(() => ({}));
    }
    try {
      await refreshAccess();
    } catch (_) {
      // The sign-in state stays as it was known.
    }
    const box = $("#help-result");
    const rows = connectionRows(live, engine);
    box.replaceChildren(...rows);
    box.hidden = false;
    announce(rows.flatMap((row) => $$("b, .check-detail", row).map((el) => el.textContent)));
  }, { label: "Checking…" }));

  /* Email support */

  // The sidebar's Live line in English: support reads the body, whatever the page's language.
  function liveLineInEnglish() {
    const shown = $("#conn-sub").textContent.trim();
    if (!shown) return "unknown";
    return ["Connected", "Not connected"].find((word) => word === shown || t(word) === shown) ?? shown;
  }

  function systemName() {
    const agent = navigator.userAgent;
    if (agent.includes("Mac")) return "macOS";
    if (agent.includes("Windows")) return "Windows";
    if (LINUX) return "Linux";
    return "other";
  }

  async function supportMailUrl() {
    let version = "browser preview";
    if (NATIVE) {
      try {
        version = String(await host.app.getVersion());
      } catch (_) {
        version = "unknown";
      }
    }
    const body = ["", "", "", "---", "Velmora Studio " + version, "Ableton Live: " + liveLineInEnglish(), "System: " + systemName()].join("\n");
    return "mailto:" + SUPPORT_EMAIL + "?subject=" + encodeURIComponent(SUPPORT_SUBJECT) + "&body=" + encodeURIComponent(body);
  }

  $("#support-mail").addEventListener("click", async () => {
    const url = await supportMailUrl();
    if (!NATIVE) {
      location.href = url;
      return;
    }
    try {
      await invoke("open_external", { url });
    } catch (_) {
      toast("Write to " + SUPPORT_EMAIL);
    }
  });

  /* Remove Velmora from this computer */

  $("#remove-start").addEventListener("click", () => {
    $("#remove-next").textContent = WINDOWS
      ? "Windows' uninstaller then opens to remove the app itself."
      : LINUX
        ? "The app's folder then opens in your file manager: delete it to finish."
        : "The app then shows itself in the Finder: drag it to the Trash to finish.";
    const dialog = $("#remove-dialog");
    dialog.showModal();
    // No button holds the focus, so a stray Enter or Space removes nothing.
    dialog.focus();
  });

  $("#remove-cancel").addEventListener("click", () => $("#remove-dialog").close());

  $("#remove-go").addEventListener("click", () => whileBusy($("#remove-go"), async () => {
    if (!NATIVE) {
      $("#remove-dialog").close();
      toast("Removal runs inside the app");
      return;
    }
    try {
      // On success the app deletes its data and exits: no answer comes.
      await invoke("remove_from_computer");
    } catch (error) {
      toast(errText(error), "error");
    }
  }));
})();
