// SQL bridge vs its floors on the same file: a one-row select against SQLite with a kept statement, and a bulk
// read against SQLite writing the same JSON text natively and the sqlite3 program writing JSON into a pipe (its
// statement's own time, not the program's start).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string_view>
#include <vector>

#include "bridges/sql.h"
#include "shell/json_string.h"
#include "tests/bridges/bridge_call.h"
#include "tests/support/testsupport.h"

using tolv::shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The floor of the bridge's work natively: statements prepared once and kept, as the bridge keeps them, and the
// rows of a bulk read written as the same JSON text.
struct Native {
  sqlite3* h = nullptr;
  sqlite3_stmt* one = nullptr;
  sqlite3_stmt* all = nullptr;
  explicit Native(const std::string& file, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
    sqlite3_prepare_v2(h, "SELECT id, name, city, score, notes FROM bench_rows WHERE id = $1", -1, &one, nullptr);
    sqlite3_prepare_v2(h, "SELECT id, name, city, score, notes FROM bench_rows", -1, &all, nullptr);
  }
  ~Native() {
    sqlite3_finalize(one);
    sqlite3_finalize(all);
    sqlite3_close(h);
  }
  bool ok() const { return one && all; }
  size_t read_one(const char* id) {
    sqlite3_bind_text(one, 1, id, -1, SQLITE_STATIC);
    size_t bytes = 0;
    while (sqlite3_step(one) == SQLITE_ROW)
      for (int c = 0; c < 5; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(one, c));
    sqlite3_reset(one);
    return bytes;
  }
  // Keyed records, as the page reads them.
  size_t read_all_as_text() {
    static const char* const keys[] = {"\"id\":", "\"name\":", "\"city\":", "\"score\":", "\"notes\":"};
    std::string text = "[";
    while (sqlite3_step(all) == SQLITE_ROW) {
      if (text.size() > 1) text.push_back(',');
      text.push_back('{');
      for (int c = 0; c < 5; ++c) {
        if (c) text.push_back(',');
        text += keys[c];
        if (sqlite3_column_type(all, c) == SQLITE_INTEGER) {
          text += std::to_string(sqlite3_column_int64(all, c));
        } else {
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(all, c));
          tolv::shell::append_json_string(text, std::string_view(p, size_t(sqlite3_column_bytes(all, c))));
        }
      }
      text.push_back('}');
    }
    text.push_back(']');
    sqlite3_reset(all);
    return text.size();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The sqlite3 program writing the rows as JSON into a pipe, timed by its own clock (.timer on) around the
// statement alone: the program's start and the opening of the file are not the read. The statement runs
// twice, so the second, timed run finds the file in the cache as the bridge's kept connection does. The
// seconds of that run, or a negative number when the program failed or printed no time.
double cli_json_seconds(const std::string& file, const char* query, size_t& bytes) {
  std::string cmd = "printf '%s\\n' '" + std::string(query) + ";' '.timer on' '" + query + ";' | sqlite3 -readonly -json '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return -1;
  bytes += out.size();
  const auto at = out.rfind("Run Time: real ");
  if (at == std::string::npos) return -1;
  return std::strtod(out.c_str() + at + std::strlen("Run Time: real "), nullptr);
}

}  // namespace

