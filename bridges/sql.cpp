#include "bridges/sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridges/common.h"
#include "bridges/json_text.h"
#include "bridges/sql_text.h"
#include "config/app_config.h"
#include "shell/ascii.h"

namespace tolv::bridges {
namespace {

constexpr int kBusyTimeoutMs = 5000;

std::mutex g_add_ons_mu;
SqlAddOns g_add_ons;

SqlAddOns add_ons() {
  std::lock_guard lk(g_add_ons_mu);
  return g_add_ons;
}

// One open database with the one thread that runs all of its statements, in call order.
class Connection {
 public:
  using Job = std::function<void(Connection&)>;

  explicit Connection(std::filesystem::path path) : path_(std::move(path)) {
    worker_ = std::thread([this] { run(); });
  }
  ~Connection() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    drop_statements();
    if (db_) sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void post(Job job) {
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  // Runs the job on the calling thread when the worker has nothing queued or running, sparing the hand-off.
  // Only the main thread posts, so nothing can be queued while it runs here.
  template <class F>
  bool run_if_idle(F&& job) {
    {
      std::lock_guard lk(mu_);
      if (!opened_ || running_ || !jobs_.empty()) return false;
      running_ = true;
    }
    job(*this);
    std::lock_guard lk(mu_);
    running_ = false;
    return true;
  }

  sqlite3* db() const { return db_; }
  // Whether the text names an add-on that reads or writes files. Those can't be used from a view or a
  // trigger, so the text itself shows every use; a name met elsewhere only costs the hop to the worker.
  bool names_file_add_on(const std::string& sql) const {
    auto same = [](char a, char b) { return shell::ascii_lower(a) == shell::ascii_lower(b); };
    return std::any_of(file_names_.begin(), file_names_.end(), [&](const std::string& name) {
      return std::search(sql.begin(), sql.end(), name.begin(), name.end(), same) != sql.end();
    });
  }
  const std::string& open_error() const { return open_error_; }
  ErrorKind take_failure_kind() const { return take_failure_kind_ ? take_failure_kind_() : ErrorKind::plain; }

  // A text's prepared statements, in order (the caller resets each after use), and how long its last answer
  // was, so the next one is written into room taken once (0: not read yet).
  struct Kept {
    std::vector<sqlite3_stmt*> statements;
    size_t answer_size = 0;
  };
  // What is kept for this text, or null. It stays where it is until the next text is kept.
  Kept* cached(const std::string& sql) {
    auto it = statements_.find(sql);
    return it == statements_.end() ? nullptr : &it->second;
  }
  Kept* keep(const std::string& sql, std::vector<sqlite3_stmt*> list) {
    if (kept_ + list.size() > kKeptStatements) drop_statements();
    kept_ += list.size();
    return &statements_.emplace(sql, Kept{std::move(list)}).first->second;
  }

  void close_now() {
    drop_statements();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    open_error_ = "database is closed";
  }

 private:
  static constexpr size_t kKeptStatements = 64;
  std::function<ErrorKind()> take_failure_kind_;

  void drop_statements() {
    for (auto& [sql, kept] : statements_)
      for (auto* st : kept.statements) sqlite3_finalize(st);
    statements_.clear();
    kept_ = 0;
  }

  void run() {
    open();
    bool ran = false;
    for (;;) {
      Job job;
      {
        std::unique_lock lk(mu_);
        if (ran) running_ = false;
        opened_ = true;
        cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and everything asked for has run
        job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = ran = true;
      }
      job(*this);
    }
  }

  void open() {
    std::error_code ec;
    if (path_ != ":memory:") std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
      open_error_ = "unable to create the folder " + path_.parent_path().string() + ": " + ec.message();
      return;
    }
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      open_error_ = "unable to open database file " + path_.string() + ": " +
                    (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      if (db_) sqlite3_close_v2(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The page's SQL reaches this database and nothing else: no tokenizer pointers, no schema edits by
    // hand, and no other file attached or written. The schema stays trusted: this SQLite counts the JSON
    // functions the sync triggers are built on as unsafe there; the dangerous functions are refused below.
    int off = 0, on = 1;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &off);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &off);
    const SqlAddOns extra = add_ons();
    if (path_ != ":memory:" && !extra.attachable.empty())
      backup_copy_ = (path_.parent_path() / extra.attachable).string();
    sqlite3_set_authorizer(db_, &Connection::authorize, this);
    if (extra.on_open) extra.on_open(db_);
    take_failure_kind_ = extra.take_failure_kind;
    file_names_ = extra.file_names;
    register_text_functions(db_);
    // Debian's build leaves these off; the app's schema relies on them.
    const char* pragmas =
        "PRAGMA foreign_keys = ON;"
        "PRAGMA recursive_triggers = ON;"
        "PRAGMA synchronous = FULL;"
        "PRAGMA mmap_size = 0;"
        "PRAGMA journal_mode = WAL;";
    char* err = nullptr;
    if (sqlite3_exec(db_, pragmas, nullptr, nullptr, &err) != SQLITE_OK) {
      open_error_ = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
  }

  static int authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
    auto* c = static_cast<Connection*>(self);
    switch (action) {
      case SQLITE_ATTACH:
        // Only the timed backup's own copy (VACUUM INTO writes through an attach of it).
        return a && !c->backup_copy_.empty() && c->backup_copy_ == a ? SQLITE_OK : SQLITE_DENY;
      case SQLITE_FUNCTION:
        return b && (sqlite3_stricmp(b, "fts3_tokenizer") == 0 || sqlite3_stricmp(b, "load_extension") == 0)
                   ? SQLITE_DENY
                   : SQLITE_OK;
      case SQLITE_PRAGMA:
        // Schema tricks, a temporary-file folder of the page's choice, and a lock that shuts out the backup
        // and the other computers' tools.
        for (const char* name : {"writable_schema", "trusted_schema", "temp_store_directory", "data_store_directory",
                                 "locking_mode"})
          if (a && sqlite3_stricmp(a, name) == 0) return SQLITE_DENY;
        return SQLITE_OK;
      default: return SQLITE_OK;
    }
  }

