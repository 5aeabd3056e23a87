// Command bodies of backup and sync. The folder and backup-store bodies run on the blocking pool; the others
// (and the restore, which ends in a restart) on the window's thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/records.h"
#include "sync/backup.h"

namespace tolv::sync {

Result<std::string> machine_id();
Result<void> sync_write(const std::string& root, const std::string& path, const std::string& text);
Result<std::optional<std::string>> sync_read(const std::string& root, const std::string& path);
Result<void> sync_remove(const std::string& root, const std::string& path);
Result<std::vector<std::string>> sync_list(const std::string& root, const std::string& dir);
Result<std::string> sync_computer_name();
Result<std::string> sync_default_folder();

Result<std::string> backup_tmp_path(const shell::AppHandle& app);
Result<std::string> backup_store(const std::string& tmp, const std::string& folder, const std::string& name,
                                 uint64_t keep);
// Newest first; never fails (a folder that cannot be read lists nothing).
Result<std::vector<BackupEntry>> backup_list(const std::string& folder);
Result<std::string> backup_default_folder();
// The file work of a restore: only a backup file (by its name) is swapped in. The program restarts after.
Result<void> restore_swap(const std::string& file);
// The restart that ends a restore, from the window's thread; it answers only when it failed.
Result<void> restart_after_restore();
// restore_swap, then the restart; on success the call is never answered.
Result<void> restore_db(const shell::AppHandle& app, const std::string& file);

}  // namespace tolv::sync
