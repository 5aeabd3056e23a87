// zip_photos: the "Download all" archive of a gallery, JPEGs stored as they are.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "galleries/commands.h"
#include "galleries/image_tool.h"
#include "galleries/zip_writer.h"
#include "shell/progress.h"

namespace tolv::galleries {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor and removes a converted copy when the item is done with, whatever happened.
struct ItemFiles {
  // -1 means nothing to close, and an empty converted means nothing to remove, so originals are
  // never deleted.
  int fd = -1;
  std::string converted;
  ~ItemFiles() {
    if (fd >= 0) ::close(fd);
    if (!converted.empty()) {
      std::error_code ignored;
      fs::remove(converted, ignored);
    }
  }
};

// Copies one photo into the archive, converting it first if its extension isn't a JPEG one. After
// an error the entry may be half written, so the caller must give up the archive.
Result<void> add_item(ZipWriter& zip, const ZipItem& item, size_t index, const fs::path& folder,
                      std::unordered_set<std::string>& used, std::vector<uint8_t>& buf) {
  ItemFiles files;
  std::string path = item.src;
  if (!has_jpeg_extension(item.src)) {
    std::string out = (folder / ("z-" + std::to_string(index) + ".jpg")).string();
    // Recorded before converting, so a partial file left by a failed conversion is removed too.
    files.converted = out;
    if (auto r = convert_photo(item.src, out, 92); !r) return fail("Couldn't convert " + item.src + ": " + r.error());
    path = out;
  }
  std::string entry = zip_entry_name(item.name, used);
  if (auto r = zip.start_entry(entry); !r) return r;
  files.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (files.fd < 0) return fail("Couldn't read " + item.src + ": " + std::strerror(errno));
  for (;;) {
    ssize_t n = ::read(files.fd, buf.data(), buf.size());
    // A read interrupted by a signal is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    if (auto r = zip.write(buf.data(), size_t(n)); !r) return r;
  }
  return zip.finish_entry();
}

}  // namespace

Result<ZipResult> zip_photos(const FolderResult& cache_folder, const std::string& job,
                             const std::vector<ZipItem>& items, const std::string& file_name) {
  // Both names become parts of paths, so they are checked before any folder is made.
  if (!is_plain_name(job) || !is_plain_name(file_name)) return fail("Bad name");
  if (!cache_folder) return cache_folder.failure();
  fs::path folder = cache_folder.value() / "galleries" / job;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  fs::path archive = folder / file_name;
  ZipWriter zip;
  if (auto r = zip.open(archive.string()); !r) return r.failure();
  std::unordered_set<std::string> used;
  // One 1 MiB buffer serves all items. Full reads exceed the writer's 256 KiB buffer and so bypass
  // it.
  std::vector<uint8_t> buf(1 << 20);
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto r = add_item(zip, items[i], i, folder, used, buf); !r) return r.failure();
    // Sent after the item is complete, so the count runs from 1 to the number of items.
    shell::emit_progress(shell::kZipProgress, {job, uint64_t(i + 1), uint64_t(items.size())});
  }
  if (auto r = zip.finish(); !r) return r.failure();
  // The size is final only now, after finish has written the end records and closed the file.
  uint64_t bytes = fs::file_size(archive, ec);
  if (ec) return fail(ec.message());
  return ZipResult{archive.string(), bytes};
}

}  // namespace tolv::galleries
