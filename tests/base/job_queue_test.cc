// The one job queue the pool, the lanes and the keychain's thread take from.

#include "base/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "support/engine_kit.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Jobs that wait until the test lets them go.
class Gate {
 public:
  void wait() {
    std::unique_lock guard(lock_);
    opened_.wait(guard, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A queue with its takers counted; the queue is closed and its takers
// awaited before it goes. The takers are detached and may start after the
// test has looked, so what they touch is shared with them, not borrowed.
struct Served {
  struct State {
    State(std::size_t bound, std::optional<std::chrono::milliseconds> linger) : queue(bound), linger(linger) {}
    JobQueue queue;
    std::optional<std::chrono::milliseconds> linger;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
  };

  explicit Served(std::size_t bound, std::optional<std::chrono::milliseconds> linger = std::nullopt)
      : state(std::make_shared<State>(bound, linger)),
        queue(state->queue),
        started(state->started),
        ended(state->ended) {}
  ~Served() {
    queue.close();
    EXPECT_TRUE(testing::wait_until([&] { return ended == started; }, 10000)) << "a taker did not end";
  }

  std::function<void()> taker() {
    return [shared = state] {
      ++shared->started;
      while (auto job = shared->linger ? shared->queue.take_for(*shared->linger) : shared->queue.take()) (*job)();
      ++shared->ended;
    };
  }
  void push(Job job) { ASSERT_TRUE(queue.push(std::move(job), taker()).ok()); }

  std::shared_ptr<State> state;
  JobQueue& queue;
  std::atomic<int>& started;
  std::atomic<int>& ended;
};

TEST(JobQueue, OneTakerRunsEveryJobOnceInQueueOrder) {
  Served served(1);
  std::mutex lock;
  std::vector<int> ran;
  for (int i = 0; i < 200; ++i) {
    served.push([&, i] {
      std::lock_guard guard(lock);
      ran.push_back(i);
    });
  }
  ASSERT_TRUE(testing::wait_until(
      [&] {
        std::lock_guard guard(lock);
        return ran.size() == 200;
      },
      10000));
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(served.started, 1);
}

// Busy takers get company up to the bound; past it, jobs wait their turn.
TEST(JobQueue, StartsATakerPerJobBeyondTheWaitingOnesUpToItsBound) {
  Served served(3);
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    served.push([&] {
      ++running;
      gate.wait();
      ++done;
    });
  }
  ASSERT_TRUE(testing::wait_until([&] { return running == 3; }, 10000));
  EXPECT_EQ(served.started, 3);
  gate.open();
  ASSERT_TRUE(testing::wait_until([&] { return done == 5; }, 10000));
  EXPECT_EQ(served.started, 3);
}

TEST(JobQueue, ATakerThatWaitedOutItsLingerEndsAndTheNextJobStartsAnother) {
  Served served(1, 20ms);
  std::atomic<int> done{0};
  served.push([&] { ++done; });
  ASSERT_TRUE(testing::wait_until([&] { return served.ended == 1; }, 10000)) << "the idle taker stayed";
  EXPECT_EQ(done, 1);
  served.push([&] { ++done; });
  ASSERT_TRUE(testing::wait_until([&] { return done == 2; }, 10000));
  EXPECT_EQ(served.started, 2);
}

// Closing wakes a taker at once, whatever its linger, and leaves the jobs
// already queued to run.
TEST(JobQueue, AClosedQueueRunsWhatItHoldsAndRefusesMore) {
  Served served(2, std::chrono::hours(1));
  Gate gate;
  std::atomic<int> done{0};
  served.push([&] {
    gate.wait();
    ++done;
  });
  served.push([&] { ++done; });
  served.push([&] { ++done; });
  served.queue.close();
  const Status refused = served.queue.push([&] { done += 100; }, served.taker());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The queue is closed.");
  gate.open();
  ASSERT_TRUE(testing::wait_until([&] { return done == 3; }, 10000));
  // Both takers end although their linger is an hour.
  ASSERT_TRUE(testing::wait_until([&] { return served.started == 2 && served.ended == 2; }, 10000))
      << "a taker still waits";
}

}  // namespace
}  // namespace velmora
