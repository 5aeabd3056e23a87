#include "sync/snapshot.h"

#include <memory>
#include <string>
#include <string_view>

#include "shell/json_string.h"
#include "sync/files.h"
#include "sync/folder.h"

namespace tolv::sync {
namespace {

constexpr size_t kPiece = size_t(1) << 20;

struct Writer {
  std::unique_ptr<SyncFileWriter> file;
  std::string buf;
  sqlite3_int64 count = 0;
  bool ended = false;
  std::string error;
};

// The value's text; bytes that aren't UTF-8 become U+FFFD, as they did on their way to the page (a file
// that isn't UTF-8 throughout is one no computer could read).
std::string_view text_of(sqlite3_value* v, std::string& fixed) {
  const unsigned char* p = sqlite3_value_text(v);
  if (!p) return {};
  std::string_view s(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
  if (valid_text(s) || s.find('\0') != std::string_view::npos) return s;
  fixed = lossy_text(s);
  return fixed;
}

// As the page's JSON.stringify writes a string; text_of has already made it what the page read.
void put_string(std::string& out, std::string_view s) { shell::append_json_string(out, s, shell::BadUtf8::keep); }

Writer* writer_of(sqlite3_context* ctx, bool make) {
  auto** slot = static_cast<Writer**>(sqlite3_aggregate_context(ctx, make ? sizeof(Writer*) : 0));
  if (!slot) return nullptr;
  if (!*slot && make) *slot = new Writer();
  return *slot;
}

bool flush(Writer& w, bool all) {
  if (w.buf.size() < (all ? 1 : kPiece)) return true;
  auto wrote = w.file->append(w.buf);
  w.buf.clear();
  if (!wrote) w.error = wrote.error();
  return static_cast<bool>(wrote);
}

void x_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Writer* w = writer_of(ctx, true);
  if (!w) return sqlite3_result_error_nomem(ctx);
  if (!w->error.empty() || w->ended) return;
  std::string fixed;
  if (!w->file) {
    auto opened = SyncFileWriter::open(std::string(text_of(argv[0], fixed)), std::string(text_of(argv[1], fixed)));
    if (!opened) {
      w->error = opened.error();
      return;
    }
    w->file = std::move(opened).value();
    w->buf.reserve(kPiece + 4096);
    w->buf += "{\"v\":1,\"dev\":";
    put_string(w->buf, text_of(argv[2], fixed));
    w->buf += ",\"n\":";
    w->buf += std::to_string(sqlite3_value_int64(argv[3]));
    w->buf += ",\"entries\":[";
  }
  if (sqlite3_value_type(argv[4]) == SQLITE_NULL) {
    w->ended = true;
    return;
  }
  if (w->count > 0) w->buf.push_back(',');
  static constexpr std::string_view kKeys[] = {"{\"t\":", ",\"pk\":", ",\"ts\":", ",\"dev\":"};
  for (int k = 0; k < 4; ++k) {
    w->buf += kKeys[k];
    put_string(w->buf, text_of(argv[4 + k], fixed));
  }
  // A generation only when there is one: an entry without is as older versions wrote it.
  if (sqlite3_value_type(argv[8]) == SQLITE_INTEGER && sqlite3_value_int64(argv[8]) > 0) {
    w->buf += ",\"g\":";
    w->buf += std::to_string(sqlite3_value_int64(argv[8]));
  }
  w->buf += ",\"row\":";
  if (sqlite3_value_type(argv[9]) == SQLITE_NULL) w->buf += "null";
  else w->buf += text_of(argv[9], fixed);
  w->buf.push_back('}');
  ++w->count;
  flush(*w, false);
}

void x_final(sqlite3_context* ctx) {
  std::unique_ptr<Writer> w(writer_of(ctx, false));
  if (!w) return sqlite3_result_null(ctx);
  if (!w->error.empty()) return sqlite3_result_error(ctx, w->error.c_str(), -1);
  // Without the end mark the statement stopped early: the temporary file goes with the writer.
  if (!w->file || !w->ended) return sqlite3_result_null(ctx);
  w->buf += "]}";
  if (!flush(*w, true)) return sqlite3_result_error(ctx, w->error.c_str(), -1);
  auto done = w->file->commit();
  if (!done) return sqlite3_result_error(ctx, done.error().c_str(), -1);
  sqlite3_result_int64(ctx, w->count);
}

}  // namespace

int register_snapshot_writer(sqlite3* db) {
  return sqlite3_create_function_v2(db, "sync_snapshot", 10, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, x_step,
                                    x_final, nullptr);
}

}  // namespace tolv::sync
