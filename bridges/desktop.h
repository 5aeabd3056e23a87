// The desktop services the bridges reach over the session bus, and starting helper programs.
// Everything here may block briefly (a D-Bus round trip): call it off the GTK main thread.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tolv::bridges {

// Whether a notification server answers on the session bus.
bool notifications_available();

// One desktop notification through org.freedesktop.Notifications.
Result<void> show_notification(const std::string& title, const std::string& body);

// The launcher's badge: the LauncherEntry "Update" signal with the count, or hidden for nothing or 0.
Result<void> emit_badge_count(std::optional<int64_t> count);

// The item selected in the file manager (org.freedesktop.FileManager1), else its folder opened.
Result<void> reveal_in_file_manager(const std::filesystem::path& item);

// Starts a program from an argument vector (no shell), searched on PATH, not waited for.
Result<void> launch_detached(const std::vector<std::string>& argv);

// Runs fn on a short-lived thread of its own.
void run_detached(std::function<void()> fn);

}  // namespace tolv::bridges
