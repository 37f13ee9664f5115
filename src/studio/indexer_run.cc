/*
 * Runs an engine script to its end through uv and turns the outcome into a Status, with the
 * failure text taken from what the script printed. A BusyHold made before the run keeps a second
 * one out, provided the caller checks held(); run_indexer() itself takes no flag.
 */
#include "studio/indexer_run.h"

#include "base/text.h"
#include "engine/kit.h"
#include "engine/uv.h"
#include "studio/threads.h"

namespace velmora {

BusyHold::BusyHold(BusyFlag& flag) : flag_(flag) {
  std::lock_guard guard(flag_.lock);
  if (flag_.busy) return;
  flag_.busy = true;
  held_ = true;
}

BusyHold::~BusyHold() {
  // A hold that was refused must leave the flag alone, since another run still owns it.
  if (!held_) return;
  std::lock_guard guard(flag_.lock);
  flag_.busy = false;
}

std::optional<std::string> last_telling_line(std::string_view output) {
  const std::string text = valid_utf8(output);
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim_unicode_space(std::string_view(text).substr(start, end - start));
    if (!line.empty()) found = std::move(line);
    // Steps past the newline; after a last line without one, start is size + 1 and the loop ends.
    start = end + 1;
  }
  return found;
}

Status run_indexer(const IndexerRun& run) {
  std::vector<std::string> arguments = {"run", "--directory", kit::base_project(run.root).string(), "python",
                                        run.script.string()};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  platform::Command command = engine::uv_cmd(std::move(arguments));
  if (run.environment) command.environment.set(run.environment->first, run.environment->second);
  command.in = platform::Stream::to_null();
  command.out = platform::Stream::to_pipe();
  command.err = platform::Stream::to_pipe();

  auto finished = platform::run_to_completion(command);
  if (!finished) return fail(run.start_failure + finished.error());
  if (finished->status.success()) return ok_status();
  // Only one stream is searched; what the other holds does not reach the message.
  const std::string& told = run.told == Told::by_stderr ? finished->err : finished->out;
  if (auto line = last_telling_line(told)) return fail(*line);
  return fail(run.fallback);
}

}  // namespace velmora
