// What small damaged photos cost to refuse: the photos of the decoders' fuzz folders (all under 1 MB; each
// file's first byte is the fuzz target's options, the rest the photo), each read as a gallery reads a photo
// (decode_file) in a process of its own, its time and the memory it grew by. The
// three files that once took seconds and hundreds of MB are set against their undamaged twins of the same size;
// the worst of all the files against the goal. Prints; asserts nothing about time.
//   damaged_bench [--tiny]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "galleries/image.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoalSeconds = 0.5;
constexpr double kGoalMb = 64;

struct Cost {
  double seconds = 0;
  double mb = 0;  // how much the peak resident size grew while reading
  bool decoded = false;
};

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The photo inside one fuzz input, written out as a file of its own under `dir`.
fs::path photo_of(const fs::path& input, const fs::path& dir) {
  std::ifstream in(input, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path out = dir / (input.parent_path().filename().string() + "-" + input.filename().string());
  std::ofstream(out, std::ios::binary).write(bytes.data() + std::min<size_t>(1, bytes.size()),
                                              std::streamsize(bytes.size() - std::min<size_t>(1, bytes.size())));
  return out;
}

// Reads one file in a child process, so each peak is its own.
Cost read_alone(const fs::path& file) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const long before = peak_kb();
    const auto t0 = std::chrono::steady_clock::now();
    auto d = tolv::galleries::decode_file(file.string());
    Cost c{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
           double(peak_kb() - before) / 1024, bool(d)};
    ssize_t n = write(out[1], &c, sizeof c);
    _exit(n == sizeof c ? 0 : 1);
  }
  close(out[1]);
  Cost c;
  if (read(out[0], &c, sizeof c) != sizeof c) c = {};
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return c;
}

// The median of a few runs of one file, each in a process of its own.
Cost median_of(const fs::path& file, int runs) {
  std::vector<Cost> all;
  for (int i = 0; i < runs; ++i) all.push_back(read_alone(file));
  std::sort(all.begin(), all.end(), [](const Cost& a, const Cost& b) { return a.seconds < b.seconds; });
  Cost m = all[all.size() / 2];
  for (const auto& c : all) m.mb = std::max(m.mb, c.mb);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tiny = argc > 1 && std::strcmp(argv[1], "--tiny") == 0;
  const fs::path corpora = TOLV_GALLERY_CORPORA;
  const int runs = tiny ? 1 : 5;
  char dir_template[] = "/tmp/tolv-damaged-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const fs::path dir = dir_template;
  struct Twin {
    const char* damaged;
    const char* whole;
  };
  const Twin twins[] = {
      {"heif_corpus/alpha-grid-declaring-12000x12000-from-one-tile.heic", "heif_corpus/alpha-grid.heic"},
      {"tiff_corpus/rgba-deflate-declaring-30472x1536.tif", "tiff_corpus/rgba-deflate.tif"},
      {"webp_corpus/lossless-declaring-11528x7175-in-32-bytes.webp", "webp_corpus/lossless-alpha.webp"},
  };
  for (const auto& t : twins) {
    const fs::path damaged = photo_of(corpora / t.damaged, dir), whole = photo_of(corpora / t.whole, dir);
    const Cost d = median_of(damaged, runs), w = median_of(whole, runs);
    std::printf("%s (%ju bytes, %s): %.2f ms, +%.1f MB; its undamaged twin %s (%ju bytes, %s) %.2f ms, +%.1f MB; "
                "ratio %.2fx time (goal: at most %.0f ms and %.0f MB)\n",
                damaged.filename().c_str(), uintmax_t(fs::file_size(damaged)), d.decoded ? "decoded" : "refused",
                d.seconds * 1e3, d.mb, whole.filename().c_str(), uintmax_t(fs::file_size(whole)),
                w.decoded ? "decoded" : "refused", w.seconds * 1e3, w.mb, w.seconds > 0 ? d.seconds / w.seconds : 0.0,
                kGoalSeconds * 1e3, kGoalMb);
  }
  // Every file of the folders, once each (at the tiny size only the first few of each folder).
  Cost slowest, largest;
  std::string slowest_name, largest_name;
  size_t files = 0, refused = 0;
  for (const char* folder : {"heif_corpus", "tiff_corpus", "webp_corpus", "image_corpus"}) {
    std::vector<fs::path> list;
    for (const auto& e : fs::directory_iterator(corpora / folder))
      if (e.is_regular_file() && e.file_size() < (1u << 20)) list.push_back(e.path());
    std::sort(list.begin(), list.end());
    if (tiny && list.size() > 5) list.resize(5);
    for (const auto& input : list) {
      const fs::path f = photo_of(input, dir);
      const Cost c = read_alone(f);
      ++files;
      if (!c.decoded) ++refused;
      if (c.seconds >= slowest.seconds) slowest = c, slowest_name = f.filename();
      if (c.mb >= largest.mb) largest = c, largest_name = f.filename();
    }
  }
  std::printf("all %zu files under 1 MB (%zu refused): slowest %s %.2f ms, %.3fx the goal of %.0f ms; most memory %s "
              "+%.1f MB, %.2fx the goal of %.0f MB\n",
              files, refused, slowest_name.c_str(), slowest.seconds * 1e3, slowest.seconds / kGoalSeconds,
              kGoalSeconds * 1e3, largest_name.c_str(), largest.mb, largest.mb / kGoalMb, kGoalMb);
  fs::remove_all(dir);
  return files > 0 ? 0 : 1;
}
