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

constexpr std::string_view kHead = "{\"token\":\"", kMid = ",\"cmd\":\"", kTail = ",\"args\":";

// Where the token, the name and the arguments lie in a message written as the page script writes it.
struct Parts {
  std::string_view token, cmd;
  size_t args_start = 0;
};

std::optional<Parts> parts_as_written(std::string_view text) {
  if (!text.starts_with(kHead) || !text.ends_with('}')) return std::nullopt;
  const size_t token_end = plain_string_end(text, kHead.size());
  if (token_end == std::string_view::npos || text.substr(token_end + 1, kMid.size()) != kMid) return std::nullopt;
  const size_t cmd_start = token_end + 1 + kMid.size();
  const size_t cmd_end = plain_string_end(text, cmd_start);
  if (cmd_end == std::string_view::npos || text.substr(cmd_end + 1, kTail.size()) != kTail) return std::nullopt;
  return Parts{text.substr(kHead.size(), token_end - kHead.size()), text.substr(cmd_start, cmd_end - cmd_start),
               cmd_end + 1 + kTail.size()};
}

// Why the text is no JSON: a character cut in half (a lone surrogate, which a page's text can hold but no
// UTF-8 can carry), or anything else.
std::string why_not_json(std::string_view text) {
  try {
    [[maybe_unused]] const auto parsed = shell::Json::parse(text.begin(), text.end());
  } catch (const shell::Json::exception& e) {
    if (std::string_view(e.what()).find("surrogate") != std::string_view::npos)
      return "holds half of a character (a lone surrogate), which can't be passed on. Type that character again.";
  }
  return "aren't readable JSON text.";
}

std::optional<PageCall> read_as_written(std::string_view text, std::string_view token) {
  auto parts = parts_as_written(text);
  if (!parts) return std::nullopt;
  const size_t args_start = parts->args_start;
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
  call.cmd.assign(parts->cmd);
  call.token_ok = shell::same_secret(parts->token, token);
  return call;
}

}  // namespace

PageCall read_page_call(std::string_view text, std::string_view token) {
  if (auto call = read_as_written(text, token)) return std::move(*call);
  PageCall call;
  shell::Json msg = shell::Json::parse(text.begin(), text.end(), nullptr, false);
  if (!msg.is_object()) {
    call.args = shell::Json::object();
    // A message written as the page writes it whose arguments alone can't be read still names its command:
    // the page is told which, and why, rather than that it isn't allowed.
    if (auto parts = parts_as_written(text); parts && msg.is_discarded()) {
      call.cmd.assign(parts->cmd);
      call.token_ok = shell::same_secret(parts->token, token);
      const std::string why = why_not_json(text);
      call.error = (why.starts_with("holds") ? "The text sent to " : "The arguments of ") + call.cmd + " " + why;
    }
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
