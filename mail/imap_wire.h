// IMAP4rev1 server responses: framing of one response (lines plus {n} literals) and its tokens.
// Everything a server sends is outside input: nothing here trusts a length or a shape it was not checked for.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace tolv::mail::imap {

struct Value {
  enum class Kind { Atom, String, List, Nil };
  Kind kind = Kind::Atom;
  std::string text;           // atom or string contents (literals included)
  std::vector<Value> items;   // list members

  bool is_atom(std::string_view upper) const;  // atom equal to `upper`, ignoring case
  std::optional<uint32_t> number() const;      // an atom holding a 32-bit unsigned number
  // Text of a string, a literal or an atom; "" for NIL and lists.
  const std::string& str() const;
};

struct Response {
  enum class Kind { Untagged, Tagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;                  // tagged responses
  std::optional<uint32_t> number;   // "* 12 EXISTS", "* 3 FETCH (...)"
  std::string name;                 // upper case: OK NO BAD BYE PREAUTH EXISTS FETCH SEARCH CAPABILITY ...
  std::vector<Value> code;          // the [..] response code of a status response, as tokens
  std::string text;                 // human text of a status or continuation response
  std::vector<Value> data;          // tokens after the name (other responses)

  bool is_status() const;  // OK, NO, BAD, BYE or PREAUTH
};

// Largest literal accepted from the server; a message above it cannot be read whole.
inline constexpr size_t kMaxLiteral = 64u * 1024 * 1024;

// Parses one complete response (its lines and literals, without the final CRLF).
tolv::Result<Response> parse_response(std::string_view bytes);

// Joins a response's lines and {n} literals. `line` gives one line without its ending, `exact` exactly n bytes;
// both fail on a closed connection or a timeout.
class ResponseReader {
 public:
  using Line = std::function<tolv::Result<std::string>()>;
  using Exact = std::function<tolv::Result<std::string>(size_t)>;
  ResponseReader(Line line, Exact exact) : line_(std::move(line)), exact_(std::move(exact)) {}
  // Bytes of the next response without its final CRLF.
  tolv::Result<std::string> next_raw();
  tolv::Result<Response> next();

 private:
  Line line_;
  Exact exact_;
};

// The pairs of a FETCH response's list: upper-cased item name ("UID", "BODY[]", "RFC822.HEADER") → value.
struct FetchItems {
  std::vector<std::pair<std::string, Value>> items;
  const Value* find(std::string_view upper_name) const;
};
std::optional<FetchItems> fetch_items(const Response& r);

// An IMAP quoted string for `s`, or nothing when it cannot be quoted (CR, LF or NUL inside).
std::optional<std::string> quote(std::string_view s);

}  // namespace tolv::mail::imap
