// list_images, make_dir, clear_resized and the name rules the photo commands share.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "galleries/commands.h"
#include "store/commands.h"
#include "shell/ascii.h"
#include "shell/text_checks.h"
#include "shell/trim.h"

namespace tolv::galleries {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kPhotoExtensions = {"jpg", "jpeg", "png", "tif", "tiff", "heic", "webp"};

std::string lower_utf8(const std::string& s) {
  gchar* l = g_utf8_strdown(s.data(), gssize(s.size()));
  std::string out(l ? l : "");
  g_free(l);
  return out;
}

}  // namespace

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

Result<std::vector<ImageFile>> list_image_files(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::vector<ImageFile> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string raw = it->path().filename().string();
    if (raw.empty() || raw[0] == '.') continue;
    auto dot = raw.find_last_of('.');
    if (dot == std::string::npos) continue;
    const std::string ext = shell::ascii_lower(std::string_view(raw).substr(dot + 1));
    if (std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), ext) == kPhotoExtensions.end()) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ImageFile f;
    f.name = shell::utf8_lossy(raw);
    f.path = shell::utf8_lossy(prefix + raw);
    f.bytes = uint64_t(st.st_size);
    f.modified = st.st_mtim.tv_sec < 0 ? 0 : uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1'000'000;
    out.push_back(std::move(f));
  }
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(lower_utf8(out[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ImageFile> sorted;
  sorted.reserve(out.size());
  for (auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

Result<std::string> make_dir(const std::string& path) {
  std::string p = store::expand_home(shell::trim(path));
  if (p.empty() || p[0] != '/') return fail("That folder path isn't complete.");
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail("Couldn't make " + p + ": " + ec.message());
  return p;
}

Result<void> clear_resized(const FolderResult& cache_folder, const std::string& job) {
  release_worker_buffers();
  if (!is_plain_name(job)) return fail("Bad name");
  if (!cache_folder) return cache_folder.failure();
  fs::path folder = cache_folder.value() / "galleries" / job;
  std::error_code ec;
  auto st = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(st)) return {};
  // remove_all takes a symbolic link away without following it, so nothing outside the folder goes.
  fs::remove_all(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

namespace {

// Windows keeps these names for devices, whatever follows the first dot and with spaces before it.
bool kept_by_windows(const std::string& base) {
  std::string stem = shell::ascii_lower(std::string_view(base).substr(0, base.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* kept : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (stem == kept) return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

// The longest start of s of at most max bytes that ends on a whole character.
std::string utf8_start(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string zip_entry_name(const std::string& name, std::unordered_set<std::string>& used_lower) {
  std::string base = name;
  auto strip = [&](const std::string& tail) {
    while (base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0)
      base.resize(base.size() - tail.size());
  };
  strip(".jpg");
  strip(".jpeg");
  // One plain name inside the archive that every client's disk can hold: no folder separators, no drive or
  // stream colon, none of the characters Windows refuses in a name, no control characters.
  for (auto& c : base)
    if (std::strchr("/\\:\"?*<>|", c) || static_cast<unsigned char>(c) < 0x20) c = '_';
  base = shell::utf8_lossy(base);
  // A bare ".jpg" would be a hidden file.
  if (base.empty()) base = "photo";
  // Unique under Unicode case folding and composition, the way a case- and normalization-insensitive disk
  // compares names ("Ärlig", "ärlig", and "école" written with a combining accent).
  auto lower = [](const std::string& s) {
    gchar* folded = g_utf8_casefold(s.c_str(), static_cast<gssize>(s.size()));
    gchar* composed = g_utf8_normalize(folded, -1, G_NORMALIZE_NFC);
    std::string out(composed ? composed : folded);
    g_free(composed);
    g_free(folded);
    return out;
  };
  if (kept_by_windows(base)) base.insert(std::min(base.find('.'), base.size()), "_");
  // A name fits in 255 bytes, the most a Linux disk holds (and under the 255 characters of a Mac's or Windows'):
  // a longer one is cut on a whole character, before its number and extension.
  constexpr size_t kNameMax = 255;
  auto named = [&](const std::string& tail) { return utf8_start(base, kNameMax - tail.size()) + tail; };
  std::string entry = named(".jpg");
  for (int n = 2; used_lower.count(lower(entry)); ++n) entry = named("-" + std::to_string(n) + ".jpg");
  used_lower.insert(lower(entry));
  return entry;
}

}  // namespace tolv::galleries
