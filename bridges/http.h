// The HTTP bridge: web requests made natively on libcurl, within the permission list's URL scope.
//
//   fetch {method?, url, headers? [[name, value]...], body? text, connectTimeout? ms} → rid
//   fetch_send {rid} → {status, statusText, url, headers: [[name, value]...], rid, body}   (after the final redirect)
//   fetch_read_body {rid} → {data: base64 of the next bytes, done}                   (streamed; done ends it)
//   fetch_cancel_body {rid} → null      fetch_cancel {rid} → null
// `body` is the body's own address on the app's scheme: the page reads it once with fetch(), as bytes, then
// calls fetch_read_body, which answers done or rejects with the transfer's failure.
#pragma once
#include <curl/curl.h>

#include <string>

#include "webhost/bridge.h"

namespace tolv::bridges {

webhost::Bridge make_http_bridge();

// The roots the bridge trusts (PEM), for the program's other HTTPS clients.
std::string trusted_roots();

// Tests only: one more trusted root (PEM) beside the built-in list; empty removes it.
void set_extra_root_for_tests(std::string pem);

// Tests only: comma-separated "host:port:127.0.0.1:loopbackport" entries. Connections to host:port go to the
// loopback port instead, while the host name still names the server for TLS and the permission list.
// Entries aiming anywhere but 127.0.0.1 are dropped. Empty removes them.
void set_connect_to_for_tests(const std::string& entries);

// Tests only: both of the above from the environment, TOLV_TEST_EXTRA_ROOT (a PEM file) and TOLV_TEST_CONNECT_TO.
void use_test_environment();

// Gives one transfer the entries above (nothing when there are none). Call after any curl_easy_reset.
void apply_test_connect_to(CURL* h);

}  // namespace tolv::bridges
