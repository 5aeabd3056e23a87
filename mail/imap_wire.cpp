/*
 * Turns the bytes of an IMAP server into Response values. ResponseReader joins lines and literals
 * into one complete response, and parse_response sorts it by its first words: status responses go
 * to status_text, other data goes through Tokenizer. fetch_items then views a FETCH response as
 * name and value pairs. quote works in the other direction, for text placed in a command.
 * Unreadable input comes back as a failure or an empty optional, and parsed values own copies of
 * their text, so the raw bytes may be dropped afterwards.
 */
#include "mail/imap_wire.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tolv::mail::imap {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  // Ten digits are enough for any 32-bit number and cannot overflow the 64-bit sum. 4294967295 is
  // accepted, while 4294967296 has a valid length but fails the range test below.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Reads "{n}" or "{n+}" at the end of a line; the size of the literal that follows.
std::optional<size_t> trailing_literal(std::string_view line) {
  // A line ending in "BODY[] {12+}" gives 12: the last "{" is found, both braces are cut off, then
  // the optional plus. Ten digits can still name a size in the billions, so callers compare the
  // result with their own limit.
  if (line.empty() || line.back() != '}') return std::nullopt;
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  auto digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<size_t>(n);
}

const Error kBadResponse{"The mail server sent a response that could not be read."};

