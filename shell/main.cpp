// Process entry: the program takes no arguments and reads none of its own environment at start.
#include "shell/run_app.h"

int main() {
  tolv::shell::run_app();
  return 0;
}
