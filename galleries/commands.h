// The photo commands' bodies. The dispatcher reads the arguments, resolves the application folders and
// calls these; the blocking ones run on its blocking pool.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "galleries/records.h"
#include "shell/result.h"

namespace tolv::galleries {

// A resolved application folder, or the resolver's failure text (answered only after the name checks).
using FolderResult = Result<std::filesystem::path>;

// ---- synchronous ----
Result<std::vector<ImageFile>> list_images(const std::string& dir);
Result<std::string> make_dir(const std::string& path);
// cache_folder: the application cache folder; deletes its galleries/<job> folder.
Result<void> clear_resized(const FolderResult& cache_folder, const std::string& job);

// ---- blocking jobs ----
// Sends "resize-progress" {job, done, total} after each photo, in order.
Result<std::vector<ResizedImage>> resize_images(const FolderResult& cache_folder, const std::string& job,
                                                const std::vector<ResizeJob>& items, uint32_t large_px,
                                                uint32_t thumb_px, bool full,
                                                const std::optional<WatermarkSpec>& watermark);

// Answers "data:image/jpeg;base64,...".
Result<std::string> watermark_preview(const WatermarkSpec& spec, const std::optional<std::string>& src);

// The logo picker: the dialog's title and extensions, and what happens to the picked file.
inline constexpr const char* kLogoPickerTitle = "Choose your logo (a PNG with a transparent background works best)";
inline const std::vector<std::string> kLogoExtensions = {"png", "jpg", "jpeg"};
// data_folder: the application data folder; answers the kept copy's path.
Result<std::string> keep_watermark_logo(const std::filesystem::path& data_folder, const std::string& picked);

// Sends "zip-progress" {job, done, total} after each photo.
Result<ZipResult> zip_photos(const FolderResult& cache_folder, const std::string& job,
                             const std::vector<ZipItem>& items, const std::string& file_name);

// ---- shared rules (exposed for tests) ----
// One plain name: not empty, not "." or "..", and holding neither "/", "\" nor "..".
bool is_plain_name(const std::string& name);
// "~/" at the front becomes $HOME + "/" when HOME is set and valid text.
std::string expand_home(const std::string& path);
// The archive entry name for an item, given the lower-case names already used (which it extends).
std::string zip_entry_name(const std::string& name, std::unordered_set<std::string>& used_lower);

}  // namespace tolv::galleries
