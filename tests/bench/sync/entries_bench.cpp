// Reads a 100,000-entry snapshot through the entry reader, as the pass loads another computer's file, and
// prints the memory the read adds and its time: the file as the snapshot writer lays it out (read a piece
// at a time) and the same file with an escaped key first (which the reader parses whole). --tiny for a
// quick run.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "sync/entries.h"
#include "sync/snapshot.h"

namespace fs = std::filesystem;

namespace {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", err ? err : "?");
    std::exit(1);
  }
}

// In a child of its own, so each read's peak is its own: prints the peak over the resident size before.
void measure(const char* what, const fs::path& root, const std::string& path) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    tolv::sync::register_entry_reader(db);
    exec(db, "CREATE TEMP TABLE _sync_in (i INTEGER PRIMARY KEY, t TEXT, n, pk TEXT, ts TEXT, dev TEXT, g INTEGER, row TEXT, kind TEXT)");
    const long before = status_kb("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    // As the pass loads a file: every column into a temporary table.
    exec(db, "INSERT INTO temp._sync_in SELECT i, t, n, pk, ts, dev, g, row, kind FROM sync_entries('" + root.string() + "', '" + path + "')");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const long peak = status_kb("VmHWM:");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM temp._sync_in", -1, &st, nullptr);
    sqlite3_step(st);
    const long rows = static_cast<long>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    std::printf("%-22s rows %ld  read %.0f ms  peak RSS +%.1f MB\n", what, rows, ms, (peak - before) / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool tiny = argc > 1 && std::strcmp(argv[1], "--tiny") == 0;
  const int count = tiny ? 2000 : 100000;
  const fs::path root = fs::temp_directory_path() / ("entries_bench_" + std::to_string(getpid()));
  fs::create_directories(root / "devices/b");
  {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    tolv::sync::register_snapshot_writer(db);
    // Rows about the size of a lead's, notes and all.
    exec(db, "SELECT sync_snapshot('" + root.string() + "', 'devices/b/snapshot.json', 'b', 1, t, pk, ts, dev, g, row) FROM ("
             "WITH RECURSIVE k(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM k WHERE x < " + std::to_string(count - 1) + ") "
             "SELECT 'leads' AS t, 'lead-' || x AS pk, '2030-01-01T00:00:00.000Z' AS ts, 'b' AS dev, 0 AS g, "
             "json_object('id', 'lead-' || x, 'name', 'Client ' || x, 'email', 'c' || x || '@example.com', 'stage', 'new', "
             "'budget', x * 1.5, 'note', printf('%.*c', 700, 'n'), 'tags', json_array('wedding', x % 7)) AS row FROM k "
             "UNION ALL SELECT NULL, NULL, NULL, NULL, NULL, NULL)");
    sqlite3_close(db);
  }
  // The same entries, with an escaped key first.
  {
    std::ifstream in(root / "devices/b/snapshot.json", std::ios::binary);
    std::ofstream out(root / "devices/b/whole.json", std::ios::binary);
    char c;
    in.get(c);
    out << "{\"\\u007a\":0," << in.rdbuf();
  }
  std::printf("snapshot of %d entries, %.1f MB\n", count, fs::file_size(root / "devices/b/snapshot.json") / 1048576.0);
  for (int round = 0; round < 2; ++round) {
    measure("a piece at a time", root, "devices/b/snapshot.json");
    measure("parsed whole", root, "devices/b/whole.json");
  }
  fs::remove_all(root);
  return 0;
}
