/*
 * Forwards the shell's three factory calls to the bridges and config modules; the access check is
 * built for webhost::kOrigin.
 */
#include "shell/app_parts.h"

#include "bridges/bridges.h"
#include "config/permissions.h"
#include "webhost/app.h"

namespace tolv::shell {

std::vector<webhost::Bridge> make_bridges() { return bridges::make_bridges(); }

std::map<std::string, webhost::CoreHandler> make_core_handlers() { return bridges::make_core_handlers(); }

webhost::AccessCheck make_access_check() { return config::make_access_check(webhost::kOrigin); }

}  // namespace tolv::shell
