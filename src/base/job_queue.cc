#include "base/job_queue.h"

#include <system_error>
#include <thread>

namespace velmora {

Status JobQueue::push(Job job, const std::function<void()>& taker) {
  bool start_taker = false;
  {
    std::lock_guard guard(lock_);
    if (closed_) return fail("The queue is closed.");
    jobs_.push_back(std::move(job));
    // A job that a waiting taker is already woken for needs no thread; one
    // beyond them gets a new thread while the bound leaves room, and past
    // it waits its turn.
    if (jobs_.size() > waiting_ && takers_ < max_takers_) {
      ++takers_;
      start_taker = true;
    }
  }
  wake_.notify_one();
  if (!start_taker) return ok_status();
  try {
    std::thread(taker).detach();
  } catch (const std::system_error& problem) {
    std::lock_guard guard(lock_);
    --takers_;
    return fail(problem.what());
  }
  return ok_status();
}

std::optional<Job> JobQueue::take() { return take_until(std::nullopt); }

std::optional<Job> JobQueue::take_for(std::chrono::milliseconds linger) {
  return take_until(std::chrono::steady_clock::now() + linger);
}

std::optional<Job> JobQueue::take_until(std::optional<std::chrono::steady_clock::time_point> give_up) {
  std::unique_lock guard(lock_);
  const auto ready = [&] { return !jobs_.empty() || closed_; };
  ++waiting_;
  if (give_up) {
    wake_.wait_until(guard, *give_up, ready);
  } else {
    wake_.wait(guard, ready);
  }
  --waiting_;
  // Counted out in the same hold of the lock that found nothing, so a push
  // right after it starts a thread in its place.
  if (jobs_.empty()) {
    --takers_;
    return std::nullopt;
  }
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void JobQueue::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  wake_.notify_all();
}

}  // namespace velmora