  std::filesystem::path path_;
  std::string backup_copy_;
  std::vector<std::string> file_names_;
  sqlite3* db_ = nullptr;
  std::string open_error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::unordered_map<std::string, Kept> statements_;  // touched only by whoever runs a job
  size_t kept_ = 0;
  bool opened_ = false;
  bool running_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The kind of a failed statement, from SQLite's result code (its words may change from one release to
// the next) or, for any other code, from the add-on that failed it.
ErrorKind failure_kind(int extended, ErrorKind added) {
  switch (extended & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::busy;
    case SQLITE_FULL: return ErrorKind::full;
    case SQLITE_CONSTRAINT: return extended == SQLITE_CONSTRAINT_UNIQUE ? ErrorKind::unique : ErrorKind::plain;
    default: return added;
  }
}

// "$3" (also "?3", ":3", "@3") → 3; plain "?" takes its own position; other names have no number.
int parameter_number(sqlite3_stmt* st, int index) {
  const char* name = sqlite3_bind_parameter_name(st, index);
  if (!name) return index;
  if (!*name || !std::strchr("$?:@", name[0]) || !name[1]) return 0;
  int n = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 100000) return 0;
    n = n * 10 + (*p - '0');
  }
  return n;
}

Result<void> bind_values(sqlite3* db, sqlite3_stmt* st, const Json& values) {
  const int count = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= count; ++i) {
    const int n = parameter_number(st, i);
    if (n == 0) return fail(std::string("unsupported parameter name ") + sqlite3_bind_parameter_name(st, i));
    if (static_cast<size_t>(n) > values.size()) continue;  // stays NULL
    const Json& v = values[n - 1];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::value_t::null: rc = sqlite3_bind_null(st, i); break;
      case Json::value_t::boolean: rc = sqlite3_bind_int(st, i, v.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer: rc = sqlite3_bind_int64(st, i, v.get<int64_t>()); break;
      case Json::value_t::number_unsigned: {
        auto u = v.get<uint64_t>();
        rc = u <= static_cast<uint64_t>(INT64_MAX) ? sqlite3_bind_int64(st, i, static_cast<int64_t>(u))
                                                   : sqlite3_bind_double(st, i, static_cast<double>(u));
        break;
      }
      case Json::value_t::number_float: rc = sqlite3_bind_double(st, i, v.get<double>()); break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);  // values outlive st
        break;
      }
      default: {
        auto text = v.dump();
        rc = sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  }
  return {};
}

