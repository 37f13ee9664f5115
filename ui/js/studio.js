/* My studio (its cards are not built yet), the plugin catalogue read from Live and the
 * sample index. */
"use strict";

VIEWS.setup = {};

function renderSummary() {}
function renderBanks() {}
function renderRoles() {}

/* Plugin catalogue and sample index. */

const plugScan = { running: false, tried: false };
const sampleIdx = { running: false, info: null };

function enabledBanks() {
  const banks = state.profile && Array.isArray(state.profile.sample_banks) ? state.profile.sample_banks : [];
  return banks.filter((bank) => bank && bank.enabled).map((bank) => bank.path);
}

async function scanPlugins(auto = false) {
  if (plugScan.running) return;
  plugScan.running = true;
  plugScan.tried = true;
  paintPluginStatus();
  toast(auto
    ? "Reading your plugins from Live. It takes a few minutes; you can keep working."
    : "Reading your plugins from Live. It takes a few minutes.");
  try {
    const answer = await invoke("scan_plugins");
    state.catalogue = (Array.isArray(answer) ? answer : []).slice().sort(byName);
    renderSummary();
    renderRoles();
    renderTree();
    renderCatalogue();
    toast("Found " + fmt(state.catalogue.length) + " plugins and devices in Live");
  } catch (error) {
    toast(errText(error), "error");
  } finally {
    plugScan.running = false;
    paintPluginStatus();
  }
}

function paintPluginStatus() {
  $("#plugin-status").textContent = plugScan.running
    ? "Reading your plugins from Live..."
    : state.catalogue.length
      ? fmt(state.catalogue.length) + " plugins and devices found in Live"
      : "Your plugins have not been read from Live yet.";
  $("#rescan-plugins").disabled = plugScan.running;
}

async function indexSamples(force = false) {
  if (!NATIVE || sampleIdx.running) return;
  const banks = enabledBanks();
  if (!banks.length) {
    paintSampleIndex();
    return;
  }
  if (!force) {
    try {
      sampleIdx.info = await invoke("sample_index_info");
    } catch (_) {
      sampleIdx.info = null;
    }
    const indexed = sampleIdx.info && Array.isArray(sampleIdx.info.banks) ? sampleIdx.info.banks : null;
    if (indexed && banks.every((path) => indexed.includes(path))) {
      paintSampleIndex();
      return;
    }
  }
  sampleIdx.running = true;
  paintSampleIndex();
  try {
    sampleIdx.info = await invoke("index_samples");
    toast(fmt((sampleIdx.info && sampleIdx.info.file_count) || 0) + " samples indexed");
  } catch (error) {
    toast(errText(error), "error");
  } finally {
    sampleIdx.running = false;
    paintSampleIndex();
  }
}

function paintSampleIndex() {
  const line = $("#sample-index-status");
  if (!line) return;
  const count = sampleIdx.info && sampleIdx.info.file_count;
  line.textContent = sampleIdx.running
    ? "Indexing your samples..."
    : count
      ? fmt(count) + " samples indexed, ready for Velmora to search."
      : enabledBanks().length
        ? "Your samples are not indexed yet."
        : "";
}
