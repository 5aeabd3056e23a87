// Detached minisign signatures (Ed25519, plain or BLAKE2b-prehashed) checked against one public key.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::bridges {

struct MinisignKey {
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 32> public_key;
};

// The key as a minisign public-key file ("untrusted comment: …" then the key line), or that file in Base64.
Result<MinisignKey> parse_minisign_key(std::string_view text_or_base64);

// Checks `signature` (the .minisig file's text, or that text in Base64) over `data`: the key id must
// match, the signature must verify, and so must the global signature over the trusted comment.
// Answers the trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);

// The same over a file read in chunks (prehashed signatures need no second pass over memory).
Result<std::string> verify_minisign_file(const MinisignKey& key, std::string_view signature, const std::string& path);

}  // namespace tolv::bridges
