#include "bridges/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridges/bridge_call.h"
#include "tests/support/testsupport.h"

namespace {

using tolv::shell::Json;
using tolv::testing::call;

class SqlBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    // As the app adds them at start: functions of a folder above (one of them reading files), and the timed
    // backup's copy.
    tolv::bridges::set_sql_add_ons({[](sqlite3* db) {
                                      sqlite3_create_function_v2(
                                          db, "added_on", 0, SQLITE_UTF8, nullptr,
                                          [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int(c, 7); },
                                          nullptr, nullptr, nullptr);
                                      sqlite3_create_function_v2(
                                          db, "Reads_File", 0, SQLITE_UTF8, nullptr,
                                          [](sqlite3_context* c, int, sqlite3_value**) {
                                            file_reader_thread = std::this_thread::get_id();
                                            sqlite3_result_int(c, 1);
                                          },
                                          nullptr, nullptr, nullptr);
                                    },
                                    "backup-in-progress.db", nullptr, {"reads_file"}});
    auto a = call(sql, "load", {{"db", kDb}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.json(), kDb);
  }
  tolv::testing::Answer exec(const std::string& q, Json values = Json::array()) {
    return call(sql, "execute", {{"db", kDb}, {"query", q}, {"values", values}});
  }
  Json select(const std::string& q, Json values = Json::array()) {
    auto a = call(sql, "select", {{"db", kDb}, {"query", q}, {"values", values}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? a.json() : Json();
  }
  static constexpr const char* kDb = "sqlite:tolvandreksa.db";
  static inline std::thread::id file_reader_thread;
  tolv::testing::TempDir tmp;
  tolv::webhost::Bridge sql = tolv::bridges::make_sql_bridge();
};

TEST_F(SqlBridge, OpensInTheConfigurationFolderWithTheAppsSettings) {
  EXPECT_TRUE(std::filesystem::exists(tmp / "com.brenvoldt.tolvandreksa" / "tolvandreksa.db"));
  EXPECT_EQ(select("PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(select("PRAGMA foreign_keys")[0]["foreign_keys"], 1);
  EXPECT_EQ(select("PRAGMA recursive_triggers")[0]["recursive_triggers"], 1);
  EXPECT_EQ(select("PRAGMA synchronous")[0]["synchronous"], 2);  // FULL
  EXPECT_EQ(select("PRAGMA mmap_size")[0]["mmap_size"], 0);
  EXPECT_GT(select("PRAGMA busy_timeout")[0]["timeout"].get<int>(), 0);
  EXPECT_EQ(select("SELECT added_on() AS v")[0]["v"], 7);
  // A second load of the same address shares the connection.
  auto again = call(sql, "load", {{"db", kDb}});
  EXPECT_TRUE(again.ok) << again.text;
}

TEST_F(SqlBridge, BindsParametersByTheirNumber) {
  ASSERT_TRUE(exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT, n INTEGER, x REAL, z)").ok);
  // SQLite numbers "$2" first here; binding by position would swap the values.
  auto ins = exec("INSERT INTO t (b, a, n, x, z) VALUES ($2, $1, $3, $4, $5)", {"A", "B", 7, 2.5, nullptr});
  ASSERT_TRUE(ins.ok) << ins.text;
  EXPECT_EQ(ins.json(), Json::array({1, 1}));
  ins = exec("INSERT INTO t (a, b, n) VALUES ($1 || '-' || $1, $3, $2)", {"r", true, "third"});
  ASSERT_TRUE(ins.ok) << ins.text;
  EXPECT_EQ(ins.json(), Json::array({1, 2}));
  auto rows = select("SELECT id, a, b, n, x, z AS empty FROM t WHERE n >= $1 ORDER BY id", {0});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Json{{"id", 1}, {"a", "A"}, {"b", "B"}, {"n", 7}, {"x", 2.5}, {"empty", nullptr}}));
  EXPECT_EQ(rows[1]["a"], "r-r");
  EXPECT_EQ(rows[1]["b"], "third");
  EXPECT_EQ(rows[1]["n"], 1);
  // Text, blobs and awkward names come back intact.
  ASSERT_TRUE(exec("INSERT INTO t (a, b, z) VALUES ($1, $2, x'00ff10')", {"Café \"q\"\n😀", "b"}).ok);
  auto odd = select(R"(SELECT a AS "we""ird", z FROM t WHERE b = 'b')");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0]["we\"ird"], "Café \"q\"\n😀");
  EXPECT_EQ(odd[0]["z"], Json::array({0, 255, 16}));
  ASSERT_TRUE(exec("DELETE FROM t WHERE b = 'b'").ok);
  auto upd = exec("UPDATE t SET n = n + 1");
  EXPECT_EQ(upd.json()[0], 2);
  EXPECT_EQ(select("SELECT count(*) AS c FROM t WHERE a = ?", {"A"})[0]["c"], 1);
  EXPECT_TRUE(select("SELECT * FROM t WHERE id = $1", {99}).empty());
}

