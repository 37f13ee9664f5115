#pragma once
// Checks minisign signatures with libsodium: the prehashed "ED" form
// (Ed25519 over the BLAKE2b-512 of the bytes) and the legacy "Ed" form
// (Ed25519 over the bytes themselves), plus the global signature that binds
// the trusted comment. Pure functions; any thread.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora::platform {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false: legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The key from the Base64 of the whole two-line public key file (the form the
// settings hold), or from the bare second line. Fails with
// "The update public key is not a valid minisign public key."
Result<MinisignKey> parse_minisign_key(std::string_view text);

// A .minisig file's text (four lines). Fails with
// "The update signature is not a valid minisign signature."
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Verifies the signature of the bytes and the global signature over the
// trusted comment. Fails with "The update was signed with another key.",
// "The update package does not match its signature." or
// "The signature's trusted comment does not match its global signature."
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view bytes);

// The BLAKE2b-512 of bytes given in pieces, as the prehashed form signs
// them, so that a large file is verified without being held whole.
using MinisignDigest = std::array<unsigned char, 64>;
class MinisignPrehash {
 public:
  MinisignPrehash();
  ~MinisignPrehash();
  MinisignPrehash(const MinisignPrehash&) = delete;
  MinisignPrehash& operator=(const MinisignPrehash&) = delete;
  void add(std::string_view bytes);
  MinisignDigest digest();  // once, after the last add

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// verify_minisign for a prehashed signature, given the digest of the bytes;
// the same texts, and "The update signature is not a prehashed minisign
// signature." for a legacy one.
Status verify_minisign_digest(const MinisignKey& key, const MinisignSignature& signature, const MinisignDigest& digest);

// Standard Base64 (with padding) decoded; nothing for anything else.
Result<std::string> decode_base64(std::string_view text);

}  // namespace velmora::platform
