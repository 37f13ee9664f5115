#pragma once
// The main thread runs a GLib main loop; blocking work runs on a pool that
// grows when all its threads are busy. Work is posted, never waited for.

#include <cstddef>
#include <functional>

namespace velmora {

// Queues fn on the main loop (the default GMainContext). Safe from any thread,
// never blocks. An exception leaving fn is caught and written to stderr.
void post_to_main(std::function<void()> fn);

// Runs job on a pool thread. A new thread starts whenever no thread is idle,
// because jobs may block for minutes. An exception leaving job is caught.
void run_in_pool(std::function<void()> job);

// Pool threads alive now (for tests and benchmarks).
std::size_t pool_thread_count();

// Runs the main context until done() is true or timeout_ms passes; for tests,
// benchmarks and the driver's shutdown. Answers whether done() became true.
bool pump_main_until(const std::function<bool()>& done, int timeout_ms);

// Starts a plain detached thread whose exceptions are caught and logged.
void start_detached(std::function<void()> body);

}  // namespace velmora