void append_column(std::string& out, sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(st, c)).ptr;
      out.append(digits, size_t(end - digits));
      return;
    }
    case SQLITE_FLOAT: append_json_number(out, sqlite3_column_double(st, c)); return;
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      append_json_string(out, std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, c))));
      return;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
      out.push_back('[');
      for (int i = 0, n = sqlite3_column_bytes(st, c); i < n; ++i) {
        if (i) out.push_back(',');
        char digits[4];
        out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, p[i]).ptr - digits));
      }
      out.push_back(']');
      return;
    }
    default: out += "null";
  }
}

bool only_blank(const char* p, const char* end) {
  for (; p < end; ++p)
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') return false;
  return true;
}

// Leaves a kept statement ready for its next use, with no value of this call bound to it.
struct Reuse {
  sqlite3_stmt* s = nullptr;
  ~Reuse() {
    if (!s) return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// Texts of up to this many statements are kept prepared (a batch of a few statements run again and again);
// longer scripts (the schema check, trigger rebuilds) run once and are not worth holding.
constexpr size_t kKeptPerText = 4;

// Runs every statement of the text in turn; rows of each go to on_row when it is given. A text of a few
// statements is prepared once per connection and kept, its statements in order: each is prepared only after
// the one before it ran, so a later statement may use what an earlier one made. With read_only, a statement
// that could change anything is not run and the answer is SQLITE_MISUSE.
// `kept` is what the caller found kept for the text, if it looked; on return it is what is kept for it now.
Result<void> run_statements(Connection& c, const std::string& sql, const Json& values,
                            const std::function<void(sqlite3_stmt*)>& on_row, int64_t* changes,
                            int* code = nullptr, bool read_only = false, Connection::Kept** kept = nullptr) {
  sqlite3* db = c.db();
  c.take_failure_kind();  // none left over from a statement run elsewhere on this thread
  auto failed = [&](int rc) {
    if (code) *code = rc;
    return fail(failure_kind(sqlite3_extended_errcode(db), c.take_failure_kind()), sqlite3_errmsg(db));
  };
  auto run = [&](sqlite3_stmt* s) -> Result<void> {
    Reuse reuse{s};
    if (read_only && !sqlite3_stmt_readonly(s)) {
      if (code) *code = SQLITE_MISUSE;
      return fail("not read-only");
    }
    auto bound = bind_values(db, s, values);
    if (!bound) return bound;
    const int64_t before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      if (on_row) on_row(s);
    if (rc != SQLITE_DONE) return failed(sqlite3_errcode(db));
    if (changes && sqlite3_total_changes64(db) != before) *changes += sqlite3_changes64(db);
    return {};
  };
  Connection::Kept* found = kept ? *kept : c.cached(sql);
  if (found) {
    for (auto* s : found->statements) {
      auto ran = run(s);
      if (!ran) return ran;
    }
    return {};
  }
  // Prepared here and kept once every statement ran; finalized when the text fails or is too long to keep.
  std::vector<sqlite3_stmt*> made;
  struct Finalize {
    std::vector<sqlite3_stmt*>& list;
    ~Finalize() {
      for (auto* st : list) sqlite3_finalize(st);
    }
  } finalize{made};
  const char* tail = sql.c_str();
  const char* end = sql.c_str() + sql.size();
  while (tail < end) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &s, &tail) != SQLITE_OK)
      return failed(sqlite3_errcode(db));
    if (!s) continue;  // white space or a comment
    made.push_back(s);
    auto ran = run(s);
    if (!ran) return ran;
    if (only_blank(tail, end)) break;
  }
  if (!made.empty() && made.size() <= kKeptPerText) {
    Connection::Kept* now = c.keep(sql, std::exchange(made, {}));
    if (kept) *kept = now;
  }
  return {};
}

