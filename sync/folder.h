// The sync folder's guarded file interface: paths are relative names inside the chosen root.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tolv::sync {

// The absolute path of `path` inside `root`, or "The sync folder path isn't complete." /
// "That path isn't inside the sync folder.".
Result<std::filesystem::path> resolve_sync_path(const std::string& root, const std::string& path);

// The last white-space separated word of the first readable identity file; the files' own error text
// when none can be read, "Couldn't read this PC's id." when the text holds no word.
Result<std::string> machine_id_from(const std::vector<std::filesystem::path>& files);

}  // namespace tolv::sync
