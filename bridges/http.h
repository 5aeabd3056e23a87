// The HTTP bridge: web requests made natively on libcurl, within the permission list's URL scope.
//
//   fetch {method?, url, headers? [[name, value]...], body? text, connectTimeout? ms} → rid
//   fetch_send {rid} → {status, statusText, url, headers: [[name, value]...], rid}   (after the final redirect)
//   fetch_read_body {rid} → {data: base64 of the next bytes, done}                   (streamed; done ends it)
//   fetch_cancel_body {rid} → null      fetch_cancel {rid} → null
#pragma once
#include <string>

#include "webhost/bridge.h"

namespace tolv::bridges {

webhost::Bridge make_http_bridge();

// The roots the bridge trusts (PEM), for the program's other HTTPS clients.
std::string trusted_roots();

// Tests only: one more trusted root (PEM) beside the built-in list; empty removes it.
void set_extra_root_for_tests(std::string pem);

}  // namespace tolv::bridges
