// The SQL bridge: load, execute, select and close on SQLite files in the configuration folder.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.h"
#include "webhost/bridge.h"

struct sqlite3;

namespace tolv::bridges {

// What the folders above add to every connection the bridge opens: their SQL functions and tables, and the
// one file beside the database a statement may attach (the timed backup's copy, which VACUUM INTO writes).
// The app sets them at start, before the first connection opens; unset, a connection has neither.
struct SqlAddOns {
  std::function<void(sqlite3*)> on_open;
  std::string attachable;  // a file name beside the database
  // The kind of the failure an add-on's function or table last answered on this thread, taken (plain when
  // none): SQLite passes on only its words, and the statement's failure carries this kind beside them.
  std::function<ErrorKind()> take_failure_kind;
  // The functions and tables above that read or write files: a read naming one runs on the connection's own
  // thread, never on the caller's, since a file's read is one step that no time budget can cut short.
  std::vector<std::string> file_names;
};
void set_sql_add_ons(SqlAddOns add_ons);



// Where "sqlite:<name>" lives: a bare or relative name resolves against the configuration folder.
std::filesystem::path sql_database_path(const std::string& address);

// Each bridge made here keeps its own connections (one worker thread each), closed when the bridge goes.
webhost::Bridge make_sql_bridge();

}  // namespace tolv::bridges