// A name that stays inside the configuration folder: relative, no ".." step, no NUL, no URI.
bool plain_database_name(const std::string& name) {
  if (name == ":memory:") return true;
  if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/' || name[0] == '\\') return false;
  if (sqlite3_strnicmp(name.c_str(), "file:", 5) == 0) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Room left past an answer's end for the window layer's envelope, so it wraps the answer in place.
constexpr size_t kEnvelopeRoom = 64;

// Rows as JSON text, written straight out: a bulk read must not build a tree first. Keyed records, or
// with columns one list of column names and each row as a list of values. The text is written into room for
// as much as this read answered last time, and finished in place: growing and copying a bulk answer cost more
// than reading its rows.
Result<std::string> select_text(Connection& c, const std::string& q, const Json& v, bool columns, int* code = nullptr,
                                bool read_only = false) {
  Connection::Kept* kept = c.cached(q);
  std::string text;
  text.reserve(std::max<size_t>((kept ? kept->answer_size : 0) + kEnvelopeRoom, 256));
  text += columns ? "{\"rows\":[" : "[";
  std::vector<std::string> keys;
  std::string names;
  bool first_row = true;
  bool mixed = false;
  auto res = run_statements(c, q, v, [&](sqlite3_stmt* st) {
    const int n = sqlite3_column_count(st);
    if (keys.size() != static_cast<size_t>(n) || (columns && first_row)) {
      if (columns && !first_row) mixed = true;
      keys.clear();
      for (int i = 0; i < n; ++i) {
        std::string k;
        append_json_string(k, sqlite3_column_name(st, i));
        keys.push_back(std::move(k));
      }
    }
    if (!first_row) text.push_back(',');
    first_row = false;
    text.push_back(columns ? '[' : '{');
    for (int i = 0; i < n; ++i) {
      if (i) text.push_back(',');
      if (!columns) {
        text += keys[i];
        text.push_back(':');
      }
      append_column(text, st, i);
    }
    text.push_back(columns ? ']' : '}');
  }, nullptr, code, read_only, &kept);
  if (!res) return res.failure();
  if (mixed) return fail("the statements of one read return different columns");
  if (columns) {
    text += "],\"columns\":[";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) text.push_back(',');
      text += keys[i];
    }
    text += "]}";
  } else {
    text.push_back(']');
  }
  if (kept) kept->answer_size = text.size();
  return text;
}

using Deadline = std::chrono::steady_clock::time_point;

// A read on the calling thread with a small time budget. Answers false, having answered nothing, when the
// read should move to the worker: it may write, it waits on a lock or it outruns the budget.
bool select_here(Connection& c, const std::string& q, const Json& v, bool columns, shell::Responder& r) {
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
  sqlite3_progress_handler(c.db(), 2000, [](void* p) {
    return std::chrono::steady_clock::now() > *static_cast<Deadline*>(p) ? 1 : 0;
  }, &deadline);
  int code = SQLITE_OK;
  auto text = select_text(c, q, v, columns, &code, true);
  sqlite3_progress_handler(c.db(), 0, nullptr, nullptr);
  const int primary = code & 0xff;
  if (!text && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_MISUSE))
    return false;
  if (!text) {
    r.reject(text.failure());
    return true;
  }
  resolve_with_text(r, std::move(*text));
  return true;
}

struct State {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> connections;

  std::shared_ptr<Connection> find(const std::string& db) {
    std::lock_guard lk(mu);
    auto it = connections.find(db);
    return it == connections.end() ? nullptr : it->second;
  }
};

