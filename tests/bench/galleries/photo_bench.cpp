// Resize and ZIP speed against the usual tools, at the same parallelism, printed as ratios (no assertions).
//   photo_bench [--tiny] [--photos N] [--width W] [--height H] [--workers P] [--zip-files N] [--zip-mb M]
//               [--zip-only] [--no-settle] [--scaling-only] [--resize-once P] [--photos-dir D] [--make-only]
//               [--formats-only]
// Resize: our resize_images (large 1600 / thumb 1200 from the large) vs vipsthumbnail and ImageMagick run as
// P single-threaded processes side by side doing the same two steps, and ours with one worker against P workers
// as whole processes (time, CPU time and page faults), both in a first call and in a later call of the same
// process, whose workers hold their buffers as in a delivery's calls after its first. ZIP: zip_photos vs copying the same bytes into one file in
// the same folder, and vs `zip -0`; then at camera scale (--zip-files N of --zip-mb M incompressible bytes, 200
// of 8 by default) vs a read/write copy and vs an in-kernel copy (copy_file_range, what `cat` does). Formats: at the
// photo size, a JPEG, PNG, LZW TIFF, WebP and HEIC each, the memory one worker takes (two workers less one) beside
// vipsthumbnail's for the same file, and the time against decoding the whole picture first.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <random>
#include <thread>

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "galleries/commands.h"
#include "galleries/image.h"
#include "galleries/resample.h"
#include "shell/cpus.h"
#include "tests/support/testsupport.h"

extern char** environ;

using namespace tolv::galleries;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double seconds = 0;
  long peak_kb = 0;  // largest resident set of one process
  double cpu = 0;    // user + system seconds
  long faults = 0;   // minor + major page faults
};

double cpu_of(const struct rusage& ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The middle run of several by time (the machine may be shared).
Run median_of(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

// A plain copy of the files, end to end into one file, through a 1 MiB buffer: the floor for a stored ZIP.
bool copy_into_one(const std::vector<ZipItem>& items, const fs::path& dest) {
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (const auto& it : items) {
    int in = ::open(it.src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0;)
      for (ssize_t done = 0; ok && done < n;) {
        ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
        ok = w > 0;
        done += w;
      }
    ::close(in);
  }
  return ::close(out) == 0 && ok;
}

// The same end to end copy done in the kernel, the way `cat` copies between files.
bool kernel_copy_into_one(const std::vector<ZipItem>& items, const fs::path& dest) {
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  bool ok = true;
  for (const auto& it : items) {
    int in = ::open(it.src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    for (ssize_t n; ok && (n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0)) != 0;) ok = n > 0;
    ::close(in);
  }
  return ::close(out) == 0 && ok;
}

// Runs argv and waits; answers its exit status and records its peak memory.
int run(const std::vector<std::string>& argv, long& peak_kb, const std::vector<std::string>& env_extra = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store(env_extra);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) return 127;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  peak_kb = std::max(peak_kb, ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Each worker's steps run one after another, the workers side by side.
Run run_tool(const std::vector<std::vector<std::vector<std::string>>>& per_photo, unsigned workers,
             const std::vector<std::string>& env) {
  workers = unsigned(per_photo.size());
  std::atomic<size_t> next{0};
  std::atomic<long> peak{0};
  std::atomic<bool> failed{false};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < per_photo.size();)
        for (const auto& argv : per_photo[i]) {
          if (argv.empty()) continue;
          long p = 0;
          if (run(argv, p, env) != 0) failed = true;
          long cur = peak.load();
          while (p > cur && !peak.compare_exchange_weak(cur, p)) {
          }
        }
    });
  for (auto& t : pool) t.join();
  Run r{std::chrono::duration<double>(Clock::now() - t0).count(), peak.load()};
  if (failed) {
    std::fprintf(stderr, "a peer tool failed: %s\n", per_photo[0][0][0].c_str());
    std::exit(1);
  }
  return r;
}

