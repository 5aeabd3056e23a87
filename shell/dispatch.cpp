#include "shell/command.h"

namespace tolv::shell {

// Takes no command yet; the window layer answers "Command {} not found".
bool dispatch_command(CommandCall&) { return false; }

}  // namespace tolv::shell
