// Writing a whole file so that readers see either the old file or the complete new one, never a part.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::shell {

// Writes bytes to a fresh temporary file beside `path`, flushes it and renames it over `path`.
// On failure the temporary file is removed and the error is the system's text ("Permission denied").
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The system's text for an errno value, without the "(os error n)" decoration.
std::string system_error_text(int err);

}  // namespace tolv::shell
