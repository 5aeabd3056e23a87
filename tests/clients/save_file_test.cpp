/*
 * Checks that save_file writes decoded Base64 to a full path, and that refused input or a system
 * error gives an exact message and leaves nothing behind. The tests work in temporary folders and
 * count the entries left there. The last one runs decode_base64 alone through a table of good and
 * bad input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "clients/commands.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;
using tolv::clients::decode_base64;
using tolv::clients::save_file;

namespace {
size_t count_entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(SaveFile, WritesDecodedBytesMakingParentsAndReplacing) {
  tolv::testing::TempDir dir;
  const auto target = dir.path() / "Clients" / "Ann: wedding" / "contract.pdf";
  // The blanks and the newline around the path must be trimmed, and the path handed back is the
  // trimmed one.
  auto r = save_file("  " + target.string() + "\n", "JVBERi0xLjcKAP8=");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, target.string());
  // The explicit length 11 is needed because the data holds a NUL, where a plain string literal
  // would end.
  EXPECT_EQ(tolv::testing::read_file(target), std::string("%PDF-1.7\n\0\xFF", 11));

  // Two bytes replace eleven, so a leftover tail of the first contract would show in the
  // comparison.
  auto again = save_file(target.string(), "b2s=");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(tolv::testing::read_file(target), "ok");
  EXPECT_EQ(count_entries(target.parent_path()), 1u);  // no temporary file left
}

TEST(SaveFile, ExpandsHome) {
  tolv::testing::TempDir home;
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto r = save_file("~/Docs/x.pdf", "eA==");
  ::setenv("HOME", saved.c_str(), 1);
  // HOME is put back before the first ASSERT, which would leave the test on failure and let later
  // tests see the temporary folder.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (home.path() / "Docs" / "x.pdf").string());
  EXPECT_EQ(tolv::testing::read_file(home.path() / "Docs" / "x.pdf"), "x");
}

TEST(SaveFile, RefusedPathsAndBadDataWriteNothing) {
  tolv::testing::TempDir dir;
  const std::string d = dir.path().string();
  for (std::string bad : {std::string(""), std::string("   "), std::string("relative/x.pdf"), std::string("~"),
                          d + "/a/../x.pdf", d + "/..", d + "/../x.pdf", d + "/a/..", std::string("../x")}) {
    auto r = save_file(bad, "eA==");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "That file path isn't complete.") << bad;
  }
  // Three characters are not a whole Base64 group. The count of 0 below shows that the data must
  // be decoded before the folder "new" is made.
  auto r = save_file(d + "/new/x.pdf", "eA=");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid input length.");
  EXPECT_EQ(count_entries(dir.path()), 0u);
  // A name that merely contains two dots is an ordinary name.
  auto ok = save_file(d + "/a..b/..x", "eA==");
  EXPECT_TRUE(ok.ok()) << ok.error();
}

TEST(SaveFile, SystemErrorsNameTheFolderOrFile) {
  tolv::testing::TempDir dir;
  tolv::testing::write_file(dir.path() / "file", "x");
  auto r = save_file((dir.path() / "file" / "sub" / "x.pdf").string(), "eA==");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't make " + (dir.path() / "file" / "sub").string() + ": Not a directory");
  fs::create_directories(dir.path() / "folder");
  // The target is an existing folder. Only the start of the message is compared, so the system's
  // own reason may vary.
  auto r2 = save_file((dir.path() / "folder").string(), "eA==");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().rfind("Couldn't save " + (dir.path() / "folder").string() + ": ", 0), 0u) << r2.error();
  EXPECT_EQ(count_entries(dir.path()), 2u);
}

TEST(Base64, DecoderTable) {
  // out holds the decoded bytes or the error text, depending on ok. Symbols are given by character
  // code and offsets count from 0. In "Zh==" the h stands for 33, binary 100001, whose low four
  // bits belong to no byte and must be zero; g, 100000, is accepted. The URL alphabet's minus sign
  // is refused, as is text after the padding.
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"+/+/", true, "\xFB\xFF\xBF"},
      {"Zm9", false, "Invalid input length."},
      {"Zm9v!A==", false, "Invalid symbol 33, offset 4."},
      {"Zg=a", false, "Invalid symbol 61, offset 2."},
      {"Z===", false, "Invalid symbol 61, offset 1."},
      {"Zh==", false, "Invalid last symbol 104, offset 1."},
      {"Zg==Zg==", false, "Invalid symbol 61, offset 2."},
      {"Zm9v-_==", false, "Invalid symbol 45, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.out) << c.in;
  }
}
