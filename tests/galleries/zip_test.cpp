#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "galleries/commands.h"
#include "galleries/zip_writer.h"
#include "tests/galleries/photo_fixtures.h"

using namespace tolv::galleries;
using namespace photo_fixtures;
using tolv::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs a checker on the archive; answers its exit status, with its output in `out`.
int check(const std::string& cmd, const TempDir& dir, std::string* out = nullptr) {
  // The next call with the same dir overwrites this log, so its text is handed out now or lost.
  fs::path log = dir / "check.log";
  int rc = tolv::testing::run_shell(cmd + " > '" + log.string() + "' 2>&1");
  if (out) *out = tolv::testing::read_file(log);
  return rc;
}

// Reads the archive back with Python's zipfile and prints one line per entry plus the raw local-header extra.
const char* kReader = R"(
import sys, zipfile, struct, zlib
z = zipfile.ZipFile(sys.argv[1])
f = open(sys.argv[1], 'rb')
print(len(z.infolist()))
for i in z.infolist():
    data = z.read(i)
    f.seek(i.header_offset)
    h = f.read(30)
    n, m = struct.unpack('<HH', h[26:30])
    f.read(n)
    extra = f.read(m)
    print(i.filename, i.compress_type, i.date_time, oct(i.external_attr >> 16), i.create_system,
          i.file_size, '%08x' % (zlib.crc32(data) & 0xffffffff), extra[:4].hex(), i.header_offset)
)";

// Text after the last line break is dropped; Python's print ends each line with one, so no report
// line is lost.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  for (size_t b; (b = s.find('\n', a)) != std::string::npos; a = b + 1) out.push_back(s.substr(a, b - a));
  return out;
}

std::string read_back(const TempDir& dir, const std::string& archive) {
  // kReader reads the local header itself because zipfile shows the extra field of the central
  // record only. Each entry line holds name, method, date, mode, system, size, checksum, first
  // four extra bytes and header offset, in that order.
  tolv::testing::write_file(dir / "reader.py", kReader);
  std::string out;
  int rc = check("/usr/bin/python3 '" + (dir / "reader.py").string() + "' '" + archive + "'", dir, &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

void expect_tools_accept(const TempDir& dir, const std::string& archive) {
  std::string out;
  EXPECT_EQ(check("unzip -t '" + archive + "'", dir, &out), 0) << out;
  EXPECT_EQ(check("7z t '" + archive + "'", dir, &out), 0) << out;
  EXPECT_EQ(check("zipdetails '" + archive + "'", dir, &out), 0) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

}  // namespace

TEST(ZipNames, EntryNamesArePlainAndUnique) {
  // Names taken so far carry over from case to case, so the order of the table matters: IMG_1 is
  // used first, img_1 then becomes img_1-2, and the next IMG_1 gets -3. Clashes ignore case, while
  // each entry keeps its own spelling.
  std::unordered_set<std::string> used;
  struct Case {
    const char* name;
    const char* entry;
  } cases[] = {{"IMG_1", "IMG_1.jpg"},        {"img_1", "img_1-2.jpg"},        {"IMG_1", "IMG_1-3.jpg"},
               {"a.jpg.jpg", "a.jpg"},        {"photo.JPG", "photo.JPG.jpg"}, {"x.jpeg.jpg", "x.jpg"},
               {"../evil", ".._evil.jpg"},   {"a\\b/c", "a_b_c.jpg"},         {"A.JPG", "A.JPG.jpg"},
               {"a", "a-2.jpg"},
               // Beyond ASCII too, since one case-insensitive disk would hold both as one file.
               {"Ärlig", "Ärlig.jpg"},          {"ärlig", "ärlig-2.jpg"},         {"ΣΟΦΙΑ", "ΣΟΦΙΑ.jpg"},
               {"σοφια", "σοφια-2.jpg"},        {"a:b", "a_b.jpg"},              {"A_B", "A_B-2.jpg"}};
  for (const auto& c : cases) EXPECT_EQ(zip_entry_name(c.name, used), c.entry) << c.name;
}

TEST(ZipPhotos, ArchiveReadsBackWithEveryTool) {
  TempDir src, cache, work;
  write_png(src / "img_1.png", gradient(64, 48));
  write_jpeg(src / "IMG_1.jpg", gradient(80, 60), 90);
  write_jpeg(src / "two.JPEG", gradient(30, 90), 70);
  EventLog log;
  std::vector<ZipItem> items = {{(src / "img_1.png").string(), "IMG_1"},
                                {(src / "IMG_1.jpg").string(), "img_1"},
                                {(src / "two.JPEG").string(), "two"}};
  auto r = zip_photos(FolderResult(cache.path()), "g-zip-1", items, "photos.zip");
  ASSERT_TRUE(r) << r.error();
  fs::path job = cache / "galleries" / "g-zip-1";
  EXPECT_EQ(r->path, (job / "photos.zip").string());
  EXPECT_EQ(r->bytes, fs::file_size(r->path));
  EXPECT_FALSE(fs::exists(job / "z-0.jpg"));  // the converted PNG is gone

  auto out = lines(read_back(work, r->path));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "3");
  auto crc = [](const std::string& bytes) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", unsigned(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
    return std::string(b);
  };
  std::string jpeg1 = tolv::testing::read_file(src / "IMG_1.jpg"), jpeg2 = tolv::testing::read_file(src / "two.JPEG");
  // A JPEG goes in byte for byte, so size and checksum are those of the source. Method 0 means
  // stored, system 3 is Unix, and 01001000 is the little-endian start of a ZIP64 field: id 1,
  // length 16. The header offset that follows is left unchecked, as rfind at position 0 only tests
  // the beginning.
  EXPECT_EQ(out[2].rfind("img_1-2.jpg 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 " + std::to_string(jpeg1.size()) + " " + crc(jpeg1) + " 01001000", 0), 0u) << out[2];
  EXPECT_EQ(out[3].rfind("two.jpg 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 " + std::to_string(jpeg2.size()) + " " + crc(jpeg2) + " 01001000", 0), 0u) << out[3];
  // This entry was converted from PNG, so its size and checksum aren't known beforehand.
  EXPECT_EQ(out[1].rfind("IMG_1.jpg 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 ", 0), 0u) << out[1];
  expect_tools_accept(work, r->path);

  // The converted entry is a JPEG of quality 92.
  ASSERT_EQ(check("cd '" + work.path().string() + "' && unzip -o -q '" + r->path + "' IMG_1.jpg", work), 0);
  EXPECT_EQ(jpeg_quality_of(work / "IMG_1.jpg"), 92);

  auto events = log.events();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(events[i].second, (tolv::shell::Json{{"job", "g-zip-1"}, {"done", i + 1}, {"total", 3}}));
  EXPECT_EQ(events[0].first, "zip-progress");
}

