/*
 * Turns a trademark XML document into records while it streams through libxml2's push parser,
 * without building a tree. feed passes bytes to the parser, whose callbacks land in Impl: start
 * and end keep a stack of open elements, chars gathers text, and flush_text files it by the
 * element and its parent. When a case-file element closes, close_case picks an owner in the wanted
 * state and appends or drops the record. Failures are noted inside the callbacks and come out
 * through check, after the parser returns. finish must follow the last feed, or a document cut
 * short goes unnoticed.
 */
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "leads/uspto.h"
#include "shell/ascii.h"
#include "shell/trim.h"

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
  // A name is looked up only under its own length, so a new one must go into the case for its
  // character count: "serial-number" has 13.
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

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (shell::ascii_lower(a[i]) != shell::ascii_lower(b[i])) return false;
  }
  return true;
}

// The first n characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of character n + 1, so no character is split: of "aéb" with n = 2 it keeps three
    // bytes, "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return std::string(s.substr(0, i));
}

constexpr size_t kMaxText = 64 * 1024;  // no field of a case file is anywhere near this
constexpr size_t kMaxDepth = 256;  // the parser's own limit without its "huge" option

}  // namespace

struct TrademarkXmlReader::Impl {
  std::string want_state, since;
  // Owned by the caller and must outlive the reader; it may already hold records from earlier
  // documents.
  std::vector<TrademarkRecord>& out;
  uint64_t max_records;
  xmlParserCtxtPtr parser = nullptr;
  std::string failure;  // the first reason for stopping: our own, or the parser's fatal error
  int fail_line = 0, fail_column = 0;
  bool fed_any = false;
  bool saw_root = false;

  // Open elements, outermost first; wanted is pushed and popped in step with it.
  std::vector<Tag> stack;
  std::vector<bool> wanted;  // whether the open element's text can land in the record
  // Text of the innermost open element so far. The parser may deliver one text in several calls,
  // for instance when a chunk ends in the middle of it.
  std::string text;

  bool in_case = false;
  TrademarkRecord rec;
  std::vector<Owner> owners;
  std::string statement_type;

  Impl(std::string st, std::string si, std::vector<TrademarkRecord>& o, uint64_t mr)
      : want_state(std::move(st)), since(std::move(si)), out(o), max_records(mr) {}

  // Where the parser stands now, for a failure it didn't place itself.
  void fail_here() {
    fail_line = xmlSAX2GetLineNumber(parser);
    fail_column = xmlSAX2GetColumnNumber(parser);
  }

  void stop(std::string why) {
    if (failure.empty()) {
      failure = std::move(why);
      fail_here();
    }
    xmlStopParser(parser);
  }

  // The parser's wording for the few errors a user can meet, in the sentences this reader has always used.
  void parser_error(const xmlError* e) {
    // Warnings and recoverable errors, such as a namespace slip, don't end the file, and an
    // earlier failure keeps its place.
    if (!failure.empty() || e->level != XML_ERR_FATAL) return;
    switch (e->code) {
      case XML_ERR_TAG_NAME_MISMATCH: failure = "mismatched tag"; break;
      case XML_ERR_UNDECLARED_ENTITY: failure = "undefined entity"; break;
      case XML_ERR_DOCUMENT_EMPTY:
      case XML_ERR_TAG_NOT_FINISHED:
      case XML_ERR_LTSLASH_REQUIRED: failure = "no element found"; break;
      case XML_ERR_DOCUMENT_END:
        // The push parser says this both of a file cut short and of text after the last element.
        failure = saw_root && stack.empty() ? "junk after document element" : "no element found";
        fail_here();
        return;
      default: {
        // Other messages lose their trailing line break and their leading capital, because check
        // sets them in the middle of a sentence.
        std::string m = e->message ? e->message : "not well-formed";
        while (!m.empty() && xml_space(m.back())) m.pop_back();
        if (m.rfind("Excessive depth", 0) == 0) m = "elements are nested too deeply";
        if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
        failure = m;
      }
    }
    fail_line = e->line;
    fail_column = e->int2;
  }

