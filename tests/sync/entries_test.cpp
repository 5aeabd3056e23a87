#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sync/entries.h"
#include "tests/support/testsupport.h"
#include "tests/sync/sqlite_util.h"

using tolv::testing::SqliteFile;
using tolv::testing::TempDir;
using tolv::testing::write_file;

namespace {

struct Reader {
  TempDir dir;
  SqliteFile db{dir / "t.db"};
  Reader() {
    EXPECT_EQ(tolv::sync::register_entry_reader(db.raw()), SQLITE_OK);
    std::filesystem::create_directories(dir / "devices/a");
  }
  // Entry files live where the sync folder keeps them.
  std::filesystem::path at(const std::string& name) const { return dir / "devices/a" / name; }
  // The first column of each row; throws the error a step ends with.
  std::vector<std::string> query(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.raw(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db.raw()));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      auto t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.raw()));
    return out;
  }
  // Every row, each column quoted the way SQLite quotes it, so NULL and '' differ.
  std::vector<std::string> rows(const std::string& path) {
    return query("SELECT quote(i) || ' ' || quote(t) || ' ' || quote(pk) || ' ' || quote(ts) || ' ' || quote(dev) || ' ' || "
                     "quote(g) || ' ' || quote(row) || ' ' || quote(kind) || ' ' || quote(n) FROM sync_entries('" + dir.path().string() + "', 'devices/a/" + path + "')");
  }
  // The file's own row asked for alone (`i = -1`, which the reader answers from the head) or picked out
  // of the whole read (`+i`, which it never sees): n, "none" for no row, or the error up to its detail.
  std::string number(const std::string& path, bool head) {
    try {
      auto n = query("SELECT quote(n) FROM sync_entries('" + dir.path().string() + "', 'devices/a/" + path + "') WHERE " +
                     (head ? "i" : "+i") + " = -1");
      return n.empty() ? "none" : n.size() == 1 ? n[0] : "rows";
    } catch (const std::exception& e) {
      std::string m = e.what();
      return "error: " + m.substr(0, m.find(" ("));
    }
  }
  // Every row of the whole read, or its error up to the detail.
  std::vector<std::string> all(const std::string& path) {
    try {
      return rows(path);
    } catch (const std::exception& e) {
      std::string m = e.what();
      return {"error: " + m.substr(0, m.find(" ("))};
    }
  }
  std::string error(const std::string& path) {
    try {
      rows(path);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST(SyncEntries, ReadsEntriesAsThePageWould) {
  Reader r;
  write_file(r.at("seg.json"),
             R"({"v":1,"dev":"a","n":7,"entries":[)"
             R"({"t":"leads","pk":"l1","ts":"2030-01-01T00:00:00.000Z","dev":"a","row":{"id":"l1","name":"Café \"Ω\"","n":2.5,"k":[1,{}]}},)"
             R"({"t":"leads","pk":"l2","ts":"x","dev":"a","row":null},)"
             R"({"t":"leads","pk":"l3","ts":"x","dev":"a"},)"
             R"({"t":"leads","pk":"l4","ts":"x","dev":"a","row":5},)"
             R"("not an entry",)"
             R"({"t":"clients","pk":9,"ts":"x","dev":"a","row":{}},)"
             R"({"t":"leads","t":"clients","pk":"l5","ts":"x","dev":"a","row":{"a":1},"row":null},)"
             R"({"t":"leads","pk":"l6","ts":"x","dev":"a","g":3,"row":{}},)"
             R"({"t":"leads","pk":"l7","ts":"x","dev":"a","g":"2","row":[1]}]})");
  // Each field as it came (a text, a number), for the page to judge; the row's JSON type beside it.
  EXPECT_EQ(r.rows("seg.json"), (std::vector<std::string>{
                                    "-1 NULL NULL NULL NULL NULL NULL NULL 7",
                                    R"(0 'leads' 'l1' '2030-01-01T00:00:00.000Z' 'a' NULL '{"id":"l1","name":"Café \"Ω\"","n":2.5,"k":[1,{}]}' 'object' NULL)",
                                    "1 'leads' 'l2' 'x' 'a' NULL NULL 'null' NULL",
                                    "2 'leads' 'l3' 'x' 'a' NULL NULL NULL NULL",
                                    "3 'leads' 'l4' 'x' 'a' NULL NULL 'integer' NULL",
                                    "4 NULL NULL NULL NULL NULL NULL NULL NULL",
                                    "5 'clients' NULL 'x' 'a' NULL '{}' 'object' NULL",
                                    "6 'clients' 'l5' 'x' 'a' NULL NULL 'null' NULL",
                                    "7 'leads' 'l6' 'x' 'a' 3 '{}' 'object' NULL",
                                    R"(8 'leads' 'l7' 'x' 'a' '"2"' NULL 'array' NULL)",
                                }));
  // The row text is what the apply triggers read their columns from.
  EXPECT_EQ(r.query("SELECT json_extract(row, '$.name') FROM sync_entries('" + r.dir.path().string() +
                        "', 'devices/a/seg.json') WHERE i = 0"),
            std::vector<std::string>{"Café \"Ω\""});
}

