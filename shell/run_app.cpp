/*
 * Writes one error line to stderr and ends the process with code 101.
 */
#include "shell/run_app.h"

#include <cstdio>
#include <cstdlib>

namespace tolv::shell {

void run_app() {
  std::fputs("error while running TOLVANDREKSA: the window layer is not built yet\n", stderr);
  std::exit(101);
}

}  // namespace tolv::shell
