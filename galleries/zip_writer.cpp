/*
 * Writes a ZIP front to back through a buffer, going back only to fill in each entry's checksum
 * and sizes. Calls must run open, then start_entry, write and finish_entry for each file, then
 * finish. Entry details stay in memory until finish turns them into the central directory. Offsets
 * count bytes written plus bytes buffered, so they hold whether or not the buffer has been
 * flushed.
 */
#include "galleries/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libdeflate.h>

namespace tolv::galleries {

namespace {

constexpr size_t kBuffer = 1 << 18;
constexpr uint16_t kVersion = 45;           // ZIP64
constexpr uint16_t kMadeBy = 3 << 8 | 45;   // Unix, for the permission bits
constexpr uint16_t kDate1980 = 1 << 5 | 1;  // 1980-01-01, time 00:00
constexpr uint32_t kRegularFile = 0100644u << 16;

// Builds records in memory, low byte first as ZIP requires: u16(0x0102) appends 02, 01.
struct Bytes {
  std::vector<uint8_t> b;
  void u16(uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void u32(uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

uint16_t name_flags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return 1 << 11;  // UTF-8 name
  return 0;
}

Error sys_error() { return fail(std::strerror(errno)); }

}  // namespace

ZipWriter::~ZipWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ZipWriter::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return sys_error();
  buf_.reserve(kBuffer);
  return {};
}

Result<void> ZipWriter::flush() {
  size_t done = 0;
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys_error();
    done += size_t(n);
  }
  // Advances only once the whole buffer is out; clearing it then leaves bytes_written() unchanged.
  offset_ += buf_.size();
  buf_.clear();
  return {};
}

Result<void> ZipWriter::put(const void* data, size_t n) {
  if (fd_ < 0) return fail("The archive isn't open.");
  auto* p = static_cast<const uint8_t*>(data);
  // Buffered bytes must go out before a large block is written directly, or the archive's order
  // would break.
  if (buf_.size() + n > kBuffer) {
    if (auto r = flush(); !r) return r;
    if (n >= kBuffer) {  // large blocks go straight through
      while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return sys_error();
        p += w;
        n -= size_t(w);
        offset_ += uint64_t(w);
      }
      return {};
    }
  }
  buf_.insert(buf_.end(), p, p + n);
  return {};
}

// pwrite leaves the file position alone, so later appends still land at the end.
Result<void> ZipWriter::pwrite_all(const void* data, size_t n, uint64_t at) {
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, p, n, off_t(at));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return sys_error();
    p += w;
    n -= size_t(w);
    at += uint64_t(w);
  }
  return {};
}

Result<void> ZipWriter::start_entry(const std::string& name) {
  if (in_entry_) return fail("The previous archive entry isn't finished.");
  if (name.empty() || name.size() > 0xFFFF) return fail("The archive entry name is empty or too long.");
  Entry e;
  e.name = name;
  // Taken before the header is queued: this is where the local header starts.
  e.offset = bytes_written();
  Bytes h;
  h.u32(0x04034b50);
  h.u16(kVersion);
  h.u16(name_flags(name));
  h.u16(0);  // stored
  h.u16(0);
  h.u16(kDate1980);
  h.u32(0);  // CRC-32, filled in by finish_entry
  // All ones sends readers to the ZIP64 extra field for the real sizes.
  h.u32(0xFFFFFFFF);
  h.u32(0xFFFFFFFF);
  h.u16(uint16_t(name.size()));
  // Two bytes of tag, two of length and two 8-byte sizes.
  h.u16(20);
  h.str(name);
  h.u16(0x0001);  // ZIP64 extra: sizes, filled in by finish_entry
  h.u16(16);
  h.u64(0);
  h.u64(0);
  if (auto r = put(h.b.data(), h.b.size()); !r) return r;
  entries_.push_back(std::move(e));
  in_entry_ = true;
  return {};
}