TEST(ZipPhotos, NamesReadBackAsOneFileEachOnWindowsAndMacDisks) {
  TempDir src, cache, work;
  write_jpeg(src / "p.jpg", gradient(8, 8), 80);
  // Three spellings of one word: é as one code point, as e plus a combining accent, and in
  // capitals. The literals are split because c and C are hex digits and would otherwise join the
  // escape before them.
  const std::string nfc = "\xc3\xa9" "cole", nfd = "e\xcc\x81" "cole", upper = "\xc3\x89" "COLE";
  // Six forbidden characters turn into the same underscore, so the numbers climb to -6. A name
  // with nothing left before the extension becomes photo.
  struct Case {
    std::string name, entry;
  } cases[] = {{"a\"b", "a_b.jpg"},    {"a?b", "a_b-2.jpg"}, {"a*b", "a_b-3.jpg"},     {"a<b", "a_b-4.jpg"},
               {"a>b", "a_b-5.jpg"},    {"a|b", "a_b-6.jpg"}, {nfc, nfc + ".jpg"},        {nfd, nfd + "-2.jpg"},
               {upper, upper + "-3.jpg"}, {"", "photo.jpg"},  {".jpg", "photo-2.jpg"}};
  std::vector<ZipItem> items;
  for (const auto& c : cases) items.push_back({(src / "p.jpg").string(), c.name});
  auto r = zip_photos(FolderResult(cache.path()), "g-names", items, "photos.zip");
  ASSERT_TRUE(r) << r.error();
  auto out = lines(read_back(work, r->path));
  ASSERT_EQ(out.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i + 1].substr(0, out[i + 1].find(' ')), cases[i].entry);

  // No name a Windows client can't extract, and no two that one normalization- and case-insensitive disk holds as one.
  tolv::testing::write_file(work / "names.py", R"(
import sys, unicodedata, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
bad = [n for n in names if any(c in n for c in '"?*<>|:\\/') or n.startswith('.')]
keys = [unicodedata.normalize('NFC', n).casefold() for n in names]
print(len(names), len(set(keys)), bad)
)");
  std::string said;
  EXPECT_EQ(check("/usr/bin/python3 '" + (work / "names.py").string() + "' '" + r->path + "'", work, &said), 0) << said;
  // Count, distinct keys and bad names: 11 11 [] means that no two names fold together.
  EXPECT_EQ(said, std::to_string(std::size(cases)) + " " + std::to_string(std::size(cases)) + " []\n");
}

