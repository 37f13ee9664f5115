// The keychain on the free desktops: the Secret Service through libsecret.

#include <libsecret/secret.h>

#include "platform/keychain_system.h"

namespace velmora::platform::keychain_system {

namespace {

// The schema's name and both attributes take part in every match, so changing any of them would
// leave items stored earlier unfound. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {"app.velmora-studio.studio.Password",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &value;
}

// Takes over error and frees it, so callers must not use it afterwards; the text is copied first.
// The fallback serves a null error and a missing or empty message.
std::string take_message(GError* error, const char* fallback) {
  std::string text = (error && error->message && *error->message) ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

const char* const kServiceName = "the Secret Service";

Status store(const KeyEntry& entry, const std::string& secret) {
  GError* error = nullptr;
  // Service "mail" and account "kim" give "mail (kim)". The label is for display; lookups go by
  // the attributes.
  const std::string label = entry.service + " (" + entry.account + ")";
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                 "service", entry.service.c_str(), "account", entry.account.c_str(), nullptr);
  if (!stored || error) return fail(take_message(error, "the Secret Service refused the item"));
  return ok_status();
}

Result<std::optional<std::string>> lookup(const KeyEntry& entry) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                                              entry.account.c_str(), nullptr);
  // Checked before the null test below, because a null secret without an error means that no item
  // exists.
  if (error) {
    if (secret) secret_password_free(secret);
    return fail(take_message(error, "the Secret Service did not answer"));
  }
  if (!secret) return std::optional<std::string>();
  std::string value(secret);
  // Memory from libsecret goes back through its own free function, which wipes it first.
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

Status clear(const KeyEntry& entry) {
  GError* error = nullptr;
  // The returned boolean is left unread: it is also false when nothing matched, which counts as
  // success here, so error alone decides.
  secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                             entry.account.c_str(), nullptr);
  if (error) return fail(take_message(error, "the Secret Service did not answer"));
  return ok_status();
}

}  // namespace velmora::platform::keychain_system
