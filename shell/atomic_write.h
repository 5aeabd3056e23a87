// Writing a whole file so that readers see either the old file or the complete new one, never a part.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::shell {

// Writes bytes to a fresh temporary file beside `path`, flushes it and renames it over `path`.
// On failure the temporary file is removed and the error is the system's text ("Permission denied").
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same for content too large to hold at once: bytes are appended through a buffer into the
// temporary file and commit() flushes and renames it; a file never committed is removed.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& path);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // The buffer the caller appends to; flushed to the file once it holds enough.
  std::string& buffer() { return buffer_; }
  Result<void> flush_if_full() { return buffer_.size() >= kFlushAt ? flush() : Result<void>{}; }
  // Writes bytes after what the buffer holds, without copying them into it.
  Result<void> write(std::string_view bytes);
  Result<void> commit();
  // Removes the temporary file now; nothing is written after.
  void discard();

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  AtomicFile(std::filesystem::path path, std::filesystem::path tmp, int fd);
  Result<void> flush() { return write({}); }
  Result<void> write_all(std::string_view bytes);
  Result<void> abandon(int err);

  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tolv::shell
