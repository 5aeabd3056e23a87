// The sync folder's guarded file interface: paths are relative names inside the chosen root.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "sync/files.h"

namespace tolv::sync {

// The absolute path of `path` inside `root`, or "The sync folder path isn't complete." /
// "That path isn't inside the sync folder.".
Result<std::filesystem::path> resolve_sync_path(const std::string& root, const std::string& path);

// A file of the sync folder written in pieces with sync_write's rules and sentences: made as a temporary
// file beside it and renamed over it only once whole and on disk; dropped uncommitted, it leaves nothing.
class SyncFileWriter {
 public:
  static Result<std::unique_ptr<SyncFileWriter>> open(const std::string& root, const std::string& path);
  Result<void> append(std::string_view data);
  Result<void> commit();
  ~SyncFileWriter();
  SyncFileWriter(const SyncFileWriter&) = delete;
  SyncFileWriter& operator=(const SyncFileWriter&) = delete;

 private:
  SyncFileWriter() = default;
  Result<void> failed(const std::string& cause);
  Fd dir_;
  Fd out_;
  std::filesystem::path target_;
  std::string name_;
  std::string tmp_;
  bool done_ = false;
};

// sync_read's file a piece at a time as it is asked for, with its refusals and sentences: each piece is
// whole characters, checked as text. Text that isn't UTF-8 is refused once the file was read to its end,
// as sync_read tells it.
class SyncPieceReader {
 public:
  // Null when the file isn't there.
  static Result<std::unique_ptr<SyncPieceReader>> open(const std::string& root, const std::string& path);
  // The next piece, good until the next call; empty at the end.
  Result<std::string_view> next();
  // Back to the start of the file opened, even if another has taken its name since.
  Result<void> rewind();
  // The file opened as it was then: a write, a replacement or a change of size gives another stamp.
  struct Stamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  const Stamp& stamp() const { return stamp_; }
  SyncPieceReader(const SyncPieceReader&) = delete;
  SyncPieceReader& operator=(const SyncPieceReader&) = delete;

 private:
  SyncPieceReader() = default;
  Fd f_;
  std::string cant_;
  std::unique_ptr<char[]> buf_;
  size_t have_ = 0, cut_ = 0;  // bytes in buf_, and those handed on
  uint64_t total_ = 0;
  bool ended_ = false;
  Stamp stamp_;
};

// The same, each piece handed to `take` as it is read until `take` answers false. False when the file
// isn't there.
Result<bool> sync_read_pieces(const std::string& root, const std::string& path,
                              const std::function<bool(std::string_view)>& take);

// The last white-space separated word of the first readable identity file; the files' own error text
// when none can be read, "Couldn't read this PC's id." when the text holds no word.
Result<std::string> machine_id_from(const std::vector<std::filesystem::path>& files);

}  // namespace tolv::sync
