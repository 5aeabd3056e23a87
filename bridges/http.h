// The HTTP bridge: web requests made natively on libcurl, within the permission list's URL scope.
//
//   fetch {method?, url, headers? [[name, value]...], body? text, connectTimeout? ms} → rid
//   fetch_send {rid} → {status, statusText, url, headers: [[name, value]...], rid, body}   (after the final redirect)
//   fetch_read_body {rid} → {data: base64 of the next bytes, done}                   (streamed; done ends it)
//   fetch_cancel_body {rid} → null      fetch_cancel {rid} → null
// `body` is the body's own address on the app's scheme: the page reads it once with fetch(), as bytes, then
// calls fetch_read_body, which answers done or rejects with the transfer's failure.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridges/http_test_seams.h"  // what the tests set in it
#include "webhost/bridge.h"

namespace tolv::bridges {

webhost::Bridge make_http_bridge();

// The roots the bridge trusts (PEM), for the program's other HTTPS clients.
std::string trusted_roots();

// fetch_send's answer: the final response's head and the address its body is read from.
shell::Json send_answer(long status, const std::string& status_text, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& headers, uint64_t rid,
                        const std::string& body);
// fetch_read_body's answer to a piece of the body: its bytes in Base64, or the end.
std::string body_chunk_text(std::string_view bytes, bool done);

}  // namespace tolv::bridges
