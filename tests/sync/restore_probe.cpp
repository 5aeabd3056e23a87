// Runs restore_db as the program would; after the restart it prints the rows of the restored database.
#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "sync/commands.h"
#include "tests/sync/sqlite_util.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  if (std::getenv("TOLV_PROBE_RESTARTED")) {
    tolv::testing::SqliteFile db(tolv::config::config_dir() + "/tolvandreksa.db");
    std::printf("restarted");
    for (const auto& v : db.column("SELECT v FROM t ORDER BY v")) std::printf(" %s", v.c_str());
    std::printf("\n");
    return 0;
  }
  setenv("TOLV_PROBE_RESTARTED", "1", 1);
  auto r = tolv::sync::restore_db(tolv::shell::AppHandle{}, argv[1]);
  std::printf("error: %s\n", r ? "none" : r.error().c_str());
  return 2;
}
