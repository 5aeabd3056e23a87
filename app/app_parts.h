// What the run routine assembles the application from.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "webhost/bridge.h"

namespace tolv::app {

// The bridges in registration order: HTTP, SQL, opener, notification, updater, process. Under automation
// (the end-to-end tests) the updater's feed, one more trusted root and loopback routes for outside hosts may
// come from the test's environment.
std::vector<webhost::Bridge> make_bridges(bool automation);
// The window layer's own operation groups the front end uses (app, event, window).
std::map<std::string, webhost::CoreHandler> make_core_handlers();
// The permission list.
webhost::AccessCheck make_access_check();
// The SQL bridge's connections get the sync folder's entry table and snapshot function, and may write the
// timed backup's copy. Called before the first connection opens (the run routine, the command runner).
void add_sync_to_sql();

}  // namespace tolv::app
