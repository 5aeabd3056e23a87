// Process entry. Arguments are ignored, except the flag with which the end-to-end tests' driver starts us.
#include <cstring>

#include "shell/run_app.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) tolv::shell::allow_automation();
  tolv::shell::run_app();
  return 0;
}
