/*
 * Turns typed hosts, path pieces and base64 text into the forms the hosting layer uses. The
 * functions share no state, and only the base64 one can fail.
 */
#include "publish/text.h"

#include "shell/base64.h"
#include "shell/trim.h"

#include <array>
#include <cstdint>

namespace tolv::publish {

namespace {


bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string clean_host(std::string_view typed) {
  std::string_view h = shell::trim_code_points(typed, shell::is_unicode_space);
  for (std::string_view scheme : {"sftp://", "ssh://", "ftps://", "ftp://"})
    while (starts_with(h, scheme)) h.remove_prefix(scheme.size());
  auto cut = h.find_first_of(":/");
  if (cut != std::string_view::npos) h = h.substr(0, cut);
  return std::string(h);
}

std::string remote_join(std::string_view base, std::string_view rel) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (base.empty()) return std::string(rel);
  std::string out(base);
  // Added even when rel is empty, so "www" and "" give "www/".
  out += '/';
  out += rel;
  return out;
}

bool has_dotdot(std::string_view path) { return path.find("..") != std::string_view::npos; }

Result<std::string> decode_base64(std::string_view text) {
  auto d = shell::base64_decode(text);
  if (d) return std::move(d.bytes);
  // The fault is read only here, after decoding has failed.
  return fail(shell::base64_fault_text(*d.fault, shell::Base64Wording::stream));
}


}  // namespace tolv::publish
