#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/keychain.h"

namespace velmora::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {"app.velmora-studio.studio.Password",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &value;
}

std::string take_message(GError* error, const char* fallback) {
  std::string text = (error && error->message && *error->message) ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

constexpr const char* kSilent = "the Secret Service does not answer.";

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
  if (keyring.silent) return fail(prefix + kSilent);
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
    return fail(prefix + kSilent);
  }
  if (!*outcome) return fail(prefix + "the Secret Service call failed.");
  return std::move(**outcome);
}

}  // namespace

Result<KeyEntry> make_key_entry(const std::string& service, const std::string& account) {
  if (service.empty() || account.empty()) return fail("The keyring needs a service and an account name.");
  return KeyEntry{service, account};
}

Status key_set(const KeyEntry& entry, const std::string& secret) {
  const std::string prefix = "Could not save to the keyring: ";
  return on_keyring<Unit>(prefix, [entry, secret, prefix]() -> Status {
    GError* error = nullptr;
    const std::string label = entry.service + " (" + entry.account + ")";
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                   "service", entry.service.c_str(), "account", entry.account.c_str(), nullptr);
    if (!stored || error) return fail(prefix + take_message(error, "the Secret Service refused the item"));
    return ok_status();
  });
}

Result<std::optional<std::string>> key_read(const KeyEntry& entry) {
  const std::string prefix = "Could not read the keyring: ";
  return on_keyring<std::optional<std::string>>(prefix, [entry, prefix]() -> Result<std::optional<std::string>> {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                                                entry.account.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return fail(prefix + take_message(error, "the Secret Service did not answer"));
    }
    if (!secret) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  });
}

Status key_delete(const KeyEntry& entry) {
  const std::string prefix = "Could not delete from the keyring: ";
  return on_keyring<Unit>(prefix, [entry, prefix]() -> Status {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                               entry.account.c_str(), nullptr);
    if (error) return fail(prefix + take_message(error, "the Secret Service did not answer"));
    return ok_status();
  });
}

}  // namespace velmora::platform
