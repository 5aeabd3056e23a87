/*
 * Exercises the gallery functions on real files in temporary folders: listing photos, making
 * folders, resizing, watermarking and keeping a logo. The resize and clear functions take their
 * cache root as a FolderResult, so a test can hand them its own folder or an error. Each job gets
 * a folder under "galleries", holding l-, t- and f- files (large, thumbnail and full) named after
 * the item's key. Results are read back from disk, and an EventLog created before the call
 * supplies the progress events.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>

#include "galleries/commands.h"
#include "galleries/image_tool.h"
#include "tests/galleries/photo_fixtures.h"

using namespace tolv::galleries;
using namespace photo_fixtures;
using tolv::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p, const std::string& content = "x") { tolv::testing::write_file(p, content); }

std::vector<std::string> names_of(const std::vector<ImageFile>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.name);
  return out;
}

// Gives a valid text mark; tests that need a faulty one blank the text afterwards.
WatermarkSpec text_mark(std::string layout = "tile") {
  WatermarkSpec s;
  s.kind = "text";
  s.text = "Proof";
  s.opacity = 0.6;
  s.layout = std::move(layout);
  return s;
}

// Gathers six bits a character and emits a byte once eight are held. It stops at the first
// character outside the alphabet, which is how "=" padding ends it: "TWE=" gives 12 bits and the
// byte "M", then 10 bits and "a", and the 2 bits left over are dropped.
std::vector<uint8_t> unbase64(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<uint8_t> out;
  int buf = 0, bits = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) break;
    buf = buf << 6 | v;
    bits += 6;
    // bits is lowered inside the shift, so the byte is taken from above the bits still waiting:
    // with 12 held the shift is 4. The cast drops older bits higher up.
    if (bits >= 8) out.push_back(uint8_t(buf >> (bits -= 8)));
  }
  return out;
}

}  // namespace

TEST(ListImages, ListsOnlyPhotoFilesSortedByLowerCaseName) {
  TempDir dir;
  // Five of these count as photos. The hidden file, the other extensions, the names with no
  // extension and the .bak copy must be left out.
  for (const char* n : {"b.JPG", "A.png", ".c.jpg", "notes.txt", "raw.CR3", "photo", "photo.", "a.png.bak",
                        "B.jpeg", "b.jpg", "Z.webp"})
    touch(dir / n, "12345");
  // A folder and a link with photo names are both left out, even though the link points at a
  // listed photo.
  fs::create_directory(dir / "d.jpg");
  fs::create_symlink(dir / "b.JPG", dir / "e.jpg");
  auto r = list_image_files(dir.path().string());
  ASSERT_TRUE(r) << r.error();
  // "b.jpeg" < "b.jpg" byte by byte; b.JPG and b.jpg tie in lower case and keep the listing's order.
  auto names = names_of(*r);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "A.png");
  EXPECT_EQ(names[1], "B.jpeg");
  EXPECT_TRUE((names[2] == "b.JPG" && names[3] == "b.jpg") || (names[2] == "b.jpg" && names[3] == "b.JPG"));
  EXPECT_EQ(names[4], "Z.webp");
  EXPECT_EQ((*r)[0].path, dir.path().string() + "/A.png");
  EXPECT_EQ((*r)[0].bytes, 5u);
  // A trailing slash on the folder must not turn into a double slash in the paths.
  auto with_slash = list_image_files(dir.path().string() + "/");
  ASSERT_TRUE(with_slash);
  EXPECT_EQ((*with_slash)[0].path, dir.path().string() + "/A.png");
}

TEST(ListImages, ModifiedTimesAndErrors) {
  TempDir dir;
  touch(dir / "old.jpg");
  touch(dir / "new.jpg");
  // The first entry is the access time and the second the modification time, here one day before
  // 1970.
  struct timespec times[2] = {{0, 0}, {-86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "old.jpg").c_str(), times, 0), 0);
  struct timespec t2[2] = {{0, 0}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "new.jpg").c_str(), t2, 0), 0);
  auto r = list_image_files(dir.path().string());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].name, "new.jpg");
  // 1700000000 s and 123456789 ns make 1700000000123 ms; the rest of the fraction is cut off.
  EXPECT_EQ((*r)[0].modified, 1700000000123u);
  // A time before 1970 is reported as 0 rather than wrapping round to a huge unsigned number.
  EXPECT_EQ((*r)[1].modified, 0u);
  EXPECT_EQ(list_image_files((dir / "missing").string()).error(), "No such file or directory");
}

TEST(MakeDir, TrimsExpandsAndCreates) {
  TempDir dir;
  // HOME belongs to the whole process, so its old value is kept here and put back at the end for
  // later tests.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  // The outer white space goes first, because "~" is expanded at the start of the path. Missing
  // parents such as Pictures are created too.
  auto r = make_dir("  ~/Pictures/Shoots \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dir.path().string() + "/Pictures/Shoots");
  EXPECT_TRUE(fs::is_directory(*r));
  EXPECT_EQ(make_dir(*r).value(), *r);  // existing folder is fine
  // A relative path, a blank one and a bare "~" are refused with the same sentence.
  EXPECT_EQ(make_dir("Pictures/Shoots").error(), "That folder path isn't complete.");
  EXPECT_EQ(make_dir("   ").error(), "That folder path isn't complete.");
  EXPECT_EQ(make_dir("~").error(), "That folder path isn't complete.");
  touch(dir / "file");
  // A regular file stands where a folder is needed, so creation fails. Just the start of the
  // message is compared, since the reason after the colon comes from the system.
  EXPECT_EQ(make_dir((dir / "file" / "sub").string()).error().rfind("Couldn't make " + (dir / "file" / "sub").string() + ": ", 0), 0u);
  setenv("HOME", old_home.c_str(), 1);
}

TEST(ClearResized, NameRulesAndDeletion) {
  TempDir cache;
  // A name must be a single path component. Two dots are refused even inside a name, as in "x..y".
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x..y", "/abs"})
    EXPECT_EQ(clear_resized(FolderResult(cache.path()), bad).error(), "Bad name") << bad;
  // The name is judged before the folder result is looked at, so a bad name wins over a missing
  // cache folder.
  EXPECT_EQ(clear_resized(FolderResult(tolv::fail("no cache folder")), "bad/").error(), "Bad name");
  EXPECT_EQ(clear_resized(FolderResult(tolv::fail("no cache folder")), "job").error(), "no cache folder");
  // Clearing a job that left nothing behind is a success, so callers need not check first.
  EXPECT_TRUE(clear_resized(FolderResult(cache.path()), "never-ran"));

  fs::create_directories(cache / "galleries" / "job" / "sub");
  touch(cache / "galleries" / "job" / "sub" / "l-1.jpg");
  touch(cache / "galleries" / "other.jpg");
  EXPECT_TRUE(clear_resized(FolderResult(cache.path()), "job"));
  EXPECT_FALSE(fs::exists(cache / "galleries" / "job"));
  EXPECT_TRUE(fs::exists(cache / "galleries" / "other.jpg"));

  // A job folder that is a link to elsewhere: the link goes, what it points at stays.
  TempDir elsewhere;
  touch(elsewhere / "keep.jpg");
  fs::create_directory_symlink(elsewhere.path(), cache / "galleries" / "linked");
  EXPECT_TRUE(clear_resized(FolderResult(cache.path()), "linked"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.jpg"));
  // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
  // dangling link from a removed one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "galleries" / "linked")));
}

TEST(ResizeImages, SizesQualitiesFullCopiesAndProgress) {
  TempDir src, cache;
  write_jpeg(src / "IMG_1.JPG", gradient(4000, 3000), 90);
  write_png(src / "b.png", gradient(1000, 800));
  write_jpeg(src / "tall.jpg", gradient(900, 2400), 90, 6);  // shows 2400 × 900 once turned
  EventLog log;
  std::vector<ResizeJob> items = {{(src / "IMG_1.JPG").string(), "a"},
                                  {(src / "b.png").string(), "b"},
                                  {(src / "tall.jpg").string(), "c"}};
  auto r = resize_images(FolderResult(cache.path()), "job1", items, 1600, 1200, true, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  fs::path job = cache / "galleries" / "job1";
  const ResizedImage& a = (*r)[0];
  EXPECT_EQ(a.key, "a");
  EXPECT_EQ(a.large, (job / "l-a.jpg").string());
  EXPECT_EQ(a.thumb, (job / "t-a.jpg").string());
  // The limit applies to the longer side: 4000 × 3000 becomes 1600 × 1200, and the thumbnail's
  // limit of 1200 gives 1200 × 900.
  EXPECT_EQ(a.width, 1600u);
  EXPECT_EQ(a.height, 1200u);
  EXPECT_EQ(image_dimensions(a.thumb), std::make_pair(1200u, 900u));
  EXPECT_EQ(jpeg_quality_of(a.large), 82);
  EXPECT_EQ(jpeg_quality_of(a.thumb), 72);
  ASSERT_TRUE(a.full);
  EXPECT_EQ(tolv::testing::read_file(*a.full), tolv::testing::read_file(src / "IMG_1.JPG"));  // byte copy

  const ResizedImage& b = (*r)[1];
  // The longer side is already below 1600, so the picture keeps its size and is not enlarged.
  EXPECT_EQ(b.width, 1000u);
  EXPECT_EQ(b.height, 800u);
  ASSERT_TRUE(b.full);
  // Unlike the JPEG, which was copied unchanged, a PNG is encoded anew for its full copy, at its
  // own size and at quality 92.
  EXPECT_EQ(*b.full, (job / "f-b.jpg").string());
  EXPECT_EQ(jpeg_quality_of(*b.full), 92);
  EXPECT_EQ(image_dimensions(*b.full), std::make_pair(1000u, 800u));

  EXPECT_EQ((*r)[2].width, 1600u);  // upright: 2400 × 900 → 1600 × 600
  EXPECT_EQ((*r)[2].height, 600u);

  // One event an item, in item order, with done counting from 1 to the total.
  auto events = log.events();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].first, "resize-progress");
    EXPECT_EQ(events[i].second, (tolv::shell::Json{{"job", "job1"}, {"done", i + 1}, {"total", 3}}));
  }
}

TEST(ResizeImages, WatermarkedProofsHaveNoFullCopy) {
  TempDir src, cache;
  write_jpeg(src / "a.jpg", gradient(800, 600), 90);
  auto r = resize_images(FolderResult(cache.path()), "proof", {{(src / "a.jpg").string(), "k"}}, 400, 100, true,
                         text_mark());
  ASSERT_TRUE(r) << r.error();
  // The full copy was asked for, but the watermark overrules that, so no unmarked photo lands in
  // the proof's folder.
  EXPECT_FALSE((*r)[0].full);
  EXPECT_FALSE(fs::exists(cache / "galleries" / "proof" / "f-k.jpg"));
  EXPECT_EQ(jpeg_quality_of((*r)[0].large), 80);
  EXPECT_EQ(jpeg_quality_of((*r)[0].thumb), 72);
  // The mark is in the large copy (and so in the thumbnail): compare with an unmarked run.
  auto plain = resize_images(FolderResult(cache.path()), "plain", {{(src / "a.jpg").string(), "k"}}, 400, 100,
                             false, std::nullopt);
  ASSERT_TRUE(plain);
  // Both copies come from the same source with the same limits, so their buffers are equally long
  // and index i means the same channel of the same pixel.
  Image marked = decode((*r)[0].large), clean = decode((*plain)[0].large);
  int diff = 0;
  for (size_t i = 0; i < marked.pixels.size(); ++i) diff = std::max(diff, std::abs(marked.pixels[i] - clean.pixels[i]));
  // The quality settings differ too, 80 for a proof and 82 for a plain copy, which moves values a
  // little. The threshold is set high so that the mark has to account for the difference.
  EXPECT_GT(diff, 60);
  // The item list is empty, so the error shows that the mark is checked before any photo is
  // opened. Text made of spaces counts as empty.
  auto bad_mark = text_mark();
  bad_mark.text = "  ";
  EXPECT_EQ(resize_images(FolderResult(cache.path()), "proof", {}, 400, 100, false, bad_mark).error(),
            "The watermark text is empty.");
}

TEST(ResizeImages, FirstFailureByPositionEndsTheCall) {
  TempDir src, cache;
  for (int i = 0; i < 8; ++i) write_jpeg(src / ("p" + std::to_string(i) + ".jpg"), gradient(300, 200), 90);
  tolv::testing::write_file(src / "x.heic", "not decodable");
  std::vector<ResizeJob> items;
  for (int i = 0; i < 3; ++i) items.push_back({(src / ("p" + std::to_string(i) + ".jpg")).string(), std::to_string(i)});
  // Position 3 can't be decoded and position 4 has a bad key. The answer must be the error of
  // position 3, whichever of the two is noticed first.
  items.push_back({(src / "x.heic").string(), "h"});
  items.push_back({(src / "p3.jpg").string(), "../x"});
  for (int i = 4; i < 8; ++i) items.push_back({(src / ("p" + std::to_string(i) + ".jpg")).string(), std::to_string(i)});
  EventLog log;
  auto r = resize_images(FolderResult(cache.path()), "j", items, 100, 50, false, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't resize " + (src / "x.heic").string() +
                           ": HEIC photos aren't supported on Windows yet. Export them as JPEG first.");
  auto events = log.events();
  // Photos after the failure may have been good, but they must not report progress.
  ASSERT_EQ(events.size(), 3u);  // only the photos before the failure, in order
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i].second["done"], i + 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(cache / "galleries" / "j" / ("l-" + std::to_string(i) + ".jpg")));

  // A bad key by itself answers "Bad name" and writes nothing for that item.
  auto k = resize_images(FolderResult(cache.path()), "k", {{(src / "p0.jpg").string(), "../x"}}, 100, 50, false,
                         std::nullopt);
  // A bad key is answered without the "Couldn't resize" prefix that failures of the photo itself
  // carry.
  EXPECT_EQ(k.error(), "Bad name");
  EXPECT_FALSE(fs::exists(cache / "galleries" / "l-..")) ;
  // The job folder is made before the keys are looked at, so it exists but stays empty.
  EXPECT_TRUE(fs::is_empty(cache / "galleries" / "k"));
  auto missing = resize_images(FolderResult(cache.path()), "m", {{(src / "none.jpg").string(), "n"}}, 100, 50,
                               false, std::nullopt);
  // The path appears twice because the reader's own message, which names the file, is placed
  // inside the resize message.
  EXPECT_EQ(missing.error(), "Couldn't resize " + (src / "none.jpg").string() + ": Couldn't read " +
                                 (src / "none.jpg").string() + ": No such file or directory");
}

TEST(ResizeImages, EmptyBatchAndBadJob) {
  TempDir cache;
  EventLog log;
  auto r = resize_images(FolderResult(cache.path()), "empty", {}, 1600, 1200, false, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  // The folder is created even when there is nothing to put in it, and no progress is sent.
  EXPECT_TRUE(fs::is_directory(cache / "galleries" / "empty"));
  EXPECT_TRUE(log.events().empty());
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_EQ(resize_images(FolderResult(cache.path()), bad, {}, 1, 1, false, std::nullopt).error(), "Bad name");
}

TEST(ResizeImages, ColourProfileIsCarriedIntoTheCopies) {
  TempDir src, cache;
  auto icc = fake_rgb_profile();
  write_jpeg(src / "p.jpg", gradient(600, 400), 90, 0, icc);
  // The mark is there on purpose: drawing it must not lose the profile, and the thumbnail has to
  // carry the profile as well.
  auto r = resize_images(FolderResult(cache.path()), "icc", {{(src / "p.jpg").string(), "p"}}, 300, 100, false,
                         text_mark());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(icc_of((*r)[0].large), icc);
  EXPECT_EQ(icc_of((*r)[0].thumb), icc);
}

// The workers keep their buffers from call to call: a photo resized after a larger one, one with a profile or one
// turned upright must come out as it does from fresh buffers.
TEST(ResizeImages, BuffersKeptBetweenCallsGiveTheSameCopies) {
  TempDir src, cache;
  write_jpeg(src / "big.jpg", gradient(3000, 2000), 90, 6, fake_rgb_profile());
  write_jpeg(src / "small.jpg", gradient(500, 700), 90);
  write_png(src / "c.png", gradient(900, 300));
  // The second round meets buffers left by a photo of another size, format or orientation: big.jpg
  // follows the PNG, and small.jpg follows big.jpg again.
  const char* order[] = {"big.jpg", "small.jpg", "c.png", "big.jpg", "small.jpg"};
  auto copies = [&](const std::string& job, bool fresh) {
    std::vector<std::string> out;
    int n = 0;
    for (const char* name : order) {
      // Dropping the buffers before each photo makes this run the reference for the other one.
      if (fresh) release_worker_buffers();
      std::string key = std::to_string(n++);
      auto r = resize_images(FolderResult(cache.path()), job, {{(src / name).string(), key}}, 800, 300, false,
                             std::nullopt, 1);
      // ASSERT can't be used in a lambda that returns a value, so a failure is recorded here and
      // the next line leaves with the copies made so far.
      EXPECT_TRUE(r) << r.error();
      if (!r) return out;
      out.push_back(tolv::testing::read_file((*r)[0].large));
      out.push_back(tolv::testing::read_file((*r)[0].thumb));
    }
    return out;
  };
  auto kept = copies("kept", false), fresh = copies("fresh", true);
  ASSERT_EQ(kept.size(), fresh.size());
  // Each photo has two entries, large and then thumb: i = 5 is the thumbnail of order[2], c.png.
  // Comparing inside EXPECT_TRUE keeps the image bytes out of a failure message.
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i] == fresh[i]) << order[i / 2] << (i % 2 ? " thumb" : " large");
  EXPECT_TRUE(clear_resized(FolderResult(cache.path()), "kept"));
}

TEST(WatermarkPreview, SamplePictureAndPhoto) {
  TempDir dir;
  auto r = watermark_preview(text_mark("center"), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(r->rfind(prefix, 0), 0u);
  // The picture comes as a data URL, so it is decoded and written to a file for the helpers that
  // read from a path.
  auto jpeg = unbase64(r->substr(prefix.size()));
  tolv::testing::write_file(dir / "p.jpg", std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(jpeg_quality_of(dir / "p.jpg"), 82);
  Image img = decode(dir / "p.jpg");
  ASSERT_EQ(img.width, 1200u);
  ASSERT_EQ(img.height, 800u);
  EXPECT_NEAR(img.row(0)[0], 235, 3);  // the sample's top-left (235, 231, 225), away from the centred mark
  EXPECT_NEAR(img.row(0)[1], 231, 3);
  EXPECT_NEAR(img.row(0)[2], 225, 3);
  // An empty path is accepted like a missing one instead of being reported as an unreadable photo.
  EXPECT_EQ(watermark_preview(text_mark(), std::string()).value().rfind(prefix, 0), 0u);

  write_jpeg(dir / "big.jpg", gradient(3000, 2000), 90);
  auto photo = watermark_preview(text_mark(), (dir / "big.jpg").string());
  ASSERT_TRUE(photo) << photo.error();
  auto pj = unbase64(photo->substr(prefix.size()));
  tolv::testing::write_file(dir / "q.jpg", std::string(pj.begin(), pj.end()));
  // 3000 × 2000 is brought down to a longer side of 1200, which gives 1200 × 800.
  EXPECT_EQ(image_dimensions((dir / "q.jpg").string()), std::make_pair(1200u, 800u));

  auto blank = text_mark();
  blank.text = "";
  // Both the text and the photo are unusable here; the text is checked first, so its error is the
  // answer.
  EXPECT_EQ(watermark_preview(blank, (dir / "x.heic").string()).error(), "The watermark text is empty.");
  // No x.heic was written to the folder, so this answer rests on the extension and comes before a
  // missing file would be noticed.
  EXPECT_EQ(watermark_preview(text_mark(), (dir / "x.heic").string()).error(),
            "Couldn't open " + (dir / "x.heic").string() +
                ": HEIC photos aren't supported on Windows yet. Export them as JPEG first.");
}

TEST(WatermarkLogo, KeepsOneCopyOfThePickedLogo) {
  TempDir dir, data;
  write_png(dir / "photo.PNG", solid(8, 8, {1, 2, 3, 255}));
  write_jpeg(dir / "logo.jpeg", gradient(8, 8));
  touch(dir / "notes.png", "not a picture");
  // The start of the name decides what may be replaced. This file has the prefix and must go,
  // while the next two lack it and must survive.
  touch(data / "watermark-logo-1.png", "old");
  touch(data / "my-watermark-logo.png", "not ours");
  touch(data / "tolvandreksa.db", "keep");

  // The folder "sub" doesn't exist yet, so the call has to create it. The upper-case extension
  // comes out as ".png".
  auto a = keep_watermark_logo(data.path() / "sub", (dir / "photo.PNG").string());
  ASSERT_TRUE(a) << a.error();
  std::string name = fs::path(*a).filename().string();
  EXPECT_EQ(name.rfind("watermark-logo-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".png");
  EXPECT_EQ(tolv::testing::read_file(*a), tolv::testing::read_file(dir / "photo.PNG"));

  auto b = keep_watermark_logo(data.path(), (dir / "logo.jpeg").string());
  ASSERT_TRUE(b) << b.error();
  // ".jpeg" is stored as ".jpg", so the name of the copy need not end like the picked file's.
  EXPECT_EQ(b->substr(b->size() - 4), ".jpg");
  EXPECT_FALSE(fs::exists(data / "watermark-logo-1.png"));
  EXPECT_TRUE(fs::exists(data / "my-watermark-logo.png"));
  EXPECT_TRUE(fs::exists(data / "tolvandreksa.db"));

  // The extension says PNG but the content is no picture. It has to be found out before the
  // earlier logo is removed, or a bad pick would leave the user with none.
  auto bad = keep_watermark_logo(data.path(), (dir / "notes.png").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Couldn't read that file as an image: ", 0), 0u);
  EXPECT_TRUE(fs::exists(*b));  // the earlier copy stays
}