Result<void> ZipWriter::write(const uint8_t* data, size_t n) {
  if (!in_entry_) return fail("No archive entry is open.");
  Entry& e = entries_.back();
  // The running checksum starts at 0 and continues across calls, so an entry can arrive in blocks
  // of any size.
  e.crc = libdeflate_crc32(e.crc, data, n);  // carry-less multiply: zlib's table loop cost a third of the copy
  e.size += n;
  return put(data, n);
}

Result<void> ZipWriter::finish_entry() {
  if (!in_entry_) return fail("No archive entry is open.");
  in_entry_ = false;
  Entry& e = entries_.back();
  // The header may still be buffered; without this flush its zeros would later overwrite the
  // patched values.
  if (auto r = flush(); !r) return r;
  Bytes crc, sizes;
  crc.u32(e.crc);
  sizes.u64(e.size);
  sizes.u64(e.size);
  // The CRC follows 14 bytes of header fields. The sizes follow the 30-byte fixed part, the name
  // and 4 bytes of extra-field head: for "a.jpg" at offset 0, that is 14 and 39.
  if (auto r = pwrite_all(crc.b.data(), 4, e.offset + 14); !r) return r;
  return pwrite_all(sizes.b.data(), 16, e.offset + 30 + e.name.size() + 4);
}

Result<void> ZipWriter::finish() {
  if (in_entry_) return fail("The last archive entry isn't finished.");
  uint64_t cd_start = bytes_written();
  for (const Entry& e : entries_) {
    // The offset joins the extra field only when its 32-bit slot holds the marker, raising the
    // length from 16 to 24.
    bool big_offset = e.offset >= zip64_from_;
    Bytes h;
    h.u32(0x02014b50);
    h.u16(kMadeBy);
    h.u16(kVersion);
    h.u16(name_flags(e.name));
    h.u16(0);
    h.u16(0);
    h.u16(kDate1980);
    h.u32(e.crc);
    h.u32(0xFFFFFFFF);
    h.u32(0xFFFFFFFF);
    h.u16(uint16_t(e.name.size()));
    h.u16(big_offset ? 28 : 20);
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(kRegularFile);
    h.u32(big_offset ? 0xFFFFFFFF : uint32_t(e.offset));
    h.str(e.name);
    h.u16(0x0001);
    h.u16(big_offset ? 24 : 16);
    h.u64(e.size);
    // Written twice because stored data has equal compressed and uncompressed sizes.
    h.u64(e.size);
    if (big_offset) h.u64(e.offset);
    if (auto r = put(h.b.data(), h.b.size()); !r) return r;
  }
  uint64_t cd_end = bytes_written(), cd_size = cd_end - cd_start, count = entries_.size();
  // 0xFFFF entries already need ZIP64, since that value is the marker in the 16-bit count.
  bool z64 = count >= 0xFFFF || cd_start >= zip64_from_ || cd_size >= zip64_from_;
  Bytes t;
  if (z64) {
    t.u32(0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8.
    t.u64(44);
    t.u16(kMadeBy);
    t.u16(kVersion);
    t.u32(0);
    t.u32(0);
    t.u64(count);
    t.u64(count);
    t.u64(cd_size);
    t.u64(cd_start);
    t.u32(0x07064b50);
    t.u32(0);
    // The ZIP64 end record starts right where the directory ends.
    t.u64(cd_end);
    t.u32(1);
  }
  t.u32(0x06054b50);
  t.u16(0);
  t.u16(0);
  t.u16(z64 ? 0xFFFF : uint16_t(count));
  t.u16(z64 ? 0xFFFF : uint16_t(count));
  t.u32(z64 ? 0xFFFFFFFF : uint32_t(cd_size));
  t.u32(z64 ? 0xFFFFFFFF : uint32_t(cd_start));
  t.u16(0);
  if (auto r = put(t.b.data(), t.b.size()); !r) return r;
  if (auto r = flush(); !r) return r;
  int fd = fd_;
  // Cleared before closing so the destructor can't close the descriptor again, even when close
  // reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return sys_error();
  return {};
}

}  // namespace tolv::galleries
