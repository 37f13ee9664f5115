#pragma once
// The main thread runs a GLib main loop; blocking work runs on a bounded pool
// whose jobs wait in one queue. Work is posted, never waited for.

#include <cstddef>
#include <functional>

namespace velmora {

// Queues fn on the main loop (the default GMainContext). Safe from any thread,
// never blocks. An exception leaving fn is caught and written to stderr.
void post_to_main(std::function<void()> fn);

// Called on the main thread each time the queued work of one wake-up has
// run (the end of a burst). One hook for the program, set before any post
// (the event sink's).
void set_main_queue_drained_hook(void (*hook)());

// At most this many pool threads: enough that jobs that wait long (a Live
// request of seconds, a backend request of up to a minute) leave threads for
// short ones, few enough that a burst of calls cannot use up the machine.
inline constexpr std::size_t kMaxPoolThreads = 64;

// Queues job for a pool thread; a new thread starts when none is idle and
// the pool is below kMaxPoolThreads. Every job runs once, in queue order.
// Loops that live for the whole run take start_detached, not the pool. An
// exception leaving job is caught.
void run_in_pool(std::function<void()> job);

// A lane: work whose parts must not overtake each other (an assistant's lines,
// the session's keyring calls) and must not queue behind the pool's long
// jobs. Its jobs run one at a time, in the order they were queued, on one
// thread of the lane's own. Lanes are made at start-up and never destroyed.
struct Lane;
Lane& new_lane();

// Queues job on the lane; never blocks. An exception leaving job is caught.
void run_in_lane(Lane& lane, std::function<void()> job);

// True on the thread that runs the main loop (while it runs it).
bool on_main_thread();

// Runs the main context until done() is true or timeout_ms passes; for tests,
// benchmarks and the driver's shutdown. Answers whether done() became true.
bool pump_main_until(const std::function<bool()>& done, int timeout_ms);

// Starts a plain detached thread whose exceptions are caught and logged.
void start_detached(std::function<void()> body);

}  // namespace velmora
