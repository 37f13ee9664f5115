// The keychain's worker thread and the wait on it, the same on every
// system: the system's own calls (keychain_system.h) run on the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/keychain.h"
#include "platform/keychain_system.h"

namespace velmora::platform {

namespace {

// "the Secret Service does not answer."
std::string silent_text() { return std::string(keychain_system::kServiceName) + " does not answer."; }

// One call on the keyring's thread. The caller that gave up leaves it
// abandoned: a call not yet begun is then skipped.
struct Job {
  std::function<void()> work;
  bool abandoned = false;
  bool done = false;
};

// The keyring's thread and its queue. Never destroyed: the thread may still
// sit in a call that does not answer when the program ends.
struct Keyring {
  std::mutex lock;
  std::condition_variable wake;      // the thread: a job was queued
  std::condition_variable finished;  // the callers: a job ended, or the keyring fell silent
  std::deque<std::shared_ptr<Job>> jobs;
  bool thread_started = false;
  // A call outlived its caller's wait and has not ended yet.
  bool silent = false;
};

Keyring& KEYRING() {
  static auto* instance = new Keyring();
  return *instance;
}

void keyring_thread() {
  Keyring& keyring = KEYRING();
  std::unique_lock guard(keyring.lock);
  for (;;) {
    keyring.wake.wait(guard, [&] { return !keyring.jobs.empty(); });
    std::shared_ptr<Job> job = std::move(keyring.jobs.front());
    keyring.jobs.pop_front();
    if (job->abandoned) continue;
    guard.unlock();
    try {
      job->work();
    } catch (...) {
      // The work keeps its outcome cell empty; its caller reads that as a failure.
    }
    guard.lock();
    job->done = true;
    // The call that kept it silent has ended: the next call asks again.
    keyring.silent = false;
    keyring.finished.notify_all();
  }
}

// Runs call on the keyring's thread; its outcome, or prefix and kSilent when
// the Secret Service does not answer in time.
template <typename T>
Result<T> on_keyring(const std::string& prefix, std::function<Result<T>()> call) {
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  auto job = std::make_shared<Job>();
  job->work = [outcome, call = std::move(call)] { outcome->emplace(call()); };
  Keyring& keyring = KEYRING();
  std::unique_lock guard(keyring.lock);
  if (keyring.silent) return fail(prefix + silent_text());
  keyring.jobs.push_back(job);
  if (!keyring.thread_started) {
    try {
      std::thread(keyring_thread).detach();
      keyring.thread_started = true;
    } catch (const std::system_error& problem) {
      keyring.jobs.pop_back();
      return fail(prefix + problem.what());
    }
  }
  keyring.wake.notify_one();
  const bool ended = keyring.finished.wait_for(guard, kKeyringWait, [&] { return job->done || keyring.silent; });
  if (!ended || !job->done) {
    job->abandoned = true;
    if (!keyring.silent) {
      keyring.silent = true;
      // Those queued behind it would only wait out their own time.
      keyring.finished.notify_all();
    }
    return fail(prefix + silent_text());
  }
  if (!*outcome) return fail(prefix + keychain_system::kServiceName + " call failed.");
  return std::move(**outcome);
}

// The system's failure text after the call's own prefix.
template <typename T>
Result<T> with_prefix(const std::string& prefix, Result<T> answer) {
  if (!answer) return fail(prefix + answer.error());
  return answer;
}

}  // namespace

Result<KeyEntry> make_key_entry(const std::string& service, const std::string& account) {
  if (service.empty() || account.empty()) return fail("The keyring needs a service and an account name.");
  return KeyEntry{service, account};
}

Status key_set(const KeyEntry& entry, const std::string& secret) {
  const std::string prefix = "Could not save to the keyring: ";
  return on_keyring<Unit>(
      prefix, [entry, secret, prefix] { return with_prefix(prefix, keychain_system::store(entry, secret)); });
}

Result<std::optional<std::string>> key_read(const KeyEntry& entry) {
  const std::string prefix = "Could not read the keyring: ";
  return on_keyring<std::optional<std::string>>(
      prefix, [entry, prefix] { return with_prefix(prefix, keychain_system::lookup(entry)); });
}

Status key_delete(const KeyEntry& entry) {
  const std::string prefix = "Could not delete from the keyring: ";
  return on_keyring<Unit>(prefix, [entry, prefix] { return with_prefix(prefix, keychain_system::clear(entry)); });
}

}  // namespace velmora::platform
