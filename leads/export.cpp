#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "leads/commands.h"
#include "shell/atomic_write.h"

namespace tolv::leads {

namespace fs = std::filesystem;

namespace {

bool is_letter_or_digit(gunichar c) {
  if (g_unichar_isalpha(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Keeps letters and digits of any script, spaces, "-", "_" and the extra characters given; invalid UTF-8 is dropped.
std::string keep_plain(std::string_view in, std::string_view extra) {
  std::string out;
  const char* p = in.data();
  const char* end = in.data() + in.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    bool keep = is_letter_or_digit(c) || c == ' ' || c == '-' || c == '_' ||
                (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos);
    if (keep) out.append(p, next);
    p = next;
  }
  return out;
}

}  // namespace

std::string clean_folder_name(std::string_view name) {
  auto s = keep_plain(name, "");
  return s.empty() ? "TOLVANDREKSA export" : s;
}

std::string clean_file_name(std::string_view name) { return keep_plain(name, "."); }

Result<std::string> save_export(const std::string& folder, const std::vector<shell::ExportFile>& files) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("Couldn't find your home folder.");

  // Check every name before anything is made, so a refused export leaves nothing behind.
  std::vector<std::string> names;
  for (const auto& f : files) {
    auto n = clean_file_name(f.name);
    if (n.empty() || n == "." || n == "..") return fail("Can't export a file named \"" + f.name + "\".");
    names.push_back(std::move(n));
  }

  const fs::path downloads = fs::path(home) / "Downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return fail(ec.message());

  // mkdir either makes the folder or reports that the name is taken: no race with another export.
  const fs::path base = downloads / clean_folder_name(folder);
  fs::path target = base;
  for (int n = 2;; ++n) {
    if (::mkdir(target.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return fail(shell::system_error_text(errno));
    target = base.string() + " " + std::to_string(n);
  }

  for (size_t i = 0; i < files.size(); ++i) {
    auto w = shell::write_file_atomic(target / names[i], files[i].content);
    if (!w) return fail(w.error());
  }
  return target.string();
}

}  // namespace tolv::leads
