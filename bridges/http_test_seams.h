// What the tests change in the HTTP bridge and the program's other HTTPS clients: one more trusted root, and
// host names routed to loopback servers. Nothing here is set when the program runs for a user.
#pragma once
#include <curl/curl.h>

#include <string>

namespace tolv::bridges {

// One more trusted root (PEM) beside the built-in list; empty removes it.
void set_extra_root_for_tests(std::string pem);
// That root, empty when there is none.
std::string extra_root_for_tests();

// Comma-separated "host:port:127.0.0.1:loopbackport" entries. Connections to host:port go to the loopback port
// instead, while the host name still names the server for TLS and the permission list. Entries aiming anywhere
// but 127.0.0.1 are dropped. Empty removes them.
void set_connect_to_for_tests(const std::string& entries);

// Both of the above from the environment, TOLV_TEST_EXTRA_ROOT (a PEM file) and TOLV_TEST_CONNECT_TO.
void use_test_environment();

// Gives one transfer the entries above (nothing when there are none). Call after any curl_easy_reset.
void apply_test_connect_to(CURL* h);

}  // namespace tolv::bridges
