#include "shell/main_loop.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/job_queue.h"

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

// The pool and the lanes live for the whole process (never destroyed, so
// their detached threads cannot outlive them).
JobQueue& pool() {
  static auto* instance = new JobQueue(kMaxPoolThreads);
  return *instance;
}

// A pool thread that waited this long for a job ends.
constexpr auto kIdleLinger = std::chrono::seconds(30);

void pool_worker() {
  while (auto job = pool().take_for(kIdleLinger)) run_guarded(*job, "pool job");
}

}  // namespace

struct Lane {
  JobQueue jobs{1};
};

Lane& new_lane() { return *new Lane(); }

void run_in_lane(Lane& lane, std::function<void()> job) {
  const auto taker = [&lane] {
    while (auto next = lane.jobs.take()) run_guarded(*next, "lane job");
  };
  // The job stays queued; the next one tries to start the thread again.
  if (auto queued = lane.jobs.push(std::move(job), taker); !queued) {
    std::fprintf(stderr, "velmora: lane: could not start a thread: %s\n", queued.error().c_str());
  }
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
  // The job stays queued for the threads there are.
  if (auto queued = pool().push(std::move(job), pool_worker); !queued) {
    std::fprintf(stderr, "velmora: pool: could not start a thread: %s\n", queued.error().c_str());
  }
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
