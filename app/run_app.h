#pragma once

namespace tolv::app {

// Assembles the application (bridges, command handler, context), opens the window and runs the
// event loop. Returns only when the event loop ends; a start-up failure exits with code 101.
void run_app();

// Lets WebKitWebDriver drive the window; only the end-to-end tests start the program so.
void allow_automation();

}  // namespace tolv::app
