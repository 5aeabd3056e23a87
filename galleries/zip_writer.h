// A streaming ZIP writer: stored (uncompressed) entries with ZIP64 size fields, one after another.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tolv::galleries {

class ZipWriter {
 public:
  // Sizes and offsets at or above `zip64_from` are written in ZIP64 form (tests lower it to see that form
  // on small archives).
  explicit ZipWriter(uint64_t zip64_from = 0xFFFFFFFFull) : zip64_from_(zip64_from) {}
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Result<void> open(const std::string& path);  // creates or truncates
  Result<void> start_entry(const std::string& name);
  Result<void> write(const uint8_t* data, size_t n);
  Result<void> finish_entry();
  Result<void> finish();  // central directory and end records; closes the file
  uint64_t bytes_written() const { return offset_ + buf_.size(); }

 private:
  struct Entry {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
  };
  Result<void> put(const void* data, size_t n);
  Result<void> flush();
  Result<void> pwrite_all(const void* data, size_t n, uint64_t at);

  int fd_ = -1;
  uint64_t zip64_from_;
  uint64_t offset_ = 0;  // bytes on disk (before the buffer)
  std::vector<uint8_t> buf_;
  std::vector<Entry> entries_;
  bool in_entry_ = false;
};

}  // namespace tolv::galleries
