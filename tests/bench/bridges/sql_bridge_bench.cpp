// SQL bridge vs SQLite called directly, on the same file: a one-row select's round trip and a bulk read.
// The bridge side includes what the window layer does with the answer: the JSON text of the rows.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "bridges/sql.h"
#include "tests/bridges/bridge_call.h"
#include "tests/support/testsupport.h"

using tolv::shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

// The same statements as the page benchmark, natively on its database: prints {"oneUs":…,"allMs":…}.
int native_only(const char* file, int rounds) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(file, &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  auto run = [&](const char* q, const char* id) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, q, -1, &st, nullptr);
    if (id) sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, "$1"), id, -1, SQLITE_STATIC);
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
    sqlite3_finalize(st);
    return bytes;
  };
  size_t sink = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += run("SELECT id, name, city, score, notes FROM bench_rows WHERE id = $1", "id7");
  const double one = seconds_since(t0) / rounds;
  t0 = Clock::now();
  for (int i = 0; i < 5; ++i) sink += run("SELECT id, name, city, score, notes FROM bench_rows", nullptr);
  const double all = seconds_since(t0) / 5;
  sqlite3_close(h);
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
              {{"db", db}, {"query", "CREATE TABLE leads (id TEXT PRIMARY KEY, name TEXT, city TEXT, score INTEGER, notes TEXT)"}});
  tolv::testing::call_or_exit(sql, "execute", {{"db", db}, {"query", "BEGIN"}});
  for (int i = 0; i < rows; ++i)
    tolv::testing::call_or_exit(sql, "execute", {{"db", db},
                                 {"query", "INSERT INTO leads VALUES ($1, $2, $3, $4, $5)"},
                                 {"values", {"id" + std::to_string(i), "Studio " + std::to_string(i), "Denver", i % 100,
                                             "Some notes about this lead, long enough to look real."}}});
  tolv::testing::call_or_exit(sql, "execute", {{"db", db}, {"query", "COMMIT"}});

  const std::string one = "SELECT id, name, city, score, notes FROM leads WHERE id = $1";
  const std::string all = "SELECT id, name, city, score, notes FROM leads";

  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) tolv::testing::call_or_exit(sql, "select", {{"db", db}, {"query", one}, {"values", {"id7"}}});
  const double bridge_one = seconds_since(t0) / rounds;
  t0 = Clock::now();
  const int bulk_rounds = tiny ? 2 : 20;
  for (int i = 0; i < bulk_rounds; ++i) tolv::testing::call_or_exit(sql, "select", {{"db", db}, {"query", all}});
  const double bridge_all = seconds_since(t0) / bulk_rounds;

  sqlite3* h = nullptr;
  sqlite3_open((dir.path() / "com.brenvoldt.tolvandreksa" / "bench.db").c_str(), &h);
  auto native = [&](const std::string& q, const char* id) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, q.c_str(), -1, &st, nullptr);
    if (id) sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, "$1"), id, -1, SQLITE_STATIC);
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < 5; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
    sqlite3_finalize(st);
    return bytes;
  };
  t0 = Clock::now();
  size_t sink = 0;
  for (int i = 0; i < rounds; ++i) sink += native(one, "id7");
  const double native_one = seconds_since(t0) / rounds;
  t0 = Clock::now();
  for (int i = 0; i < bulk_rounds; ++i) sink += native(all, nullptr);
  const double native_all = seconds_since(t0) / bulk_rounds;
  sqlite3_close(h);

  std::printf("sql one-row select: bridge %.1f us, native %.1f us, ratio %.1fx (goal: bridge well under 1 ms)\n",
              bridge_one * 1e6, native_one * 1e6, bridge_one / native_one);
  std::printf("sql %d-row read: bridge %.2f ms, native %.2f ms, ratio %.2fx (goal: within 3x)\n", rows,
              bridge_all * 1e3, native_all * 1e3, bridge_all / native_all);
  return sink > 0 ? 0 : 1;
}
