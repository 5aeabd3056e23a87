/*
 * Sends rows through the SQL function sync_snapshot and checks the JSON file it leaves on disk.
 * Writer owns a temporary folder and a database in it with the snapshot writer and the entry
 * reader registered; a test fills leads and passes write() a SELECT made from kRows. The row of
 * NULLs in kEnd comes last and marks the rows as complete; without it the old file stays.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sync/entries.h"
#include "sync/snapshot.h"
#include "tests/support/testsupport.h"
#include "tests/sync/sqlite_util.h"

using tolv::testing::read_file;
using tolv::testing::SqliteFile;
using tolv::testing::TempDir;
using tolv::testing::write_file;
using Ordered = nlohmann::ordered_json;

namespace {

struct Writer {
  // Members are built in this order and destroyed in reverse: the database needs the folder to
  // exist, and it is closed before the folder goes.
  TempDir dir;
  SqliteFile db{dir / "t.db"};
  Writer() {
    EXPECT_EQ(tolv::sync::register_snapshot_writer(db.raw()), SQLITE_OK);
    EXPECT_EQ(tolv::sync::register_entry_reader(db.raw()), SQLITE_OK);
    db.exec("CREATE TABLE leads (id TEXT PRIMARY KEY, name TEXT, n REAL, k INTEGER, note TEXT)");
  }
  // Writes devices/d1/snapshot.json from `rows` (a SELECT of t, pk, ts, dev, g, row); throws the statement's error.
  void write(const std::string& rows) {
    // 'd1' and 7 become dev and n at the head of the file; the six columns of `rows` make up the
    // entries.
    db.exec("SELECT sync_snapshot('" + dir.path().string() + "', 'devices/d1/snapshot.json', 'd1', 7, t, pk, ts, dev, g, row) FROM (" +
            rows + ")");
  }
  std::filesystem::path file() { return dir / "devices" / "d1" / "snapshot.json"; }
};

const char* const kRows =
    "SELECT 'leads' AS t, id AS pk, '2030-01-01T00:00:00.000Z' AS ts, 'd2' AS dev, 0 AS g, "
    "json_object('id', id, 'name', name, 'n', n, 'k', k, 'note', note) AS row FROM leads";
const char* const kEnd = " UNION ALL SELECT NULL, NULL, NULL, NULL, NULL, NULL";

TEST(SyncSnapshot, WritesTheEntryFileAsThePageDid) {
  Writer w;
  // Quotes, a backslash, a tab and a newline stand in the values, and one id holds a quote too, so
  // escaping is tested in pk as well as in row.
  w.db.exec("INSERT INTO leads VALUES ('l1', 'Café \"Ω\" \\ tab\tnew\nline', 2.5, 3, NULL), ('l\"2', 'x', NULL, -1, '{\"a\":1}')");
  // A NULL row is written as null. Its g of 2 appears in the file, while the g of 0 that kRows
  // gives is left out.
  w.write(std::string(kRows) + " UNION ALL SELECT 'leads', 'gone', '2030-01-02T00:00:00.000Z', 'd1', 2, NULL" + kEnd);
  const std::string text = read_file(w.file());
  // Read with a reader of its own, keys in order: what the page's JSON.stringify gave, byte for byte.
  Ordered expected = Ordered::parse(R"({"v":1,"dev":"d1","n":7,"entries":[
    {"t":"leads","pk":"l1","ts":"2030-01-01T00:00:00.000Z","dev":"d2","row":{"id":"l1","name":"Café \"Ω\" \\ tab\tnew\nline","n":2.5,"k":3,"note":null}},
    {"t":"leads","pk":"l\"2","ts":"2030-01-01T00:00:00.000Z","dev":"d2","row":{"id":"l\"2","name":"x","n":null,"k":-1,"note":"{\"a\":1}"}},
    {"t":"leads","pk":"gone","ts":"2030-01-02T00:00:00.000Z","dev":"d1","g":2,"row":null}]})");
  EXPECT_EQ(Ordered::parse(text), expected);
  // dump() puts no blanks between the parts, so this also fixes the spacing, the number forms and
  // the unescaped é and Ω.
  EXPECT_EQ(text, expected.dump());
  // And the program's own reader takes it back.
  auto n = w.db.column("SELECT count(*) FROM sync_entries('" + w.dir.path().string() + "', 'devices/d1/snapshot.json') WHERE i >= 0 AND kind IN ('object', 'null')");
  EXPECT_EQ(n, std::vector<std::string>{"3"});
}

TEST(SyncSnapshot, AStatementThatStopsPartWayLeavesTheOldFile) {
  Writer w;
  w.db.exec("INSERT INTO leads VALUES ('l1', 'a', 1, 1, NULL)");
  std::filesystem::create_directories(w.file().parent_path());
  write_file(w.file(), "old snapshot");
  // A row that can't become JSON stops the statement after the first entry was written.
  EXPECT_THROW(w.write(std::string(kRows) + " UNION ALL SELECT 'leads', 'bad', 'x', 'd1', 0, json_object('b', x'00')" + kEnd),
               std::runtime_error);
  // Without the end mark the statement wasn't the whole snapshot either.
  w.write(kRows);
  EXPECT_EQ(read_file(w.file()), "old snapshot");
  EXPECT_FALSE(std::filesystem::exists(w.dir / "devices" / "d1" / "snapshot.tmp"));
}

TEST(SyncSnapshot, WritesAnEmptySnapshotAndOnesLargerThanAPiece) {
  Writer w;
  // WHERE 0 drops the leads and leaves the end mark alone: a complete snapshot of nothing, which
  // does replace the file.
  w.write(std::string(kRows) + " WHERE 0" + kEnd);
  EXPECT_EQ(read_file(w.file()), R"({"v":1,"dev":"d1","n":7,"entries":[]})");
  // The format repeats x 100 times, so the names alone come to 3,000,000 bytes.
  w.db.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 30000) "
            "INSERT INTO leads SELECT 'l' || i, printf('%.100c', 'x'), i / 2.0, i, NULL FROM c");
  w.write(std::string(kRows) + kEnd);
  auto f = Ordered::parse(read_file(w.file()));
  ASSERT_EQ(f["entries"].size(), 30000u);
  // i starts at 1, so the last entry, at index 29999, has k 30000.
  EXPECT_EQ(f["entries"][29999]["row"]["k"], 30000);
}

TEST(SyncSnapshot, TextThatIsNotUtf8BecomesReplacementCharacters) {
  Writer w;
  // C3 opens a two-byte character that never ends, and FF can't occur in UTF-8. Each becomes
  // U+FFFD, the bytes EF BF BD.
  w.db.exec("INSERT INTO leads VALUES (CAST(x'6CC3' AS TEXT), CAST(x'41FF42' AS TEXT), NULL, NULL, NULL)");
  w.write(std::string(kRows) + kEnd);
  auto f = Ordered::parse(read_file(w.file()));
  EXPECT_EQ(f["entries"][0]["pk"], "l\xEF\xBF\xBD");
  // The literal is split because B is a hex digit and would be read as part of the escape before
  // it.
  EXPECT_EQ(f["entries"][0]["row"]["name"], "A\xEF\xBF\xBD" "B");
}

}  // namespace
