// HTTP bridge download rate vs curl(1), from the same loopback server.
// The bridge side reads the body the way the page does, chunk by chunk, up to the answer's JSON text.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "bridges/http.h"
#include "tests/bridges/bridge_call.h"
#include "tests/bridges/http_server.h"

using tolv::shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

Json bridge_call(const tolv::webhost::Bridge& b, const std::string& op, Json args) {
  return Json::parse(tolv::testing::call_or_exit(b, op, std::move(args)));
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const bool tiny = argc > 1 && std::strcmp(argv[1], "--tiny") == 0;
  const size_t size = tiny ? (1u << 20) : (256u << 20);
  tolv::testing::HttpServer server;
  if (!server.ready()) {
    std::fprintf(stderr, "the test server did not start\n");
    return 1;
  }
  const auto url = server.url("/bytes?n=" + std::to_string(size));
  auto http = tolv::bridges::make_http_bridge();

  auto t0 = Clock::now();
  auto rid = bridge_call(http, "fetch", {{"url", url}});
  auto res = bridge_call(http, "fetch_send", {{"rid", rid}});
  size_t got = 0, reads = 0;
  for (;;) {
    // {"data":"<base64>","done":false}: the page decodes this itself; here the bytes are only counted.
    auto text = tolv::testing::call_or_exit(http, "fetch_read_body", {{"rid", res["rid"]}});
    if (text.find("\"done\":true") != std::string::npos) break;
    const auto start = text.find("\"data\":\"") + 8;
    const auto end = text.find('"', start);
    size_t n = (end - start) / 4 * 3;
    if (end > start && text[end - 1] == '=') --n;
    if (end > start + 1 && text[end - 2] == '=') --n;
    got += n;
    ++reads;
  }
  const double bridge = seconds_since(t0);
  if (got != size) {
    std::fprintf(stderr, "bridge read %zu of %zu bytes\n", got, size);
    return 1;
  }

  const auto curl = tolv::testing::find_program("curl");
  if (curl.empty()) {
    std::fprintf(stderr, "curl is not installed\n");
    return 1;
  }
  t0 = Clock::now();
  if (tolv::testing::run_shell("'" + curl + "' -sf -o /dev/null '" + url + "'") != 0) return 1;
  const double peer = seconds_since(t0);
  std::printf("http download %zu MiB: bridge %.0f MiB/s, curl %.0f MiB/s, time ratio %.2fx (goal: within 1.5x), %zu reads\n",
              size >> 20, size / bridge / (1 << 20), size / peer / (1 << 20), bridge / peer, reads);
  return 0;
}