TEST(ZipPhotos, AwkwardNamesExtractWithEveryTool) {
  TempDir src, cache, work;
  write_jpeg(src / "p.jpg", gradient(8, 8), 80);
  const std::string a300(300, 'a'), cjk = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xE5\x86\x99";  // 写: 300 bytes
    return s;
  }();
  // An entry name may take 255 bytes, extension and number included: 251 + 4, or 249 + 2 + 4 with
  // -2. Cuts keep characters whole, so the three-byte ones stop at 83 × 3 = 249 where 251 would
  // fit.
  const std::string long_tail = std::string(252, 'b') + "\xC3\xA9\xC3\xA9";
  // [the photo's name, the entry it becomes]
  const std::pair<std::string, std::string> cases[] = {
      {a300, std::string(251, 'a') + ".jpg"},
      {a300 + "x", std::string(249, 'a') + "-2.jpg"},
      {cjk, cjk.substr(0, 249) + ".jpg"},
      {long_tail, std::string(251, 'b') + ".jpg"},
      {"CON", "CON_.jpg"},
      {"aux", "aux_.jpg"},
      {"nul", "nul_.jpg"},
      {"Com1", "Com1_.jpg"},
      {"LPT9", "LPT9_.jpg"},
      {"prn.draft", "prn_.draft.jpg"},
      {"CON ", "CON _.jpg"},
      {"com\xC2\xB9", "com\xC2\xB9_.jpg"},
      {"console", "console.jpg"},
      {"nul_", "nul_-2.jpg"},
  };
  std::vector<ZipItem> items;
  for (const auto& c : cases) items.push_back({(src / "p.jpg").string(), c.first});
  auto r = zip_photos(FolderResult(cache.path()), "g-awkward", items, "photos.zip");
  ASSERT_TRUE(r) << r.error();
  auto out = lines(read_back(work, r->path));
  ASSERT_EQ(out.size(), std::size(cases) + 1);
  // Some names contain spaces, so the method and year are appended to the expected name to mark
  // where it ends.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i + 1].rfind(cases[i].second + " 0 (1980", 0), 0u) << out[i + 1];

  // Each reader extracts every entry onto this disk, one file apiece.
  tolv::testing::write_file(work / "extract.py", "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n");
  const std::string zip = "'" + r->path + "'";
  // Each command stops where the target folder is added; 7z wants it joined to -o, without a
  // space.
  const std::pair<std::string, std::string> tools[] = {
      {"unzip", "unzip -q " + zip + " -d "},
      {"7z", "7z x -y " + zip + " -o"},
      {"python", "/usr/bin/python3 '" + (work / "extract.py").string() + "' " + zip + " "},
  };
  for (const auto& [tool, cmd] : tools) {
    fs::path into = work / ("out-" + tool);
    std::string said;
    EXPECT_EQ(check(cmd + "'" + into.string() + "'", work, &said), 0) << tool << ": " << said;
    std::set<std::string> got;
    // A tool that failed early may leave no folder, and iterating over it would throw; an empty
    // set fails the comparison below instead.
    if (fs::exists(into))
      for (const auto& e : fs::directory_iterator(into)) got.insert(e.path().filename().string());
    std::set<std::string> want;
    for (const auto& c : cases) want.insert(c.second);
    EXPECT_EQ(got, want) << tool;
  }
}

TEST(ZipPhotos, EmptyBadNamesAndMissingSources) {
  TempDir cache, work;
  EventLog log;
  auto empty = zip_photos(FolderResult(cache.path()), "e", {}, "photos.zip");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->bytes, 22u);  // the end record alone
  EXPECT_EQ(lines(read_back(work, empty->path))[0], "0");
  EXPECT_TRUE(log.events().empty());

  // Both the job and the file name become parts of a path, so separators, dot names and an empty
  // file name are refused.
  for (auto [job, file] : std::vector<std::pair<std::string, std::string>>{
           {"j", "../x.zip"}, {"j", "a/x.zip"}, {"j", ""}, {"..", "p.zip"}, {".", "p.zip"}, {"a\\b", "p.zip"}})
    EXPECT_EQ(zip_photos(FolderResult(cache.path()), job, {}, file).error(), "Bad name") << job << " " << file;
  EXPECT_FALSE(fs::exists(cache / "galleries" / "j"));

  std::string missing = (work / "none.jpg").string();
  EXPECT_EQ(zip_photos(FolderResult(cache.path()), "m", {{missing, "none"}}, "photos.zip").error(),
            "Couldn't read " + missing + ": No such file or directory");
  tolv::testing::write_file(work / "x.heic", "heic");
  EXPECT_EQ(zip_photos(FolderResult(cache.path()), "m", {{(work / "x.heic").string(), "x"}}, "photos.zip").error(),
            "Couldn't convert " + (work / "x.heic").string() +
                ": HEIC photos aren't supported on Windows yet. Export them as JPEG first.");
  // A failed cache folder passes its own message through unchanged.
  EXPECT_EQ(zip_photos(FolderResult(tolv::fail("no cache")), "m", {}, "p.zip").error(), "no cache");
}

