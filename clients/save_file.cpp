/*
 * Turns base64 text into a file on disk: save_file settles the path first, decodes second, and
 * makes folders and writes last, so a refused path or bad base64 returns before a folder is made.
 */
#include <cstdlib>
#include <filesystem>

#include "clients/commands.h"
#include "shell/atomic_write.h"
#include "shell/base64.h"
#include "shell/trim.h"
#include "store/commands.h"

namespace tolv::clients {

namespace fs = std::filesystem;

namespace {

// Compares whole steps between slashes: "/a/../b" is caught at the step after "a", while "/a/..b"
// and "/a/..." pass.
bool has_parent_step(const std::string& p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    if (p.compare(start, slash - start, "..") == 0 && slash - start == 2) return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

Result<std::string> decode_base64(std::string_view in) {
  auto d = shell::base64_decode(in);
  if (d) return std::move(d.bytes);
  return fail(shell::base64_fault_text(*d.fault, shell::Base64Wording::groups_length));
}

Result<std::string> save_file(const std::string& path_arg, const std::string& base64) {
  const std::string path = store::expand_home(shell::trim(path_arg));
  // Any ".." step could climb out of the folder the caller meant, so such paths are refused outright.
  if (path.empty() || path[0] != '/' || has_parent_step(path)) return fail("That file path isn't complete.");
  TOLV_TRY(bytes, decode_base64(base64));

  const fs::path p(path);
  const fs::path parent = p.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Couldn't make " + parent.string() + ": " + ec.message());
  }
  auto w = shell::write_file_atomic(p, bytes);
  if (!w) return fail("Couldn't save " + path + ": " + w.error());
  // The caller gets the trimmed and expanded path, which can differ from the one it passed in.
  return path;
}

}  // namespace tolv::clients
