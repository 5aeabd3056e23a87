// Command bodies of galleries and photo processing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/records.h"

namespace tolv::galleries {

// Asynchronous (blocking jobs).
Result<std::optional<std::string>> pick_watermark_logo(const shell::AppHandle& app);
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

}  // namespace tolv::galleries
