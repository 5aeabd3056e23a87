// Bodies served to the page as bytes on the app's own scheme (see kBytesPath in bridge.h).
#pragma once
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webhost/bridge.h"

namespace tolv::webhost {

// Whether the address is one of the bridges' byte bodies rather than an embedded file.
bool is_bytes_address(std::string_view uri);

// "tolv://localhost/.bridge/http/fetch_read_body?rid=3&key=ab" → bridge "http", op "fetch_read_body",
// args {"rid":"3","key":"ab"} (the query's fields as text).
struct BytesTarget {
  std::string bridge;
  std::string op;
  Json args = Json::object();
};
Result<BytesTarget> parse_bytes_address(std::string_view uri);

// What the window layer knows of a request for a byte body, before any bridge sees it.
struct BytesRequest {
  std::string method;                 // "GET" for the page's fetch()
  std::optional<std::string> origin;  // the Origin header, when the request carried one
  bool from_own_view = false;         // asked by the program's own web view
  std::string page_url;               // the address the view's top frame shows
};
// The refusal for a request no page of the app made (another origin, a frame of its own, a form), or nothing.
std::optional<std::string> bytes_request_refusal(const BytesRequest& request);

// A stream WebKit reads the source from, on the main thread; pieces may arrive from any thread. A failed
// piece fails the read (the page's fetch rejects); a stream dropped before its end cancels the source.
GInputStream* byte_stream_new(std::shared_ptr<ByteSource> source);

}  // namespace tolv::webhost
