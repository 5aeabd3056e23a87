#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "leads/commands.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;
using tolv::shell::ExportFile;
using tolv::leads::save_export;

namespace {

// Points HOME at a throwaway folder for one test and puts the old value back afterwards.
class HomeGuard {
 public:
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

size_t count_entries(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(SaveExport, WritesFilesIntoNumberedFoldersUnderDownloads) {
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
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
  for (const auto& c : cases) EXPECT_EQ(tolv::leads::clean_folder_name(c.in), c.out) << c.in;
}

TEST(SaveExport, RefusalsWriteNothing) {
  tolv::testing::TempDir home;
  {
    HomeGuard g(nullptr);
    auto r = save_export("x", {{"a.csv", "1"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Couldn't find your home folder.");
  }
  HomeGuard g(home.path().c_str());
  for (const char* bad : {"", ".", "..", "/", "/..", ":"}) {
    auto r = save_export("x", {{"a.csv", "1"}, {bad, "2"}});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Can't export a file named \"") + bad + "\".");
  }
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

TEST(SaveExport, FirstFailureStopsWithSystemTextAndKeepsEarlierFiles) {
  tolv::testing::TempDir home;
  HomeGuard g(home.path().c_str());
  auto r = save_export("x", {{"a.csv", "1"}, {std::string(300, 'b') + ".csv", "2"}, {"c.csv", "3"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File name too long");
  const auto dir = home.path() / "Downloads" / "x";
  EXPECT_EQ(tolv::testing::read_file(dir / "a.csv"), "1");
  EXPECT_EQ(count_entries(dir), 1u);
}
