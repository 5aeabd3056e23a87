/*
 * Runs save_export against a throwaway home folder and checks the result on disk: folder and file
 * names, exact bytes, and what is left after a refusal or failure. A test first points HOME, and
 * for queries also XDG_CONFIG_HOME, at its own folder through guard objects, then fills a SQLite
 * database there if it needs one. The files to export carry either finished content or a header
 * with an SQL query that the export runs itself. The environment belongs to the whole process, so
 * the guards must outlive the export call and go before the temporary folder does.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "config/app_config.h"
#include "leads/commands.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;
using tolv::shell::ExportFile;
using tolv::leads::save_export;

namespace {

// Points HOME at a throwaway folder for one test and puts the old value back afterwards.
class HomeGuard {
 public:
  // A null value unsets HOME for the life of the guard, which is how the test for a missing home
  // folder gets its state. The old value is copied before setenv, because the pointer from getenv
  // may not survive a change to the variable.
  explicit HomeGuard(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
  }
  ~HomeGuard() {
    if (old_.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// Points XDG_CONFIG_HOME at a folder of the test for one test, so the export reads that folder's database.
class ConfigGuard {
 public:
  explicit ConfigGuard(const fs::path& value) {
    // The comma joins both assignments under the one if, so had_ turns true only when there was a
    // value to copy.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old, had_ = true;
    ::setenv("XDG_CONFIG_HOME", value.c_str(), 1);
  }
  ~ConfigGuard() {
    if (had_) ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::string old_;
  // Tells a variable that was set to an empty string from one that was not set, since old_ is
  // empty in both cases.
  bool had_ = false;
};

// The app's database under the test's home, made by running the given SQL.
void make_database(const fs::path& home, const std::string& sql) {
  // This path has to agree with the folder ConfigGuard is given, home / "config", or the export
  // would look for its database elsewhere.
  const auto dir = home / "config" / tolv::config::kIdentifier;
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  // A failed ASSERT here returns from this helper alone; the calling test carries on. It also
  // needs the helper to return void.
  ASSERT_EQ(sqlite3_open((dir / "tolvandreksa.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // sqlite3_exec runs several statements split by semicolons, so one string can create and fill a
  // table. err stays null on success, hence the check before it is printed; freeing null does
  // nothing.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

ExportFile content_file(std::string name, std::string content) {
  ExportFile f;
  f.name = std::move(name);
  f.content = std::move(content);
  return f;
}

ExportFile query_file(std::string name, std::vector<std::string> header, std::string query) {
  ExportFile f;
  f.name = std::move(name);
  f.header = std::move(header);
  f.query = std::move(query);
  return f;
}

// The UTF-8 byte order mark. Query files are expected to start with it, while given content is
// written without one being added.
const std::string kBom = "\xEF\xBB\xBF";

size_t count_entries(const fs::path& dir) {
  // directory_iterator throws on a missing folder, so a folder that was not created counts as 0.
  // The count takes direct entries, subfolders included, and doesn't descend.
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(SaveExport, WritesFilesIntoNumberedFoldersUnderDownloads) {
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
  // The literal is split after the mark because B is a hex digit: written in one piece, \xBFB
  // would be read as a single escape that is too large for a char. The split in the caf\xC3\xA9
  // name below has the same reason.
  const std::string csv = "\xEF\xBB\xBF" "Business,Notes\r\n\"A, \"\"B\"\"\",x\r\n";
  std::vector<ExportFile> files{{"leads.csv", csv}, {"../sends.csv", "s"}, {"caf\xC3\xA9:1.csv", "c"}};

  auto first = save_export("TOLVANDREKSA export 2025-03-04 at 0905", files);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, (home.path() / "Downloads" / "TOLVANDREKSA export 2025-03-04 at 0905").string());
  EXPECT_EQ(tolv::testing::read_file(fs::path(*first) / "leads.csv"), csv);
  // The slash is dropped, the dots stay: the file lands inside the export folder, never beside it.
  EXPECT_EQ(tolv::testing::read_file(fs::path(*first) / "..sends.csv"), "s");
  EXPECT_EQ(tolv::testing::read_file(fs::path(*first) / "caf\xC3\xA9" "1.csv"), "c");
  EXPECT_EQ(count_entries(*first), 3u);  // no temporary files left behind
  EXPECT_EQ(count_entries(home.path() / "Downloads"), 1u);

  auto second = save_export("TOLVANDREKSA export 2025-03-04 at 0905", files);
  ASSERT_TRUE(second.ok()) << second.error();
  // A taken folder name gets a number instead of being reused, starting at 2, so an earlier export
  // is not overwritten.
  EXPECT_EQ(*second, *first + " 2");
  auto third = save_export("TOLVANDREKSA export 2025-03-04 at 0905", files);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, *first + " 3");
}

TEST(SaveExport, FolderNameCleaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/:/:", "TOLVANDREKSA export"},
      {"", "TOLVANDREKSA export"},
      {"..", "TOLVANDREKSA export"},  // dots are dropped from folder names, so no climbing out of Downloads
      {"a/../b", "ab"},
      {"Ex-port_1 \xD0\x96\xE4\xB8\xAD", "Ex-port_1 \xD0\x96\xE4\xB8\xAD"},
      {"x\ty\nz", "xyz"},
  };
  // Slashes, colons, dots and control characters are dropped rather than replaced: "a/../b" loses
  // two slashes and two dots and becomes "ab". A name with nothing left falls back to the default,
  // while letters outside ASCII, hyphens and underscores stay.
  for (const auto& c : cases) EXPECT_EQ(tolv::leads::clean_folder_name(c.in), c.out) << c.in;
}

TEST(SaveExport, RefusalsWriteNothing) {
  tolv::testing::TempDir home;
  {
    // The inner block ends this guard before the next one is made, so HOME is back to its old
    // value by then.
    HomeGuard g(nullptr);
    auto r = save_export("x", {{"a.csv", "1"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Couldn't find your home folder.");
  }
  HomeGuard g(home.path().c_str());
  // Each name is empty or a dot name, or becomes one once slashes and colons are dropped: "/.."
  // turns into "..". The error quotes the name as it was given.
  for (const char* bad : {"", ".", "..", "/", "/..", ":"}) {
    auto r = save_export("x", {{"a.csv", "1"}, {bad, "2"}});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Can't export a file named \"") + bad + "\".");
  }
  // The valid a.csv came first in each list, so a missing Downloads folder shows that names are
  // checked before anything is created.
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

TEST(SaveExport, FirstFailureStopsWithSystemTextAndKeepsEarlierFiles) {
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
  // The middle name is 304 bytes long, above the 255 that common file systems allow. Opening it
  // fails after a.csv is finished and before c.csv is begun, which leaves one file in the folder.
  auto r = save_export("x", {{"a.csv", "1"}, {std::string(300, 'b') + ".csv", "2"}, {"c.csv", "3"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File name too long");
  const auto dir = home.path() / "Downloads" / "x";
  EXPECT_EQ(tolv::testing::read_file(dir / "a.csv"), "1");
  EXPECT_EQ(count_entries(dir), 1u);
}

// The bytes the page's encoder wrote for the same values (text as text, SQL numbers as the page's numbers),
// with its formula guard also past leading spaces and line breaks and on fullwidth marks, and no control byte.
TEST(SaveExport, CsvCellsAsThePageWroteThem) {
  // sql is an expression that becomes a one-cell query, and cell is the expected text without its
  // line end. A comma, quote, CR or LF brings quotes around the cell, with inner quotes doubled; a
  // formula start brings a leading apostrophe inside them. So =a,b needs both and becomes "'=a,b".
  // Numbers follow JavaScript's rules: 1e20 is written out in digits, 1e21 keeps its exponent.
  struct Case {
    const char* sql;
    const char* cell;
  } cases[] = {
      {"'plain'", "plain"},
      {"'Cafe, \"Blue\"'", "\"Cafe, \"\"Blue\"\"\""},
      {"'say \"hi\"'", "\"say \"\"hi\"\"\""},
      {"'a' || char(13, 10) || 'b'", "\"a\r\nb\""},
      {"'line' || char(10)", "\"line\n\""},
      {"'cr' || char(13)", "\"cr\r\""},
      {"'=SUM(A1)'", "'=SUM(A1)"},
      {"'+1 303'", "'+1 303"},
      {"'-rm'", "'-rm"},
      {"'@x'", "'@x"},
      {"char(9) || '=cmd'", "'\t=cmd"},
      {"char(13) || '=cmd'", "\"'\r=cmd\""},
      {"char(10) || '@x'", "\"'\n@x\""},
      {"'=a,b'", "\"'=a,b\""},
      {"'a=b'", "a=b"},
      {"''", ""},
      {"' lead'", " lead"},
      {"' =1'", "' =1"},
      {"char(12288) || '=1'", "'\xE3\x80\x80=1"},
      {"char(65309) || '1'", "'\xEF\xBC\x9D" "1"},
      {"'|cmd'", "'|cmd"},
      {"'a|b'", "a|b"},
      // Control bytes never reach the file; bytes that are not UTF-8 read as U+FFFD.
      {"'a' || char(0) || 'b' || char(7, 27, 127) || 'c'", "abc"},
      {"char(0) || '=1'", "'=1"},
      {"CAST(x'61ff62' AS TEXT)", "a\xEF\xBF\xBD" "b"},
      {"'Zo\xC3\xAB \xC3\x86r\xC3\xB8 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89'",
       "Zo\xC3\xAB \xC3\x86r\xC3\xB8 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89"},
      {"NULL", ""},
      {"42", "42"},
      {"-4", "-4"},  // numbers are never guarded
      {"0", "0"},
      {"72.5", "72.5"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"0.1", "0.1"},
      {"2.0", "2"},
      {"-0.0", "0"},
      {"-0.5", "-0.5"},
      {"123456.789", "123456.789"},
      {"0.000001", "0.000001"},
      {"0.0000015", "0.0000015"},
      {"1.5e-7", "1.5e-7"},
      {"-1e-7", "-1e-7"},
      {"5e-324", "5e-324"},
      {"1e20", "100000000000000000000"},
      {"1.23e20", "123000000000000000000"},
      {"12345678901234567890.0", "12345678901234567000"},
      {"1e21", "1e+21"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
  ConfigGuard cg(home.path() / "config");
  // None of the expressions reads t, but the export still needs a database to open.
  make_database(home.path(), "CREATE TABLE t (x)");
  std::vector<ExportFile> files;
  // The index in the name ties each file to its case, so one export covers the whole table and the
  // check below can pair them up again.
  for (size_t i = 0; i < std::size(cases); ++i)
    files.push_back(query_file("c" + std::to_string(i) + ".csv", {"h"}, std::string("SELECT ") + cases[i].sql));
  auto folder = save_export("x", files);
  ASSERT_TRUE(folder.ok()) << folder.error();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(tolv::testing::read_file(fs::path(*folder) / files[i].name), kBom + "h\r\n" + cases[i].cell + "\r\n")
        << cases[i].sql;
}

TEST(SaveExport, QueryFilesStreamRowsBesideGivenContent) {
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
  ConfigGuard cg(home.path() / "config");
  // The rows cover NULL as an empty cell, numbers written bare, and a text that needs the formula
  // guard.
  make_database(home.path(), "CREATE TABLE t (a, b, c); INSERT INTO t VALUES ('x', NULL, 1), (NULL, 2.5, '=y');");
  // Well past the write buffer, so the file is written in several pieces.
  const int n = 200000;
  // Header cells go through the same quoting and guarding as data: @h gains an apostrophe and the
  // quoted name has its inner quotes doubled.
  std::string big = kBom + "n,\"Name, \"\"full\"\"\",'@h\r\n";
  // Row 0 is "0,r0," and the trailing comma stands for the NULL column. The 200000 rows come to
  // about 3.2 MB.
  for (int i = 0; i < n; ++i) big += std::to_string(i) + ",r" + std::to_string(i) + ",\r\n";
  auto folder = save_export(
      "x", {query_file("t.csv", {"A", "B", "C"}, "SELECT a, b, c FROM t ORDER BY rowid;"),
            content_file("given.csv", "as given"),
            query_file("big.csv", {"n", "Name, \"full\"", "@h"},
                       "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < " +
                           std::to_string(n) + ") SELECT x, 'r' || x, NULL FROM c")});
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(tolv::testing::read_file(fs::path(*folder) / "t.csv"), kBom + "A,B,C\r\nx,,1\r\n,2.5,'=y\r\n");
  EXPECT_EQ(tolv::testing::read_file(fs::path(*folder) / "given.csv"), "as given");
  EXPECT_EQ(tolv::testing::read_file(fs::path(*folder) / "big.csv"), big);
  EXPECT_EQ(count_entries(*folder), 3u);
}

// A read that fails after rows were written (here at the third row) takes back the files and the folder.
TEST(SaveExport, ReadFailingMidwayLeavesNoFolder) {
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
  ConfigGuard cg(home.path() / "config");
  make_database(home.path(), "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3), (4);");
  // json('{') raises its error when the third row is computed, so two rows of c.csv have been read
  // by then. a.csv and b.csv come earlier in the list and must go too, unlike after a failed
  // write, where earlier files stay.
  auto r = save_export("x", {query_file("a.csv", {"x"}, "SELECT x FROM t"),
                             content_file("b.csv", "given"),
                             query_file("c.csv", {"x"}, "SELECT CASE WHEN x = 3 THEN json('{') ELSE x END FROM t"),
                             query_file("d.csv", {"x"}, "SELECT x FROM t")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't read your leads for the export: malformed JSON.");
  // This holds whether Downloads is empty or absent, as count_entries gives 0 for both.
  EXPECT_EQ(count_entries(home.path() / "Downloads"), 0u);
}
