#include <gtest/gtest.h>

#include <string>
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
                     "quote(row) || ' ' || bad || ' ' || quote(n) FROM sync_entries('" + dir.path().string() + "', 'devices/a/" + path + "')");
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
             R"({"t":"leads","t":"clients","pk":"l5","ts":"x","dev":"a","row":{"a":1},"row":null}]})");
  EXPECT_EQ(r.rows("seg.json"), (std::vector<std::string>{
                                    "-1 NULL NULL NULL NULL NULL 0 7",
                                    R"(0 'leads' 'l1' '2030-01-01T00:00:00.000Z' 'a' '{"id":"l1","name":"Café \"Ω\"","n":2.5,"k":[1,{}]}' 0 NULL)",
                                    "1 'leads' 'l2' 'x' 'a' NULL 0 NULL",
                                    "2 'leads' 'l3' 'x' 'a' NULL 1 NULL",
                                    "3 'leads' 'l4' 'x' 'a' NULL 1 NULL",
                                    "4 NULL NULL NULL NULL NULL 1 NULL",
                                    "5 'clients' NULL 'x' 'a' '{}' 0 NULL",
                                    "6 'clients' 'l5' 'x' 'a' NULL 0 NULL",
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
  EXPECT_EQ(r.rows("whole.json"), std::vector<std::string>{"-1 NULL NULL NULL NULL NULL 0 2"});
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

}  // namespace
