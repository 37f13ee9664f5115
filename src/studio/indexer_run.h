#pragma once
// Running one of the engine's indexing scripts through uv to its end, and the
// busy flags that let one run of each kind exist at a time. Any thread; a run
// blocks until its script ends, so it is a pool job's.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmora {

// A process-wide "a run is under way" flag behind its own lock, held only for
// the test and the release.
struct BusyFlag {
  std::mutex lock;
  bool busy = false;
};

// Holds the flag for one run; released when dropped, whatever the outcome.
class BusyHold {
 public:
  // Sets the flag unless it is set already (then held() is false).
  explicit BusyHold(BusyFlag& flag);
  ~BusyHold();
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  bool held() const { return held_; }

 private:
  BusyFlag& flag_;
  bool held_ = false;
};

enum class Told { by_stderr, by_stdout };

struct IndexerRun {
  std::filesystem::path root;                                      // the engine root
  std::filesystem::path script;                                    // inside it
  std::vector<std::string> arguments;                              // after the script
  std::optional<std::pair<std::string, std::string>> environment;  // one further variable
  Told told = Told::by_stderr;                                     // the stream whose last line tells a failure
  std::string start_failure;                                       // "Could not ...: ", followed by the OS text
  std::string fallback;                                            // the failure when that stream holds no line
};

// "uv run --directory <root>/base python <script> <arguments...>" with the
// engine's environment, standard input empty and both output streams read
// together to their end; no time limit. A failure is the last line of the
// told stream that is not empty after trimming Unicode white space, or
// fallback when it holds none; start_failure and the OS text when uv cannot
// start.
Status run_indexer(const IndexerRun& run);

// The last line of the output that is not empty after trimming; nothing
// when there is none. Invalid UTF-8 is replaced first.
std::optional<std::string> last_telling_line(std::string_view output);

}  // namespace velmora