  // Must run before the stack changes, because the text belongs to the element on top. The buffer
  // is cleared even when nothing is stored, so no text is carried into the next element.
  void flush_text() {
    if (text.empty()) return;
    std::string_view t = shell::trim(text, " \t\r\n");
    if (!t.empty() && in_case && !stack.empty() && wanted.back()) assign(t);
    text.clear();
  }

  // An element is known by its name and its parent together, so a state or a type-code elsewhere
  // in the file is ignored. wants_text lists the same pairs; a field added here but not there
  // would stay empty.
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
        // type-code has to come before text within a statement, as the code decides whether the
        // text is kept. "GS0251" passes and "D10000" doesn't; the first passing statement fills
        // goods with at most 300 characters and later ones are ignored.
        if (top == Tag::TypeCode) statement_type = t;
        else if (top == Tag::Text && rec.goods.empty() && statement_type.size() >= 2 &&
                 statement_type.compare(0, 2, "GS") == 0)
          rec.goods = first_chars(t, 300);
        break;
      case Tag::Classification:
        // A class named twice is kept once, in the order first seen.
        if (top == Tag::InternationalCode &&
            std::find(rec.classes.begin(), rec.classes.end(), t) == rec.classes.end())
          rec.classes.emplace_back(t);
        break;
      default: break;
    }
  }

  void start(const xmlChar* local, const xmlChar* prefix) {
    if (!text.empty()) flush_text();
    // 256 open elements are allowed; one more stops the parse before it is pushed.
    if (stack.size() >= kMaxDepth) return stop("elements are nested too deeply");
    // The case-file names are never prefixed; a prefixed one is some other element.
    const Tag t = prefix ? Tag::Other : tag_of(reinterpret_cast<const char*>(local));
    saw_root = true;
    stack.push_back(t);
    // The new tag is already on the stack, so its parent is the second from the top.
    wanted.push_back(in_case && wants_text(t, stack.size() >= 2 ? stack[stack.size() - 2] : Tag::Other));
    if (t == Tag::CaseFile) {
      in_case = true;
      rec = TrademarkRecord{};
      owners.clear();
      statement_type.clear();
    } else if (in_case && t == Tag::CaseFileOwner) {
      owners.emplace_back();
    } else if (in_case && t == Tag::CaseFileStatement) {
      // Without this, a statement lacking a type-code would be judged by the one before it.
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
    // The dates are compared as text, which orders them rightly only when both are written year
    // first with the same width: with since at "20240201", "20240115" is dropped and an equal date
    // is kept.
    if (rec.serial.empty() || rec.filingDate < since) return;
    const Owner* chosen = nullptr;
    // Owners whose party type starts with '1' go first, then any owner in the state, each in file
    // order. With "20" in CA followed by "10" in CA the second wins; with "10" in NY and "30" in
    // CA, a search for CA falls back to "30".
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
    // Exactly max_records are accepted, and it is the next match that fails.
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

  void chars(const xmlChar* s, int len) {
    if (!in_case || wanted.empty() || !wanted.back()) return;
    // Longer text is cut without an error: with 65,000 bytes held, a piece of 1,000 adds only 536.
    if (text.size() < kMaxText)
      text.append(reinterpret_cast<const char*>(s), std::min<size_t>(static_cast<size_t>(len), kMaxText - text.size()));
  }

  Result<void> check(int rc) {
    // failure is looked at as well as rc, because a stop of our own need not show in the return
    // code.
    if (failure.empty() && rc == XML_ERR_OK) return {};
    if (failure.empty()) {
      // Only a namespace slip or a warning: the document itself is well formed.
      if (parser->wellFormed && !parser->disableSAX) return {};
      failure = "not well-formed";
      fail_here();
    }
    return fail("Couldn't read the USPTO file: " + failure + " at line " + std::to_string(fail_line) +
                ", column " + std::to_string(fail_column));
  }
};

namespace {
TrademarkXmlReader::Impl* self(void* ud) { return static_cast<TrademarkXmlReader::Impl*>(ud); }

xmlSAXHandler make_handler() {
  xmlSAXHandler h{};
  // Without this mark libxml2 ignores the namespace-aware element callbacks and serror.
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = [](void* ud, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int,
                        const xmlChar**, int, int, const xmlChar**) { self(ud)->start(local, prefix); };
  h.endElementNs = [](void* ud, const xmlChar*, const xmlChar*, const xmlChar*) { self(ud)->end(); };
  h.characters = [](void* ud, const xmlChar* s, int len) { self(ud)->chars(s, len); };
  h.ignorableWhitespace = h.characters;
  // Text inside CDATA, comments and processing instructions never reaches a field, and ends the text before.
  h.cdataBlock = [](void* ud, const xmlChar*, int) { self(ud)->flush_text(); };
  h.comment = [](void* ud, const xmlChar*) { self(ud)->flush_text(); };
  h.processingInstruction = [](void* ud, const xmlChar*, const xmlChar*) { self(ud)->flush_text(); };
  // No DTD entity of any kind is expanded and nothing outside the document is ever loaded: a declaration
  // stops the file, and there is no handler that could fetch an external subset or entity.
  h.entityDecl = [](void* ud, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    self(ud)->stop("the file declares entities, which are not accepted");
  };
  h.serror = [](void* ud, xmlErrorPtr e) { self(ud)->parser_error(e); };
  return h;
}
}  // namespace

TrademarkXmlReader::TrademarkXmlReader(std::string state, std::string since, std::vector<TrademarkRecord>& out,
                                       uint64_t max_records)
    : impl_(std::make_unique<Impl>(std::move(state), std::move(since), out, max_records)) {
  static xmlSAXHandler handler = make_handler();
  // libxml2 copies the handler table, so one static table serves every reader. The Impl is on the
  // heap and keeps its address, which the callbacks receive as ud. A parser that couldn't be
  // created stays null and is reported by feed.
  impl_->parser = xmlCreatePushParserCtxt(&handler, impl_.get(), nullptr, 0, nullptr);
  xmlCtxtUseOptions(impl_->parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

TrademarkXmlReader::~TrademarkXmlReader() {
  if (!impl_ || !impl_->parser) return;
  // A declaration in the DTD makes the parser keep a document of its own, which is the caller's to free.
  if (impl_->parser->myDoc) xmlFreeDoc(impl_->parser->myDoc);
  xmlFreeParserCtxt(impl_->parser);
}

Result<void> TrademarkXmlReader::feed(const char* data, size_t len) {
  if (!impl_->parser) return fail("Couldn't read the USPTO file: out of memory");
  // xmlParseChunk takes an int length, so longer input goes in pieces of at most 1 << 30 bytes.
  while (len > 0) {
    int n = static_cast<int>(std::min<size_t>(len, 1 << 30));
    impl_->fed_any = true;
    auto r = impl_->check(xmlParseChunk(impl_->parser, data, n, 0));
    if (!r) return r;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> TrademarkXmlReader::finish() {
  if (!impl_->fed_any) return {};  // an empty entry holds no case files
  if (!impl_->parser) return fail("Couldn't read the USPTO file: out of memory");
  // The last argument tells the parser that no more bytes will come, which makes it report
  // elements still open.
  return impl_->check(xmlParseChunk(impl_->parser, nullptr, 0, 1));
}

Result<std::vector<TrademarkRecord>> read_trademark_xml(std::string_view xml, const std::string& state,
                                                        const std::string& since) {
  std::vector<TrademarkRecord> out;
  TrademarkXmlReader reader(state, since, out);
  // 2.5 MiB go in as pieces of 1, 1 and 0.5 MiB; empty input skips the loop and gives an empty
  // list.
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < xml.size(); at += kPiece) {
    auto r = reader.feed(xml.data() + at, std::min<size_t>(kPiece, xml.size() - at));
    if (!r) return r.failure();
  }
  auto r = reader.finish();
  if (!r) return r.failure();
  return out;
}

}  // namespace tolv::leads
