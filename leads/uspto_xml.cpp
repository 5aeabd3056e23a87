#include <expat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "leads/uspto.h"

namespace tolv::leads {

namespace {

enum class Tag : uint8_t {
  Other,
  CaseFile,
  SerialNumber,
  CaseFileHeader,
  FilingDate,
  MarkIdentification,
  MarkDrawingCode,
  CaseFileOwner,
  PartyType,
  PartyName,
  LegalEntityTypeCode,
  Address1,
  City,
  State,
  Postcode,
  CaseFileStatement,
  TypeCode,
  Text,
  Classification,
  InternationalCode,
};

// Called for every element of a file of millions, so the length picks the few names worth comparing.
Tag tag_of(const char* name) {
  const std::string_view n(name);
  auto is = [&](std::string_view k, Tag t) { return n == k ? t : Tag::Other; };
  switch (n.size()) {
    case 4: return n == "city" ? Tag::City : is("text", Tag::Text);
    case 5: return is("state", Tag::State);
    case 8: return is("postcode", Tag::Postcode);
    case 9: return n == "case-file" ? Tag::CaseFile : n == "type-code" ? Tag::TypeCode : is("address-1", Tag::Address1);
    case 10: return n == "party-type" ? Tag::PartyType : is("party-name", Tag::PartyName);
    case 11: return is("filing-date", Tag::FilingDate);
    case 13: return is("serial-number", Tag::SerialNumber);
    case 14: return is("classification", Tag::Classification);
    case 15: return is("case-file-owner", Tag::CaseFileOwner);
    case 16: return is("case-file-header", Tag::CaseFileHeader);
    case 17: return is("mark-drawing-code", Tag::MarkDrawingCode);
    case 18: return is("international-code", Tag::InternationalCode);
    case 19: return n == "mark-identification" ? Tag::MarkIdentification : is("case-file-statement", Tag::CaseFileStatement);
    case 22: return is("legal-entity-type-code", Tag::LegalEntityTypeCode);
    default: return Tag::Other;
  }
}

struct Owner {
  std::string party_type, name, address, city, state, postcode, entity_type;
};

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first n characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return std::string(s.substr(0, i));
}

constexpr size_t kMaxText = 64 * 1024;  // no field of a case file is anywhere near this
constexpr size_t kMaxDepth = 512;

}  // namespace

struct TrademarkXmlReader::Impl {
  std::string want_state, since;
  std::vector<TrademarkRecord>& out;
  uint64_t max_records;
  XML_Parser parser = nullptr;
  std::string failure;  // our own reason for stopping the parser
  bool fed_any = false;

  std::vector<Tag> stack;
  std::vector<bool> wanted;  // whether the open element's text can land in the record
  std::string text;
  bool in_cdata = false;

  bool in_case = false;
  TrademarkRecord rec;
  std::vector<Owner> owners;
  std::string statement_type;

  Impl(std::string st, std::string si, std::vector<TrademarkRecord>& o, uint64_t mr)
      : want_state(std::move(st)), since(std::move(si)), out(o), max_records(mr) {}

  void stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  void flush_text() {
    if (text.empty()) return;
    std::string_view t = trim(text);
    if (!t.empty() && in_case && !stack.empty() && wanted.back()) assign(t);
    text.clear();
  }

  void assign(std::string_view t) {
    const Tag top = stack.back();
    const Tag parent = stack.size() >= 2 ? stack[stack.size() - 2] : Tag::Other;
    auto owner_field = [&](std::string Owner::*f) {
      if (!owners.empty()) (owners.back().*f).assign(t.data(), t.size());
    };
    switch (parent) {
      case Tag::CaseFile:
        if (top == Tag::SerialNumber) rec.serial = t;
        break;
      case Tag::CaseFileHeader:
        if (top == Tag::FilingDate) rec.filingDate = t;
        else if (top == Tag::MarkIdentification) rec.mark = t;
        else if (top == Tag::MarkDrawingCode) rec.drawingCode = t;
        break;
      case Tag::CaseFileOwner:
        switch (top) {
          case Tag::PartyType: owner_field(&Owner::party_type); break;
          case Tag::PartyName: owner_field(&Owner::name); break;
          case Tag::Address1: owner_field(&Owner::address); break;
          case Tag::City: owner_field(&Owner::city); break;
          case Tag::State: owner_field(&Owner::state); break;
          case Tag::Postcode: owner_field(&Owner::postcode); break;
          case Tag::LegalEntityTypeCode: owner_field(&Owner::entity_type); break;
          default: break;
        }
        break;
      case Tag::CaseFileStatement:
        if (top == Tag::TypeCode) statement_type = t;
        else if (top == Tag::Text && rec.goods.empty() && statement_type.size() >= 2 &&
                 statement_type.compare(0, 2, "GS") == 0)
          rec.goods = first_chars(t, 300);
        break;
      case Tag::Classification:
        if (top == Tag::InternationalCode &&
            std::find(rec.classes.begin(), rec.classes.end(), t) == rec.classes.end())
          rec.classes.emplace_back(t);
        break;
      default: break;
    }
  }

  void start(const char* name) {
    if (!text.empty()) flush_text();
    if (stack.size() >= kMaxDepth) return stop("elements are nested too deeply");
    const Tag t = tag_of(name);
    stack.push_back(t);
    wanted.push_back(in_case && wants_text(t, stack.size() >= 2 ? stack[stack.size() - 2] : Tag::Other));
    if (t == Tag::CaseFile) {
      in_case = true;
      rec = TrademarkRecord{};
      owners.clear();
      statement_type.clear();
    } else if (in_case && t == Tag::CaseFileOwner) {
      owners.emplace_back();
    } else if (in_case && t == Tag::CaseFileStatement) {
      statement_type.clear();
    }
  }