void handle(const std::shared_ptr<State>& state, webhost::BridgeCall& call) {
  auto reject = [&](const std::string& m) { call.responder.reject(m); };
  if (call.op == "load") {
    auto db = arg<std::string>(call, "db");
    if (!db) return reject(db.error());
    if (db->rfind("sqlite:", 0) != 0 || db->size() == 7)
      return reject("Invalid database address " + *db + ": it must start with sqlite: and name a file");
    if (!plain_database_name(db->substr(7)))
      return reject("Invalid database address " + *db + ": it must name a file in the app's own folder");
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lk(state->mu);
      auto& slot = state->connections[*db];
      if (!slot) slot = std::make_shared<Connection>(sql_database_path(*db));
      conn = slot;
    }
    conn->post([weak = std::weak_ptr<State>(state), name = *db, r = std::make_shared<shell::Responder>(std::move(call.responder))](Connection& c) mutable {
      if (c.db()) return r->resolve(name);
      r->reject(c.open_error());
      auto state = weak.lock();
      if (!state) return;
      std::lock_guard lk(state->mu);
      auto it = state->connections.find(name);
      if (it != state->connections.end() && it->second.get() == &c) {
        // Drop it off this thread: the last owner joins the worker, which is this thread.
        auto keep = std::move(it->second);
        state->connections.erase(it);
        std::thread([keep = std::move(keep)]() mutable { keep.reset(); }).detach();
      }
    });
    return;
  }
  if (call.op == "execute" || call.op == "select") {
    auto db = arg<std::string>(call, "db");
    if (!db) return reject(db.error());
    auto query = arg<std::string>(call, "query");
    if (!query) return reject(query.error());
    Json values = Json::array();
    if (auto it = call.args.find("values"); it != call.args.end() && !it->is_null()) {
      if (!it->is_array()) return reject(shell::arg_error(call.op, "values", shell::invalid_type(*it, "a sequence").message));
      values = std::move(*it);
    }
    auto conn = state->find(*db);
    if (!conn) return reject("database " + *db + " not loaded");
    const bool select = call.op == "select";
    auto layout = call.args.find("layout");
    const bool columns = select && layout != call.args.end() && layout->is_string() &&
                         layout->get_ref<const std::string&>() == "columns";
    if (select) {
      // A read on an idle connection runs right here: the hop to the worker and back costs more than the
      // query. Anything that may write, wait, run long or read files goes to the worker as before.
      bool here = false;
      if (conn->run_if_idle([&](Connection& c) {
            here = c.db() && !c.names_file_add_on(*query) && select_here(c, *query, values, columns, call.responder);
          }) && here)
        return;
      return conn->post([columns, q = std::move(*query), v = std::move(values),
                         r = std::make_shared<shell::Responder>(std::move(call.responder))](Connection& c) {
        if (!c.db()) return r->reject(c.open_error());
        auto text = select_text(c, q, v, columns);
        if (!text) return r->reject(text.failure());
        resolve_with_text(*r, std::move(*text));
      });
    }
    auto r = std::make_shared<shell::Responder>(std::move(call.responder));
    conn->post([q = std::move(*query), v = std::move(values), r](Connection& c) mutable {
      if (!c.db()) return r->reject(c.open_error());
      int64_t changes = 0;
      auto res = run_statements(c, q, v, nullptr, &changes);
      if (!res) return r->reject(res.failure());
      r->resolve(Json::array({changes, sqlite3_last_insert_rowid(c.db())}));
    });
    return;
  }
  if (call.op == "close") {
    auto db = arg<std::optional<std::string>>(call, "db");
    if (!db) return reject(db.error());
    std::vector<std::shared_ptr<Connection>> closing;
    {
      std::lock_guard lk(state->mu);
      for (auto it = state->connections.begin(); it != state->connections.end();) {
        if (!*db || it->first == **db) {
          closing.push_back(std::move(it->second));
          it = state->connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (*db && closing.empty()) return reject("database " + **db + " not loaded");
    // Each connection finishes what was asked of it before it closes; the last one answers.
    auto answer = std::make_shared<shell::Responder>(std::move(call.responder));
    auto remaining = std::make_shared<std::atomic<size_t>>(closing.size());
    if (closing.empty()) return answer->resolve(nullptr);
    for (auto& conn : closing) {
      conn->post([answer, remaining](Connection& c) {
        c.close_now();
        if (--*remaining == 0) answer->resolve(nullptr);
      });
      std::thread([conn = std::move(conn)]() mutable { conn.reset(); }).detach();
    }
    return;
  }
  reject_unsupported(call);
}

}  // namespace

std::filesystem::path sql_database_path(const std::string& address) {
  std::string name = address.rfind("sqlite:", 0) == 0 ? address.substr(7) : address;
  if (name == ":memory:") return name;
  std::filesystem::path p(name);
  return p.is_absolute() ? p : std::filesystem::path(config::config_dir()) / p;
}

void set_sql_add_ons(SqlAddOns extra) {
  std::lock_guard lk(g_add_ons_mu);
  g_add_ons = std::move(extra);
}

webhost::Bridge make_sql_bridge() {
  auto state = std::make_shared<State>();
  return webhost::Bridge{"sql", [state](webhost::BridgeCall& call) { handle(state, call); }, ""};
}

}  // namespace tolv::bridges
