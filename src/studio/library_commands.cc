/*
 * Puts five commands in the dispatch table, each a thin lambda over samples.h or plugins.h. Three
 * of them wrap a plain json value in a Result, so only index_samples and scan_plugins can answer a
 * failure from their bodies.
 */
#include "studio/library_commands.h"

#include "shell/dispatch.h"
#include "studio/plugins.h"
#include "studio/samples.h"

namespace velmora {

void register_library_commands() {
  bind_command({"count_audio", Mode::Pool, {arg::text("path")}},
               [](const Call& call) -> Result<json> { return count_audio(call.args.text("path")); });
  bind_command({"detect_sample_banks", Mode::Pool}, [](const Call&) -> Result<json> { return detect_sample_banks(); });
  bind_command({"sample_index_info", Mode::Pool}, [](const Call&) -> Result<json> { return sample_index_info(); });
  bind_command({"index_samples", Mode::Pool}, [](const Call&) { return index_samples(); });
  bind_command({"scan_plugins", Mode::Pool}, [](const Call&) { return scan_plugins(); });
}

}  // namespace velmora