TEST(SyncEntries, FilesThatAreNotEntryFiles) {
  Reader r;
  EXPECT_TRUE(r.rows("none.json").empty());
  write_file(r.at("whole.json"), R"({"n":2.0,"entries":[]})");
  EXPECT_EQ(r.rows("whole.json"), std::vector<std::string>{"-1 NULL NULL NULL NULL NULL NULL NULL 2"});
  const std::vector<std::string> bad = {
      R"({"n":1,"entries":[)", R"([1,2])", R"({"n":-1,"entries":[]})", R"({"n":1.5,"entries":[]})",
      R"({"n":"1","entries":[]})", R"({"n":1,"entries":{}})", R"({"entries":[]})",
  };
  for (const auto& text : bad) {
    write_file(r.at("bad.json"), text);
    EXPECT_NE(r.error("bad.json").find("Couldn't read devices/a/bad.json"), std::string::npos) << text;
  }
  EXPECT_EQ(r.error("../t.db"), "That path isn't inside the sync folder.");
}

TEST(SyncEntries, OnlyCalledDirectlyWithBothArguments) {
  Reader r;
  write_file(r.at("s.json"), R"({"n":1,"entries":[]})");
  // A view or trigger in a database file must not read files through it.
  r.db.exec("CREATE VIEW v AS SELECT * FROM sync_entries('" + r.dir.path().string() + "', 'devices/a/s.json')");
  EXPECT_THROW(r.query("SELECT n FROM v"), std::runtime_error);
  EXPECT_THROW(r.query("SELECT n FROM sync_entries"), std::runtime_error);
}

// Entries enough to span several pieces and reads, with strings that hold what the splitting looks for.
std::string many_entries(size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    if (k) out += ",\n";
    out += R"({"t":"leads","pk":"l)" + std::to_string(k) + R"(","ts":"x","dev":"a","row":{"note":"],}{[\"\\ é Ω 𝄞","n":[1.5,-2e3,{"a":null}]}})";
  }
  return out;
}

// The same file with an escaped key first, a layout the reader leaves to its parse of the whole file.
std::string read_whole_at_once(const std::string& text) {
  const size_t open = text.find('{');
  return text.substr(0, open + 1) + R"("\u007a":0,)" + text.substr(open + 1);
}

void expect_same_rows(const std::vector<std::string>& got, const std::vector<std::string>& want, const char* what) {
  EXPECT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < std::min(got.size(), want.size()); ++k)
    if (got[k] != want[k]) {
      ADD_FAILURE() << what << ": row " << k << " is\n  " << got[k] << "\nnot\n  " << want[k];
      return;
    }
}

