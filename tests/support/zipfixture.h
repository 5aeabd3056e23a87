// Builds small ZIP archives for tests with libzip (include only from tests that link libzip).
#pragma once
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace tolv::testing {

// One file of the archive to build; write_zip takes the name as UTF-8.
struct ZipEntry {
  std::string name;
  std::string content;
  bool store = false;  // stored instead of deflated
};

// The sources borrow the entries' bytes (the last argument 0 tells libzip not to free them), and
// libzip reads them in zip_close. The entries must therefore stay unchanged until this returns.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    // A name that occurs twice keeps the later content because of the overwrite flag. Once the add
    // succeeds the archive owns the source; after a failure it is still ours to free.
    zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) {
      zip_source_free(s);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed for " + e.name);
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  // Compressing and writing happen here, so a full disk or a bad path may not show before this
  // call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir d;
  write_zip(d / "x.zip", entries);
  return read_file(d / "x.zip");
}

}  // namespace tolv::testing

namespace tolv::testing {

// Writes one deflated entry whose content is pulled from `next` (empty = end), never held whole.
template <class Next>
void write_zip_streamed(const std::filesystem::path& path, const std::string& name, Next next) {
  // What the callback keeps between reads: the current chunk and how much of it has been handed
  // out.
  struct State {
    Next next;
    std::string pending;
    size_t at = 0;
  };
  // The callback has no captures, so it can serve as a C function pointer and gets this state
  // through ud. It lives on the heap because libzip ends its life with ZIP_SOURCE_FREE.
  auto* st = new State{std::move(next), {}, 0};
  zip_source_callback cb = [](void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
    auto* s = static_cast<State*>(ud);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: return 0;
      case ZIP_SOURCE_READ: {
        zip_uint64_t out = 0;
        // Fills the buffer across chunk borders. With chunks of 5 bytes and len 8, it copies 5,
        // pulls the next chunk, copies 3 and leaves 2 for the next read.
        while (out < len) {
          if (s->at == s->pending.size()) {
            s->pending = s->next();
            s->at = 0;
            // This leaves the loop with what was copied so far; a read that returns 0 is the end.
            // After a partly filled read next may be called again, so it must go on returning
            // empty.
            if (s->pending.empty()) break;
          }
          size_t n = std::min<size_t>(len - out, s->pending.size() - s->at);
          std::memcpy(static_cast<char*>(data) + out, s->pending.data() + s->at, n);
          s->at += n;
          out += n;
        }
        return static_cast<zip_int64_t>(out);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        // No field is marked valid: the size isn't known before the content has been pulled.
        zip_stat_init(static_cast<zip_stat_t*>(data));
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
      case ZIP_SOURCE_FREE: delete s; return 0;
      case ZIP_SOURCE_SUPPORTS:
        // Seeking isn't offered, so libzip has to take the content from front to back. The -1 ends
        // the argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: return -1;
    }
  };
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  zip_source_t* src = zip_source_function(z, cb, st);
  if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(src);
    zip_discard(z);
    throw std::runtime_error("zip_file_add failed");
  }
  // next runs during this call, so whatever it refers to must still be alive here.
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(z));
}

}  // namespace tolv::testing
