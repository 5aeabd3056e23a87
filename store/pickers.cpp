/*
 * Forwards the prompt to the platform's folder dialog and returns its result unchanged.
 */
#include "platform/dialogs.h"
#include "store/commands.h"

namespace tolv::store {

Result<std::optional<std::string>> pick_folder(const std::string& prompt) {
  return platform::open_folder_dialog(prompt);
}

}  // namespace tolv::store
