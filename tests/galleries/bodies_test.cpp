// The bodies as the dispatcher calls them: application folders and JSON answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "galleries/commands.h"
#include "tests/galleries/photo_fixtures.h"

using namespace tolv::galleries;
using namespace photo_fixtures;
using tolv::testing::TempDir;
namespace fs = std::filesystem;

TEST(Bodies, WorkInTheCacheFolderAndAnswerJsonInFieldOrder) {
  TempDir cache, src;
  // The folder lookup reads the variable once per process; this is the only test here that needs it.
  setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  write_jpeg(src / "a.jpg", gradient(300, 200));
  // A job's folder lies below the cache root, the application identifier and "galleries".
  fs::path job = cache / "com.brenvoldt.tolvandreksa" / "galleries" / "g-1";

  auto r = resize_images(tolv::shell::AppHandle{}, "g-1", {{(src / "a.jpg").string(), "k"}}, 150, 50, false,
                         std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text checks the order of the fields as well as their values. The 300 ×
  // 200 photo is limited to 150, which gives 150 × 100, and full is null because no full copy was
  // asked for.
  EXPECT_EQ(r->dump(), "[{\"key\":\"k\",\"large\":\"" + (job / "l-k.jpg").string() + "\",\"thumb\":\"" +
                           (job / "t-k.jpg").string() + "\",\"full\":null,\"width\":150,\"height\":100}]");

  auto z = zip_photos(tolv::shell::AppHandle{}, "g-1", {{(src / "a.jpg").string(), "a"}}, "photos.zip");
  ASSERT_TRUE(z) << z.error();
  EXPECT_EQ(z->dump(), "{\"path\":\"" + (job / "photos.zip").string() + "\",\"bytes\":" +
                           std::to_string(fs::file_size(job / "photos.zip")) + "}");

  // The copies and the zip went to the cache folder, so src still holds one photo and index 0 is
  // a.jpg.
  auto l = list_images(src.path().string());
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[0].begin().key(), "path");
  EXPECT_EQ((*l)[0]["name"], "a.jpg");

  // Removes the zip along with the copies, so it has to follow the checks that read them.
  EXPECT_TRUE(clear_resized(tolv::shell::AppHandle{}, "g-1"));
  EXPECT_FALSE(fs::exists(job));
  EXPECT_EQ(clear_resized(tolv::shell::AppHandle{}, "..").error(), "Bad name");
  EXPECT_EQ(zip_photos(tolv::shell::AppHandle{}, "g", {}, "../x.zip").error(), "Bad name");
}
