#include "sync/entries.h"

#include <simdjson.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "shell/huge_pages.h"
#include "sync/commands.h"

namespace tolv::sync {
namespace {

enum Column { kI, kT, kPk, kTs, kDev, kRow, kBad, kN, kRoot, kPath };

struct Cursor {
  sqlite3_vtab_cursor base{};
  simdjson::dom::parser parser;
  std::string text;
  simdjson::dom::array entries;
  simdjson::dom::array::iterator at;
  sqlite3_int64 i = -1;  // -1 is the file's own row
  bool eof = true;
  double n = 0;
  // The current entry, as the page's JSON reading would see it: of a key given twice the last counts.
  std::optional<std::string_view> field[4];  // t, pk, ts, dev
  std::optional<simdjson::dom::element> row;
  bool bad = false;
};

void set_error(sqlite3_vtab* vtab, const std::string& message) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

void read_entry(Cursor& c) {
  for (auto& f : c.field) f.reset();
  c.row.reset();
  c.bad = false;
  simdjson::dom::element e = *c.at;
  simdjson::dom::object obj;
  if (e.get(obj) != simdjson::SUCCESS) {
    c.bad = true;
    return;
  }
  static constexpr std::string_view kNames[] = {"t", "pk", "ts", "dev"};
  bool row_bad = true;  // an entry without a row is not one the page takes
  for (auto [key, value] : obj) {
    if (key == "row") {
      if (value.is_object()) {
        c.row = value;
        row_bad = false;
      } else {
        c.row.reset();
        row_bad = !value.is_null();
      }
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      if (key != kNames[k]) continue;
      std::string_view s;
      if (value.get(s) == simdjson::SUCCESS) c.field[k] = s;
      else c.field[k].reset();
    }
  }
  c.bad = row_bad;
}

int x_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db,
                                "CREATE TABLE x(i INTEGER, t TEXT, pk TEXT, ts TEXT, dev TEXT, row TEXT, bad INTEGER, "
                                "n INTEGER, root HIDDEN, path HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  auto* vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (!vtab) return SQLITE_NOMEM;
  *vtab = sqlite3_vtab{};
  *out = vtab;
  return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab->zErrMsg);
  sqlite3_free(vtab);
  return SQLITE_OK;
}

// Both the root and the path must be given as equalities: there is nothing to scan without them.
int x_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int slot[2] = {-1, -1};
  for (int k = 0; k < info->nConstraint; ++k) {
    const auto& c = info->aConstraint[k];
    if (c.iColumn != kRoot && c.iColumn != kPath) continue;
    if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ) return SQLITE_CONSTRAINT;
    slot[c.iColumn - kRoot] = k;
  }
  if (slot[0] < 0 || slot[1] < 0) return SQLITE_CONSTRAINT;
  for (int j = 0; j < 2; ++j) {
    info->aConstraintUsage[slot[j]].argvIndex = j + 1;
    info->aConstraintUsage[slot[j]].omit = 1;
  }
  info->estimatedCost = 1000;
  info->estimatedRows = 1000;
  return SQLITE_OK;
}

