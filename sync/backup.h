// Backup files: listing, storing and the swap of a restore, on folders given explicitly so that they
// can be exercised on any folder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/answer.h"
#include "shell/result.h"

namespace tolv::sync {

struct BackupEntry {
  std::string name;
  std::string path;
  uint64_t bytes = 0;
  uint64_t modified = 0;  // ms since 1970-01-01 UTC
};
shell::JsonOut to_json_value(const BackupEntry& e);

inline constexpr const char* kBackupPrefix = "TOLVANDREKSA backup ";
inline constexpr const char* kBackupTmpName = "backup-in-progress.db";
inline constexpr const char* kDatabaseName = "tolvandreksa.db";
inline constexpr const char* kStagedName = "restore-in-progress.db";
inline constexpr const char* kStagingName = "restore-in-progress.db.part";
inline constexpr const char* kAsidePrefix = "tolvandreksa-before-restore-";

// The backup files of a folder, newest first; a missing or unreadable folder gives an empty list.
// With `failed`, a folder that is there but can't be read sets it (a missing one lists nothing).
std::vector<BackupEntry> list_backup_files(const std::filesystem::path& folder, std::error_code* failed = nullptr);

// backup_store with the configuration folder given: `tmp` must be <config_dir>/backup-in-progress.db.
Result<std::string> store_backup(const std::filesystem::path& config_dir, const std::string& tmp,
                                 const std::string& folder, const std::string& name, uint64_t keep);

// The file work of restore_db in the given configuration folder; on success the restored copy is in
// place and the program should restart.
// `rename_file` is ::rename except in tests that make one rename fail.
using RenameFn = std::function<int(const char* from, const char* to)>;
Result<void> swap_in_backup(const std::filesystem::path& config_dir, const std::string& file,
                            const RenameFn& rename_file = ::rename);

// At start, before the database opens: a restore killed part-way ends with either the old data or the
// restored copy in place, never with no database.
void finish_interrupted_restore(const std::filesystem::path& config_dir);

}  // namespace tolv::sync
