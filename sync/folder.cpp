// Sync folder commands: atomic, durable writes (temporary file, fsync, rename, fsync of the folder),
// reads, removals and listings, all confined to the sync root.
#include "sync/folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "sync/commands.h"
#include "sync/files.h"

namespace fs = std::filesystem;

namespace tolv::sync {

namespace {

std::string home_folder() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(var);
    if (v && *v && valid_text(v)) return v;
  }
  return {};
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

Result<fs::path> resolve_sync_path(const std::string& root_arg, const std::string& path) {
  std::string root = trimmed(root_arg);
  if (root.rfind("~/", 0) == 0) {
    const std::string home = home_folder();
    if (!home.empty()) root = home + "/" + root.substr(2);
  }
  if (root.empty() || root[0] != '/') return fail("The sync folder path isn't complete.");
  const std::string outside = "That path isn't inside the sync folder.";
  if (path.find('\0') != std::string::npos) return fail(outside);
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return fail(outside);
  // Both separators count, so a name written on another system cannot climb out either.
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : path) {
    if (ch == '/' || ch == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  parts.push_back(cur);
  if (!parts.empty() && parts[0].size() >= 2 && parts[0][1] == ':' &&
      ((parts[0][0] >= 'A' && parts[0][0] <= 'Z') || (parts[0][0] >= 'a' && parts[0][0] <= 'z')))
    return fail(outside);
  if (parts[0] == ".") return fail(outside);
  fs::path out(root);
  for (const auto& p : parts) {
    if (p == "..") return fail(outside);
    if (p.empty() || p == ".") continue;
    out /= p;
  }
  return out;
}

Result<void> sync_write(const std::string& root, const std::string& path, const std::string& text) {
  TOLV_TRY(target, resolve_sync_path(root, path));
  const fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail("Couldn't make " + parent.string() + ": " + ec.message());
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  if (tmp == target) tmp += ".tmp";
  auto wrote = write_synced(tmp, text);
  if (!wrote) return fail("Couldn't write " + target.string() + ": " + wrote.error());
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return fail("Couldn't save " + target.string() + ": " + cause_text(errno));
  sync_folder(parent);
  return {};
}

Result<std::optional<std::string>> sync_read(const std::string& root, const std::string& path) {
  TOLV_TRY(target, resolve_sync_path(root, path));
  auto r = read_whole(target);
  if (r.missing) return std::optional<std::string>{};
  if (!r.error.empty()) return fail("Couldn't read " + target.string() + ": " + r.error);
  if (!valid_text(r.data)) return fail("Couldn't read " + target.string() + ": stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(r.data));
}

Result<void> sync_remove(const std::string& root, const std::string& path) {
  TOLV_TRY(target, resolve_sync_path(root, path));
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return fail("Couldn't remove " + target.string() + ": " + cause_text(errno));
  return {};
}

Result<std::vector<std::string>> sync_list(const std::string& root, const std::string& dir) {
  TOLV_TRY(folder, resolve_sync_path(root, dir));
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = lossy_text(it->path().filename().string());
    if (name.empty() || name[0] == '.' || ends_with(name, ".tmp")) continue;
    out.push_back(std::move(name));
  }
  return out;
}

Result<std::string> sync_computer_name() {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(var);
    if (v && *v) return lossy_text(v);
  }
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) return lossy_text(buf);
  return std::string("This computer");
}

Result<std::string> sync_default_folder() {
  const std::string home = home_folder();
  for (const char* candidate : {"Dropbox", "Library/Mobile Documents/com~apple~CloudDocs", "OneDrive", "iCloudDrive"}) {
    std::error_code ec;
    if (fs::is_directory(home + "/" + candidate, ec)) return "~/" + std::string(candidate) + "/TOLVANDREKSA Sync";
  }
  return std::string("~/Documents/TOLVANDREKSA Sync");
}

Result<std::string> machine_id_from(const std::vector<fs::path>& files) {
  std::string first_error = "Couldn't read this PC's id.";
  for (const auto& f : files) {
    auto r = read_whole(f);
    if (r.missing || !r.error.empty()) {
      if (first_error == "Couldn't read this PC's id.") first_error = r.missing ? cause_text(ENOENT) : r.error;
      continue;
    }
    std::istringstream words(lossy_text(r.data));
    std::string w, last;
    while (words >> w) last = w;
    if (last.empty()) return fail("Couldn't read this PC's id.");
    return last;
  }
  return fail(first_error);
}

Result<std::string> machine_id() { return machine_id_from({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

}  // namespace tolv::sync
