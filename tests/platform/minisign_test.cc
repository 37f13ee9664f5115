/*
 * Checks the parsing of minisign keys and signatures and the verifying of bytes against them. A
 * release kit supplies a matching key and signatures, so the good cases run the whole way from
 * text to verdict, and the bad ones must end in fixed error texts.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include "support/release_kit.h"

namespace velmora::platform {
namespace {

using velmora::testing::ReleaseKit;

TEST(Minisign, TheSettingIsTheBase64OfTheWholePublicKeyFile) {
  ReleaseKit kit;
  const std::string setting = kit.public_key_setting();
  // 152 Base64 characters stand for at least 112 bytes, far more than the 42 of a bare minisign
  // key, because the comment line is encoded as well.
  EXPECT_EQ(setting.size(), 152u);
  auto key = parse_minisign_key(setting);
  ASSERT_TRUE(key) << key.error();
  const std::string bytes = "the package";
  auto signature = parse_minisign_signature(kit.sign(bytes, "version:0.2.0"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "version:0.2.0");
  EXPECT_TRUE(verify_minisign(*key, *signature, bytes));

  // The last argument asks for the older kind of signature, made over the bytes themselves and not
  // over their hash. The parsed flag tells the two apart, and verifying has to follow it.
  auto legacy = parse_minisign_signature(kit.sign(bytes, "version:0.2.0", true));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->prehashed);
  EXPECT_TRUE(verify_minisign(*key, *legacy, bytes));
  // One byte more is enough for a mismatch.
  EXPECT_EQ(verify_minisign(*key, *legacy, bytes + "x").error(), "The update package does not match its signature.");
}

TEST(Minisign, MalformedKeysAndSignaturesHaveTheirOwnTexts) {
  for (const char* text : {"", "bm90IGEga2V5", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeHl6Cg=="}) {
    EXPECT_EQ(parse_minisign_key(text).error(), "The update public key is not a valid minisign public key.") << text;
  }
  // The second text has the right four lines, but AAAA holds only three bytes, too few for a
  // signature.
  for (const char* text : {"", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", "one line"}) {
    EXPECT_EQ(parse_minisign_signature(text).error(), "The update signature is not a valid minisign signature.");
  }
}

}  // namespace
}  // namespace velmora::platform
