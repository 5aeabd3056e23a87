// The floor of the Leads page's reads: the texts and values list_queries.ts wrote down, run natively on the
// same database with the app's text functions, each statement prepared once and kept, and each read's rows
// written as the JSON text the bridge answers (names once, rows as lists). Prints, for each step, the median
// of its runs after one to warm up: {"open":ms,…}.
//   leads_list_queries <database file> <reads.json> [runs]
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridges/json_text.h"
#include "bridges/sql_text.h"

using tolv::shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

// "$3" (also "?3", ":3", "@3") → 3, as the bridge numbers its parameters; plain "?" takes its own position.
int parameter_number(sqlite3_stmt* st, int index) {
  const char* name = sqlite3_bind_parameter_name(st, index);
  if (!name) return index;
  return name[0] && name[1] ? std::atoi(name + 1) : 0;
}

bool bind_values(sqlite3_stmt* st, const Json& values) {
  for (int i = 1, count = sqlite3_bind_parameter_count(st); i <= count; ++i) {
    const int n = parameter_number(st, i);
    if (n <= 0) return false;
    if (static_cast<size_t>(n) > values.size()) continue;
    const Json& v = values[n - 1];
    if (v.is_null()) sqlite3_bind_null(st, i);
    else if (v.is_boolean()) sqlite3_bind_int(st, i, v.get<bool>() ? 1 : 0);
    else if (v.is_number_integer()) sqlite3_bind_int64(st, i, v.get<int64_t>());
    else if (v.is_number()) sqlite3_bind_double(st, i, v.get<double>());
    else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      return false;
    }
  }
  return true;
}

void append_column(std::string& out, sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: {
      char digits[24];
      out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(st, c)).ptr - digits));
      return;
    }
    case SQLITE_FLOAT: tolv::bridges::append_json_number(out, sqlite3_column_double(st, c)); return;
    case SQLITE_TEXT:
      tolv::bridges::append_json_string(out, std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                              size_t(sqlite3_column_bytes(st, c))));
      return;
    default: out += "null";
  }
}

struct Read {
  sqlite3_stmt* st = nullptr;
  Json values;
};

// One read: its rows as the bridge's text; the text's length, or -1 when SQLite failed.
long run(sqlite3* db, Read& r) {
  if (!bind_values(r.st, r.values)) return -1;
  std::string text = "{\"rows\":[";
  int rc;
  bool first = true;
  const int n = sqlite3_column_count(r.st);
  while ((rc = sqlite3_step(r.st)) == SQLITE_ROW) {
    if (!first) text.push_back(',');
    first = false;
    text.push_back('[');
    for (int c = 0; c < n; ++c) {
      if (c) text.push_back(',');
      append_column(text, r.st, c);
    }
    text.push_back(']');
  }
  text += "],\"columns\":[";
  for (int c = 0; c < n; ++c) {
    if (c) text.push_back(',');
    tolv::bridges::append_json_string(text, sqlite3_column_name(r.st, c));
  }
  text += "]}";
  sqlite3_reset(r.st);
  sqlite3_clear_bindings(r.st);
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return -1;
  }
  return static_cast<long>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: leads_list_queries <database file> <reads.json> [runs]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::ifstream in(argv[2]);
  std::stringstream all;
  all << in.rdbuf();
  const Json phases = Json::parse(all.str(), nullptr, false);
  if (!phases.is_object()) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  tolv::bridges::register_text_functions(db);
  std::map<std::string, std::vector<Read>> steps;
  for (const auto& [name, reads] : phases.items())
    for (const auto& r : reads) {
      Read read;
      const auto& q = r["query"].get_ref<const std::string&>();
      if (sqlite3_prepare_v2(db, q.c_str(), static_cast<int>(q.size()), &read.st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), sqlite3_errmsg(db));
        return 1;
      }
      read.values = r["values"];
      steps[name].push_back(std::move(read));
    }
  std::string out = "{";
  for (auto& [name, reads] : steps) {
    std::vector<double> ms;
    for (int i = 0; i <= runs; ++i) {
      const auto t0 = Clock::now();
      for (auto& r : reads)
        if (run(db, r) < 0) return 1;
      if (i) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (out.size() > 1) out.push_back(',');
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", ms[ms.size() / 2]);
    out += "\"" + name + "\":" + buf;
  }
  std::printf("%s}\n", out.c_str());
  for (auto& [name, reads] : steps)
    for (auto& r : reads) sqlite3_finalize(r.st);
  sqlite3_close(db);
  return 0;
}
