// Started by the process bridge's test: restarts itself once through the bridge, then records how it came back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bridges/bridges.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path mark = argv[1];
  const bool replace = argc > 2 && std::string(argv[2]) == "replace";
  if (!std::filesystem::exists(mark)) {
    std::ofstream(mark) << "first ";
    if (replace) {
      // As an update does: a new file takes the executable's name while this copy runs.
      const auto self = std::filesystem::read_symlink("/proc/self/exe");
      std::filesystem::copy_file(self, self.string() + ".new");
      std::filesystem::rename(self.string() + ".new", self);
    }
    auto bridge = tolv::bridges::make_process_bridge();
    tolv::webhost::BridgeCall call;
    call.bridge = "process";
    call.op = "restart";
    call.args = tolv::shell::Json::object();
    std::string error;
    call.responder = tolv::shell::Responder("plugin:process|restart", [&](bool, std::string e) { error = e; });
    bridge.handle(call);
    std::ofstream(mark, std::ios::app) << "failed: " << error;
    return 1;
  }
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const bool deleted = exe.find("(deleted)") != std::string::npos;
  std::ofstream(mark, std::ios::app) << "second " << argc << (deleted ? " old-file" : " current-file");
  return 0;
}
