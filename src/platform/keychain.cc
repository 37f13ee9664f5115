// The keychain's worker thread and the wait on it, the same on every
// system: the system's own calls (keychain_system.h) run on the thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/job_queue.h"
#include "platform/keychain.h"
#include "platform/keychain_system.h"

namespace velmora::platform {

namespace {

// "the Secret Service does not answer."
std::string silent_text() { return std::string(keychain_system::kServiceName) + " does not answer."; }

// One call on the keyring's thread. The caller that gave up leaves it
// abandoned: a call not yet begun is then skipped.
struct Call {
  std::function<void()> work;
  bool abandoned = false;
  bool done = false;
};

// The keyring's thread, its queue and the callers' wait. Never destroyed:
// the thread may still sit in a call that does not answer when the program
// ends.
struct Keyring {
  JobQueue jobs{1};
  std::mutex lock;                   // the calls' state and silent
  std::condition_variable finished;  // the callers: a call ended, or the keyring fell silent
  // A call outlived its caller's wait and has not ended yet.
  bool silent = false;
};

Keyring& KEYRING() {
  static auto* instance = new Keyring();
  return *instance;
}

void keyring_thread() {
  while (auto job = KEYRING().jobs.take()) (*job)();
}

// On the keyring's thread.
void run_call(Call& call) {
  Keyring& keyring = KEYRING();
  {
    std::lock_guard guard(keyring.lock);
    if (call.abandoned) return;
  }
  try {
    call.work();
  } catch (...) {
    // The work keeps its outcome cell empty; its caller reads that as a failure.
  }
  std::lock_guard guard(keyring.lock);
  call.done = true;
  // The call that kept it silent has ended: the next call asks again.
  keyring.silent = false;
  keyring.finished.notify_all();
}

// Runs work on the keyring's thread; its outcome, or prefix and kSilent when
// the Secret Service does not answer in time.
template <typename T>
Result<T> on_keyring(const std::string& prefix, std::function<Result<T>()> work) {
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  auto call = std::make_shared<Call>();
  call->work = [outcome, work = std::move(work)] { outcome->emplace(work()); };
  Keyring& keyring = KEYRING();
  std::unique_lock guard(keyring.lock);
  if (keyring.silent) return fail(prefix + silent_text());
  if (auto queued = keyring.jobs.push([call] { run_call(*call); }, keyring_thread); !queued) {
    // Left queued for a later thread, which skips it.
    call->abandoned = true;
    return fail(prefix + queued.error());
  }
  const bool ended = keyring.finished.wait_for(guard, kKeyringWait, [&] { return call->done || keyring.silent; });
  if (!ended || !call->done) {
    call->abandoned = true;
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
