// The photo command bodies as the dispatcher calls them: application folders resolved here, answers
// written as JSON.
#include "config/app_config.h"
#include "galleries/commands.h"
#include "platform/dialogs.h"

namespace tolv::galleries {

FolderResult app_cache_folder() { return std::filesystem::path(config::cache_dir()); }
FolderResult app_config_folder() { return std::filesystem::path(config::config_dir()); }

// The configuration folder is resolved before the dialog opens, so a folder failure is answered
// without asking for a file. A cancelled dialog is a success holding an empty optional, not a
// failure.
Result<std::optional<std::string>> pick_watermark_logo(const shell::AppHandle&) {
  TOLV_TRY(folder, app_config_folder());
  TOLV_TRY(picked, platform::open_file_dialog(kLogoPickerTitle, kLogoExtensions));
  if (!picked) return std::optional<std::string>();
  TOLV_TRY(copy, keep_watermark_logo(folder, *picked));
  return std::optional<std::string>(std::move(copy));
}

Result<shell::JsonOut> resize_images(const shell::AppHandle&, const std::string& job,
                                     const std::vector<shell::ResizeJob>& items, uint32_t largePx, uint32_t thumbPx,
                                     bool full, const std::optional<shell::WatermarkSpec>& watermark) {
  // The name is checked before the folder is resolved, so a bad name answers "Bad name" first.
  FolderResult cache = is_plain_name(job) ? app_cache_folder() : FolderResult(std::filesystem::path());
  // The first argument picks the overload: a FolderResult runs the work itself. A failed folder
  // lookup travels inside `cache`, which leaves the order of the checks to the callee.
  TOLV_TRY(list, resize_images(cache, job, items, largePx, thumbPx, full, watermark));
  return shell::to_answer_value(list);
}

Result<shell::JsonOut> zip_photos(const shell::AppHandle&, const std::string& job,
                                  const std::vector<shell::ZipItem>& items, const std::string& fileName) {
  // Either name being bad keeps the folder from being resolved, the job's as well as the
  // archive's.
  FolderResult cache = is_plain_name(job) && is_plain_name(fileName) ? app_cache_folder()
                                                                     : FolderResult(std::filesystem::path());
  TOLV_TRY(result, zip_photos(cache, job, items, fileName));
  return shell::to_answer_value(result);
}

// For a bad name the empty path is never joined with the job: the overload called here answers
// "Bad name" before it looks at the folder. It lets go of the workers' buffers even then.
Result<void> clear_resized(const shell::AppHandle&, const std::string& job) {
  return clear_resized(is_plain_name(job) ? app_cache_folder() : FolderResult(std::filesystem::path()), job);
}

Result<shell::JsonOut> list_images(const std::string& dir) {
  TOLV_TRY(list, list_image_files(dir));
  return shell::to_answer_value(list);
}

}  // namespace tolv::galleries
