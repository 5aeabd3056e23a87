// The desktop's file and folder pickers (GtkFileChooserNative). Each call shows its dialog on the GTK
// main thread and blocks the calling thread until the user closes it, so call them from a blocking job.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tolv::platform {

// A folder chooser titled `title`, nothing preset, no owner window. nullopt when the user cancels.
Result<std::optional<std::string>> open_folder_dialog(const std::string& title);

// A single-file chooser titled `title` with one filter "Files" admitting the extensions (without the dot,
// matched in any case). nullopt when the user cancels.
Result<std::optional<std::string>> open_file_dialog(const std::string& title, const std::vector<std::string>& extensions);

}  // namespace tolv::platform
