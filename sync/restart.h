// Starting the program afresh in place of this process.
#pragma once
#include "shell/result.h"

namespace tolv::sync {

// Replaces this process with a new start of the same executable and arguments; answers only on failure.
Result<void> restart_program();

}  // namespace tolv::sync