// Our command in a child process, so its peak memory is its own.
template <class Fn>
Run run_ours(Fn fn) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "our command failed\n");
    std::exit(1);
  }
  return {std::chrono::duration<double>(Clock::now() - t0).count(), ru.ru_maxrss, cpu_of(ru),
          ru.ru_minflt + ru.ru_majflt};
}

// Our command after a first call in the same process, timed from inside the child: what a delivery's later
// calls of a batch see once the workers hold their buffers.
template <class Warm, class Fn>
Run run_ours_warm(Warm warm, Fn fn) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!warm()) _exit(1);
    struct rusage a {}, b {};
    getrusage(RUSAGE_SELF, &a);
    auto t0 = Clock::now();
    bool ok = fn();
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &b);
    r.cpu = cpu_of(b) - cpu_of(a);
    r.faults = (b.ru_minflt + b.ru_majflt) - (a.ru_minflt + a.ru_majflt);
    r.peak_kb = b.ru_maxrss;
    if (::write(fds[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(1);
    _exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  Run r;
  bool got = ::read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "our command failed\n");
    std::exit(1);
  }
  return r;
}

// A photo-like picture: smooth light with fine grain, so it codes like a camera file.
void make_photo(const fs::path& path, uint32_t w, uint32_t h, unsigned seed) {
  Image img(w, h, 3);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = img.row(y);
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      int base = int(128 + 90 * std::sin(x * 0.004 + seed) * std::cos(y * 0.003));
      p[0] = uint8_t(std::clamp(base + grain(rng), 0, 255));
      p[1] = uint8_t(std::clamp(base / 2 + 60 + grain(rng), 0, 255));
      p[2] = uint8_t(std::clamp(255 - base + grain(rng), 0, 255));
    }
  }
  if (!write_jpeg_file(path.string(), img, 92)) std::exit(1);
}

// ---- each format at camera size ----

bool write_png_file(const fs::path& path, const Image& img) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.height; ++y) png_write_row(png, img.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

bool write_lzw_tiff(const fs::path& path, const Image& img) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  bool ok = true;
  for (uint32_t y = 0; ok && y < img.height; ++y) ok = TIFFWriteScanline(t, const_cast<uint8_t*>(img.row(y)), y, 0) >= 0;
  TIFFClose(t);
  return ok;
}

bool write_webp(const fs::path& path, const Image& img) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeRGB(img.pixels.data(), int(img.width), int(img.height), int(img.width * 3), 90, &out);
  bool ok = n > 0;
  if (ok) tolv::testing::write_file(path, std::string(reinterpret_cast<const char*>(out), n));
  WebPFree(out);
  return ok;
}

