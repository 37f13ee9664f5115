/* Live's connection status (the sidebar, My studio and the welcome guide) and the engine's
 * one-time notices. */
"use strict";

const LiveStatus = (() => {
  const { NATIVE, invoke } = Bridge;
  const { $, toast } = Page;

  let lastOn = null;

  async function pollAbleton() {
    let status;
    if (!NATIVE) status = { connected: true, tempo: 125, tracks: 12 };
    else {
      try {
        status = await invoke("ableton_status");
      } catch (_) {
        status = { connected: false };
      }
    }
    const on = !!(status && status.connected);
    const word = on ? "Connected" : "Not connected";
    // A connection check's result that spoke of the other state is out of date: it goes.
    if (lastOn !== null && on !== lastOn) $("#help-result").hidden = true;
    lastOn = on;

    const dot = $("#conn .dot");
    dot.style.background = on ? "var(--ok)" : "var(--danger)";
    dot.style.boxShadow = on ? "0 0 0 3px rgba(var(--ok-rgb), .14)" : "0 0 0 3px rgba(194,106,99,.16)";
    $("#conn-sub").textContent = word;

    const tempo = Number(status && status.tempo);
    // Live may not say how many tracks there are; the sentence then leaves the count out.
    const tracks = status && typeof status.tracks === "number" && Number.isFinite(status.tracks) ? status.tracks : null;
    $("#conn-state").textContent = word;
    $("#conn-state").classList.toggle("on", on);
    $("#conn-detail").textContent = !on
      ? "Velmora cannot reach Live. Live only reads its list of control surfaces when it starts, so:"
      : Number.isFinite(tempo) && tempo !== 0
        ? "Velmora is talking to your set: " + Math.round(tempo) + " BPM" + (tracks === null ? "." : ", " + tracks + " tracks.")
        : "Velmora is talking to your set.";
    $("#conn-steps").hidden = on;

    $("#welcome-conn-state").textContent = word;
    $("#welcome-conn-state").classList.toggle("on", on);
    $("#welcome-conn-detail").textContent = on
      ? "Velmora can see your set. You're ready."
      : "Velmora cannot see Live yet. Live only reads its control surfaces when it starts, so:";
    $("#welcome-conn-steps").hidden = on;

    if (on && NATIVE && state.loaded && state.catalogue.length === 0) Setup.readPluginsOnce();
  }

  const engineSaid = new Set();

  function showEngineStatus(status) {
    if (!status || typeof status !== "object" || !Object.keys(status).length) return;
    const say = (key, text, kind) => {
      if (engineSaid.has(key)) return;
      engineSaid.add(key);
      toast(text, kind);
    };
    if (status.live_script === "installed") {
      say("live-installed", "Velmora is installed in Live. In Live: Settings > Link, Tempo & MIDI, pick Velmora as a Control Surface.");
    }
    if (status.live_script === "updated") say("live-updated", "Velmora's script in Live was updated. Restart Live to use it.");
    if (status.setup === "running") say("setup-running", "Preparing Velmora for its first use. This takes a minute or two.");
    if (status.setup === "done" && engineSaid.has("setup-running")) say("setup-done", "Velmora is ready");
    if (status.setup === "error") say("setup-error", status.message || "Velmora could not finish setting up.", "error");
  }

  return { pollAbleton, showEngineStatus };
})();
