// File operations that survive a crash or a power cut: data reaches the disk before a rename makes it
// visible, and the rename itself is made durable by syncing the folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/fd.h"
#include "shell/result.h"

namespace tolv::sync {

using shell::Fd;

// Writes all of data to an open file and fsyncs it; answers the cause.
Result<void> write_all_synced(int fd, std::string_view data);
// Writes data to path (created or truncated, mode 0644) and fsyncs it; a failure removes the file and
// answers the cause.
Result<void> write_synced(const std::filesystem::path& path, std::string_view data);
// fsync of an existing file; answers the cause.
Result<void> sync_file(const std::filesystem::path& path);
// fsync of a folder, so that renames and removals in it are on disk (best effort: some file systems
// refuse it, and there is nothing better to do then).
void sync_folder(const std::filesystem::path& folder);
// Reads the whole file; nullopt in `missing` style when it does not exist (errno ENOENT), otherwise the cause.
struct ReadOutcome {
  bool missing = false;
  std::string data;
  std::string error;  // empty on success
};
ReadOutcome read_whole(const std::filesystem::path& path);

// Text for showing a file name: invalid UTF-8 parts become replacement characters.
std::string lossy_text(std::string_view bytes);
bool valid_text(std::string_view bytes);

}  // namespace tolv::sync
