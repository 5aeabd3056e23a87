// resize_images: web copies, thumbnails and full-size JPEGs of a batch of photos, several photos at a time.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "galleries/commands.h"
#include "galleries/image_tool.h"
#include "galleries/resample.h"
#include "galleries/watermark.h"
#include "shell/cpus.h"
#include "shell/progress.h"

namespace tolv::galleries {

namespace fs = std::filesystem;

namespace {

struct ResizeSettings {
  fs::path folder;
  uint32_t large_px, thumb_px;
  bool full;
  const MarkSource* mark;
  const WatermarkSpec* spec;
};

// One worker's pictures and coding buffers, kept from photo to photo.
struct WorkerBuffers {
  PhotoScratch photo;
  Image large, thumb;
};

// Worker buffers outlive a call: a delivery resizes in calls of 20 photos, and fresh ones would be taken, zeroed
// and faulted in again on every worker's first photo of every call. clear_resized, at the delivery's end, lets
// the idle ones go.
std::mutex g_pool_mu;
std::vector<std::unique_ptr<WorkerBuffers>> g_pool;

std::unique_ptr<WorkerBuffers> take_buffers() {
  std::lock_guard lk(g_pool_mu);
  if (g_pool.empty()) return std::make_unique<WorkerBuffers>();
  auto b = std::move(g_pool.back());
  g_pool.pop_back();
  return b;
}

void keep_buffers(std::unique_ptr<WorkerBuffers> b) {
  std::lock_guard lk(g_pool_mu);
  if (g_pool.size() < shell::usable_cpus()) g_pool.push_back(std::move(b));
}

Result<void> write_copy(const std::string& path, const Image& img, int quality, const std::string& wrap,
                        std::vector<uint8_t>& encoded) {
  auto r = write_jpeg_file(path, img, quality, encoded);
  if (!r) return fail(wrap + r.error());
  return {};
}

Result<ResizedImage> resize_one(const ResizeJob& item, const ResizeSettings& s, WorkerBuffers& b) {
  if (item.key.find('/') != std::string::npos || item.key.find('\\') != std::string::npos ||
      item.key.find("..") != std::string::npos)
    return fail("Bad name");
  ResizedImage out;
  out.key = item.key;
  out.large = (s.folder / ("l-" + item.key + ".jpg")).string();
  out.thumb = (s.folder / ("t-" + item.key + ".jpg")).string();
  bool make_full = s.full && !s.mark;
  bool copy_full = make_full && has_jpeg_extension(item.src);

  // A non-JPEG full-size copy and the web copy come from one decode, the copy coded as the rows are read.
  Image& large = b.large;
  std::vector<uint8_t>& encoded = b.photo.encoded;
  if (make_full && !copy_full) {
    std::string full = (s.folder / ("f-" + item.key + ".jpg")).string();
    JpegRowWriter copy(full, 92, encoded);
    if (auto r = load_photo_into(item.src, s.large_px, b.photo, large, &copy); !r)
      return fail("Couldn't resize " + item.src + ": " + r.error());
    if (auto r = copy.finish(); !r) return fail("Couldn't convert " + item.src + ": " + r.error());
    out.full = full;
  } else if (auto r = load_photo_into(item.src, s.large_px, b.photo, large); !r) {
    return fail("Couldn't resize " + item.src + ": " + r.error());
  }

  if (s.mark) {
    draw_watermark(large, *s.mark, *s.spec);
    if (auto r = write_copy(out.large, large, 80, "", encoded); !r) return r.failure();
  } else if (auto r = write_copy(out.large, large, 82, "Couldn't resize " + item.src + ": ", encoded); !r) {
    return r.failure();
  }

  // The thumbnail comes from the large copy, so a proof's thumbnail carries the mark.
  FitSize t = fit_size(large.width, large.height, s.thumb_px);
  resize_lanczos3_into(large, t.width, t.height, b.thumb, b.photo.resample);
  if (auto r = write_copy(out.thumb, b.thumb, 72, "Couldn't make a thumbnail of " + item.src + ": ", encoded); !r)
    return r.failure();

  if (copy_full) {
    std::string full = (s.folder / ("f-" + item.key + ".jpg")).string();
    std::error_code ec;
    fs::copy_file(item.src, full, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    out.full = full;
  }
  out.width = large.width;
  out.height = large.height;
  return out;
}

unsigned worker_count(size_t items, unsigned max_workers) {
  unsigned hw = shell::usable_cpus();
  if (max_workers) hw = std::min(hw, max_workers);
  return unsigned(std::min<size_t>(hw, std::max<size_t>(items, 1)));
}

}  // namespace

void release_worker_buffers() {
  std::vector<std::unique_ptr<WorkerBuffers>> idle;
  std::lock_guard lk(g_pool_mu);
  idle.swap(g_pool);
}

Result<std::vector<ResizedImage>> resize_images(const FolderResult& cache_folder, const std::string& job,
                                                const std::vector<ResizeJob>& items, uint32_t large_px,
                                                uint32_t thumb_px, bool full,
                                                const std::optional<WatermarkSpec>& watermark,
                                                unsigned max_workers) {
  if (!is_plain_name(job)) return fail("Bad name");
  if (!cache_folder) return cache_folder.failure();
  fs::path folder = cache_folder.value() / "galleries" / job;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  std::optional<MarkSource> mark;
  if (watermark) {
    auto m = load_mark(*watermark);
    if (!m) return m.failure();
    mark = std::move(m).value();
  }
  ResizeSettings s{folder, large_px, thumb_px, full, mark ? &*mark : nullptr, watermark ? &*watermark : nullptr};

  const size_t n = items.size();
  std::vector<std::optional<Result<ResizedImage>>> results(n);
  std::atomic<size_t> next{0}, first_failure{n};
  std::mutex mu;
  size_t reported = 0;  // photos finished in order and announced

  auto work = [&] {
    auto buffers = take_buffers();
    for (;;) {
      size_t i = next.fetch_add(1);
      // Nothing after a known failure is started; everything before it still runs, since it might fail first.
      if (i >= n || i > first_failure.load()) break;
      auto r = resize_one(items[i], s, *buffers);
      if (!r) {
        size_t f = first_failure.load();
        while (i < f && !first_failure.compare_exchange_weak(f, i)) {
        }
      }
      std::lock_guard lk(mu);
      results[i] = std::move(r);
      while (reported < n && results[reported] && results[reported]->ok()) {
        ++reported;
        shell::emit_progress(shell::kResizeProgress, {job, uint64_t(reported), uint64_t(n)});
      }
    }
    keep_buffers(std::move(buffers));
  };
  unsigned workers = worker_count(n, max_workers);
  std::vector<std::jthread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  pool.clear();  // joins

  std::vector<ResizedImage> out;
  out.reserve(n);
  for (auto& r : results) {
    if (!r) break;
    if (!r->ok()) return fail(r->error());
    out.push_back(std::move(*r).value());
  }
  return out;
}

}  // namespace tolv::galleries
