// Reads one secret in a fresh process. Exit 0: equals $TOLV_PROBE_EXPECT; 1: differs; 2: absent; 3: failed.
// Prints nothing of the value.
#include <cstdio>
#include <cstdlib>

#include "store/commands.h"

int main(int argc, char** argv) {
  if (argc != 2) return 4;
  auto r = tolv::store::secret_get(argv[1]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 3;
  }
  if (!r.value()) return 2;
  const char* expect = std::getenv("TOLV_PROBE_EXPECT");
  return expect && **r == expect ? 0 : 1;
}