  void end() {
    if (!text.empty()) flush_text();
    if (stack.empty()) return;
    const Tag t = stack.back();
    stack.pop_back();
    wanted.pop_back();
    if (t == Tag::CaseFile && in_case) {
      in_case = false;
      close_case();
    }
  }

  void close_case() {
    if (rec.serial.empty() || rec.filingDate < since) return;
    const Owner* chosen = nullptr;
    for (const auto& o : owners)
      if (!o.party_type.empty() && o.party_type[0] == '1' && ascii_iequal(o.state, want_state)) {
        chosen = &o;
        break;
      }
    if (!chosen)
      for (const auto& o : owners)
        if (ascii_iequal(o.state, want_state)) {
          chosen = &o;
          break;
        }
    if (!chosen) return;
    rec.owner = chosen->name;
    rec.entityType = chosen->entity_type;
    rec.address = chosen->address;
    rec.city = chosen->city;
    rec.state = chosen->state;
    rec.postcode = chosen->postcode;
    if (out.size() >= max_records)
      return stop("more than " + std::to_string(max_records) + " case files matched");
    out.push_back(std::move(rec));
    rec = TrademarkRecord{};
  }

  // Only texts that can reach a field are gathered; the rest of the file is skipped over.
  bool wants_text(Tag top, Tag parent) const {
    switch (parent) {
      case Tag::CaseFile: return top == Tag::SerialNumber;
      case Tag::CaseFileHeader:
        return top == Tag::FilingDate || top == Tag::MarkIdentification || top == Tag::MarkDrawingCode;
      case Tag::CaseFileOwner:
        return top == Tag::PartyType || top == Tag::PartyName || top == Tag::Address1 || top == Tag::City ||
               top == Tag::State || top == Tag::Postcode || top == Tag::LegalEntityTypeCode;
      case Tag::CaseFileStatement:
        return top == Tag::TypeCode || (top == Tag::Text && rec.goods.empty());
      case Tag::Classification: return top == Tag::InternationalCode;
      default: return false;
    }
  }

  void chars(const char* s, int len) {
    if (in_cdata || !in_case || wanted.empty() || !wanted.back()) return;
    if (text.size() < kMaxText) text.append(s, std::min<size_t>(len, kMaxText - text.size()));
  }

  Result<void> check(XML_Status st) {
    if (st != XML_STATUS_ERROR) return {};
    std::string why = failure;
    if (why.empty()) why = XML_ErrorString(XML_GetErrorCode(parser));
    why += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
    return fail("Couldn't read the USPTO file: " + why);
  }
};

namespace {
TrademarkXmlReader::Impl* self(void* ud) { return static_cast<TrademarkXmlReader::Impl*>(ud); }
}  // namespace

TrademarkXmlReader::TrademarkXmlReader(std::string state, std::string since, std::vector<TrademarkRecord>& out,
                                       uint64_t max_records)
    : impl_(std::make_unique<Impl>(std::move(state), std::move(since), out, max_records)) {
  XML_Parser p = XML_ParserCreate(nullptr);
  impl_->parser = p;
  XML_SetUserData(p, impl_.get());
  // No DTD entity of any kind is expanded and nothing outside the document is ever loaded.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetEntityDeclHandler(p, [](void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    self(ud)->stop("the file declares entities, which are not accepted");
  });
  XML_SetElementHandler(
      p, [](void* ud, const XML_Char* name, const XML_Char**) { self(ud)->start(name); },
      [](void* ud, const XML_Char*) { self(ud)->end(); });
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* s, int len) { self(ud)->chars(s, len); });
  XML_SetCdataSectionHandler(
      p,
      [](void* ud) {
        self(ud)->flush_text();
        self(ud)->in_cdata = true;
      },
      [](void* ud) { self(ud)->in_cdata = false; });
  XML_SetCommentHandler(p, [](void* ud, const XML_Char*) { self(ud)->flush_text(); });
  XML_SetProcessingInstructionHandler(p, [](void* ud, const XML_Char*, const XML_Char*) { self(ud)->flush_text(); });
}

TrademarkXmlReader::~TrademarkXmlReader() {
  if (impl_ && impl_->parser) XML_ParserFree(impl_->parser);
}

Result<void> TrademarkXmlReader::feed(const char* data, size_t len) {
  while (len > 0) {
    int n = static_cast<int>(std::min<size_t>(len, 1 << 30));
    if (n > 0) impl_->fed_any = true;
    auto r = impl_->check(XML_Parse(impl_->parser, data, n, XML_FALSE));
    if (!r) return r;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> TrademarkXmlReader::finish() {
  if (!impl_->fed_any) return {};  // an empty entry holds no case files
  return impl_->check(XML_Parse(impl_->parser, "", 0, XML_TRUE));
}

Result<std::vector<TrademarkRecord>> read_trademark_xml(std::string_view xml, const std::string& state,
                                                        const std::string& since) {
  std::vector<TrademarkRecord> out;
  TrademarkXmlReader reader(state, since, out);
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < xml.size(); at += kPiece) {
    auto r = reader.feed(xml.data() + at, std::min<size_t>(kPiece, xml.size() - at));
    if (!r) return fail(r.error());
  }
  auto r = reader.finish();
  if (!r) return fail(r.error());
  return out;
}

}  // namespace tolv::leads
