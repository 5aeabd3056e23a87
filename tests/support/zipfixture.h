// Builds small ZIP archives for tests with libzip (include only from tests that link libzip).
#pragma once
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace tolv::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool store = false;  // stored instead of deflated
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) {
      zip_source_free(s);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed for " + e.name);
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir d;
  write_zip(d / "x.zip", entries);
  return read_file(d / "x.zip");
}

}  // namespace tolv::testing