heif_error heif_append(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// False when this libheif has no HEVC encoder.
bool write_heic(const fs::path& path, const Image& img) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok;
  std::string data;
  if (ok) {
    heif_encoder_set_lossy_quality(enc, 90);
    heif_image* hi = nullptr;
    heif_image_create(int(img.width), int(img.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &hi);
    heif_image_add_plane(hi, heif_channel_interleaved, int(img.width), int(img.height), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(hi, heif_channel_interleaved, &stride);
    for (uint32_t y = 0; y < img.height; ++y) std::memcpy(plane + size_t(y) * stride, img.row(y), img.width * 3);
    ok = heif_context_encode_image(ctx, hi, enc, nullptr, nullptr).code == heif_error_Ok;
    heif_writer writer{1, heif_append};
    ok = ok && heif_context_write(ctx, &writer, &data).code == heif_error_Ok;
    heif_image_release(hi);
    heif_encoder_release(enc);
  }
  heif_context_free(ctx);
  if (ok) tolv::testing::write_file(path, data);
  return ok;
}

// What a photo cost before photos were read in rows: the whole picture decoded (a JPEG already reduced), shrunk,
// and the copies written, as the converter did it.
bool resize_whole(const std::vector<ResizeJob>& items, const fs::path& out, uint32_t large, uint32_t thumb) {
  for (const auto& it : items) {
    auto d = decode_file(it.src, DecodeOptions{.fit_within = large});
    if (!d) return false;
    FitSize t = fit_size(d->source_width, d->source_height, large);
    Image l = resize_lanczos3(d->image, t.width, t.height);
    apply_orientation(l, d->orientation);
    FitSize tt = fit_size(l.width, l.height, thumb);
    Image th = resize_lanczos3(l, tt.width, tt.height);
    if (!write_jpeg_file((out / ("l-" + it.key + ".jpg")).string(), l, 82) ||
        !write_jpeg_file((out / ("t-" + it.key + ".jpg")).string(), th, 72))
      return false;
  }
  return true;
}

// Per format at the photo size: what one worker costs in memory, as the difference between two workers and one
// each resizing a photo of its own (a process's own start and libraries cancel out), beside one worker over the
// idle process and vipsthumbnail's process for the same file; and the time against the whole-picture route.
void formats_at_size(const fs::path& dir, const FolderResult& cache, uint32_t width, uint32_t height, uint32_t large,
                     uint32_t thumb, const std::string& vips, bool tiny) {
  const std::string gnu_time = tolv::testing::find_program("time");
  Image picture(width, height, 3);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = picture.row(y);
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      int base = int(128 + 90 * std::sin(x * 0.004) * std::cos(y * 0.003));
      p[0] = uint8_t(std::clamp(base + grain(rng), 0, 255));
      p[1] = uint8_t(std::clamp(base / 2 + 60 + grain(rng), 0, 255));
      p[2] = uint8_t(std::clamp(255 - base + grain(rng), 0, 255));
    }
  }
  struct Format {
    const char* name;
    const char* ext;
    bool (*write)(const fs::path&, const Image&);
  } formats[] = {
      {"JPEG", "jpg", [](const fs::path& p, const Image& i) { return bool(write_jpeg_file(p.string(), i, 92)); }},
      {"PNG", "png", write_png_file},
      {"LZW TIFF", "tif", write_lzw_tiff},
      {"WebP", "webp", write_webp},
      {"HEIC", "heic", write_heic},
  };
  fs::path src = dir / "formats";
  fs::create_directories(src);
  fs::create_directories(dir / "whole");
  fs::create_directories(dir / "vips-f");
  Run idle = run_ours([] { return true; });
  std::printf("formats %u x %u (%.0f MP), large %u, thumbnail %u; memory over the idle process (%.1f MB), medians "
              "of %d runs\n",
              width, height, width * double(height) / 1e6, large, thumb, idle.peak_kb / 1024.0, tiny ? 1 : 3);
  for (const Format& f : formats) {
    std::vector<ResizeJob> items;
    bool made = true;
    // Coded once (a camera-size HEIC takes minutes to code), the second worker's photo a copy of the first.
    for (int i = 0; i < 2 && made; ++i) {
      fs::path p = src / ("f" + std::to_string(i) + "." + f.ext);
      std::error_code ec;
      made = i == 0 ? f.write(p, picture) : fs::copy_file(items[0].src, p, fs::copy_options::overwrite_existing, ec);
      items.push_back({p.string(), std::string(f.ext) + std::to_string(i)});
    }
    if (!made) {
      std::printf("formats %-8s left out: this machine can't write one\n", f.name);
      continue;
    }
    std::vector<Run> one, two, whole;
    for (int i = 0; i < (tiny ? 1 : 3); ++i) {
      one.push_back(run_ours([&] { return bool(resize_images(cache, "fmt1", {items[0]}, large, thumb, false, std::nullopt, 1)); }));
      two.push_back(run_ours([&] { return bool(resize_images(cache, "fmt2", items, large, thumb, false, std::nullopt, 2)); }));
      whole.push_back(run_ours([&] { return resize_whole({items[0]}, dir / "whole", large, thumb); }));
    }
    Run o = median_of(one), w = median_of(whole);
    long peak1 = 0, peak2 = 0;
    for (const auto& r : one) peak1 = std::max(peak1, r.peak_kb);
    for (const auto& r : two) peak2 = std::max(peak2, r.peak_kb);
    long wpeak = 0;
    for (const auto& r : whole) wpeak = std::max(wpeak, r.peak_kb);
    // vipsthumbnail makes the large copy of the same file, one thread; its own start measured on a tiny file. A
    // child spawned from this large process starts its peak at this process's size, so GNU time, small itself,
    // reports vipsthumbnail's own.
    long vpeak = 0, vidle = 0, unused = 0;
    auto peak_of = [&](std::vector<std::string> argv, long& kb) {
      fs::path report = dir / "vips-f" / "peak.txt";
      if (!gnu_time.empty()) argv.insert(argv.begin(), {gnu_time, "-f", "%M", "-o", report.string()});
      int rc = run(argv, unused, {"VIPS_CONCURRENCY=1"});
      if (!gnu_time.empty()) kb = std::atol(tolv::testing::read_file(report).c_str());
      return rc;
    };
    auto v0 = Clock::now();
    int vrc = peak_of({vips, items[0].src, "-s", std::to_string(large), "-o",
                       (dir / "vips-f" / "l-%s.jpg[Q=82]").string()}, vpeak);
    double vs = std::chrono::duration<double>(Clock::now() - v0).count();
    fs::path tiny_file = src / "tiny.jpg";
    if (!fs::exists(tiny_file) && !write_jpeg_file(tiny_file.string(), Image(8, 8, 3), 90)) return;
    peak_of({vips, tiny_file.string(), "-s", "8", "-o", (dir / "vips-f" / "tiny-%s.jpg").string()}, vidle);
    double mb = 1024.0;
    std::printf("formats %-8s (%5.1f MB file): per worker %.1f MB (two workers less one; goal: at most 64%s), one "
                "worker %.1f MB over idle, the whole-picture route %.1f MB over idle | vipsthumbnail %s%.1f MB over "
                "its start (%.1f MB peak%s)\n",
                f.name, fs::file_size(items[0].src) / 1048576.0, (peak2 - peak1) / mb,
                std::strcmp(f.name, "HEIC") == 0 ? ", not held for HEIC" : "", (peak1 - idle.peak_kb) / mb,
                (wpeak - idle.peak_kb) / mb, vrc == 0 ? "" : "(failed) ", (vpeak - vidle) / mb, vpeak / mb,
                gnu_time.empty() ? "; unmeasured without GNU time" : "");
    std::printf("formats %-8s time: ours %.3f s, the whole-picture route %.3f s, %.2fx (goal: at most 1.2x) | "
                "vipsthumbnail %.3f s (large copy only)\n",
                f.name, o.seconds, w.seconds, o.seconds / w.seconds, vs);
  }
}

