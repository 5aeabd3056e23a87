// HTTP bridge download vs curl(1), from the same loopback server, runs of the two taken in turn.
// The bridge side reads the body the way the page does: as bytes from the body's own address (the source the
// window streams to the page), then the last fetch_read_body that confirms the end. For reference, one more
// run reads it in calls, as base64 inside the answers' JSON text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

#include "bridges/http.h"
#include "tests/bridges/bridge_call.h"
#include "tests/bridges/http_server.h"
#include "webhost/bytes.h"

using tolv::shell::Json;
using Clock = std::chrono::steady_clock;
using Piece = tolv::webhost::ByteSource::Piece;

namespace {

Json bridge_call(const tolv::webhost::Bridge& b, const std::string& op, Json args) {
  return Json::parse(tolv::testing::call_or_exit(b, op, std::move(args)));
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Bytes read, or exits: a benchmark has nothing to report when the body does not arrive.
size_t read_as_bytes(const tolv::webhost::Bridge& http, const std::string& url) {
  auto rid = bridge_call(http, "fetch", {{"url", url}});
  auto res = bridge_call(http, "fetch_send", {{"rid", rid}});
  auto target = tolv::webhost::parse_bytes_address(res["body"].get<std::string>());
  if (!target) std::exit((std::fprintf(stderr, "%s\n", target.error().c_str()), 1));
  tolv::webhost::BridgeCall call;
  call.bridge = target->bridge;
  call.op = target->op;
  call.args = target->args;
  auto source = http.open_bytes(call);
  if (!source) std::exit((std::fprintf(stderr, "%s\n", source.error().c_str()), 1));
  size_t got = 0;
  for (;;) {
    std::promise<Piece> next;
    (*source)->read([&next](Piece p) { next.set_value(std::move(p)); });
    auto p = next.get_future().get();
    if (p.error) std::exit((std::fprintf(stderr, "%s\n", p.error->c_str()), 1));
    if (p.end) break;
    got += p.bytes.size();
  }
  if (!bridge_call(http, "fetch_read_body", {{"rid", res["rid"]}})["done"].get<bool>()) std::exit(1);
  return got;
}

size_t read_in_calls(const tolv::webhost::Bridge& http, const std::string& url) {
  auto rid = bridge_call(http, "fetch", {{"url", url}});
  auto res = bridge_call(http, "fetch_send", {{"rid", rid}});
  size_t got = 0;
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
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tiny = argc > 1 && std::strcmp(argv[1], "--tiny") == 0;
  const size_t size = tiny ? (1u << 20) + 7 : (256u << 20);
  const int runs = tiny ? 1 : 5;
  tolv::testing::HttpServer server;
  if (!server.ready()) {
    std::fprintf(stderr, "the test server did not start\n");
    return 1;
  }
  const auto url = server.url("/bytes?n=" + std::to_string(size));
  auto http = tolv::bridges::make_http_bridge();
  const auto curl = tolv::testing::find_program("curl");
  if (curl.empty()) {
    std::fprintf(stderr, "curl is not installed\n");
    return 1;
  }

  std::vector<double> bridge, peer;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    const size_t got = read_as_bytes(http, url);
    bridge.push_back(seconds_since(t0));
    if (got != size) {
      std::fprintf(stderr, "bridge read %zu of %zu bytes\n", got, size);
      return 1;
    }
    t0 = Clock::now();
    if (tolv::testing::run_shell("'" + curl + "' -sf -o /dev/null '" + url + "'") != 0) return 1;
    peer.push_back(seconds_since(t0));
  }
  auto t0 = Clock::now();
  if (read_in_calls(http, url) != size) return 1;
  const double calls = seconds_since(t0);
  const double b = median(bridge), c = median(peer);
  std::printf("http download %zu MiB as bytes: bridge %.0f ms, curl %.0f ms (medians of %d), time ratio %.2fx "
              "(goal: at most 2x); in calls as base64 %.0f ms, %.2fx\n",
              size >> 20, b * 1e3, c * 1e3, runs, b / c, calls * 1e3, calls / c);
  return 0;
}
