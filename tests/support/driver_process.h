#pragma once
// Runs build/velmora-driver as a child with piped standard streams, for
// end-to-end tests of the command surface.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

class DriverProcess {
 public:
  // extra_env entries are "NAME=value"; they are added to (or replace in) a
  // copy of this process's environment.
  explicit DriverProcess(std::vector<std::string> flags = {}, std::vector<std::string> extra_env = {});
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  void send(const std::string& line);
  void send(const char* line) { send(std::string(line)); }
  void send(const nlohmann::json& request) { send(request.dump()); }

  // The next line of standard output, or nothing after timeout_ms or at its end.
  std::optional<std::string> read_line(int timeout_ms = 10000);

  // Reads lines until one is an answer with this id; events seen on the way
  // are kept in events().
  std::optional<nlohmann::json> answer_for(const nlohmann::json& id, int timeout_ms = 10000);

  // Closes standard input and waits for the exit; the exit status, or -1.
  int finish(int timeout_ms = 10000);

  // Ends the driver with SIGKILL at once, as a crash or a power cut would.
  void kill_now();

  // After finish: the driver's peak resident memory in KiB, over its whole
  // life (an exec into another program included).
  long peak_kib() const { return peak_kib_; }

  const std::vector<nlohmann::json>& events() const { return events_; }
  std::string stderr_text();

 private:
  pid_t pid_ = -1;
  long peak_kib_ = 0;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
  std::string stderr_;
};

}  // namespace velmora::testing
