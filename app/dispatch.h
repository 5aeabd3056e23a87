// The command table: every command's name, whether it runs synchronously, and its wrapper.
#pragma once
#include "shell/command.h"

namespace tolv::app {

// Installed by the run routine as the command handler; true when it took the call. A synchronous command
// has been answered when it returns; an asynchronous one has moved the call (responder included) into its
// task, which answers later from the runtime. False: not one of the commands; the call is left unanswered.
bool dispatch_command(shell::CommandCall& call);

}  // namespace tolv::app
