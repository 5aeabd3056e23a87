/*
 * Refuses the Apple Calendar command with one fixed sentence, whatever its arguments.
 */
#include "schedule/commands.h"

namespace tolv::schedule {

Result<shell::JsonOut> apple_calendar(const shell::Json&) {
  return fail("Apple Calendar is only on Mac. Use Google Calendar in Settings.");
}

}  // namespace tolv::schedule
