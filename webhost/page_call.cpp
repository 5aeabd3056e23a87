#include "webhost/page_call.h"

#include <optional>

#include "shell/secret_text.h"

namespace tolv::webhost {
namespace {

// A JSON string's inside that needs no decoding: printable ASCII, no quote or backslash. Its end, or npos.
size_t plain_string_end(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i;
    if (c == '\\' || c < 0x20 || c > 0x7e) return std::string_view::npos;
  }
  return std::string_view::npos;
}

std::optional<PageCall> read_as_written(std::string_view text, std::string_view token) {
  constexpr std::string_view head = "{\"token\":\"", mid = ",\"cmd\":\"", tail = ",\"args\":";
  if (!text.starts_with(head) || !text.ends_with('}')) return std::nullopt;
  const size_t token_end = plain_string_end(text, head.size());
  if (token_end == std::string_view::npos || text.substr(token_end + 1, mid.size()) != mid) return std::nullopt;
  const size_t cmd_start = token_end + 1 + mid.size();
  const size_t cmd_end = plain_string_end(text, cmd_start);
  if (cmd_end == std::string_view::npos || text.substr(cmd_end + 1, tail.size()) != tail) return std::nullopt;
  const size_t args_start = cmd_end + 1 + tail.size();
  const std::string_view args = text.substr(args_start, text.size() - 1 - args_start);
  PageCall call;
  if (args == "{}") {
    call.args = shell::Json::object();
  } else {
    // Anything after the arguments (another key, a second "cmd") makes this text no single value: the whole
    // message is read instead.
    call.args = shell::Json::parse(args.begin(), args.end(), nullptr, false);
    if (call.args.is_discarded()) return std::nullopt;
    if (!call.args.is_object()) call.args = shell::Json::object();
  }
  call.cmd.assign(text.substr(cmd_start, cmd_end - cmd_start));
  call.token_ok = shell::same_secret(text.substr(head.size(), token_end - head.size()), token);
  return call;
}

}  // namespace

PageCall read_page_call(std::string_view text, std::string_view token) {
  if (auto call = read_as_written(text, token)) return std::move(*call);
  PageCall call;
  shell::Json msg = shell::Json::parse(text.begin(), text.end(), nullptr, false);
  if (!msg.is_object()) {
    call.args = shell::Json::object();
    return call;
  }
  if (auto it = msg.find("cmd"); it != msg.end() && it->is_string()) call.cmd = it->get<std::string>();
  if (auto it = msg.find("token"); it != msg.end() && it->is_string())
    call.token_ok = shell::same_secret(it->get_ref<const std::string&>(), token);
  auto it = msg.find("args");
  call.args = it != msg.end() && it->is_object() ? std::move(*it) : shell::Json::object();
  return call;
}

}  // namespace tolv::webhost
