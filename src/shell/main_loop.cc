#include "shell/main_loop.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

void run_guarded(const std::function<void()>& fn, const char* where) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s: unexpected failure: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora: %s: unexpected failure\n", where);
  }
}

// Posted work waits in one queue drained by a single idle source, so a burst
// of posts (an assistant streaming lines) costs one main-loop wake-up, not one
// each. Never destroyed: detached threads may post while the process ends.
struct MainQueue {
  std::mutex lock;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static auto* instance = new MainQueue();
  return *instance;
}

std::atomic<void (*)()> DRAINED_HOOK{nullptr};

gboolean drain_main_queue(gpointer) {
  MainQueue& queue = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(queue.lock);
    batch.swap(queue.items);
    queue.scheduled = false;
  }
  for (auto& fn : batch) run_guarded(fn, "main loop");
  if (auto* hook = DRAINED_HOOK.load()) run_guarded(hook, "main loop");
  return G_SOURCE_REMOVE;
}

// Threads never end while jobs may still be queued, and the pool lives for the
// whole process (it is never destroyed, so detached threads can't outlive it).
struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
};

Pool& pool() {
  static Pool* instance = new Pool();
  return *instance;
}

constexpr auto kIdleLinger = std::chrono::seconds(30);

void pool_worker() {
  Pool& p = pool();
  std::unique_lock guard(p.lock);
  for (;;) {
    ++p.idle;
    const bool woke = p.wake.wait_for(guard, kIdleLinger, [&] { return !p.jobs.empty(); });
    --p.idle;
    if (!woke) {
      --p.threads;
      return;
    }
    std::function<void()> job = std::move(p.jobs.front());
    p.jobs.pop_front();
    guard.unlock();
    run_guarded(job, "pool job");
    job = nullptr;
    guard.lock();
  }
}

}  // namespace

struct Lane {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool thread_started = false;
};

namespace {

void lane_worker(Lane& lane) {
  std::unique_lock guard(lane.lock);
  for (;;) {
    lane.wake.wait(guard, [&] { return !lane.jobs.empty(); });
    std::function<void()> job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    guard.unlock();
    run_guarded(job, "lane job");
    job = nullptr;
    guard.lock();
  }
}

}  // namespace

Lane& new_lane() { return *new Lane(); }

void run_in_lane(Lane& lane, std::function<void()> job) {
  bool start_thread = false;
  {
    std::lock_guard guard(lane.lock);
    lane.jobs.push_back(std::move(job));
    start_thread = !lane.thread_started;
    lane.thread_started = true;
  }
  if (start_thread) {
    try {
      std::thread(lane_worker, std::ref(lane)).detach();
    } catch (const std::system_error& problem) {
      // The job stays queued; the next one tries to start the thread again.
      std::lock_guard guard(lane.lock);
      lane.thread_started = false;
      std::fprintf(stderr, "velmora: lane: could not start a thread: %s\n", problem.what());
    }
  }
  lane.wake.notify_one();
}

void post_to_main(std::function<void()> fn) {
  MainQueue& queue = main_queue();
  {
    std::lock_guard guard(queue.lock);
    queue.items.push_back(std::move(fn));
    if (queue.scheduled) return;
    queue.scheduled = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain_main_queue, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void set_main_queue_drained_hook(void (*hook)()) { DRAINED_HOOK.store(hook); }

void run_in_pool(std::function<void()> job) {
  Pool& p = pool();
  bool start_thread = false;
  {
    std::lock_guard guard(p.lock);
    p.jobs.push_back(std::move(job));
    // A queued job beyond the idle threads gets a new thread while the pool
    // is below its bound; past it, jobs wait their turn in the queue.
    if (p.jobs.size() > p.idle && p.threads < kMaxPoolThreads) {
      ++p.threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    try {
      std::thread(pool_worker).detach();
    } catch (const std::system_error& problem) {
      // The job stays queued for the threads there are.
      std::lock_guard guard(p.lock);
      --p.threads;
      std::fprintf(stderr, "velmora: pool: could not start a thread: %s\n", problem.what());
    }
  }
  p.wake.notify_one();
}

bool pump_main_until(const std::function<bool()>& done, int timeout_ms) {
  GMainContext* context = g_main_context_default();
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  // done() may turn true on another thread without posting anything: look again
  // every few milliseconds.
  GSource* tick = g_timeout_source_new(2);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  while (!done() && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void start_detached(std::function<void()> body) {
  std::thread([body = std::move(body)] { run_guarded(body, "thread"); }).detach();
}

}  // namespace velmora
