// libFuzzer target for the sync entry reader (sync_entries), which reads files that other computers and
// cloud clients wrote: any file must give rows or one error, through the table as a pass reads it.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sync/entries.h"

namespace {

struct Setup {
  sqlite3* db = nullptr;
  std::string root;
  Setup() {
    char folder[] = "/tmp/tolv-sync-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    root = folder;
    // Entry files live in a computer's folder of the sync folder; the reader reaches nothing else.
    if (::mkdir((root + "/devices").c_str(), 0700) != 0 || ::mkdir((root + "/devices/d").c_str(), 0700) != 0) std::abort();
    if (sqlite3_open(":memory:", &db) != SQLITE_OK || tolv::sync::register_entry_reader(db) != SQLITE_OK) std::abort();
  }
  ~Setup() {
    sqlite3_close(db);
    std::remove((root + "/devices/d/seg-1.json").c_str());
    ::rmdir((root + "/devices/d").c_str());
    ::rmdir((root + "/devices").c_str());
    ::rmdir(root.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup s;
  const std::string file = s.root + "/devices/d/seg-1.json";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(s.db, "SELECT i, t, pk, ts, dev, g, row, kind, n FROM sync_entries(?1, 'devices/d/seg-1.json')", -1, &st, nullptr) !=
      SQLITE_OK)
    std::abort();
  sqlite3_bind_text(st, 1, s.root.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int k = 0; k < 9; ++k) (void)sqlite3_column_text(st, k);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ERROR) std::abort();
  sqlite3_finalize(st);
  return 0;
}