int x_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new Cursor)->base;
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* cur) {
  delete reinterpret_cast<Cursor*>(cur);
  return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor* cur, int, const char*, int argc, sqlite3_value** argv) {
  auto& c = *reinterpret_cast<Cursor*>(cur);
  c.eof = true;
  c.i = -1;
  auto arg = [&](int k) {
    const unsigned char* s = k < argc ? sqlite3_value_text(argv[k]) : nullptr;
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  auto read = sync_read(arg(0), arg(1));
  if (!read) {
    set_error(cur->pVtab, read.error());
    return SQLITE_ERROR;
  }
  if (!read->has_value()) return SQLITE_OK;
  c.text = std::move(**read);  // read with room for the parser's padding: no copy
  const std::string cant = "Couldn't read " + arg(1) + ": ";
  simdjson::dom::element doc;
  simdjson::dom::object top;
  // The parser's buffers are sized from the text; a large file's get huge pages before it fills them.
  if (c.text.size() >= (size_t(4) << 20) && c.parser.allocate(c.text.size()) == simdjson::SUCCESS) {
    shell::advise_huge_pages(c.parser.doc.tape.get(), (c.text.size() + 3) * sizeof(uint64_t));
    shell::advise_huge_pages(c.parser.doc.string_buf.get(), c.text.size() * 5 / 3);
    if (c.parser.implementation)
      shell::advise_huge_pages(c.parser.implementation->structural_indexes.get(), c.text.size() * sizeof(uint32_t));
  }
  if (auto err = c.parser.parse(c.text).get(doc)) {
    set_error(cur->pVtab, cant + "it isn't a sync file (" + simdjson::error_message(err) + ")");
    return SQLITE_ERROR;
  }
  if (doc.get(top) != simdjson::SUCCESS) {
    set_error(cur->pVtab, cant + "it isn't a sync file");
    return SQLITE_ERROR;
  }
  std::optional<double> n;
  std::optional<simdjson::dom::array> entries;
  for (auto [key, value] : top) {
    if (key == "n") {
      double d;
      n = value.is_number() && value.get_double().get(d) == simdjson::SUCCESS ? std::optional(d) : std::nullopt;
    } else if (key == "entries") {
      simdjson::dom::array a;
      entries = value.get(a) == simdjson::SUCCESS ? std::optional(a) : std::nullopt;
    }
  }
  // The file's number is a whole number of zero or more, as the page has always read it.
  if (!n || !entries || *n < 0 || std::floor(*n) != *n || !std::isfinite(*n)) {
    set_error(cur->pVtab, cant + "it isn't a sync file");
    return SQLITE_ERROR;
  }
  c.n = *n;
  c.entries = *entries;
  c.eof = false;
  return SQLITE_OK;
}

int x_next(sqlite3_vtab_cursor* cur) {
  auto& c = *reinterpret_cast<Cursor*>(cur);
  if (c.i < 0) c.at = c.entries.begin();
  else ++c.at;
  ++c.i;
  if (!(c.at != c.entries.end())) c.eof = true;
  else read_entry(c);
  return SQLITE_OK;
}

int x_eof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<Cursor*>(cur)->eof; }

int x_column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col) {
  auto& c = *reinterpret_cast<Cursor*>(cur);
  if (col == kI) {
    sqlite3_result_int64(ctx, c.i);
  } else if (c.i < 0) {
    if (col == kN) {
      if (c.n <= 9.2e18) sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c.n));
      else sqlite3_result_double(ctx, c.n);
    } else if (col == kBad) {
      sqlite3_result_int(ctx, 0);
    }
  } else if (col >= kT && col <= kDev) {
    const auto& f = c.field[col - kT];
    if (f) sqlite3_result_text(ctx, f->data(), static_cast<int>(f->size()), SQLITE_TRANSIENT);
  } else if (col == kRow) {
    if (c.row) {
      std::string json = simdjson::minify(*c.row);
      sqlite3_result_text(ctx, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    }
  } else if (col == kBad) {
    sqlite3_result_int(ctx, c.bad ? 1 : 0);
  }
  return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* id) {
  *id = reinterpret_cast<Cursor*>(cur)->i;
  return SQLITE_OK;
}

sqlite3_module make_module() {
  sqlite3_module m{};
  m.xConnect = x_connect;
  m.xBestIndex = x_best_index;
  m.xDisconnect = x_disconnect;
  m.xOpen = x_open;
  m.xClose = x_close;
  m.xFilter = x_filter;
  m.xNext = x_next;
  m.xEof = x_eof;
  m.xColumn = x_column;
  m.xRowid = x_rowid;
  return m;
}

const sqlite3_module kModule = make_module();

}  // namespace

int register_entry_reader(sqlite3* db) { return sqlite3_create_module_v2(db, "sync_entries", &kModule, nullptr, nullptr); }

}  // namespace tolv::sync
