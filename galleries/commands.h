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
#include "shell/command.h"
#include "shell/result.h"

namespace tolv::galleries {

// ---- the bodies the dispatcher calls ----

// Asynchronous (blocking jobs).
// The file picker, then the kept copy of the chosen logo; nullopt when the user cancels.
Result<std::optional<std::string>> pick_watermark_logo(const shell::AppHandle& app);
// Answers "data:image/jpeg;base64,...".
Result<std::string> watermark_preview(const shell::WatermarkSpec& spec, const std::optional<std::string>& src);
// list of ResizedImage; sends one "resize-progress" after each item.
Result<shell::JsonOut> resize_images(const shell::AppHandle& app, const std::string& job,
                                     const std::vector<shell::ResizeJob>& items, uint32_t largePx, uint32_t thumbPx,
                                     bool full, const std::optional<shell::WatermarkSpec>& watermark);
// ZipResult; sends one "zip-progress" after each item.
Result<shell::JsonOut> zip_photos(const shell::AppHandle& app, const std::string& job,
                                  const std::vector<shell::ZipItem>& items, const std::string& fileName);

// Synchronous.
Result<std::string> make_dir(const std::string& path);
Result<void> clear_resized(const shell::AppHandle& app, const std::string& job);
// list of ImageFile
Result<shell::JsonOut> list_images(const std::string& dir);

// ---- the same work with the application folders given (what the bodies above run) ----

// A resolved application folder, or the resolver's failure text (answered only after the name checks).
using FolderResult = Result<std::filesystem::path>;

// The application's per-user cache folder and its configuration (roaming data) folder.
FolderResult app_cache_folder();
FolderResult app_config_folder();

Result<std::vector<ImageFile>> list_image_files(const std::string& dir);
// Deletes galleries/<job> inside the cache folder, and lets go of the resize workers' idle buffers.
Result<void> clear_resized(const FolderResult& cache_folder, const std::string& job);
// The resize workers keep their buffers from call to call until this.
void release_worker_buffers();
// Photos go through one worker per processor; max_workers lowers that (0: no limit).
Result<std::vector<ResizedImage>> resize_images(const FolderResult& cache_folder, const std::string& job,
                                                const std::vector<ResizeJob>& items, uint32_t large_px,
                                                uint32_t thumb_px, bool full,
                                                const std::optional<WatermarkSpec>& watermark,
                                                unsigned max_workers = 0);
Result<ZipResult> zip_photos(const FolderResult& cache_folder, const std::string& job,
                             const std::vector<ZipItem>& items, const std::string& file_name);

// The logo picker's dialog, and what happens to the picked file: checked, then kept as the only
// "watermark-logo-<seconds>.<png|jpg>" in data_folder; answers the copy's path.
inline constexpr const char* kLogoPickerTitle = "Choose your logo (a PNG with a transparent background works best)";
inline const std::vector<std::string> kLogoExtensions = {"png", "jpg", "jpeg"};
Result<std::string> keep_watermark_logo(const std::filesystem::path& data_folder, const std::string& picked);

// ---- shared rules (exposed for tests) ----
// One plain name: not empty, not "." or "..", and holding neither "/", "\" nor "..".
bool is_plain_name(const std::string& name);
// The archive entry name for an item, given the lower-case names already used (which it extends).
std::string zip_entry_name(const std::string& name, std::unordered_set<std::string>& used_lower);

}  // namespace tolv::galleries
