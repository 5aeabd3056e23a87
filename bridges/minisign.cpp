/*
 * Checks a detached minisign signature over an update against a single public key, using
 * libsodium. Key and signature texts are first brought to plain lines, then decoded into
 * fixed-size fields. Both verify functions start libsodium, parse the signature, and pass either
 * the raw data or its 64-byte hash to one shared last step. That step compares the key id, then
 * checks the signature over the data, then the one over the trusted comment, and stops at the
 * first mismatch.
 */
#include "bridges/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <memory>
#include <vector>

#include "shell/base64.h"

namespace tolv::bridges {

namespace {

const char* kBad = "The update's signature doesn't match the program's update key, so nothing was installed.";

// Splits at line feeds, dropping one trailing carriage return per line and any empty lines at the
// end: "a\r\nb\n\n" gives "a" and "b". Empty lines in the middle stay, because the parsers find
// their fields by line position.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The static runs sodium_init once, even with several threads calling; a failure is remembered for
// the life of the process.
bool init_sodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Base64 as minisign files and settings hold it, where white space may break the text into lines.
shell::Base64Decoded wrapped_base64(std::string_view text) { return shell::base64_decode(text, shell::Base64Space::skip); }

// A minisign file is either given as its text or as that text in Base64.
std::string as_text(std::string_view in) {
  // The marker holds a space and a colon, which Base64 never produces, so encoded text can't be
  // taken for plain text. Input that doesn't decode is passed on unchanged for the parsers to
  // judge.
  if (in.find("untrusted comment:") != std::string_view::npos) return std::string(in);
  auto decoded = wrapped_base64(in);
  return decoded ? std::move(decoded.bytes) : std::string(in);
}

struct Parsed {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_sig{};
};

// Expects four lines: untrusted comment, signature, trusted comment, global signature; lines after
// these are ignored. The signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key
// id, 64 for the signature.
Result<Parsed> parse_signature(std::string_view signature) {
  auto lines = lines_of(as_text(signature));
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind("trusted comment: ", 0) != 0)
    return fail("The update's signature file is damaged, so nothing was installed.");
  auto sig_line = wrapped_base64(lines[1]);
  const std::string& sig = sig_line.bytes;
  if (!sig_line || sig.size() != 74) return fail("The update's signature file is damaged, so nothing was installed.");
  auto global_line = wrapped_base64(lines[3]);
  const std::string& global = global_line.bytes;
  if (!global_line || global.size() != 64) return fail("The update's signature file is damaged, so nothing was installed.");
  Parsed p;
  // The case of the second letter picks what was signed: "Ed" the data itself, "ED" its BLAKE2b
  // hash.
  if (sig[0] == 'E' && sig[1] == 'd') p.prehashed = false;
  else if (sig[0] == 'E' && sig[1] == 'D') p.prehashed = true;
  else return fail("The update's signature uses an algorithm the program doesn't accept, so nothing was installed.");
  std::copy_n(sig.begin() + 2, 8, p.key_id.begin());
  std::copy_n(sig.begin() + 10, 64, p.sig.begin());
  // 17 is the length of "trusted comment: " with its space. The rest must stay byte for byte as it
  // is, since the global signature covers it.
  p.trusted_comment = lines[2].substr(17);
  std::copy_n(global.begin(), 64, p.global_sig.begin());
  return p;
}

// msg must be what was signed, so the caller chooses between data and hash from p.prehashed.
Result<std::string> finish(const MinisignKey& key, const Parsed& p, const unsigned char* msg, size_t len) {
  if (p.key_id != key.key_id)
    return fail("The update was signed with a different key than the program's update key, so nothing was installed.");
  if (crypto_sign_verify_detached(p.sig.data(), msg, len, key.public_key.data()) != 0) return fail(kBad);
  // The global signature covers the 64 signature bytes followed directly by the comment, which
  // ties the comment to this one signature.
  std::string global_msg(reinterpret_cast<const char*>(p.sig.data()), p.sig.size());
  global_msg += p.trusted_comment;
  if (crypto_sign_verify_detached(p.global_sig.data(), reinterpret_cast<const unsigned char*>(global_msg.data()),
                                  global_msg.size(), key.public_key.data()) != 0)
    return fail("The update's signed comment was changed after signing, so nothing was installed.");
  return p.trusted_comment;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text_or_base64) {
  auto lines = lines_of(as_text(text_or_base64));
  std::string key_line;
  if (lines.size() >= 2 && lines[0].rfind("untrusted comment:", 0) == 0) key_line = lines[1];
  else if (lines.size() == 1) key_line = lines[0];
  else return fail("The program's update key is not a minisign public key.");
  auto key_bytes = wrapped_base64(key_line);
  const std::string& raw = key_bytes.bytes;
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The key's tag is "Ed"
  // for both kinds of signature; only the signature's own tag tells them apart.
  if (!key_bytes || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    return fail("The program's update key is not a minisign public key.");
  MinisignKey k;
  std::copy_n(raw.begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, k.public_key.begin());
  return k;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  if (!init_sodium()) return fail("The signature check could not start.");
  TOLV_TRY(p, parse_signature(signature));
  if (!p.prehashed) return finish(key, p, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return finish(key, p, hash, sizeof hash);
}

Result<std::string> verify_minisign_file(const MinisignKey& key, std::string_view signature, const std::string& path) {
  if (!init_sodium()) return fail("The signature check could not start.");
  TOLV_TRY(p, parse_signature(signature));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("The downloaded update could not be read, so nothing was installed.");
  // A plain signature is checked over the whole message at once, so the file has to be held in
  // memory.
  if (!p.prehashed) {
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return finish(key, p, reinterpret_cast<const unsigned char*>(all.data()), all.size());
  }
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // The last read comes up short and ends the loop, yet gcount still reports its bytes: a file of
  // 70000 bytes is hashed as 65536 and then 4464.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0)
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<size_t>(in.gcount()));
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&st, hash, sizeof hash);
  return finish(key, p, hash, sizeof hash);
}

}  // namespace tolv::bridges
