#include "sync/entries.h"

#include <simdjson.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "shell/huge_pages.h"
#include "sync/commands.h"
#include "sync/folder.h"

namespace tolv::sync {
namespace {

enum Column { kI, kT, kPk, kTs, kDev, kG, kRow, kKind, kN, kRoot, kPath };

class Pieces;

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
  std::optional<simdjson::dom::element> g;
  std::optional<simdjson::dom::element> row;
  bool head_only = false;  // the file's own row alone was asked for
  // Read a piece at a time, once the whole file was checked: the entries are those of the piece at hand.
  std::unique_ptr<SyncPieceReader> reader;
  std::unique_ptr<Pieces> pieces;
  std::string_view unread;  // of the reader's last piece
  bool in_piece = false;
  std::string path;
};

// SQLite carries the sentence; the kind waits beside it for take_entry_failure_kind.
thread_local ErrorKind failure_kind = ErrorKind::plain;

void set_error(sqlite3_vtab* vtab, const Error& error) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", error.message.c_str());
  failure_kind = error.kind;
}

// The entry's fields handed on as they are, for the page's one test of an entry (takenSql) to judge: an
// entry that isn't an object has none.
void read_entry(Cursor& c) {
  for (auto& f : c.field) f.reset();
  c.g.reset();
  c.row.reset();
  simdjson::dom::element e = *c.at;
  simdjson::dom::object obj;
  if (e.get(obj) != simdjson::SUCCESS) return;
  static constexpr std::string_view kNames[] = {"t", "pk", "ts", "dev"};
  for (auto [key, value] : obj) {
    if (key == "row") {
      c.row = value;
      continue;
    }
    if (key == "g") {
      c.g = value;
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      if (key != kNames[k]) continue;
      std::string_view s;
      if (value.get(s) == simdjson::SUCCESS) c.field[k] = s;
      else c.field[k].reset();
    }
  }
}

// A JSON value's type by SQLite's json_type names.
const char* json_kind(simdjson::dom::element v) {
  switch (v.type()) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64: return "integer";
    case simdjson::dom::element_type::DOUBLE: return "real";
    case simdjson::dom::element_type::STRING: return "text";
    case simdjson::dom::element_type::BOOL: return v.get_bool().value_unsafe() ? "true" : "false";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "null";
}