TEST_F(SqlBridge, ReportsConstraintAndSyntaxErrors) {
  ASSERT_TRUE(exec("CREATE TABLE parent (id TEXT PRIMARY KEY, email TEXT UNIQUE NOT NULL)").ok);
  ASSERT_TRUE(exec("CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE)").ok);
  ASSERT_TRUE(exec("INSERT INTO parent VALUES ($1, $2)", {"p1", "a@b.c"}).ok);
  struct Case {
    const char* sql;
    Json values;
    const char* error;
  };
  const Case cases[] = {
      {"INSERT INTO parent VALUES ($1, $2)", {"p2", "a@b.c"}, "UNIQUE constraint failed: parent.email"},
      {"INSERT INTO parent VALUES ($1, $2)", {"p3", nullptr}, "NOT NULL constraint failed: parent.email"},
      {"INSERT INTO child (parent_id) VALUES ($1)", {"nobody"}, "FOREIGN KEY constraint failed"},
      {"INSRT INTO parent VALUES (1)", Json::array(), "near \"INSRT\": syntax error"},
  };
  for (const auto& c : cases) {
    auto a = exec(c.sql, c.values);
    EXPECT_FALSE(a.ok) << c.sql;
    EXPECT_EQ(a.text, c.error);
  }
  // Cascades run because foreign keys are on.
  ASSERT_TRUE(exec("INSERT INTO child (parent_id) VALUES ($1)", {"p1"}).ok);
  EXPECT_EQ(exec("DELETE FROM parent WHERE id = $1", {"p1"}).json()[0], 1);
  EXPECT_EQ(select("SELECT count(*) AS c FROM child")[0]["c"], 0);
}

