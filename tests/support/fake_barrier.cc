/*
 * Handlers made by one barrier share a counter, and each blocks its request until enough have
 * arrived or its own time runs out. They copy the shared pointer to that state, so a handler
 * stored in a backend can outlast the barrier.
 */
#include "support/fake_barrier.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::testing {

struct ArrivalBarrier::State {
  int parties = 0;
  int timeout_ms = 0;
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  bool gave_up = false;
};

ArrivalBarrier::ArrivalBarrier(int parties, int timeout_ms) : state_(std::make_shared<State>()) {
  state_->parties = parties;
  state_->timeout_ms = timeout_ms;
}

FakeHandler ArrivalBarrier::hold(FakeResponse answer) {
  return [state = state_, answer](const FakeRequest&) {
    std::unique_lock guard(state->lock);
    ++state->arrived;
    state->changed.notify_all();
    const bool met = state->changed.wait_for(guard, std::chrono::milliseconds(state->timeout_ms),
                                             [&] { return state->arrived >= state->parties; });
    if (met) return answer;
    // Kept for good: a late request can still bring the count up to parties, and met() has to stay
    // false then.
    state->gave_up = true;
    return FakeResponse{504, R"({"error":"the other requests never came"})"};
  };
}

bool ArrivalBarrier::met() const {
  std::lock_guard guard(state_->lock);
  return state_->arrived >= state_->parties && !state_->gave_up;
}

}  // namespace velmora::testing
