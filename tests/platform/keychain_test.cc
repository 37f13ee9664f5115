// The Secret Service layer against the real gnome-keyring of the test run,
// under item names of this test process only.

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/keychain.h"

namespace velmora {
namespace {

platform::KeyEntry test_entry(const std::string& name) {
  // The process id in the service name keeps test runs going on at the same time from touching
  // each other's items.
  auto entry = platform::make_key_entry("velmora-test-" + std::to_string(::getpid()), name);
  EXPECT_TRUE(entry.ok());
  return *entry;
}

TEST(Keychain, SetReadReplaceDelete) {
  const auto entry = test_entry("round-trip");
  const auto other = test_entry("other-account");
  // Clears an item left by an earlier run that had the same process id, so that the first read
  // finds none.
  ASSERT_TRUE(platform::key_delete(entry).ok());

  auto missing = platform::key_read(entry);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(platform::key_set(entry, "first").ok());
  ASSERT_TRUE(platform::key_set(other, "unrelated").ok());
  // Setting an existing item replaces it. The two bytes after the space are one UTF-8 letter,
  // which must come back unchanged.
  ASSERT_TRUE(platform::key_set(entry, "second \xC3\xA9").ok());
  auto read = platform::key_read(entry);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value_or("none"), "second \xC3\xA9");

  ASSERT_TRUE(platform::key_delete(entry).ok());
  EXPECT_FALSE(platform::key_read(entry)->has_value());
  EXPECT_TRUE(platform::key_delete(entry).ok()) << "deleting a missing item is no error";
  // Both entries share a service name, so this shows that replacing and deleting go by account as
  // well.
  EXPECT_EQ(platform::key_read(other)->value_or("none"), "unrelated");
  ASSERT_TRUE(platform::key_delete(other).ok());
}

TEST(Keychain, EmptySecretIsStoredAsEmpty) {
  const auto entry = test_entry("empty");
  ASSERT_TRUE(platform::key_set(entry, "").ok());
  auto read = platform::key_read(entry);
  ASSERT_TRUE(read.ok());
  // A missing item reads as an empty optional, so this check is what tells an empty secret from
  // none.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(read->value(), "");
  ASSERT_TRUE(platform::key_delete(entry).ok());
}

TEST(Keychain, RefusesEmptyNames) {
  // One name is empty in each pair, and either is enough to refuse the entry before the keyring is
  // asked.
  for (auto [service, account] : {std::pair{"", "a"}, std::pair{"s", ""}}) {
    auto entry = platform::make_key_entry(service, account);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), "The keyring needs a service and an account name.");
  }
}

}  // namespace
}  // namespace velmora