// A cursor over text it does not own, so the bytes must outlive it. i_ only moves forward; after a
// failure it may stand in the middle of a token, and callers stop using the tokenizer.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  size_t pos() const { return i_; }
  std::string_view rest() const { return s_.substr(std::min(i_, s_.size())); }
  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // One token; `closer` is the bracket that ends the enclosing list (')' or ']'), 0 at top level.
  Result<Value> value(char closer, int depth) {
    // Lists are read by recursion, and the server decides how deep they nest. The limit keeps a
    // long run of opening brackets from using up the stack.
    if (depth > 64) return kBadResponse;
    if (at_end()) return kBadResponse;
    char c = s_[i_];
    if (c == '(' || c == '[') {
      char end = c == '(' ? ')' : ']';
      ++i_;
      Value list;
      list.kind = Value::Kind::List;
      while (true) {
        skip_spaces();
        if (at_end()) return kBadResponse;
        // Only the partner of the opening bracket ends the list, and "()" gives a list without
        // items. A token that begins with the other closing bracket is refused further down.
        if (s_[i_] == end) {
          ++i_;
          return list;
        }
        auto v = value(end, depth + 1);
        if (!v) return v.failure();
        list.items.push_back(std::move(v).value());
      }
    }
    if (c == '"') return quoted();
    if (c == '{') return literal();
    if (c == ')' || c == ']' || c == '\r' || c == '\n') return kBadResponse;
    return atom(closer);
  }

  Result<std::vector<Value>> values() {
    std::vector<Value> out;
    while (true) {
      skip_spaces();
      if (at_end()) return out;
      auto v = value(0, 0);
      if (!v) return v.failure();
      out.push_back(std::move(v).value());
    }
  }

  // A bare atom (tags, names, numbers) ending at a space or the end.
  std::string word() {
    // Brackets and quotes do not end a word. The result is empty at the end of the input or at a
    // line break, which parse_response treats as unreadable.
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

 private:
  Result<Value> quoted() {
    ++i_;
    Value v;
    v.kind = Value::Kind::String;
    while (true) {
      if (at_end()) return kBadResponse;
      char c = s_[i_++];
      if (c == '"') return v;
      if (c == '\r' || c == '\n') return kBadResponse;
      // A backslash is dropped and the character after it is taken as it stands, so an escaped
      // quote does not end the string.
      if (c == '\\') {
        if (at_end()) return kBadResponse;
        c = s_[i_++];
      }
      v.text.push_back(c);
    }
  }

  Result<Value> literal() {
    auto close = s_.find('}', i_);
    if (close == std::string_view::npos) return kBadResponse;
    auto n = trailing_literal(s_.substr(i_, close - i_ + 1));
    // The length is tested before the two line-ending characters are read, and it also ensures
    // that start is not past the end, so the subtraction below cannot wrap.
    if (!n || close + 3 > s_.size() || s_[close + 1] != '\r' || s_[close + 2] != '\n') return kBadResponse;
    size_t start = close + 3;
    if (*n > s_.size() - start) return kBadResponse;
    Value v;
    v.kind = Value::Kind::String;
    // For "{5}", CR LF, "hello)" the close brace is at 2, the text runs from 5 to 9, and i_ lands
    // on the bracket at 10. The contents are copied by count, so quotes and brackets inside them
    // have no meaning.
    v.text.assign(s_.substr(start, *n));
    i_ = start + *n;
    return v;
  }

  // Atoms may carry a section in brackets ("BODY[HEADER.FIELDS (FROM)]<0>"), kept whole.
  Result<Value> atom(char closer) {
    size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n') break;
      // Inside a bracketed list the bracket ends the atom and the list; elsewhere it is an
      // ordinary character.
      if (c == ']' && closer == ']') break;
      if (c == '[') {
        auto end = s_.find(']', i_);
        if (end == std::string_view::npos) return kBadResponse;
        auto inner = s_.substr(i_, end - i_);
        if (inner.find_first_of("\r\n") != std::string_view::npos) return kBadResponse;
        // Jumps over the whole section, so spaces and parentheses within it do not split the name.
        i_ = end + 1;
        continue;
      }
      ++i_;
    }
    // Succeeding without moving i_ would make the loops in value() and values() run forever.
    if (i_ == start) return kBadResponse;
    Value v;
    v.text.assign(s_.substr(start, i_ - start));
    // Quoted strings and literals do not come through here, so a quoted "NIL" stays a string.
    v.kind = iequals(v.text, "NIL") ? Value::Kind::Nil : Value::Kind::Atom;
    if (v.kind == Value::Kind::Nil) v.text.clear();
    return v;
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool is_status_name(std::string_view n) {
  return n == "OK" || n == "NO" || n == "BAD" || n == "BYE" || n == "PREAUTH";
}

// resp-text: an optional "[code]" then free text, which is never tokenized.
Result<void> status_text(Tokenizer& t, Response& r) {
  t.skip_spaces();
  if (t.peek('[')) {
    auto rest = t.rest();
    auto end = rest.find(']');
    if (end == std::string_view::npos) return kBadResponse;
    // "[UIDVALIDITY 7] ready" gives the atoms UIDVALIDITY and 7 as the code, and "ready" as the
    // text.
    Tokenizer inner(rest.substr(1, end - 1));
    auto code = inner.values();
    // A code we cannot split into tokens is kept as one atom of its text.
    if (code) {
      r.code = std::move(code).value();
    } else {
      Value v;
      v.text.assign(rest.substr(1, end - 1));
      r.code.push_back(std::move(v));
    }
    rest.remove_prefix(end + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    r.text.assign(rest);
    return {};
  }
  r.text.assign(t.rest());
  return {};
}

}  // namespace

bool Value::is_atom(std::string_view up) const { return kind == Kind::Atom && iequals(text, up); }

std::optional<uint32_t> Value::number() const {
  if (kind != Kind::Atom) return std::nullopt;
  return parse_u32(text);
}

const std::string& Value::str() const {
  static const std::string empty;
  return kind == Kind::List || kind == Kind::Nil ? empty : text;
}

bool Response::is_status() const { return kind != Kind::Continuation && is_status_name(name); }

Result<Response> parse_response(std::string_view bytes) {
  Response r;
  if (bytes.empty()) return kBadResponse;
  if (bytes[0] == '+') {
    r.kind = Response::Kind::Continuation;
    auto rest = bytes.substr(1);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    r.text.assign(rest);
    return r;
  }
  Tokenizer t(bytes);
  std::string first = t.word();
  if (first.empty()) return kBadResponse;
  if (first == "*") {
    r.kind = Response::Kind::Untagged;
  } else {
    r.kind = Response::Kind::Tagged;
    r.tag = first;
  }
  t.skip_spaces();
  std::string second = t.word();
  if (second.empty()) return kBadResponse;
  if (r.kind == Response::Kind::Untagged) {
    // Some data responses put a number before the name: "* 12 EXISTS" gives number 12 and name
    // EXISTS, while "* SEARCH 4 9" has no number and keeps 4 and 9 as data.
    if (auto n = parse_u32(second)) {
      r.number = n;
      t.skip_spaces();
      second = t.word();
      if (second.empty()) return kBadResponse;
    }
  }
  r.name = upper(second);
  if (is_status_name(r.name) && !r.number) {
    auto s = status_text(t, r);
    if (!s) return s.failure();
    return r;
  }
  // A tagged response ends a command and must carry a status; anything else cannot be matched to
  // an outcome.
  if (r.kind == Response::Kind::Tagged) return kBadResponse;
  auto data = t.values();
  if (data) {
    r.data = std::move(data).value();
  } else if (r.name == "FETCH") {
    return data.failure();
  }  // other responses we cannot split are kept without data: nothing here depends on them
  return r;
}

Result<std::string> ResponseReader::next_raw() {
  TOLV_TRY(out, line_());
  while (true) {
    auto n = trailing_literal(out);
    if (!n) return out;
    // Checked before exact_ is called, so an announced size alone cannot cause a huge read. The
    // literal is then still unread on the connection.
    if (*n > kMaxLiteral) return fail("A message on the mail server is too large to read.");
    TOLV_TRY(bytes, exact_(*n));
    // line_ strips the line ending, but Tokenizer::literal() requires it between the size and the
    // contents, so it is put back.
    out += "\r\n";
    out += bytes;
    TOLV_TRY(more, line_());
    out += more;
  }
}

Result<Response> ResponseReader::next() {
  TOLV_TRY(raw, next_raw());
  return parse_response(raw);
}

// Compares exactly, so the name must be given in upper case. The first match wins, and the pointer
// is valid only while this object lives with its items unchanged.
const Value* FetchItems::find(std::string_view upper_name) const {
  for (const auto& [k, v] : items)
    if (k == upper_name) return &v;
  return nullptr;
}

std::optional<FetchItems> fetch_items(const Response& r) {
  if (r.name != "FETCH" || r.data.size() != 1 || r.data[0].kind != Value::Kind::List) return std::nullopt;
  const auto& list = r.data[0].items;
  // Names and values alternate, so an odd count means that one of them has no partner.
  if (list.size() % 2 != 0) return std::nullopt;
  FetchItems out;
  for (size_t i = 0; i < list.size(); i += 2) {
    if (list[i].kind != Value::Kind::Atom) return std::nullopt;
    out.items.emplace_back(upper(list[i].text), list[i + 1]);
  }
  return out;
}

std::optional<std::string> quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // A quoted string cannot hold these even when escaped, and a line break would end the command
    // early. Quotes and backslashes are escaped below.
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace tolv::mail::imap
