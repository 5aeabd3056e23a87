#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config/app_config.h"
#include "leads/commands.h"
#include "shell/atomic_write.h"
#include "shell/system_error.h"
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

// Text a spreadsheet would run as a formula: its first mark after the spaces and line breaks it skips (ASCII,
// no-break and ideographic) is = + - @ |, or one of their fullwidth forms, which it reads the same.
bool runs_as_formula(std::string_view s) {
  static constexpr std::string_view skipped[] = {" ", "\t", "\r", "\n", "\xC2\xA0", "\xE3\x80\x80"};
  static constexpr std::string_view starts[] = {"=", "+", "-", "@", "|", "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0", "\xEF\xBD\x9C"};
  for (bool moved = true; moved;) {
    moved = false;
    for (auto sp : skipped)
      if (s.substr(0, sp.size()) == sp) {
        s.remove_prefix(sp.size());
        moved = true;
      }
  }
  return std::any_of(std::begin(starts), std::end(starts), [&](std::string_view m) { return s.substr(0, m.size()) == m; });
}

// The cell as a spreadsheet accepts it: bytes that are not UTF-8 become U+FFFD, and control characters other
// than tab and line breaks (NUL among them), which importers refuse or cut the file at, are left out.
std::string clean_text(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) continue;
    kept.push_back(ch);
  }
  gchar* valid = g_utf8_make_valid(kept.data(), static_cast<gssize>(kept.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void append_text_cell(std::string& out, std::string_view raw) {
  const std::string s = clean_text(raw);
  const bool guard = runs_as_formula(s);
  if (s.find_first_of(",\"\n\r") == std::string::npos) {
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

// A real as the page's String() wrote it: the shortest digits that read back the same, laid out
// plainly from 1e-6 up to 1e21 and as "1.5e-7" / "1e+21" outside that.
void append_number(std::string& out, double v) {
  if (std::isnan(v)) return out.append("NaN"), void();
  if (std::isinf(v)) return out.append(v > 0 ? "Infinity" : "-Infinity"), void();
  if (v == 0) return out.push_back('0');
  if (v < 0) out.push_back('-'), v = -v;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view ev = sci.substr(e + 1);
  if (ev.front() == '+') ev.remove_prefix(1);
  std::from_chars(ev.data(), ev.data() + ev.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // the value is 0.digits × 10^n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) out.push_back('.'), out.append(digits, 1);
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out += std::to_string(std::abs(n - 1));
  }
}

void append_column(std::string& out, sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_NULL: return;
    case SQLITE_INTEGER: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(st, c));
      out.append(buf, r.ptr);
      return;
    }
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

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

std::string read_error(std::string_view why) { return "Couldn't read your leads for the export: " + std::string(why) + "."; }
std::string read_error(sqlite3* db) { return read_error(db ? sqlite3_errmsg(db) : "out of memory"); }

// The queries of the files, prepared on a read-only connection inside one read transaction so the files
// agree; a file without a query has a null statement.
struct Reads {
  Database d;
  std::vector<Statement> statements;
};

Result<void> prepare_reads(const std::vector<shell::ExportFile>& files, Reads& r) {
  for (size_t i = 0; i < files.size(); ++i) r.statements.emplace_back(nullptr, &sqlite3_finalize);
  if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.query.has_value(); })) return {};
  const auto path = std::filesystem::path(config::config_dir()) / sync::kDatabaseName;
  auto& db = r.d.db;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return fail(read_error(db));
  sqlite3_busy_timeout(db, 5000);
  int off = 0, on = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &off);
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(read_error(db));
  sqlite3_set_authorizer(db, &read_only_authorizer, nullptr);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& q = files[i].query;
    if (!q) continue;
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, q->c_str(), static_cast<int>(q->size()), &st, &tail);
    r.statements[i].reset(st);
    if (rc != SQLITE_OK) return fail(read_error(db));
    if (!st || !sqlite3_stmt_readonly(st)) return fail(read_error("not a read"));
    for (; *tail; ++tail)
      if (!g_ascii_isspace(*tail) && *tail != ';') return fail(read_error("more than one statement"));
  }
  return {};
}

enum class Failed { none, read, write };

// Streams the header and the statement's rows as CSV into the file; tells a failed read from a failed write.
Failed write_csv(shell::AtomicFile& f, const std::vector<std::string>& header, sqlite3_stmt* st, std::string& error) {
  auto& out = f.buffer();
  out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < header.size(); ++i) {
    if (i) out.push_back(',');
    append_text_cell(out, header[i]);
  }
  out += "\r\n";
  const int n = sqlite3_column_count(st);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int c = 0; c < n; ++c) {
      if (c) out.push_back(',');
      append_column(out, st, c);
    }
    out += "\r\n";
    if (auto w = f.flush_if_full(); !w) return error = w.error(), Failed::write;
  }
  if (rc != SQLITE_DONE) return error = read_error(sqlite3_db_handle(st)), Failed::read;
  return Failed::none;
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

  // Queries are checked before any folder is made, so a refused one leaves nothing behind.
  Reads reads;
  if (auto r = prepare_reads(files, reads); !r) return r.failure();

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

  // A failed write keeps the files before it; a failed read takes back the whole folder, as if the
  // export had not begun.
  for (size_t i = 0; i < files.size(); ++i) {
    auto f = shell::AtomicFile::create(target / names[i]);
    if (!f) return f.failure();
    if (auto* st = reads.statements[i].get()) {
      std::string error;
      static const std::vector<std::string> kNoHeader;
      switch (write_csv(*f, files[i].header ? *files[i].header : kNoHeader, st, error)) {
        case Failed::none: break;
        case Failed::write: return fail(error);
        case Failed::read: {
          f->discard();
          for (size_t j = 0; j < i; ++j) fs::remove(target / names[j], ec);
          fs::remove(target, ec);
          return fail(error);
        }
      }
    } else if (auto w = f->write(files[i].content); !w) {
      return w.failure();
    }
    if (auto w = f->commit(); !w) return w.failure();
  }
  return target.string();
}

}  // namespace tolv::leads
