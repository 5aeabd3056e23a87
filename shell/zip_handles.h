// Owners of libzip handles for the folders that read archives (trademark files, Instagram exports).
#pragma once
#include <zip.h>

namespace tolv::shell {

struct ZipArchive {
  zip_t* z = nullptr;
  ~ZipArchive() {
    if (z) zip_discard(z);
  }
};

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f) zip_fclose(f);
  }
};

}  // namespace tolv::shell
