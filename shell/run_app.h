#pragma once

namespace tolv::shell {

// Assembles the application (bridges, command handler, context), opens the window and runs the
// event loop. Returns only when the event loop ends; a start-up failure exits with code 101.
void run_app();

}  // namespace tolv::shell