TEST_F(SqlBridge, ArgumentsAndUnknownDatabases) {
  auto a = call(sql, "select", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "database sqlite:other.db not loaded");
  a = call(sql, "execute", {{"db", kDb}});
  EXPECT_EQ(a.text, "invalid args `query` for command `execute`: command execute missing required key query");
  a = call(sql, "load", {{"db", "postgres://x"}});
  EXPECT_FALSE(a.ok);
  // Values may be left out.
  a = call(sql, "select", {{"db", kDb}, {"query", "SELECT 1 AS one"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json(), Json::parse(R"([{"one":1}])"));
}

// Page script reaches the program's own database and nothing else.
TEST_F(SqlBridge, ThePageCannotReachBeyondItsOwnDatabase) {
  tolv::testing::TempDir elsewhere;
  const std::string outside = (elsewhere / "x.db").string();
  const std::string folder_refusal = ": it must name a file in the app's own folder";
  for (const std::string& name : std::vector<std::string>{"../x.db", "a/../../x.db", "..\\x.db", outside, "file:" + outside,
                                                          "FILE:x.db", std::string("x.db\0.txt", 9)}) {
    auto a = call(sql, "load", {{"db", "sqlite:" + name}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.text, "Invalid database address sqlite:" + name + folder_refusal);
  }
  EXPECT_TRUE(call(sql, "load", {{"db", "sqlite:sub..dir/x.db"}}).ok) << "two dots inside a name are a name";

  struct Case {
    std::string query;
    Json values;
  } refused[] = {
      {"SELECT fts3_tokenizer('simple') AS p", Json::array()},
      {"SELECT hex(fts3_tokenizer('simple')) AS p", Json::array()},
      {"PRAGMA writable_schema = ON", Json::array()},
      {"PRAGMA trusted_schema = OFF", Json::array()},
      {"PRAGMA temp_store_directory = '" + elsewhere.path().string() + "'", Json::array()},
      {"PRAGMA data_store_directory = '" + elsewhere.path().string() + "'", Json::array()},
      {"PRAGMA locking_mode = EXCLUSIVE", Json::array()},
      {"PRAGMA main.locking_mode = exclusive", Json::array()},
      {"PRAGMA LOCKING_MODE", Json::array()},
      {"ATTACH $1 AS other", Json::array({outside})},
      {"ATTACH '" + outside + "' AS other", Json::array()},
      {"VACUUM INTO $1", Json::array({outside})},
      {"VACUUM INTO '" + outside + "'", Json::array()},
  };
  for (const auto& c : refused) {
    auto a = exec(c.query, c.values);
    EXPECT_FALSE(a.ok) << c.query;
    EXPECT_TRUE(a.text.find("not authorized") != std::string::npos || a.text.find("authorization denied") != std::string::npos)
        << c.query << ": " << a.text;
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  EXPECT_FALSE(std::filesystem::exists(tmp / "x.db"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path().parent_path() / "x.db"));

  // The timed backup's copy still works.
  ASSERT_TRUE(exec("CREATE TABLE t (v)").ok);
  ASSERT_TRUE(exec("INSERT INTO t VALUES (7)").ok);
  const auto copy = tmp / "com.brenvoldt.tolvandreksa" / "backup-in-progress.db";
  auto made = exec("VACUUM INTO $1", Json::array({copy.string()}));
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_GT(std::filesystem::file_size(copy), 0u);
}

TEST_F(SqlBridge, ALockedDatabaseSaysSoAndCloseEndsTheConnection) {
  ASSERT_TRUE(exec("CREATE TABLE t (v)").ok);
  auto other = tolv::bridges::make_sql_bridge();  // a second connection to the same file
  ASSERT_TRUE(call(other, "load", {{"db", kDb}}).ok);
  ASSERT_TRUE(call(other, "execute", {{"db", kDb}, {"query", "PRAGMA busy_timeout = 50"}}).ok);
  ASSERT_TRUE(exec("BEGIN IMMEDIATE").ok);
  ASSERT_TRUE(exec("INSERT INTO t VALUES (1)").ok);
  auto busy = call(other, "execute", {{"db", kDb}, {"query", "INSERT INTO t VALUES (2)"}});
  EXPECT_FALSE(busy.ok);
  EXPECT_NE(busy.text.find("locked"), std::string::npos) << busy.text;
  ASSERT_TRUE(exec("COMMIT").ok);
  EXPECT_TRUE(call(other, "execute", {{"db", kDb}, {"query", "INSERT INTO t VALUES (2)"}}).ok);
  EXPECT_EQ(select("SELECT count(*) AS c FROM t")[0]["c"], 2);

  auto closed = call(sql, "close", {{"db", kDb}});
  EXPECT_TRUE(closed.ok) << closed.text;
  EXPECT_EQ(call(sql, "select", {{"db", kDb}, {"query", "SELECT 1"}}).text, "database sqlite:tolvandreksa.db not loaded");
}

TEST_F(SqlBridge, OneTextOfStatementsSharesItsValuesAndCanBeOneTransaction) {
  ASSERT_TRUE(exec("CREATE TABLE a (k TEXT); CREATE TABLE b (k TEXT);").ok);
  ASSERT_TRUE(exec("INSERT INTO a VALUES ('x'), ('y'); INSERT INTO b VALUES ('x'), ('y');").ok);
  // Every statement of the text binds from the same list.
  auto both = exec("BEGIN IMMEDIATE; DELETE FROM a WHERE k = $1; DELETE FROM b WHERE k = $1; COMMIT;", {"x"});
  ASSERT_TRUE(both.ok) << both.text;
  EXPECT_EQ(select("SELECT (SELECT count(*) FROM a) + (SELECT count(*) FROM b) AS n")[0]["n"], 2);
  // A failing statement stops the text inside its transaction; a rollback undoes what ran before it.
  ASSERT_TRUE(exec("CREATE TRIGGER keep_b BEFORE DELETE ON b BEGIN SELECT RAISE(ABORT, 'kept'); END").ok);
  auto failed = exec("BEGIN IMMEDIATE; DELETE FROM a WHERE k = $1; DELETE FROM b WHERE k = $1; COMMIT;", {"y"});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find("kept"), std::string::npos) << failed.text;
  ASSERT_TRUE(exec("ROLLBACK").ok);
  EXPECT_EQ(select("SELECT count(*) AS n FROM a")[0]["n"], 1);
}

TEST_F(SqlBridge, ColumnLayoutCarriesNamesOnceAndRowsAsLists) {
  ASSERT_TRUE(exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, z)").ok);
  ASSERT_TRUE(exec("INSERT INTO t (a, z) VALUES ($1, x'0102'), ($2, NULL)", {"Café \"q\"", "b"}).ok);
  auto rows = [&](const std::string& q, Json values = Json::array()) {
    auto a = call(sql, "select", {{"db", kDb}, {"query", q}, {"values", values}, {"layout", "columns"}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? a.json() : Json();
  };
  EXPECT_EQ(rows(R"(SELECT id, a AS "we""ird", z FROM t ORDER BY id)"),
            Json::parse(R"({"columns":["id","we\"ird","z"],"rows":[[1,"Café \"q\"",[1,2]],[2,"b",null]]})"));
  EXPECT_EQ(rows("SELECT a FROM t WHERE id = $1", {99}), Json::parse(R"({"columns":[],"rows":[]})"));
  // Two statements with different columns cannot share one list of names.
  auto mixed = call(sql, "select", {{"db", kDb}, {"query", "SELECT 1 AS a; SELECT 1 AS a, 2 AS b"}, {"layout", "columns"}});
  EXPECT_FALSE(mixed.ok);
  // A read that writes still runs (on the connection's own thread) and answers its rows.
  EXPECT_EQ(rows("INSERT INTO t (a) VALUES ($1) RETURNING a", {"c"}), Json::parse(R"({"columns":["a"],"rows":[["c"]]})"));
  EXPECT_EQ(select("SELECT count(*) AS n FROM t")[0]["n"], 3);
}

// A quick read on an idle connection is answered on the caller's thread, the window's; one naming an add-on
// that reads files runs on the connection's own, however it is spelled, since no time budget cuts a file's
// read short.
TEST_F(SqlBridge, ReadsOfFilesStayOffTheCallersThread) {
  for (const char* q : {"SELECT reads_file() AS v", "SELECT READS_FILE() AS v", "SELECT \"reads_file\"() AS v"}) {
    file_reader_thread = {};
    EXPECT_EQ(select(q)[0]["v"], 1) << q;
    EXPECT_NE(file_reader_thread, std::thread::id()) << q;
    EXPECT_NE(file_reader_thread, std::this_thread::get_id()) << q;
  }
}

TEST_F(SqlBridge, KeptStatementsFollowValuesSchemaAndErrors) {
  ASSERT_TRUE(exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT UNIQUE)").ok);
  const std::string ins = "INSERT INTO t (a) VALUES ($1)";
  ASSERT_TRUE(exec(ins, {"x"}).ok);
  // The same text again: a failure leaves the kept statement usable, and no value of one call stays bound.
  EXPECT_FALSE(exec(ins, {"x"}).ok);
  ASSERT_TRUE(exec(ins, {"y"}).ok);
  ASSERT_TRUE(exec(ins).ok);
  EXPECT_EQ(select("SELECT count(*) AS n FROM t WHERE a IS NULL")[0]["n"], 1);
  const std::string all = "SELECT * FROM t WHERE id = $1";
  EXPECT_EQ(select(all, {1}), Json::parse(R"([{"id":1,"a":"x"}])"));
  // A kept read sees a column added after it was first prepared.
  ASSERT_TRUE(exec("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7").ok);
  EXPECT_EQ(select(all, {1}), Json::parse(R"([{"id":1,"a":"x","b":7}])"));
  // A text of a few statements is kept whole, each prepared only after the one before it ran, so a later
  // one may use what an earlier one made; the rows they changed add up.
  const std::string few = "CREATE TABLE IF NOT EXISTS n (v); INSERT INTO n VALUES ($1), ($1); DELETE FROM n WHERE v = $1";
  for (int i = 0; i < 3; ++i) {
    auto ran = exec(few, {"z"});
    ASSERT_TRUE(ran.ok) << ran.text;
    EXPECT_EQ(ran.json()[0], 4) << ran.text;
    ASSERT_TRUE(exec("DROP TABLE n").ok);
  }
  // More texts than are kept at once, then the first again.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(select("SELECT " + std::to_string(i) + " AS v")[0]["v"], i);
  EXPECT_EQ(select(all, {2})[0]["a"], "y");
  // A kept statement holds no read open: another connection's checkpoint finds no reader in its way.
  auto other = tolv::bridges::make_sql_bridge();
  ASSERT_TRUE(call(other, "load", {{"db", kDb}}).ok);
  auto checkpoint = call(other, "select", {{"db", kDb}, {"query", "PRAGMA wal_checkpoint(TRUNCATE)"}});
  ASSERT_TRUE(checkpoint.ok) << checkpoint.text;
  EXPECT_EQ(checkpoint.json()[0]["busy"], 0);
  // Closing drops the kept statements; a new load prepares them again.
  ASSERT_TRUE(call(sql, "close", {{"db", kDb}}).ok);
  ASSERT_TRUE(call(sql, "load", {{"db", kDb}}).ok);
  EXPECT_EQ(select(all, {1})[0]["b"], 7);
}

// The text functions the lists sort and search with answer as the page's script does: both are held to
// one table of awkward names, addresses and start times (the script side in ui/src/store/sqlText.test.ts).
TEST_F(SqlBridge, TextFunctionsAnswerFromTheSharedTable) {
  std::ifstream in(std::string(TOLV_SOURCE_DIR) + "/tests/bridges/sql_text_cases.json");
  ASSERT_TRUE(in) << "the case table";
  const Json cases = Json::parse(in);
  setenv("TZ", cases["zone"].get<std::string>().c_str(), 1);
  tzset();
  for (const char* fn : {"text_fold", "town_of", "state_of", "local_ms"})
    for (const auto& c : cases[fn])
      EXPECT_EQ(select(std::string("SELECT ") + fn + "($1) AS v", {c[0]})[0]["v"], c[1]) << fn << "(" << c[0] << ")";
  // Names in the table's order, each group sharing one key.
  ASSERT_TRUE(exec("CREATE TABLE names (n TEXT)").ok);
  Json flat = Json::array();
  for (const auto& group : cases["name_order"])
    for (const auto& n : group) flat.push_back(n);
  for (auto it = flat.rbegin(); it != flat.rend(); ++it) ASSERT_TRUE(exec("INSERT INTO names VALUES ($1)", {*it}).ok);
  auto rows = select("SELECT n, name_key(n) AS k FROM names ORDER BY name_key(n), n");
  ASSERT_EQ(rows.size(), flat.size());
  size_t at = 0;
  for (const auto& group : cases["name_order"]) {
    std::vector<std::string> got;
    for (size_t i = 0; i < group.size(); ++i, ++at) {
      got.push_back(rows[at]["n"]);
      EXPECT_EQ(rows[at]["k"], rows[at - i]["k"]) << rows[at]["n"] << " keys apart from " << rows[at - i]["n"];
    }
    std::vector<std::string> want(group.begin(), group.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    if (at < rows.size()) {
      EXPECT_NE(rows[at]["k"], rows[at - 1]["k"]) << rows[at]["n"] << " keys with " << rows[at - 1]["n"];
    }
  }
  // NULL stays NULL; a number reads as its text, and is no start.
  EXPECT_EQ(select("SELECT text_fold(NULL) AS a, town_of(NULL) AS b, local_ms(NULL) AS c, text_fold(12) AS d, local_ms(2025) AS e")[0],
            (Json{{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"d", "12"}, {"e", nullptr}}));
}

}  // namespace