// Each file read three ways: its number from the head, its number picked out of the whole read, and
// every row read a piece at a time against the rows of its parse whole.
TEST(SyncEntries, FileNumberFromTheHeadAnswersAsTheWholeRead) {
  Reader r;
  const std::string big = many_entries(40000);  // about 4 MB
  const std::string whole = R"({"v":1,"dev":"a","n":12,"entries":[)" + big + "]}";
  const std::string padding(70000, 'x');
  const std::string long_entry = R"({"t":"leads","row":{"a":")" + std::string(1500000, 'x') + R"("}})";
  const std::string nested = [] {
    std::string s;
    for (int k = 0; k < 1022; ++k) s += '[';
    return s;
  }();
  const std::string closed(nested.size(), ']');
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const std::string broken = "error: Couldn't read devices/a/f.json: it isn't a sync file";
  const std::vector<Case> cases = {
      {"a large file", whole, "12"},
      {"white space around", " \n{ \"v\" : 1 , \"n\" : 3 , \"entries\" : [ ] } \n", "3"},
      {"the head past the first bytes", R"({"v":1,"dev":")" + padding + R"(","n":4,"entries":[)" + big + "]}", "4"},
      {"the number after the entries", R"({"v":1,"entries":[)" + big + R"(],"n":5})", "5"},
      {"the number given again after", R"({"n":1,"entries":[],"n":6})", "6"},
      {"an escaped key", R"({"\u006e":7,"entries":[]})", "7"},
      {"the entries given twice", R"({"n":1,"entries":[1],"entries":{}})", broken},
      {"no entries", R"({"n":1})", broken},
      {"a number that isn't whole", R"({"n":1.5,"entries":[)" + big + "]}", broken},
      {"a number out of range", R"({"n":1e400,"entries":[]})", broken},
      {"cut in the entries", whole.substr(0, whole.size() / 2), broken},
      {"cut in a string", whole.substr(0, whole.find("Ω", whole.size() / 3)), broken},
      {"cut after the entries", whole.substr(0, whole.size() - 1), broken},
      {"cut in the head", whole.substr(0, 20), broken},
      {"a broken entry in the middle", R"({"n":1,"entries":[)" + big + R"(,{"t":,},)" + big + "]}", broken},
      {"a bad escape in the middle", R"({"n":1,"entries":[)" + big + R"(,"\ud800",)" + big + "]}", broken},
      {"a comma ending the entries", R"({"n":1,"entries":[)" + big + ",]}", broken},
      {"a comma after a long entry", R"({"n":1,"entries":[)" + long_entry + ",]}", broken},
      {"a long entry alone", R"({"n":9,"entries":[)" + long_entry + "]}", "9"},
      {"a comma starting them", R"({"n":1,"entries":[,)" + big + "]}", broken},
      {"no comma between two", R"({"n":1,"entries":[)" + big + " " + big + "]}", broken},
      {"text after the file", whole + "x", broken},
      {"a brace closing the entries", R"({"n":1,"entries":[)" + big + "}}", broken},
      {"nesting at the parser's limit", R"({"n":8,"entries":[)" + nested + closed + "]}", "8"},
      {"nesting past it", R"({"n":8,"entries":[[)" + nested + closed + "]]}", broken},
      {"not text in a string", R"({"n":1,"entries":[)" + big + ",\"\xff\"]}",
       "error: Couldn't read " + (r.dir.path() / "devices/a/f.json").string() + ": stream did not contain valid UTF-8"},
      {"not text after a break", R"({"n":1,"entries":[}],)" + big + ",\"\xc3\"]}",
       "error: Couldn't read " + (r.dir.path() / "devices/a/f.json").string() + ": stream did not contain valid UTF-8"},
      {"many pieces", R"({"v":1,"dev":"a","n":2,"entries":[)" + many_entries(150000) + "]}", "2"},
      {"entries that aren't objects", R"({"n":1,"entries":[1,"x",null,[],{"row":7},)" + big + R"(,{"t":"a","t":"b","row":{}}]})", "1"},
      {"a long entry between others", R"({"n":9,"entries":[)" + big + "," + long_entry + "," + big + "]}", "9"},
      {"nesting at the limit, then entries", R"({"n":8,"entries":[)" + nested + closed + "," + big + "]}", "8"},
      {"nesting past it at the end", R"({"n":8,"entries":[)" + big + ",[" + nested + closed + "]]}", broken},
  };
  for (const auto& c : cases) {
    write_file(r.at("f.json"), read_whole_at_once(c.text));
    const auto whole_parse = r.all("f.json");
    write_file(r.at("f.json"), c.text);
    EXPECT_EQ(r.number("f.json", false), c.want) << c.what;
    EXPECT_EQ(r.number("f.json", true), c.want) << c.what;
    expect_same_rows(r.all("f.json"), whole_parse, c.what);
  }
  EXPECT_EQ(r.number("none.json", true), "none");
}

