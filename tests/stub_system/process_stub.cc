/*
 * Answers as a system that can start no process and move no bytes through a descriptor. spawn and
 * watch_exit refuse, so neither hands out an object; the members of Child and ExitWatch return at
 * once instead of blocking.
 */
#include "platform/process.h"
#include "stub.h"

namespace velmora::platform {

Environment Environment::current() { return Environment(); }
// Only forgets the number. Nothing is closed, as these functions open no descriptor.
void Fd::reset() { fd_ = -1; }
Status write_all(int, std::string_view) { return stub::refused(); }
Result<std::size_t> read_some(int, char*, std::size_t) { return stub::refused(); }
Result<std::size_t> read_some_until(int, char*, std::size_t, int, bool&) { return stub::refused(); }
Status set_non_blocking(int) { return stub::refused(); }
Result<std::size_t> write_now(int, std::string_view) { return stub::refused(); }
Status write_all_until(int, std::string_view, int) { return stub::refused(); }
bool process_runs(pid_t) { return false; }
// Construction goes through the move assignment, so the streams to hand over are listed in one
// place.
Child::Child(Child&& other) noexcept { *this = std::move(other); }
Child& Child::operator=(Child&& other) noexcept {
  in = std::move(other.in);
  out = std::move(other.out);
  err = std::move(other.err);
  return *this;
}
bool Child::running() { return false; }
ExitStatus Child::wait() { return {}; }
void Child::kill() {}
Result<Child> spawn(const Command&) { return stub::refused(); }
Result<Completion> run_to_completion(const Command&, std::string_view) { return stub::refused(); }
Result<ExitWatch> watch_exit(const Child&) { return stub::refused(); }
void ExitWatch::wait() const {}
// True agrees with wait() returning at once, so a loop that polls for the end also finishes.
bool ExitWatch::ended() const { return true; }

}  // namespace velmora::platform