bool is_ws(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The file's number is a whole number of zero or more, as the page has always read it.
std::optional<double> file_number(simdjson::dom::object top, std::optional<simdjson::dom::array>* entries) {
  std::optional<double> n;
  bool has_entries = false;
  for (auto [key, value] : top) {
    if (key == "n") {
      double d;
      n = value.is_number() && value.get_double().get(d) == simdjson::SUCCESS ? std::optional(d) : std::nullopt;
    } else if (key == "entries") {
      simdjson::dom::array a;
      has_entries = value.get(a) == simdjson::SUCCESS;
      if (entries) *entries = has_entries ? std::optional(a) : std::nullopt;
    }
  }
  if (!n || !has_entries || *n < 0 || std::floor(*n) != *n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

// A file read without holding it: the head before "entries" is parsed on its own and the entries a piece
// at a time as they are read, so a partial or broken file is refused just as the whole read refuses it.
// A file laid out otherwise (the head past the first bytes, keys after the entries, an escaped key) is
// left to the whole read. Checking, each piece is dropped once parsed; kept, feeding stops at each piece
// until it is let go.
class Pieces {
 public:
  enum class Outcome { kOk, kBroken, kUnusual };
  static constexpr size_t kHeadLimit = size_t(64) << 10;
  static constexpr size_t kPiece = size_t(1) << 20;

  explicit Pieces(bool keep) : keep_(keep) {}

  // The bytes taken, all of them unless a kept piece is ready first. Past a refusal every byte is taken.
  size_t feed(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size() && !ready_ && phase_ != kBroken && phase_ != kUnusual) {
      if (phase_ == kArray) at = array(bytes, at);
      else at = step(bytes, at);
    }
    return phase_ == kBroken ? bytes.size() : at;
  }
  // False once only the whole read can answer.
  bool usual() const { return phase_ != kUnusual; }
  bool broken() const { return phase_ == kBroken; }
  // A kept piece's entries, parsed.
  bool ready() const { return ready_; }
  simdjson::dom::array piece() { return piece_doc_; }
  void let_go() { ready_ = false; }
  // The list of entries has closed.
  bool past_entries() const { return phase_ == kTail || phase_ == kEnd; }
  Outcome finish() {
    if (phase_ == kArray || phase_ == kTail) refuse("the file ends early");
    if (phase_ == kEnd && !head_number_) refuse("");
    if (phase_ == kEnd) return Outcome::kOk;
    return phase_ == kBroken ? Outcome::kBroken : Outcome::kUnusual;
  }
  double n() const { return n_; }
  // What was wrong with a broken file, when the parser said.
  const std::string& why() const { return why_; }

 private:
  enum Phase { kStart, kHead, kColon, kArray, kTail, kEnd, kBroken, kUnusual };

  void refuse(std::string why) {
    phase_ = kBroken;
    why_ = std::move(why);
  }

  // One byte of the head, the text after the entries or the white space that ends the file.
  size_t step(std::string_view bytes, size_t at) {
    const char ch = bytes[at];
    if (phase_ == kTail || phase_ == kEnd) {
      if (is_ws(ch)) return at + 1;
      if (phase_ == kTail && ch == '}') phase_ = kEnd;
      else if (phase_ == kTail && ch == ',') phase_ = kUnusual;
      else refuse(simdjson::error_message(simdjson::TAPE_ERROR));
      return at + 1;
    }
    const size_t pos = head_.size();
    if (pos >= kHeadLimit) {
      phase_ = kUnusual;
      return at;
    }
    head_.push_back(ch);
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (ch == '\\') escaped_ = string_escapes_ = true;
      else if (ch == '"') {
        in_string_ = false;
        if (depth_ == 1) {
          after_string_ = true;
          string_is_entries_ = !string_escapes_ && head_.compare(string_at_, std::string::npos, "\"entries\"") == 0;
        }
      }
      return at + 1;
    }
    if (is_ws(ch)) return at + 1;
    if (phase_ == kStart) {
      if (ch == '{') {
        phase_ = kHead;
        depth_ = 1;
      } else {
        phase_ = kUnusual;
      }
      return at + 1;
    }
    if (phase_ == kColon) {
      if (ch == '[') start_array();
      else phase_ = kUnusual;
      return at + 1;
    }
    if (after_string_) {
      after_string_ = false;
      if (ch == ':' && string_escapes_) {
        phase_ = kUnusual;  // a key the page would unescape
        return at + 1;
      }
      if (ch == ':' && string_is_entries_) {
        phase_ = kColon;
        entries_at_ = string_at_;
        return at + 1;
      }
    }
    if (ch == '"') {
      in_string_ = true;
      string_escapes_ = false;
      string_at_ = pos;
    } else if (ch == '{' || ch == '[') {
      ++depth_;
    } else if ((ch == '}' || ch == ']') && --depth_ == 0) {
      phase_ = kUnusual;  // closed without a list of entries: the file is small, the whole read tells why
    }
    return at + 1;
  }

  // The head with an empty list of entries in place of the real one: a document of its own, parsed as
  // the whole file's head would be.
  void start_array() {
    std::string doc = head_.substr(0, entries_at_) + "\"entries\":[]}";
    head_.clear();
    head_.shrink_to_fit();
    simdjson::dom::element top;
    simdjson::dom::object obj;
    simdjson::dom::parser parser;
    if (auto err = parser.parse(doc).get(top)) return refuse(simdjson::error_message(err));
    if (top.get(obj) != simdjson::SUCCESS) return refuse("");
    // A number missing or wrong here may still be given after the entries.
    auto n = file_number(obj, nullptr);
    head_number_ = n.has_value();
    n_ = n.value_or(0);
    phase_ = kArray;
    depth_ = 0;
    // Inside a piece an entry sits one level higher than in the file.
    if (parser_.allocate(kPiece + 4096, simdjson::DEFAULT_MAX_DEPTH - 1) != simdjson::SUCCESS)
      return refuse("out of memory");
    piece_.reserve(kPiece + 4096);
    piece_ = "[";
  }

  // The entries, split at the commas between them into pieces of about kPiece, each parsed as a list.
  size_t array(std::string_view bytes, size_t at) {
    size_t from = at;
    const size_t end = bytes.size();
    while (at < end) {
      if (in_string_) {
        while (at < end && bytes[at] != '"' && bytes[at] != '\\' && !escaped_) ++at;
        if (at == end) break;
        if (escaped_) escaped_ = false;
        else if (bytes[at] == '\\') escaped_ = true;
        else in_string_ = false;
        ++at;
        continue;
      }
      const char ch = bytes[at];
      if (ch == '"') {
        in_string_ = true;
        has_value_ = true;
      } else if (ch == '{' || ch == '[') {
        ++depth_;
        has_value_ = true;
      } else if (ch == '}' || ch == ']') {
        if (depth_ == 0) {
          piece_.append(bytes.data() + from, at - from);
          if (ch == '}') refuse(simdjson::error_message(simdjson::TAPE_ERROR));
          else if (!has_value_ && cut_) refuse(simdjson::error_message(simdjson::TAPE_ERROR));  // a comma ends the list
          else if (parse_piece()) phase_ = kTail;
          return at + 1;
        }
        --depth_;
      } else if (ch == ',' && depth_ == 0 && has_value_ && piece_.size() + (at - from) >= kPiece) {
        piece_.append(bytes.data() + from, at - from);
        if (!parse_piece()) return at + 1;
        cut_ = true;
        has_value_ = false;
        piece_ = "[";
        from = at + 1;
        if (ready_) return from;
      } else if (!is_ws(ch) && ch != ',') {
        has_value_ = true;
      }
      ++at;
    }
    piece_.append(bytes.data() + from, at - from);
    return at;
  }

  bool parse_piece() {
    piece_.push_back(']');
    if (piece_.capacity() < piece_.size() + simdjson::SIMDJSON_PADDING) piece_.reserve(piece_.size() + simdjson::SIMDJSON_PADDING);
    simdjson::dom::element doc;
    if (auto err = parser_.parse(piece_.data(), piece_.size(), false).get(doc)) {
      refuse(simdjson::error_message(err));
      return false;
    }
    // The parse holds its own copy of the strings: the text may go.
    if (keep_) ready_ = doc.get(piece_doc_) == simdjson::SUCCESS;
    return true;
  }

  Phase phase_ = kStart;
  std::string head_;
  size_t entries_at_ = 0;
  size_t depth_ = 0;  // in the head from the file's top; in the entries from the list's
  bool in_string_ = false, escaped_ = false, string_escapes_ = false;
  size_t string_at_ = 0;
  bool after_string_ = false, string_is_entries_ = false;
  std::string piece_;
  bool has_value_ = false, cut_ = false;
  simdjson::dom::parser parser_;
  double n_ = 0;
  bool head_number_ = false;
  std::string why_;
  const bool keep_;
  bool ready_ = false;
  simdjson::dom::array piece_doc_;
};

int x_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db,
                                "CREATE TABLE x(i INTEGER, t TEXT, pk TEXT, ts TEXT, dev TEXT, g, row TEXT, kind TEXT, "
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

// Both the root and the path must be given as equalities: there is nothing to scan without them. An
// equality on i is passed on too (SQLite still checks it), so asking for row -1 alone reads just the head.
int x_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int slot[2] = {-1, -1};
  int place = -1;
  for (int k = 0; k < info->nConstraint; ++k) {
    const auto& c = info->aConstraint[k];
    if (c.iColumn == kI && c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ) place = k;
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
  if (place >= 0) {
    info->aConstraintUsage[place].argvIndex = 3;
    info->idxNum = 1;
    info->estimatedCost = 10;
    info->estimatedRows = 1;
  }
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

Error not_sync_file(const std::string& path, const std::string& why) {
  return fail(ErrorKind::not_sync_file,
              "Couldn't read " + path + ": it isn't a sync file" + (why.empty() ? "" : " (" + why + ")"));
}

int full_read(Cursor& c, const std::string& root, const std::string& path) {
  auto read = sync_read(root, path);
  if (!read) {
    set_error(c.base.pVtab, read.failure());
    return SQLITE_ERROR;
  }
  if (!read->has_value()) return SQLITE_OK;
  c.text = std::move(**read);  // read with room for the parser's padding: no copy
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
    set_error(c.base.pVtab, not_sync_file(path, simdjson::error_message(err)));
    return SQLITE_ERROR;
  }
  std::optional<simdjson::dom::array> entries;
  std::optional<double> n;
  if (doc.get(top) == simdjson::SUCCESS) n = file_number(top, &entries);
  if (!n) {
    set_error(c.base.pVtab, not_sync_file(path, ""));
    return SQLITE_ERROR;
  }
  c.n = *n;
  c.entries = *entries;
  c.eof = false;
  return SQLITE_OK;
}

// The numbers of files checked whole, by their stamp, so a pass that only asks a file's number (its own
// snapshot, up to 70 MB, at every pass until a segment follows it) reads an unchanged file once. A number
// is kept only for a file that had settled when it was read: a change in the same clock tick as the one
// before it could leave the stamp as it was, but not one made after the read began.
class CheckedFiles {
 public:
  static constexpr int64_t kSettledNs = int64_t(3) * 1000000000;
  static constexpr size_t kKept = 64;

  std::optional<double> number(const std::string& key, const SyncPieceReader::Stamp& stamp) {
    std::lock_guard lk(mu_);
    auto it = kept_.find(key);
    if (it == kept_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.n;
  }
  void keep(const std::string& key, const SyncPieceReader::Stamp& stamp, int64_t read_at_ns, double n) {
    std::lock_guard lk(mu_);
    if (std::max(stamp.mtime_ns, stamp.ctime_ns) > read_at_ns - kSettledNs) {
      kept_.erase(key);
      return;
    }
    if (kept_.size() >= kKept && !kept_.count(key)) kept_.clear();
    kept_[key] = {stamp, n};
  }

 private:
  struct Kept {
    SyncPieceReader::Stamp stamp;
    double n;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Kept> kept_;
};

CheckedFiles& checked_files() {
  static CheckedFiles files;
  return files;
}

int64_t wall_clock_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}



// The file checked a piece at a time, its own row answered from the head; then, unless row -1 alone
// was asked for, the same file read again for its entries a piece at a time. A file laid out otherwise
// gets the whole read.
int piece_read(Cursor& c, const std::string& root, const std::string& path, bool head_only) {
  c.head_only = head_only;
  auto opened = SyncPieceReader::open(root, path);
  if (!opened) {
    set_error(c.base.pVtab, opened.failure());
    return SQLITE_ERROR;
  }
  if (!*opened) return SQLITE_OK;
  auto& reader = *opened;
  const std::string key = root + '\0' + path;
  if (head_only) {
    if (auto n = checked_files().number(key, reader->stamp())) {
      c.n = *n;
      c.eof = false;
      return SQLITE_OK;
    }
  }
  const int64_t read_at = wall_clock_ns();
  auto outcome = Pieces::Outcome::kUnusual;
  double n = 0;
  {
    Pieces check(false);
    for (;;) {
      auto bytes = reader->next();
      if (!bytes) {
        set_error(c.base.pVtab, bytes.failure());
        return SQLITE_ERROR;
      }
      if (bytes->empty()) break;
      check.feed(*bytes);
      if (!check.usual()) break;
    }
    outcome = check.finish();
    n = check.n();
    if (outcome == Pieces::Outcome::kBroken) {
      set_error(c.base.pVtab, not_sync_file(path, check.why()));
      return SQLITE_ERROR;
    }
  }
  if (outcome == Pieces::Outcome::kUnusual) {
    reader.reset();
    return full_read(c, root, path);
  }
  c.n = n;
  c.eof = false;
  checked_files().keep(key, reader->stamp(), read_at, n);
  if (head_only) return SQLITE_OK;
  if (auto back = reader->rewind(); !back) {
    set_error(c.base.pVtab, back.failure());
    return SQLITE_ERROR;
  }
  c.reader = std::move(reader);
  c.pieces = std::make_unique<Pieces>(true);
  c.path = path;
  return SQLITE_OK;
}

// The next piece of entries of a piece read; eof once they are all given.
int next_piece(Cursor& c) {
  c.pieces->let_go();
  c.in_piece = false;
  while (!c.pieces->ready()) {
    if (c.pieces->past_entries()) {
      c.eof = true;
      c.reader.reset();
      c.pieces.reset();
      return SQLITE_OK;
    }
    if (c.unread.empty()) {
      auto bytes = c.reader->next();
      if (!bytes) {
        set_error(c.base.pVtab, bytes.failure());
        return SQLITE_ERROR;
      }
      // Checked whole a moment ago: a file that now reads otherwise was changed while it was read.
      if (bytes->empty()) {
        set_error(c.base.pVtab, not_sync_file(c.path, "the file ends early"));
        return SQLITE_ERROR;
      }
      c.unread = *bytes;
    }
    c.unread.remove_prefix(c.pieces->feed(c.unread));
    if (c.pieces->broken() || !c.pieces->usual()) {
      set_error(c.base.pVtab, not_sync_file(c.path, c.pieces->why()));
      return SQLITE_ERROR;
    }
  }
  c.entries = c.pieces->piece();
  c.at = c.entries.begin();
  c.in_piece = true;
  return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor* cur, int idx, const char*, int argc, sqlite3_value** argv) {
  auto& c = *reinterpret_cast<Cursor*>(cur);
  c.eof = true;
  c.i = -1;
  c.head_only = false;
  c.reader.reset();
  c.pieces.reset();
  c.unread = {};
  c.in_piece = false;
  auto arg = [&](int k) {
    const unsigned char* s = k < argc ? sqlite3_value_text(argv[k]) : nullptr;
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  const bool head = idx == 1 && argc > 2 &&
                    (sqlite3_value_type(argv[2]) == SQLITE_INTEGER || sqlite3_value_type(argv[2]) == SQLITE_FLOAT) &&
                    sqlite3_value_double(argv[2]) == -1.0;
  return piece_read(c, arg(0), arg(1), head);
}

int x_next(sqlite3_vtab_cursor* cur) {
  auto& c = *reinterpret_cast<Cursor*>(cur);
  if (c.head_only) {
    c.eof = true;
    return SQLITE_OK;
  }
  if (c.pieces) {
    if (c.in_piece) ++c.at;
    ++c.i;
    while (!c.in_piece || !(c.at != c.entries.end())) {
      if (int rc = next_piece(c); rc != SQLITE_OK) return rc;
      if (c.eof) return SQLITE_OK;
    }
    read_entry(c);
    return SQLITE_OK;
  }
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
    }
  } else if (col >= kT && col <= kDev) {
    const auto& f = c.field[col - kT];
    if (f) sqlite3_result_text(ctx, f->data(), static_cast<int>(f->size()), SQLITE_TRANSIENT);
  } else if (col == kG) {
    // A number as a number, anything else as its JSON text.
    if (!c.g) return SQLITE_OK;
    int64_t whole;
    double real;
    if (c.g->get(whole) == simdjson::SUCCESS) sqlite3_result_int64(ctx, whole);
    else if (c.g->get(real) == simdjson::SUCCESS) sqlite3_result_double(ctx, real);
    else {
      std::string json = simdjson::minify(*c.g);
      sqlite3_result_text(ctx, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    }
  } else if (col == kRow) {
    // Only an object is a row to read columns from; the page tells a deletion by its kind.
    if (c.row && c.row->is_object()) {
      std::string json = simdjson::minify(*c.row);
      sqlite3_result_text(ctx, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    }
  } else if (col == kKind) {
    if (c.row) sqlite3_result_text(ctx, json_kind(*c.row), -1, SQLITE_STATIC);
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

ErrorKind take_entry_failure_kind() { return std::exchange(failure_kind, ErrorKind::plain); }

int register_entry_reader(sqlite3* db) { return sqlite3_create_module_v2(db, "sync_entries", &kModule, nullptr, nullptr); }

}  // namespace tolv::sync
