#include <libsecret/secret.h>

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

}  // namespace

Result<KeyEntry> make_key_entry(const std::string& service, const std::string& account) {
  if (service.empty() || account.empty()) return fail("The keyring needs a service and an account name.");
  return KeyEntry{service, account};
}

Status key_set(const KeyEntry& entry, const std::string& secret) {
  GError* error = nullptr;
  const std::string label = entry.service + " (" + entry.account + ")";
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                 "service", entry.service.c_str(), "account", entry.account.c_str(), nullptr);
  if (!stored || error) {
    return fail("Could not save to the keyring: " + take_message(error, "the Secret Service refused the item"));
  }
  return ok_status();
}

Result<std::optional<std::string>> key_read(const KeyEntry& entry) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                                              entry.account.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return fail("Could not read the keyring: " + take_message(error, "the Secret Service did not answer"));
  }
  if (!secret) return std::optional<std::string>();
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

Status key_delete(const KeyEntry& entry) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                             entry.account.c_str(), nullptr);
  if (error) {
    return fail("Could not delete from the keyring: " + take_message(error, "the Secret Service did not answer"));
  }
  return ok_status();
}

}  // namespace velmora::platform
