/*
 * Turns minisign key and signature text into fixed-size structs and checks Ed25519 signatures
 * against them. Parsing splits text into lines, decodes the Base64 ones and checks each decoded
 * length before copying at fixed offsets. Both verify functions compare key ids first, then the
 * signature over the data, then the global signature, so the first mismatch picks the error text.
 * libsodium must be initialised before use, so the entry points go through one shared check.
 */
#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/minisign.h"

namespace velmora::platform {

namespace {

constexpr const char* kBadKey = "The update public key is not a valid minisign public key.";
constexpr const char* kBadSignature = "The update signature is not a valid minisign signature.";

bool sodium_ready() {
  // sodium_init returns 1 when already initialised, so only a negative value is failure. The
  // static runs it once, even with several threads, and a failure is remembered.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into text, which must outlive them. Blank lines are kept so that positions hold,
// but a final newline adds none: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("The signature library could not start.");
  // An upper bound, cut to size below: 56 characters give room for 45 bytes, and a key's 42 fit.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can stop at a foreign character and still return 0, so the
  // end must be compared too. Nothing is skipped: even a trailing newline fails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("not Base64");
  }
  out.resize(length);
  return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  // A bare key line is valid Base64 as well, but decodes to bytes without the comment prefix, so
  // it stays as it is here.
  std::string line(text);
  // The settings hold the whole file in Base64; its second line is the key.
  if (auto file = decode_base64(text); file && file->rfind("untrusted comment:", 0) == 0) {
    const auto lines = lines_of(*file);
    if (lines.size() < 2) return fail(kBadKey);
    line = std::string(lines[1]);
  }
  auto raw = decode_base64(line);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail(kBadKey);
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The count is tested first because the later conditions index the lines. Lines past the fourth
  // are ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return fail(kBadSignature);
  }
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 2 + 8 + 64 bytes make 74; the global signature has no header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
  MinisignSignature signature;
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    return fail(kBadSignature);
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

namespace {

// The signed message is the 64 raw signature bytes followed directly by the comment without its
// prefix, so a comment cannot be moved to another signature.
Status verify_global(const MinisignKey& key, const MinisignSignature& signature) {
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.public_key.data()) != 0) {
    return fail("The signature's trusted comment does not match its global signature.");
  }
  return ok_status();
}

}  // namespace

struct MinisignPrehash::State {
  crypto_generichash_state hash;
};

MinisignPrehash::MinisignPrehash() : state_(std::make_unique<State>()) {
  (void)sodium_ready();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defaulted here, where State is complete, as unique_ptr needs to delete it.
MinisignPrehash::~MinisignPrehash() = default;

void MinisignPrehash::add(std::string_view bytes) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

MinisignDigest MinisignPrehash::digest() {
  MinisignDigest digest{};
  // The length must equal the one given to init, 64 in both places.
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

Status verify_minisign_digest(const MinisignKey& key, const MinisignSignature& signature,
                              const MinisignDigest& digest) {
  if (!sodium_ready()) return fail("The signature library could not start.");
  if (signature.key_id != key.key_id) return fail("The update was signed with another key.");
  // A legacy signature covers the bytes themselves, so a digest cannot be checked against it.
  if (!signature.prehashed) return fail("The update signature is not a prehashed minisign signature.");
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.public_key.data()) !=
      0) {
    return fail("The update package does not match its signature.");
  }
  return verify_global(key, signature);
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view bytes) {
  if (signature.prehashed) {
    MinisignPrehash hash;
    hash.add(bytes);
    return verify_minisign_digest(key, signature, hash.digest());
  }
  // The prehashed branch gets these checks from verify_minisign_digest; the legacy form makes them
  // itself, in the same order.
  if (!sodium_ready()) return fail("The signature library could not start.");
  if (signature.key_id != key.key_id) return fail("The update was signed with another key.");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (crypto_sign_verify_detached(signature.signature.data(), data, bytes.size(), key.public_key.data()) != 0) {
    return fail("The update package does not match its signature.");
  }
  return verify_global(key, signature);
}

}  // namespace velmora::platform
