/*
 * Fills an IndexerRun, hands it to run_indexer and reads back the catalogue file the script was
 * told to write, so a successful answer comes from that file and not from the script's output.
 * SCANNING admits one scan at a time.
 */
#include "studio/plugins.h"

#include <string>

#include "engine/kit.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "studio/indexer_run.h"

namespace velmora {

namespace {

BusyFlag& SCANNING = *new BusyFlag();  // never destroyed: pool jobs may outlive main

}  // namespace

std::filesystem::path plugin_catalogue_path() { return user_dir() / "plugins.json"; }

Result<json> scan_plugins() {
  BusyHold hold(SCANNING);
  if (!hold.held()) return fail("Your plugins are already being read.");
  // The script's "--out" and the read below must name the same file, or an older catalogue could
  // be answered.
  const std::filesystem::path catalogue = plugin_catalogue_path();
  IndexerRun run;
  run.root = kit_dir();
  run.script = kit::index_plugins(run.root);
  run.arguments = {"--out", catalogue.string()};
  run.environment = {{"ABLETON_PORT", std::to_string(settings().live_port)}};
  run.told = Told::by_stdout;
  run.start_failure = "Could not read your plugins: ";
  run.fallback = "Live did not answer: is it open, with Velmora selected as a Control Surface?";
  if (auto ran = run_indexer(run); !ran) return fail(ran.error());
  auto value = read_json(catalogue);
  if (!value) return fail("The plugin list could not be read back.");
  return *value;
}

}  // namespace velmora
