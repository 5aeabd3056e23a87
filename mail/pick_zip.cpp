/*
 * Opens the platform's file dialog for zip files and returns its result unchanged.
 */
#include "mail/commands.h"
#include "platform/dialogs.h"

namespace tolv::mail {

Result<std::optional<std::string>> pick_zip(const std::string& prompt) {
  return platform::open_file_dialog(prompt, {"zip"});
}

}  // namespace tolv::mail
