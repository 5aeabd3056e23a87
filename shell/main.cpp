// Process entry. Arguments are ignored, except the flag with which the end-to-end tests' driver starts us.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/run_app.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) tolv::shell::allow_automation();
  tolv::shell::run_app();
  // Pool threads may still be in a TLS read or a download when the window closes. A normal exit would run the
  // libraries' clean-up (OpenSSL frees its locks) under them and crash the process on its way out; the
  // database and every file write are already safe against an end at any moment.
  std::fflush(nullptr);
  std::quick_exit(0);
}
