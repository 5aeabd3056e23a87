#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "config/app_config.h"
#include "leads/commands.h"
#include "shell/atomic_write.h"
#include "sync/backup.h"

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

// Text a spreadsheet would run as a formula, also behind a leading tab or line break it skips.
bool runs_as_formula(std::string_view s) {
  return !s.empty() && std::string_view("=+-@\t\r\n").find(s[0]) != std::string_view::npos;
}

void append_text_cell(std::string& out, std::string_view s) {
  const bool guard = runs_as_formula(s);
  if (s.find_first_of(",\"\n\r") == std::string_view::npos) {
    if (guard) out.push_back('\'');
    out.append(s);
    return;
  }
  out.push_back('"');
  if (guard) out.push_back('\'');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// A number as the page's String() writes it: whole values without a fraction, others in their shortest form.
void append_number(std::string& out, double v) {
  if (std::isnan(v)) return out.append("NaN"), void();
  if (std::isinf(v)) return out.append(v > 0 ? "Infinity" : "-Infinity"), void();
  char buf[64];
  if (v == std::trunc(v) && std::fabs(v) < 1e21) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    out.append(buf, r.ptr);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "-0") == 0) out.pop_back(), out.back() = '0';
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_column(std::string& out, sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_NULL: return;
    case SQLITE_INTEGER: out += std::to_string(sqlite3_column_int64(st, c)); return;
    case SQLITE_FLOAT: append_number(out, sqlite3_column_double(st, c)); return;
    default: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      append_text_cell(out, std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
    }
  }
}

// The page's queries read the app's database and nothing else: a read-only connection on which only
// statements that change nothing run (checked on each), with no attach, no pragma and no extension.
int read_only_authorizer(void*, int action, const char*, const char* b, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA: return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return b && (sqlite3_stricmp(b, "load_extension") == 0 || sqlite3_stricmp(b, "fts3_tokenizer") == 0) ? SQLITE_DENY
                                                                                                            : SQLITE_OK;
    default: return SQLITE_OK;
  }
}

struct Database {
  sqlite3* db = nullptr;
  ~Database() {
    if (db) sqlite3_close_v2(db);
  }
};

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

std::string read_error(std::string_view why) { return "Couldn't read your leads for the export: " + std::string(why) + "."; }
std::string read_error(sqlite3* db) { return read_error(db ? sqlite3_errmsg(db) : "out of memory"); }

// Every file with a query gets its content here, all read in one transaction so the files agree.
Result<void> fill_from_database(std::vector<shell::ExportFile>& files) {
  if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.query.has_value(); })) return {};
  const auto path = std::filesystem::path(config::config_dir()) / sync::kDatabaseName;
  Database d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return fail(read_error(d.db));
  sqlite3_busy_timeout(d.db, 5000);
  int off = 0, on = 1;
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &off);
  if (sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(read_error(d.db));
  sqlite3_set_authorizer(d.db, &read_only_authorizer, nullptr);
  for (auto& f : files) {
    if (!f.query) continue;
    Statement s;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(d.db, f.query->c_str(), static_cast<int>(f.query->size()), &s.st, &tail) != SQLITE_OK)
      return fail(read_error(d.db));
    if (!s.st || !sqlite3_stmt_readonly(s.st)) return fail(read_error("not a read"));
    for (; *tail; ++tail)
      if (!g_ascii_isspace(*tail) && *tail != ';') return fail(read_error("more than one statement"));
    std::string out = "\xEF\xBB\xBF";
    const auto& header = f.header ? *f.header : std::vector<std::string>{};
    for (size_t i = 0; i < header.size(); ++i) {
      if (i) out.push_back(',');
      append_text_cell(out, header[i]);
    }
    out += "\r\n";
    const int n = sqlite3_column_count(s.st);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        if (c) out.push_back(',');
        append_column(out, s.st, c);
      }
      out += "\r\n";
    }
    if (rc != SQLITE_DONE) return fail(read_error(d.db));
    f.content = std::move(out);
  }
  return {};
}

}  // namespace

std::string clean_folder_name(std::string_view name) {
  auto s = keep_plain(name, "");
  return s.empty() ? "TOLVANDREKSA export" : s;
}

std::string clean_file_name(std::string_view name) { return keep_plain(name, "."); }

Result<std::string> save_export(const std::string& folder, std::vector<shell::ExportFile> files) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("Couldn't find your home folder.");

  // Check every name before anything is made, so a refused export leaves nothing behind.
  std::vector<std::string> names;
  for (const auto& f : files) {
    auto n = clean_file_name(f.name);
    if (n.empty() || n == "." || n == "..") return fail("Can't export a file named \"" + f.name + "\".");
    names.push_back(std::move(n));
  }

  // Read before any folder is made, so a failed read leaves nothing behind.
  if (auto read = fill_from_database(files); !read) return fail(read.error());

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