// The same statements as the page benchmark, natively on its database: prints {"oneUs":…,"allMs":…}.
int native_only(const char* file, int rounds) {
  Native n(file, SQLITE_OPEN_READONLY);
  if (!n.ok()) return 1;
  size_t sink = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += n.read_one("id7");
  const double one = seconds_since(t0) / rounds;
  t0 = Clock::now();
  for (int i = 0; i < 5; ++i) sink += n.read_all_as_text();
  const double all = seconds_since(t0) / 5;
  std::printf("{\"oneUs\":%.3f,\"allMs\":%.3f,\"bytes\":%zu}\n", one * 1e6, all * 1e3, sink);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--native") == 0) return native_only(argv[2], std::atoi(argv[3]));
  const bool tiny = argc > 1 && std::strcmp(argv[1], "--tiny") == 0;
  const int rounds = tiny ? 50 : 5000;
  const int rows = tiny ? 200 : 10000;
  tolv::testing::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const std::string db = "sqlite:bench.db";
  auto sql = tolv::bridges::make_sql_bridge();
  tolv::testing::call_or_exit(sql, "load", {{"db", db}});
  tolv::testing::call_or_exit(sql, "execute",
              {{"db", db}, {"query", "CREATE TABLE bench_rows (id TEXT PRIMARY KEY, name TEXT, city TEXT, score INTEGER, notes TEXT)"}});
  tolv::testing::call_or_exit(sql, "execute", {{"db", db}, {"query", "BEGIN"}});
  for (int i = 0; i < rows; ++i)
    tolv::testing::call_or_exit(sql, "execute", {{"db", db},
                                 {"query", "INSERT INTO bench_rows VALUES ($1, $2, $3, $4, $5)"},
                                 {"values", {"id" + std::to_string(i), "Studio " + std::to_string(i), "Denver", i % 100,
                                             "Some notes about this lead, long enough to look real."}}});
  tolv::testing::call_or_exit(sql, "execute", {{"db", db}, {"query", "COMMIT"}});

  const std::string one = "SELECT id, name, city, score, notes FROM bench_rows WHERE id = $1";
  const char* all = "SELECT id, name, city, score, notes FROM bench_rows";
  const std::string file = (dir.path() / "com.brenvoldt.tolvandreksa" / "bench.db").string();
  Native native(file);
  if (!native.ok()) return 1;
  const bool cli = !tiny && std::system("sqlite3 -version > /dev/null 2>&1") == 0;

  // Each side in turn, in batches, so a busy spell of the machine falls on both; medians of the batches.
  size_t sink = 0;
  const int batches = tiny ? 3 : 15, per_batch = std::max(1, rounds / batches);
  std::vector<double> bridge_one, native_one, bridge_all, native_all, cli_all;
  for (int b = 0; b < batches; ++b) {
    auto t0 = Clock::now();
    for (int i = 0; i < per_batch; ++i)
      sink += tolv::testing::call_or_exit(sql, "select", {{"db", db}, {"query", one}, {"values", {"id7"}}}).size();
    bridge_one.push_back(seconds_since(t0) / per_batch);
    t0 = Clock::now();
    for (int i = 0; i < per_batch; ++i) sink += native.read_one("id7");
    native_one.push_back(seconds_since(t0) / per_batch);
    t0 = Clock::now();
    sink += tolv::testing::call_or_exit(sql, "select", {{"db", db}, {"query", all}}).size();
    bridge_all.push_back(seconds_since(t0));
    t0 = Clock::now();
    sink += native.read_all_as_text();
    native_all.push_back(seconds_since(t0));
    if (cli) {
      const double took = cli_json_seconds(file, all, sink);
      if (took < 0) {
        std::fprintf(stderr, "the sqlite3 program failed or printed no time\n");
        return 1;
      }
      cli_all.push_back(took);
    }
  }
  const double b1 = median(bridge_one), n1 = median(native_one), ba = median(bridge_all), na = median(native_all);
  std::printf("sql one-row select, medians of %d alternated batches: bridge %.1f us, native with a kept statement %.1f us,"
              " ratio %.2fx (goal: bridge well under 1 ms)\n", batches, b1 * 1e6, n1 * 1e6, b1 / n1);
  std::printf("sql %d-row read as JSON text, medians of %d alternated runs: bridge %.2f ms, native %.2f ms, ratio %.2fx\n",
              rows, batches, ba * 1e3, na * 1e3, ba / na);
  if (cli) {
    const double ca = median(cli_all);
    std::printf("sql %d-row read: bridge %.2f ms, sqlite3 -json into a pipe by its statement time (.timer on) %.2f ms,"
                " ratio %.2fx (goal: at most 1.5x)\n",
                rows, ba * 1e3, ca * 1e3, ba / ca);
  }
  return sink > 0 ? 0 : 1;
}
