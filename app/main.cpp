// Process entry. Arguments are ignored, except the flag with which the end-to-end tests' driver starts us.
#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run_app.h"

namespace {

bool has_gpu_render_node() {
  glob_t found{};
  const bool any = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  // With no GPU, Mesa's software rasterizer stands in for one, and the web view's GPU painting threads have
  // crashed inside it; WebKit's own CPU painting is its path for such machines. A choice the user made stays.
  if (!has_gpu_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) tolv::app::allow_automation();
  tolv::app::run_app();
  // Pool threads may still be in a TLS read or a download when the window closes. A normal exit would run the
  // libraries' clean-up (OpenSSL frees its locks) under them and crash the process on its way out; the
  // database and every file write are already safe against an end at any moment.
  std::fflush(nullptr);
  std::quick_exit(0);
}
