#pragma once
// A queue of jobs for the threads that take them, first in first out: the
// one wait that the worker pool, the lanes and the keychain's thread share.
// The queue counts its takers and starts one more (a detached thread) when a
// job is queued beyond those waiting and its bound leaves room, so a burst
// of jobs never grows more threads than the bound.
//
// Threads: push and close from any thread; take and take_for only on the
// takers that push started, which end when these give nothing. A queue must
// outlive its takers: the program's queues are never destroyed, a test's is
// closed and its takers awaited first.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace velmora {

using Job = std::function<void()>;

class JobQueue {
 public:
  // At most max_takers threads take from the queue (1: its jobs run one at
  // a time, in queue order).
  explicit JobQueue(std::size_t max_takers) : max_takers_(max_takers) {}
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Queues job, and starts a detached thread running taker when the queued
  // jobs outnumber the waiting takers and fewer than max_takers run. Never
  // waits for a job. Fails with the system's text when that thread cannot
  // start (the job stays queued for the takers there are, and the next push
  // tries again), and with "The queue is closed." after close (the job is
  // dropped and never runs).
  Status push(Job job, const std::function<void()>& taker);

  // The oldest job, waiting as long as none is queued; nothing once the
  // queue is closed and empty: the taker then ends.
  std::optional<Job> take();

  // As take, but also nothing when linger passes without a job: the taker
  // is then counted out and ends, and a later push starts another.
  std::optional<Job> take_for(std::chrono::milliseconds linger);

  // Refuses later pushes and wakes every waiting taker; what is queued
  // still runs. For tests: the program's queues stay open for the whole run.
  void close();

 private:
  std::optional<Job> take_until(std::optional<std::chrono::steady_clock::time_point> give_up);

  const std::size_t max_takers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t takers_ = 0;   // started and not ended
  std::size_t waiting_ = 0;  // of those, the ones waiting for a job
  bool closed_ = false;
};

}  // namespace velmora
