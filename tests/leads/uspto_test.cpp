/*
 * Feeds hand-built XML and zip archives to read_trademark_xml and read_trademark_zip and checks
 * the records or the exact error text. The small builders nest: owner_xml goes into case_xml,
 * which goes into doc, and the result is read as it is or packed into a zip first. The XML tests
 * cover owner choice, filters, text handling and refused input; the zip tests cover entry
 * selection, limits and memory use. The last test streams a generated day file to disk and
 * measures how far reading it raises the process's peak memory.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include "leads/uspto.h"
#include "tests/support/testsupport.h"
#include "tests/leads/trademark_gen.h"
#include "tests/support/zipfixture.h"

using tolv::leads::TrademarkRecord;
using tolv::leads::read_trademark_xml;
using tolv::leads::read_trademark_zip;
using tolv::testing::ZipEntry;

namespace {

struct Owner {
  // A test usually gives the first three fields and leaves city and entity at their defaults.
  std::string party_type, name, state, city = "Phoenix", entity = "03";
};

// Values are pasted in without escaping, so a name with & or < would break the document.
std::string owner_xml(const Owner& o) {
  return "<case-file-owner><party-type>" + o.party_type + "</party-type><party-name>" + o.name +
         "</party-name><legal-entity-type-code>" + o.entity + "</legal-entity-type-code><address-1>1 Main St</address-1>"
         "<city>" + o.city + "</city><state>" + o.state + "</state><postcode>85001</postcode></case-file-owner>";
}

std::string case_xml(const std::string& serial, const std::string& date, const std::vector<Owner>& owners,
                     const std::string& extra = "") {
  // The mark holds an escaped ampersand, so a test that expects "SUNNY & CO" also checks that
  // entities are decoded.
  std::string s = "<case-file><serial-number>" + serial + "</serial-number><case-file-header><filing-date>" + date +
                  "</filing-date><mark-identification>SUNNY &amp; CO</mark-identification>"
                  "<mark-drawing-code>4000</mark-drawing-code></case-file-header><case-file-owners>";
  for (const auto& o : owners) s += owner_xml(o);
  // extra lands inside the case file, after the owners, which is where the goods and class tests
  // add their elements.
  return s + "</case-file-owners>" + extra + "</case-file>";
}

std::string doc(const std::string& cases) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trademark-applications-daily><version>2.0</version>"
         "<application-information><file-segments><action-keys>" +
         cases + "</action-keys></file-segments></application-information></trademark-applications-daily>";
}

std::vector<std::string> serials(const std::vector<TrademarkRecord>& v) {
  std::vector<std::string> out;
  // Joining serial and owner lets one comparison check which cases were kept, their order and the
  // owner chosen.
  for (const auto& r : v) out.push_back(r.serial + ":" + r.owner);
  return out;
}

}  // namespace

TEST(TrademarkXml, OwnerChoiceAndFilters) {
  // The cases with an empty serial and with a stray serial 99 sit just before case 6: neither may
  // yield a record or change the one that follows.
  const std::string xml = doc(
      case_xml("1", "20250301", {{"30", "Only Owner LLC", "AZ"}}) +                          // owner, not applicant
      case_xml("2", "20250301", {{"10", "Applicant CA", "CA"}, {"20", "Owner AZ", "AZ"}}) +  // state wins
      case_xml("3", "20250301", {{"20", "Owner AZ", "AZ"}, {"10", "Applicant AZ", "Az"}}) +  // applicant wins
      case_xml("4", "20250228", {{"10", "Too Early", "AZ"}}) +                               // before since
      case_xml("5", "20250301", {{"10", "Elsewhere", "NV"}}) +                               // nobody in state
      case_xml("", "20250301", {{"10", "No Serial", "AZ"}}) +
      "<serial-number>99</serial-number>" +  // text outside a case file
      case_xml("6", "20250302", {{"10", "Later", "AZ"}}));
  auto r = read_trademark_xml(xml, "az", "20250301");
  ASSERT_TRUE(r.ok()) << r.error();
  // A filing date equal to the given one is kept, and 20250228 is dropped.
  EXPECT_EQ(serials(*r), (std::vector<std::string>{"1:Only Owner LLC", "2:Owner AZ", "3:Applicant AZ", "6:Later"}));
  const auto& x = (*r)[2];
  EXPECT_EQ(x.filingDate, "20250301");
  EXPECT_EQ(x.mark, "SUNNY & CO");
  EXPECT_EQ(x.drawingCode, "4000");
  // The state is matched without regard to case but returned as it was written.
  EXPECT_EQ(x.state, "Az");
  EXPECT_EQ(x.city, "Phoenix");
  EXPECT_EQ(x.address, "1 Main St");
  EXPECT_EQ(x.postcode, "85001");
  EXPECT_EQ(x.entityType, "03");

  auto j = tolv::leads::to_json_value(x);
  // Compares the whole text, so the order of the fields counts, and empty goods and classes must
  // still appear.
  EXPECT_EQ(j.dump(),
            R"({"serial":"3","filingDate":"20250301","mark":"SUNNY & CO","drawingCode":"4000","owner":"Applicant AZ",)"
            R"("entityType":"03","address":"1 Main St","city":"Phoenix","state":"Az","postcode":"85001","goods":"",)"
            R"("classes":[]})");
}

TEST(TrademarkXml, ClassesGoodsAndTexts) {
  // The limit counts characters, not bytes: 299 letters and one two-byte character make 301 bytes.
  // A cut at 300 bytes would split that character.
  const std::string long_goods = std::string(299, 'a') + "\xC3\xA9\xC3\xA9xyz";  // 300th character is two bytes
  const std::string extra =
      "<classifications><classification><international-code>043</international-code></classification>"
      "<classification><international-code> 041 </international-code><international-code>043</international-code>"
      "</classification></classifications>"
      "<case-file-statements>"
      "<case-file-statement><type-code>D0</type-code><text>not goods</text></case-file-statement>"
      "<case-file-statement><type-code>G</type-code><text>too short a code</text></case-file-statement>"
      "<case-file-statement><type-code>GS0431</type-code><text>\n  " + long_goods + "  </text></case-file-statement>"
      "<case-file-statement><type-code>GS0411</type-code><text>second goods</text></case-file-statement>"
      "</case-file-statements>";
  auto r = read_trademark_xml(doc(case_xml("7", "20250301", {{"10", "A", "AZ"}}, extra)), "AZ", "20250301");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // Codes keep the order in which they first appear, lose the blanks around them and are listed
  // once: 043, 041 and 043 again give two entries.
  EXPECT_EQ((*r)[0].classes, (std::vector<std::string>{"043", "041"}));
  // The goods come from the first statement with a GS code, trimmed before they are cut. Later GS
  // statements are not added.
  EXPECT_EQ((*r)[0].goods, std::string(299, 'a') + "\xC3\xA9");

  // CDATA and empty elements carry no text; the last text of an element wins.
  auto c = read_trademark_xml(
      doc("<case-file><serial-number>8</serial-number><case-file-header><filing-date>20250301</filing-date>"
          "<mark-identification><![CDATA[HIDDEN]]></mark-identification><mark-drawing-code/></case-file-header>"
          "<case-file-owners><case-file-owner><party-type>10</party-type><party-name>first<!-- c -->second"
          "</party-name><state>AZ</state></case-file-owner></case-file-owners></case-file>"),
      "AZ", "20250301");
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].mark, "");
  EXPECT_EQ((*c)[0].drawingCode, "");
  // The comment splits the name into two runs of text, and the second replaces the first instead
  // of being joined to it.
  EXPECT_EQ((*c)[0].owner, "second");
}

TEST(TrademarkXml, SyntaxErrorsAndEntityDeclarations) {
  // Columns count from 1, and a mismatched tag is reported just past the closing tag: the first
  // text has 18 characters and the error names column 19. An entity is refused at its declaration,
  // before the reference to it is reached, whether its value is inline or in an outside file.
  struct Case {
    std::string xml, error;
  } cases[] = {
      {"<a><case-file></a>", "Couldn't read the USPTO file: mismatched tag at line 1, column 19"},
      {"<a>&nope;</a>", "Couldn't read the USPTO file: undefined entity at line 1, column 10"},
      {"<!DOCTYPE a [<!ENTITY x \"boom\">]><a>&x;</a>",
       "Couldn't read the USPTO file: the file declares entities, which are not accepted at line 1, column 31"},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "Couldn't read the USPTO file: the file declares entities, which are not accepted at line 1, column 52"},
      {"<a>", "Couldn't read the USPTO file: no element found at line 1, column 1"},
      {"<a/>x", "Couldn't read the USPTO file: junk after document element at line 1, column 5"},
      {"<a xmlns:p=\"urn:x\"><p:b></a>", "Couldn't read the USPTO file: mismatched tag at line 1, column 29"},
  };
  for (const auto& c : cases) {
    auto r = read_trademark_xml(c.xml, "AZ", "0");
    ASSERT_FALSE(r.ok()) << c.xml;
    EXPECT_EQ(r.error(), c.error);
  }
  // Empty input passes, while the unfinished "<a>" above is an error.
  EXPECT_TRUE(read_trademark_xml("", "AZ", "0").ok());
  std::string deep;
  // None of these tags is closed, so the message has to come from the depth limit and not from the
  // missing end.
  for (int i = 0; i < 2000; ++i) deep += "<a>";
  auto d = read_trademark_xml(deep, "AZ", "0");
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("nested too deeply"), std::string::npos) << d.error();
}

TEST(TrademarkZip, ReadsXmlEntriesInArchiveOrder) {
  // readme.txt would fail to parse if it were read, so success shows that entries are picked by
  // extension. Capitals in the extension are accepted.
  auto zip = tolv::testing::make_zip({
      {"apc250301-01.xml", doc(case_xml("1", "20250301", {{"10", "One", "AZ"}}))},
      {"readme.txt", "<not xml"},
      {"dtd/apc.dtd", "<!ELEMENT x ANY>"},
      {"APC250301-02.XML", doc(case_xml("2", "20250301", {{"10", "Two", "AZ"}})), true},
  });
  auto r = read_trademark_zip(zip, "AZ", "20250301");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(serials(*r), (std::vector<std::string>{"1:One", "2:Two"}));
}

TEST(TrademarkZip, HostileArchivesAreRefused) {
  // The text opens with the signature of a zip entry, so checking the first bytes would not be
  // enough to refuse it.
  auto not_zip = read_trademark_zip("PK\x03\x04 nothing like a zip", "AZ", "0");
  ASSERT_FALSE(not_zip.ok());
  EXPECT_EQ(not_zip.error(), "Bad zip from USPTO: Not a zip archive");

  // The names cover parent steps, an absolute path, a backslash and a drive letter. One such name
  // refuses the whole archive, although ok.xml comes first and is fine.
  for (const char* name : {"../evil.xml", "a/../../evil.xml", "/etc/evil.xml", "..\\evil.xml", "C:evil.xml"}) {
    auto zip = tolv::testing::make_zip({{"ok.xml", doc("")}, {name, doc("")}});
    auto r = read_trademark_zip(zip, "AZ", "0");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Bad zip from USPTO: a file name in it points outside the archive.");
  }

  // 64 MB of blanks packs into a few tens of KB: refused from the directory's sizes before anything unpacks.
  auto bomb = tolv::testing::make_zip({{"bomb.xml", "<a>" + std::string(64 << 20, ' ') + "</a>"}});
  // Guards the test itself: the archive must really be small for its ratio to matter. For 64 MB,
  // the 200-fold limit is passed once the packed size falls below about 335 KB.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto b = read_trademark_zip(bomb, "AZ", "0");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "Bad zip from USPTO: a file in it unpacks to more than 200 times its packed size.");

  tolv::leads::ZipLimits small;
  small.max_total_bytes = 1000;
  small.max_entries = 3;
  // Each document is 831 bytes, 600 blanks and 231 of markup. One fits under the 1000 allowed and
  // the two together don't, so the limit applies to the sum.
  auto two = tolv::testing::make_zip({{"a.xml", doc(std::string(600, ' '))}, {"b.xml", doc(std::string(600, ' '))}});
  auto t = read_trademark_zip(two, "AZ", "0", small);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "Bad zip from USPTO: its files unpack to more than 1000 bytes.");
  // The entries are empty and not XML, so neither size nor extension plays a part: the number of
  // entries alone is over the limit.
  auto four = tolv::testing::make_zip({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}});
  auto f = read_trademark_zip(four, "AZ", "0", small);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "Bad zip from USPTO: it holds more than 3 files.");
}

namespace {
long peak_rss_kb() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // This is the highest value the process has reached so far, in KB on Linux, and it does not go
  // down when memory is freed.
  return ru.ru_maxrss;
}
}  // namespace

TEST(TrademarkZip, LargeDayFileReadInBoundedMemory) {
  tolv::testing::TempDir dir;
  tolv::testing::TrademarkXmlGen gen(120'000, 7);  // about 130 MB of XML
  size_t xml_bytes = 0;
  // The callback is asked for piece after piece until it returns an empty string, so the XML is
  // not held in memory as a whole.
  tolv::testing::write_zip_streamed(dir / "apc.zip", "apc250310.xml", [&] {
    auto s = gen.next();
    xml_bytes += s.size();
    return s;
  });
  // The packed file is loaded before the first measurement, so its size isn't counted against the
  // reader.
  const std::string zip = tolv::testing::read_file(dir / "apc.zip");
  // Ensures that there is more than 100 MB of XML. Holding it unpacked would then clearly break
  // the 48 MB limit below.
  ASSERT_GT(xml_bytes, 100u << 20);
  const long before = peak_rss_kb();
  auto r = read_trademark_zip(zip, "AZ", "20250311");
  const long after = peak_rss_kb();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(r->size(), 1000u);
  // matching_az counts owners in AZ for any date, which makes it an upper bound for the result.
  EXPECT_LT(r->size(), gen.matching_az);  // the date filter dropped some
  EXPECT_LT(after - before, 48 * 1024) << "peak grew by " << (after - before) / 1024 << " MB";
}
