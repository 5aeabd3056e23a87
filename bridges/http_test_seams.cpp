/*
 * Holds two process-wide settings for tests: an extra root certificate and a list of connections
 * to send to the local machine. They are set directly or from environment variables, and requests
 * pick them up as they are set up. Each has its own mutex, so they can change while transfers run.
 */
#include "bridges/http_test_seams.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace tolv::bridges {

namespace {

std::mutex g_roots_mu;
std::string g_extra_root;

std::mutex g_connect_mu;
curl_slist* g_connect_to = nullptr;
// libcurl keeps using a list while a transfer runs, so replaced lists stay alive until exit.
std::vector<curl_slist*> g_retired_connect_to;

bool loopback_entry(const std::string& e) {
  // host:port:127.0.0.1:port, with both ports all digits.
  auto a = e.find(':');
  if (a == std::string::npos || a == 0) return false;
  auto b = e.find(':', a + 1);
  if (b == std::string::npos) return false;
  // Checking digits also refuses a bracketed IPv6 host, whose first colon isn't followed by a
  // port.
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::string_view rest(e);
  rest.remove_prefix(b + 1);
  constexpr std::string_view kLoopback = "127.0.0.1:";
  return digits(std::string_view(e).substr(a + 1, b - a - 1)) && rest.starts_with(kLoopback) &&
         digits(rest.substr(kLoopback.size()));
}

}  // namespace

void set_extra_root_for_tests(std::string pem) {
  std::lock_guard lk(g_roots_mu);
  g_extra_root = std::move(pem);
}

std::string extra_root_for_tests() {
  std::lock_guard lk(g_roots_mu);
  return g_extra_root;
}

void set_connect_to_for_tests(const std::string& entries) {
  curl_slist* list = nullptr;
  size_t at = 0;
  // The equal case handles the empty piece after a trailing comma, which is skipped silently.
  while (at <= entries.size()) {
    size_t comma = entries.find(',', at);
    if (comma == std::string::npos) comma = entries.size();
    std::string e = entries.substr(at, comma - at);
    std::erase_if(e, [](unsigned char c) { return std::isspace(c); });
    if (loopback_entry(e))
      list = curl_slist_append(list, e.c_str());
    else if (!e.empty())
      std::fprintf(stderr, "TOLV_TEST_CONNECT_TO: ignored %s (only 127.0.0.1 may be the target)\n", e.c_str());
    at = comma + 1;
  }
  std::lock_guard lk(g_connect_mu);
  if (g_connect_to) g_retired_connect_to.push_back(g_connect_to);
  // An empty list, or one with no accepted entry, stores null and turns the rerouting off for
  // later requests.
  g_connect_to = list;
}

void use_test_environment() {
  if (const char* root = std::getenv("TOLV_TEST_EXTRA_ROOT"); root && *root) {
    std::ifstream in(root);
    std::stringstream pem;
    pem << in.rdbuf();
    set_extra_root_for_tests(pem.str());
  }
  if (const char* to = std::getenv("TOLV_TEST_CONNECT_TO"); to && *to) set_connect_to_for_tests(to);
}

void apply_test_connect_to(CURL* h) {
  std::lock_guard lk(g_connect_mu);
  // Only the connection goes elsewhere; the URL's host is still used for the Host header and the
  // certificate check.
  if (g_connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, g_connect_to);
}

}  // namespace tolv::bridges