// A file's number asked again is answered without a read only while the file is the one checked: any
// write, replacement or change of size since is read, even with its size and times put back.
TEST(SyncEntries, AFileNumberAskedAgainIsReadAgainOnceTheFileChanged) {
  Reader r;
  namespace fs = std::filesystem;
  const std::string entries = many_entries(2000);
  const auto file = [&](int n) { return R"({"v":1,"dev":"a","n":)" + std::to_string(n) + R"(,"entries":[)" + entries + "]}"; };
  // Written in place, the file's times put back as they were.
  const auto rewrite = [&](const fs::path& p, const std::string& text) {
    const auto was = fs::last_write_time(p);
    write_file(p, text);
    fs::last_write_time(p, was);
  };
  const std::string broken = "error: Couldn't read devices/a/";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string want;  // for f<k>.json, broken takes the name and the refusal
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, "1"},
      {"another number, the same size and times", [&](const fs::path& p) { rewrite(p, file(2)); }, "2"},
      {"put in place by a rename, with the same size and times",
       [&](const fs::path& p) {
         const fs::path next = p.string() + ".next";
         write_file(next, file(3));
         fs::last_write_time(next, fs::last_write_time(p));
         fs::rename(next, p);
       },
       "3"},
      {"broken, the same size and times",
       [&](const fs::path& p) {
         std::string text = file(1);
         text[text.size() - 1] = ' ';
         rewrite(p, text);
       },
       broken},
      {"longer", [&](const fs::path& p) { write_file(p, file(44)); }, "44"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, "none"},
  };
  for (size_t k = 0; k < cases.size(); ++k) write_file(r.at("f" + std::to_string(k) + ".json"), file(1));
  // Only a file that had settled when it was read keeps its number. The reader judges that by the wall clock
  // against the files' change times, which no test can set back, so three seconds really pass here: a sleep
  // is a lower bound, and a busy machine only makes it longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  for (size_t k = 0; k < cases.size(); ++k) ASSERT_EQ(r.number("f" + std::to_string(k) + ".json", true), "1");
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::string name = "f" + std::to_string(k) + ".json";
    cases[k].change(r.at(name));
    const std::string got = r.number(name, true);
    if (cases[k].want == broken)
      EXPECT_EQ(got.rfind(broken + name + ": it isn't a sync file", 0), 0u) << cases[k].what << ": " << got;
    else
      EXPECT_EQ(got, cases[k].want) << cases[k].what;
    EXPECT_EQ(r.number(name, false), got) << cases[k].what;
  }
  // A file changed at once after it was read can keep its times to the clock's tick: that read is not kept.
  for (int round = 0; round < 20; ++round) {
    write_file(r.at("g.json"), file(5));
    ASSERT_EQ(r.number("g.json", true), "5");
    rewrite(r.at("g.json"), file(6));
    ASSERT_EQ(r.number("g.json", true), "6") << "round " << round;
  }
}

// The entries are read again after the whole file was checked: from the file first opened, and a file
// cut short in between fails the statement without leaving rows behind.
TEST(SyncEntries, AFileChangedWhileItIsReadGivesTheOneOpenedOrNothing) {
  Reader r;
  const std::string text = R"({"n":4,"entries":[)" + many_entries(40000) + "]}";
  write_file(r.at("f.json"), text);
  const auto want = r.all("f.json");
  ASSERT_EQ(want.size(), 40001u);

  const std::string sql = "SELECT quote(i) || ' ' || quote(t) || ' ' || quote(pk) || ' ' || quote(ts) || ' ' || quote(dev) || ' ' || "
                          "quote(g) || ' ' || quote(row) || ' ' || quote(kind) || ' ' || quote(n) FROM sync_entries('" + r.dir.path().string() + "', 'devices/a/f.json')";
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(r.db.raw(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  std::vector<std::string> got;
  while (sqlite3_step(st) == SQLITE_ROW) {
    got.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (got.size() == 2) {
      write_file(r.at("g.json"), R"({"n":5,"entries":[]})");
      std::filesystem::rename(r.at("g.json"), r.at("f.json"));
    }
  }
  sqlite3_finalize(st);
  expect_same_rows(got, want, "replaced");

  // Cut once the first rows were given, inside a transaction and out of one.
  sqlite3_create_function(
      r.db.raw(), "cut", 1, SQLITE_UTF8, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        std::filesystem::resize_file(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), 3u << 20);
        sqlite3_result_int(ctx, 1);
      },
      nullptr, nullptr);
  r.db.exec("CREATE TEMP TABLE got (i INTEGER PRIMARY KEY)");
  for (const char* begin : {"", "BEGIN; "}) {
    write_file(r.at("f.json"), text);
    const std::string insert = std::string(begin) + "INSERT INTO temp.got SELECT i FROM sync_entries('" + r.dir.path().string() +
                               "', 'devices/a/f.json') WHERE i <> 100 OR cut('" + r.at("f.json").string() + "')";
    try {
      r.db.exec(insert);
      ADD_FAILURE() << "a file cut short was read whole" << begin;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Couldn't read devices/a/f.json: it isn't a sync file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.db.column("SELECT count(*) FROM temp.got"), std::vector<std::string>{"0"}) << begin;
    if (*begin) r.db.exec("ROLLBACK");
  }
}

}  // namespace