// A camera card's worth: files of random bytes (JPEG data doesn't compress either), named as photos.
int zip_at_scale(const tolv::testing::TempDir& dir, const FolderResult& cache, unsigned files, unsigned mb,
                 bool tiny, bool settle_writes) {
  fs::path src = dir / "camera";
  fs::create_directories(src);
  std::vector<ZipItem> items;
  std::mt19937_64 rng(7);
  std::vector<uint64_t> bytes(size_t(mb) << 17);
  for (unsigned i = 0; i < files; ++i) {
    for (auto& b : bytes) b = rng();
    fs::path p = src / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    tolv::testing::write_file(p, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size() * 8));
    items.push_back({p.string(), "IMG_" + std::to_string(1000 + i)});
  }
  // Each run starts without the one before still being written back (--no-settle shows what that costs whichever
  // side runs next), and with the sources read once.
  auto settle = [&] {
    if (settle_writes) ::sync();
  };
  copy_into_one(items, dir / "warm.bin");
  fs::remove(dir / "warm.bin");
  std::vector<Run> zr, cr, kr;
  for (int i = 0; i < (tiny ? 1 : 5); ++i) {
    settle();
    zr.push_back(run_ours([&] { return bool(zip_photos(cache, "camera", items, "photos.zip")); }));
    settle();
    cr.push_back(run_ours([&] { return copy_into_one(items, dir / "copy.bin"); }));
    settle();
    kr.push_back(run_ours([&] { return kernel_copy_into_one(items, dir / "kcopy.bin"); }));
  }
  Run z = median_of(zr), c = median_of(cr), k = median_of(kr);
  double load[1] = {0};
  getloadavg(load, 1);
  double total = double(files) * mb;
  std::printf("zip     %u files of %u MB (%.0f MB, medians of %zu alternated runs, load average %.1f): ours %.3f s "
              "(CPU %.3f s) | read/write copy %.3f s (CPU %.3f s) | in-kernel copy like cat %.3f s (CPU %.3f s)\n",
              files, mb, total, zr.size(), load[0], z.seconds, z.cpu, c.seconds, c.cpu, k.seconds, k.cpu);
  std::printf("zip     ours / read-write copy %.2fx, ours / in-kernel copy %.2fx (goal: at most 1.3x)\n",
              z.seconds / c.seconds, z.seconds / k.seconds);
  std::string unzip = tolv::testing::find_program("unzip");
  fs::path archive = cache.value() / "galleries" / "camera" / "photos.zip";
  if (!unzip.empty()) {
    long peak = 0;
    if (run({unzip, "-tqq", archive.string()}, peak) != 0) {
      std::fprintf(stderr, "unzip -t refused the archive\n");
      return 1;
    }
    std::printf("zip     unzip -t reads the archive back with every checksum right\n");
  }
  fs::remove_all(src);
  fs::remove_all(archive.parent_path());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured, also into a file
  unsigned photos = 0, workers = tolv::shell::usable_cpus(), zip_files = 200, zip_mb = 8;
  bool zip_only = false, settle = true, scaling_only = false, make_only = false, formats_only = false;
  unsigned resize_once = 0;
  std::string photos_dir;  // kept between runs, for profiling one step
  uint32_t width = 6000, height = 4000, large = 1600, thumb = 1200;
  bool tiny = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? unsigned(std::stoul(argv[++i])) : 0u; };
    if (a == "--tiny") tiny = true;
    else if (a == "--photos") photos = next();
    else if (a == "--width") width = next();
    else if (a == "--height") height = next();
    else if (a == "--workers") workers = std::max(1u, next());
    else if (a == "--zip-files") zip_files = std::max(1u, next());
    else if (a == "--zip-mb") zip_mb = std::max(1u, next());
    else if (a == "--zip-only") zip_only = true;
    else if (a == "--formats-only") formats_only = true;  // the per-format memory and time alone
    else if (a == "--no-settle") settle = false;
    else if (a == "--scaling-only") scaling_only = true;
    else if (a == "--make-only") make_only = true;  // the photos into --photos-dir, for other benchmarks
    else if (a == "--resize-once") resize_once = std::max(1u, next());
    else if (a == "--photos-dir" && i + 1 < argc) photos_dir = argv[++i];
  }
  if (tiny) width = 640, height = 480, large = 320, thumb = 240, workers = std::min(workers, 2u), zip_files = 3,
            zip_mb = 1;
  if (!photos) photos = tiny ? 2 : workers * 2;

  std::string vips = tolv::testing::find_program("vipsthumbnail");
  std::string mogrify = tolv::testing::find_program("mogrify-im6.q16");
  std::string zip = tolv::testing::find_program("zip");
  if (vips.empty() || mogrify.empty() || zip.empty()) {
    std::fprintf(stderr, "missing peer program (vipsthumbnail, mogrify-im6.q16 or zip)\n");
    return 1;
  }

  tolv::testing::TempDir dir;
  FolderResult cache(dir.path() / "cache");
  if (zip_only) return zip_at_scale(dir, cache, zip_files, zip_mb, tiny, settle);
  if (!scaling_only && !make_only && !resize_once)
    formats_at_size(dir.path(), cache, width, height, large, thumb, vips, tiny);
  if (formats_only) return 0;
  fs::path src = photos_dir.empty() ? dir / "src" : fs::path(photos_dir);
  fs::create_directories(src);
  std::vector<ResizeJob> items;
  std::vector<ZipItem> zip_items;
  for (unsigned i = 0; i < photos; ++i) {
    fs::path p = src / ("p" + std::to_string(i) + ".jpg");
    if (photos_dir.empty() || !fs::exists(p)) make_photo(p, width, height, i + 1);
    items.push_back({p.string(), std::to_string(i)});
    zip_items.push_back({p.string(), "p" + std::to_string(i)});
  }
  if (make_only) return 0;
  std::printf("%u photos of %u x %u, large %u, thumbnail %u, %u workers\n", photos, width, height, large, thumb,
              workers);

  // For perf stat or perf record from outside: one resize of the photos with that many workers, in this process.
  if (resize_once) return resize_images(cache, "once", items, large, thumb, false, std::nullopt, resize_once) ? 0 : 1;
  // One worker and all of them alternated, the middle run of each counted.
  std::vector<Run> all_runs, single_runs;
  for (int i = 0; i < (tiny ? 1 : 3); ++i) {
    all_runs.push_back(run_ours(
        [&] { return bool(resize_images(cache, "all", items, large, thumb, false, std::nullopt, workers)); }));
    single_runs.push_back(
        run_ours([&] { return bool(resize_images(cache, "single", items, large, thumb, false, std::nullopt, 1)); }));
  }
  Run ours = median_of(all_runs), single = median_of(single_runs);
  // The same after a first call of one photo per worker.
  std::vector<ResizeJob> first(items.begin(), items.begin() + std::min<size_t>(items.size(), workers));
  std::vector<Run> warm_all, warm_single;
  for (int i = 0; i < (tiny ? 1 : 3); ++i) {
    warm_all.push_back(run_ours_warm(
        [&] { return bool(resize_images(cache, "warm", first, large, thumb, false, std::nullopt, workers)); },
        [&] { return bool(resize_images(cache, "all", items, large, thumb, false, std::nullopt, workers)); }));
    warm_single.push_back(run_ours_warm(
        [&] { return bool(resize_images(cache, "warm", {items[0]}, large, thumb, false, std::nullopt, 1)); },
        [&] { return bool(resize_images(cache, "single", items, large, thumb, false, std::nullopt, 1)); }));
  }
  Run later = median_of(warm_all), later_single = median_of(warm_single);
  Run one = run_ours([&] { return bool(resize_images(cache, "one", {items[0]}, large, thumb, false, std::nullopt)); });
  Run idle = run_ours([&] { return true; });

  double load[1] = {0};
  getloadavg(load, 1);
  unsigned cpus = tolv::shell::usable_cpus();
  auto scaling = [&](const char* what, const Run& one_worker, const Run& all) {
    std::printf("scaling %s, 1 -> %u workers, medians of %zu alternated runs: %.3f s -> %.3f s, %.2fx faster (goal: at "
                "least 5x; load average %.1f on %u processors)\n",
                what, workers, all_runs.size(), one_worker.seconds, all.seconds, one_worker.seconds / all.seconds,
                load[0], cpus);
    std::printf("        CPU per photo %.3f s with 1 worker, %.3f s with %u (%.2fx; near 1 with the goal missed, the "
                "machine is the limit); page faults per photo %.0f with 1 worker, %.0f with %u\n",
                one_worker.cpu / photos, all.cpu / photos, workers, all.cpu / one_worker.cpu,
                double(one_worker.faults) / photos, double(all.faults) / photos, workers);
  };
  single.faults -= idle.faults;
  ours.faults -= idle.faults;
  scaling("a first call in a fresh process", single, ours);
  scaling("a later call (what a delivery's calls after its first see)", later_single, later);
  if (scaling_only) return 0;

  // The peers get each worker's share of the photos in one process per step, so start-up is paid once.
  for (const char* d : {"vips", "vips-t", "magick", "magick-t"}) fs::create_directories(dir / d);
  std::vector<std::vector<std::vector<std::string>>> vips_jobs(workers), magick_jobs(workers);
  std::string lg = std::to_string(large) + "x" + std::to_string(large) + ">";
  std::string th = std::to_string(thumb) + "x" + std::to_string(thumb) + ">";
  for (unsigned w = 0; w < workers && w < photos; ++w) {
    std::vector<std::string> vl = {vips}, vt = {vips};
    std::vector<std::string> ml = {mogrify, "-path", (dir / "magick").string(), "-filter", "Lanczos", "-resize", lg,
                                   "-quality", "82"};
    std::vector<std::string> mt = {mogrify, "-path", (dir / "magick-t").string(), "-filter", "Lanczos", "-resize",
                                   th, "-quality", "72"};
    for (unsigned i = w; i < photos; i += workers) {
      vl.push_back(items[i].src);
      vt.push_back((dir / "vips" / ("l-p" + std::to_string(i) + ".jpg")).string());
      ml.push_back(items[i].src);
      mt.push_back((dir / "magick" / ("p" + std::to_string(i) + ".jpg")).string());
    }
    vl.insert(vl.end(), {"-s", std::to_string(large), "-o", (dir / "vips" / "l-%s.jpg[Q=82]").string()});
    vt.insert(vt.end(), {"-s", std::to_string(thumb), "-o", (dir / "vips-t" / "t-%s.jpg[Q=72]").string()});
    vips_jobs[w] = {vl, vt};
    magick_jobs[w] = {ml, mt};
  }
  Run v = run_tool(vips_jobs, workers, {"VIPS_CONCURRENCY=1"});
  Run m = run_tool(magick_jobs, workers, {"MAGICK_THREAD_LIMIT=1", "OMP_NUM_THREADS=1"});

  std::printf("resize  ours %.3f s | vipsthumbnail %.3f s | ImageMagick %.3f s\n", ours.seconds, v.seconds, m.seconds);
  std::printf("resize  speed vs vipsthumbnail %.2fx, vs ImageMagick %.2fx (above 1 means ours is faster)\n",
              v.seconds / ours.seconds, m.seconds / ours.seconds);
  std::printf("memory  ours: %.1f MB peak with %u workers, %.1f MB for one photo (process alone %.1f MB)\n",
              ours.peak_kb / 1024.0, workers, one.peak_kb / 1024.0, idle.peak_kb / 1024.0);
  std::printf("memory  per worker about %.1f MB (goal: at most 40) | vipsthumbnail %.1f MB, ImageMagick %.1f MB per process\n",
              (ours.peak_kb - idle.peak_kb) / 1024.0 / std::min(workers, photos), v.peak_kb / 1024.0,
              m.peak_kb / 1024.0);

  // Alternated runs, the middle one of each counted.
  std::vector<Run> zr, cr;
  for (int i = 0; i < (tiny ? 1 : 9); ++i) {
    zr.push_back(run_ours([&] { return bool(zip_photos(cache, "zip", zip_items, "photos.zip")); }));
    cr.push_back(run_ours([&] { return copy_into_one(zip_items, dir / "copy.bin"); }));
  }
  Run z = median_of(zr), c = median_of(cr);
  uint64_t zip_bytes = 0;
  for (const auto& it : zip_items) zip_bytes += fs::file_size(it.src);
  std::vector<std::string> zip_argv = {zip, "-0", "-q", "-j", (dir / "peer.zip").string()};
  for (const auto& it : zip_items) zip_argv.push_back(it.src);
  long zpeak = 0;
  auto t0 = Clock::now();
  if (run(zip_argv, zpeak) != 0) {
    std::fprintf(stderr, "zip -0 failed\n");
    return 1;
  }
  double zs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("zip     %.1f MB: ours %.3f s (CPU %.3f s) | copy into one file %.3f s (CPU %.3f s)\n",
              zip_bytes / 1048576.0, z.seconds, z.cpu, c.seconds, c.cpu);
  // The least CPU of each series: what neighbours on a shared machine disturb least.
  auto least_cpu = [](const std::vector<Run>& rs) {
    double m = rs[0].cpu;
    for (const auto& r : rs) m = std::min(m, r.cpu);
    return m;
  };
  std::printf("zip     ours / copy %.2fx time, %.2fx CPU, %.2fx least CPU of %zu runs (goal: at most 1.2x) | zip -0 "
              "%.3f s, speed vs zip -0 %.2fx\n",
              z.seconds / c.seconds, z.cpu / c.cpu, least_cpu(zr) / least_cpu(cr), zr.size(), zs, zs / z.seconds);
  return zip_at_scale(dir, cache, zip_files, zip_mb, tiny, settle);
}
