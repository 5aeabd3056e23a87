// The SQL bridge: load, execute, select and close on SQLite files in the configuration folder.
#pragma once
#include <filesystem>
#include <memory>

#include "webhost/bridge.h"

namespace tolv::bridges {

// Where "sqlite:<name>" lives: a bare or relative name resolves against the configuration folder.
std::filesystem::path sql_database_path(const std::string& address);

// Each bridge made here keeps its own connections (one worker thread each), closed when the bridge goes.
webhost::Bridge make_sql_bridge();

}  // namespace tolv::bridges