TEST(ZipWriter, Zip64LayoutReadsBack) {
  TempDir work;
  // Every offset and size in ZIP64 form, as an archive past 4 GiB would have them.
  std::string path = (work / "z64.zip").string();
  ZipWriter z(0);
  ASSERT_TRUE(z.open(path));
  std::string contents[] = {"first entry", std::string(100000, 'x'), ""};
  // A ZipWriter is used in this order: open, then start_entry, write and finish_entry for each
  // entry, and finish once at the end. The third text is empty, so a write of zero bytes must
  // succeed too.
  int i = 0;
  for (const auto& c : contents) {
    ASSERT_TRUE(z.start_entry("e" + std::to_string(i++) + ".jpg"));
    ASSERT_TRUE(z.write(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
    ASSERT_TRUE(z.finish_entry());
  }
  ASSERT_TRUE(z.finish());
  std::string raw = tolv::testing::read_file(path);
  EXPECT_NE(raw.find(std::string("PK\x06\x06", 4)), std::string::npos);  // ZIP64 end record
  EXPECT_NE(raw.find(std::string("PK\x06\x07", 4)), std::string::npos);  // and its locator
  auto out = lines(read_back(work, path));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].rfind("e1.jpg 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 100000 ", 0), 0u) << out[2];
  expect_tools_accept(work, path);
}

TEST(ZipWriter, EntriesWrittenInUnevenPiecesKeepTheirBytesAndChecksum) {
  TempDir work;
  // Pieces smaller and larger than the writer's buffer, so both the buffered and the direct path carry the
  // running checksum from one write to the next.
  std::string data(3 * 1048576 + 12345, '\0');
  // A fixed xorshift seed gives the same noise on each run, so a lost or moved piece shows in the
  // checksum. The seed must not be 0, or x would stay 0 for good.
  uint32_t x = 2463534242u;
  for (auto& c : data) c = char((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
  std::string path = (work / "pieces.zip").string();
  ZipWriter z;
  ASSERT_TRUE(z.open(path));
  // Both entries hold the same bytes and must show the same checksum, so the running value has to
  // start anew for b.jpg.
  for (const char* name : {"a.jpg", "b.jpg"}) {
    ASSERT_TRUE(z.start_entry(name));
    size_t at = 0;
    // These pieces add up to 2462695 of 3158073 bytes; the write after the loop sends the other
    // 695378.
    for (size_t piece : {size_t(1), size_t(7), size_t(300000), size_t(1048576), size_t(65536), size_t(1048575)}) {
      ASSERT_TRUE(z.write(reinterpret_cast<const uint8_t*>(data.data() + at), piece));
      at += piece;
    }
    ASSERT_TRUE(z.write(reinterpret_cast<const uint8_t*>(data.data() + at), data.size() - at));
    ASSERT_TRUE(z.finish_entry());
  }
  ASSERT_TRUE(z.finish());
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x",
                unsigned(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
  auto out = lines(read_back(work, path));
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(out[1 + i].rfind(std::string(i ? "b" : "a") + ".jpg 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 " +
                                   std::to_string(data.size()) + " " + crc + " ",
                               0),
              0u)
        << out[1 + i];
  expect_tools_accept(work, path);
  ASSERT_EQ(check("cd '" + work.path().string() + "' && unzip -o -q '" + path + "' b.jpg", work), 0);
  // Compared with == so that a failure doesn't print megabytes of raw bytes.
  EXPECT_TRUE(tolv::testing::read_file(work / "b.jpg") == data);
}

TEST(ZipWriter, MoreThan65535EntriesUseTheZip64EndRecord) {
  TempDir work;
  std::string path = (work / "many.zip").string();
  ZipWriter z;
  ASSERT_TRUE(z.open(path));
  const uint8_t byte = 'k';
  // The plain end record counts entries in 16 bits, up to 65535, so 70000 don't fit.
  for (int i = 0; i < 70000; ++i) {
    ASSERT_TRUE(z.start_entry(std::to_string(i) + ".jpg"));
    ASSERT_TRUE(z.write(&byte, 1));
    ASSERT_TRUE(z.finish_entry());
  }
  ASSERT_TRUE(z.finish());
  tolv::testing::write_file(work / "count.py",
                            "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.namelist()), "
                            "z.read('69999.jpg'), z.testzip())\n");
  std::string out;
  ASSERT_EQ(check("/usr/bin/python3 '" + (work / "count.py").string() + "' '" + path + "'", work, &out), 0) << out;
  // The number of names, the last entry's byte and testzip's answer, which is None when no entry
  // has a bad checksum.
  EXPECT_EQ(out, "70000 b'k' None\n");
  EXPECT_EQ(check("unzip -tq '" + path + "'", work, &out), 0) << out;
}
