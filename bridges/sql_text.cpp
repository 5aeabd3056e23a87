/*
 * Folds, keys and reads text for SQL: names into search and sort forms, addresses into town and
 * state, date text into milliseconds since 1970. Each SQL call enters through a small callback
 * that takes the argument from SQLite, runs one of the C++ functions and hands back a copied
 * result. Text with broken UTF-8 is repaired first, since the loops step from character to
 * character by lead byte. The functions share no data; only the time zone of the computer affects
 * local_ms from outside. A connection knows the functions once register_text_functions has run on
 * it.
 */
#include "bridges/sql_text.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "shell/trim.h"

namespace tolv::bridges {
namespace {

// g_unichar_to_utf8 writes at most six bytes and no terminator, so the returned length decides
// what is appended.
void append_char(std::string& out, gunichar c) {
  char buf[8];
  out.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
}

// The page reads stored text with broken sequences replaced; so does this.
std::string valid(std::string_view s) {
  // A NUL byte also fails this check and is replaced like a broken sequence, so the repaired C
  // string has no early end and is copied whole.
  if (g_utf8_validate_len(s.data(), s.size(), nullptr)) return std::string(s);
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// Code points of valid UTF-8, in order.
template <typename F>
void each_char(const std::string& s, F&& f) {
  // The step length comes from the lead byte alone, so a string that has not passed through valid
  // could be read past its end.
  for (const char* p = s.c_str(); p < s.c_str() + s.size(); p = g_utf8_next_char(p)) f(g_utf8_get_char(p));
}

bool is_letter(gunichar c) { return g_unichar_isalpha(c); }

bool is_word(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

// The length test comes first, so callers may ask about a position at or past the end and get
// false.
bool ascii_digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

bool is_country(std::string_view p) {
  for (std::string_view name : {"usa", "us", "united states", "united states of america"})
    if (ascii_equal_nocase(p, name)) return true;
  return false;
}

// "12345" or "12345-6789" from `at` to the end.
bool is_zip_at(std::string_view p, size_t at) {
  if (!ascii_digits(p, at, 5)) return false;
  if (p.size() == at + 5) return true;
  return p.size() == at + 10 && p[at + 5] == '-' && ascii_digits(p, at + 6, 4);
}

// Two ASCII letters, alone or with white space and a ZIP after them.
bool is_state(const std::string& p) {
  if (p.size() < 2 || !g_ascii_isalpha(p[0]) || !g_ascii_isalpha(p[1])) return false;
  if (p.size() == 2) return true;
  // White space is required before the ZIP: "NY 12345" moves `at` from 2 to 3 and passes, while
  // "NY12345" leaves `spaced` false and fails.
  size_t at = 2;
  bool spaced = false;
  while (at < p.size()) {
    gunichar c = g_utf8_get_char(p.c_str() + at);
    if (!shell::is_script_space(c)) break;
    spaced = true;
    at = static_cast<size_t>(g_utf8_next_char(p.c_str() + at) - p.c_str());
  }
  return spaced && is_zip_at(p, at);
}

// The upper case of one letter when it is one letter; a letter whose upper case is longer (ß) stays.
gunichar upper_one(gunichar c) {
  if (c < 0x80) return g_ascii_toupper(static_cast<char>(c));
  char buf[8];
  buf[g_unichar_to_utf8(c, buf)] = '\0';
  gchar* up = g_utf8_strup(buf, -1);
  const bool single = g_utf8_strlen(up, -1) == 1;
  g_free(up);
  return single ? g_unichar_toupper(c) : c;
}

// Everything is lowered first, then a letter is raised at the start and after white space, an
// apostrophe or a hyphen: "O'FALLON" gives "O'Fallon". A digit ends the break too, so "5TH"
// becomes "5th".
std::string title(const std::string& p) {
  std::string lower;
  each_char(p, [&](gunichar c) {
    if (c == 0x0130) lower += "i\xCC\x87";  // İ lowers to i and a combining dot, as in script
    else append_char(lower, g_unichar_tolower(c));
  });
  std::string out;
  bool after_break = true;
  each_char(lower, [&](gunichar c) {
    append_char(out, after_break && is_letter(c) ? upper_one(c) : c);
    after_break = shell::is_script_space(c) || c == '\'' || c == '-';
  });
  return out;
}

// Days from 1970-01-01, counted in years that begin in March so that the leap day falls last.
// January and February belong to the year before: 1970-01-01 has y = 1969 and day 306 of that
// year, and the result is 0.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // a day past the month's end runs on
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t offset_at(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

// Seconds since 1970 of a wall-clock time on this computer, as script's Date reads one: of two readings
// (the hour the clocks go back) the earlier, and in the hour skipped the offset from before it.
int64_t local_to_utc(int64_t wall) {
  // The wall time is treated as UTC and probed a day to each side, which gives the offsets before
  // and after a clock change near it. Each candidate counts only if its own offset is the one it
  // was made with.
  const int64_t before = offset_at(wall - 86400), after = offset_at(wall + 86400);
  const int64_t a = wall - before, b = wall - after;
  const bool a_ok = offset_at(a) == before, b_ok = offset_at(b) == after;
  // With offsets of -4 h before and -5 h after, 01:30 in the repeated hour is 05:30 or 06:30 UTC,
  // and 05:30 is taken.
  if (a_ok && b_ok) return std::min(a, b);
  if (b_ok) return b;
  // In a skipped hour neither candidate holds: 02:30 with -5 h before and -4 h after becomes 07:30
  // UTC, which the clock shows as 03:30.
  return a;
}

// Does no checking: callers have run ascii_digits over the same range, and four digits at most
// cannot overflow an int.
int number(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, as the string is gone once the callback returns.
void result_text(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The text is asked for before its size, because that call may convert the value and the size must
// be that of the UTF-8 form. The view points into SQLite's memory and must not outlive the
// callback.
std::string_view arg_text(sqlite3_value* v) {
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// The C++ function is a template argument, so each one gets its own plain callback without user
// data. NULL gives NULL, and a number is read as its text.
template <std::string (*F)(std::string_view)>
void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  result_text(ctx, F(arg_text(argv[0])));
}

void local_ms_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  auto ms = local_ms(arg_text(argv[0]));
  if (ms) sqlite3_result_int64(ctx, *ms);
  else sqlite3_result_null(ctx);
}

}  // namespace

std::string fold_text(std::string_view s) {
  // Plain ASCII (most names and addresses) has nothing to decompose: lower case is all there is to do.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\0'; })) {
    std::string out(s);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
  }
  // The loop below stops at the first NUL, so it relies on valid having replaced such bytes.
  const std::string text = valid(s);
  // Decomposition splits é into e and a combining accent, and the mark test below then drops the
  // accent.
  gchar* nfd = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFD);
  if (!nfd) return {};
  std::string out;
  for (const gchar* p = nfd; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_ismark(c)) continue;
    // Lowering comes before the switch, so capitals such as Ø and Æ need no cases of their own. In
    // the switch, `continue` skips append_char because the two letters are already written;
    // `break` goes on to append the replaced one.
    c = g_unichar_tolower(c);
    switch (c) {
      case 0x00DF: out += "ss"; continue;  // ß
      case 0x00E6: out += "ae"; continue;  // æ
      case 0x0153: out += "oe"; continue;  // œ
      case 0x00F8: c = 'o'; break;         // ø
      case 0x0142: c = 'l'; break;         // ł
      case 0x0111: c = 'd'; break;         // đ
      case 0x0131: c = 'i'; break;         // ı
      case 0x03C2: c = 0x03C3; break;      // final sigma
      default: break;
    }
    append_char(out, c);
  }
  g_free(nfd);
  return out;
}

// Marker bytes set the order: \x01 before spaces and symbols, \x02 before digit runs, and letters
// without one, since their bytes are higher than both.
std::string name_key(std::string_view s) {
  const std::string f = fold_text(s);
  std::string out;
  const char* p = f.c_str();
  const char* end = p + f.size();
  while (p < end) {
    if (*p >= '0' && *p <= '9') {
      const char* q = p;
      while (q < end && *q >= '0' && *q <= '9') ++q;
      while (p < q - 1 && *p == '0') ++p;  // 007 is 7
      // Zeros were skipped only up to the last digit, so "000" still leaves "0". The length
      // counted here is without them.
      const size_t n = static_cast<size_t>(q - p);
      out += '\x02';
      // The length byte comes before the digits, so "9" (0x21) sorts before "10" (0x22). The cap
      // of 95 keeps the byte at 0x7F or below, a valid UTF-8 character.
      out += static_cast<char>(0x20 + std::min<size_t>(n, 95));  // a longer number is a larger one
      out.append(p, n);
      p = q;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (!is_word(g_utf8_get_char(p))) out += '\x01';
    out.append(p, static_cast<size_t>(next - p));
    p = next;
  }
  return out;
}

std::string town_of(std::string_view address) {
  const std::string text = valid(address);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string part(shell::trim_code_points(piece, shell::is_script_space));
    if (!part.empty() && !is_country(part)) parts.push_back(std::move(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Searched from the end: "12 Main St, SPRINGFIELD, IL 62701, USA" has lost its country above,
  // skips "IL 62701" as a state and returns "Springfield".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    const std::string& p = *it;
    if (is_state(p) || is_zip_at(p, 0)) continue;
    bool letter = false, lower = false;
    each_char(p, [&](gunichar c) {
      letter = letter || is_letter(c);
      const auto t = g_unichar_type(c);
      lower = lower || t == G_UNICODE_LOWERCASE_LETTER || t == G_UNICODE_TITLECASE_LETTER;
    });
    return letter && !lower ? title(p) : p;
  }
  return {};
}

namespace {

bool upper_ascii(const std::string& s, size_t at) { return at < s.size() && s[at] >= 'A' && s[at] <= 'Z'; }

// Past the white space from `at`.
size_t skip_space(const std::string& s, size_t at) {
  while (at < s.size()) {
    const char* p = s.c_str() + at;
    if (!shell::is_script_space(g_utf8_get_char(p))) break;
    at = static_cast<size_t>(g_utf8_next_char(p) - s.c_str());
  }
  return at;
}

}  // namespace

std::string state_of(std::string_view address) {
  const std::string s = valid(address);
  // Setting bit 0x20 folds capitals onto small letters. There is no bounds check, so the caller
  // tests i > 0 first.
  const auto ascii_letter = [&](size_t at) { return (s[at] | 0x20) >= 'a' && (s[at] | 0x20) <= 'z'; };
  // Two capitals after no letter, white space, five digits and no sixth.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if ((i > 0 && ascii_letter(i - 1)) || !upper_ascii(s, i) || !upper_ascii(s, i + 1)) continue;
    const size_t d = skip_space(s, i + 2);
    // `d == i + 2` means there was no white space. The digit test is false past the end, so a ZIP
    // may close the text, and one followed by "-1234" passes too.
    if (d == i + 2 || !ascii_digits(s, d, 5) || ascii_digits(s, d + 5, 1)) continue;
    return s.substr(i, 2);
  }
  // ", XX, USA" or ", XX, US" at the end.
  for (size_t c = s.find(','); c != std::string::npos; c = s.find(',', c + 1)) {
    const size_t i = skip_space(s, c + 1);
    if (!upper_ascii(s, i) || !upper_ascii(s, i + 1)) continue;
    size_t at = skip_space(s, i + 2);
    if (at >= s.size() || s[at] != ',') continue;
    at = skip_space(s, at + 1);
    // skip_space stops at the size at the latest, so compare cannot throw; at the end it finds a
    // shorter text and the search goes on.
    if (s.compare(at, 2, "US") != 0) continue;
    at += 2;
    if (at < s.size() && s[at] == 'A') ++at;
    if (skip_space(s, at) == s.size()) return s.substr(i, 2);
  }
  return {};
}

std::optional<int64_t> local_ms(std::string_view s) {
  // YYYY-MM-DD, then [T ]HH:MM, [:SS], [.fraction], [Z | ±HH:MM | ±HHMM]
  if (s.size() < 10 || !ascii_digits(s, 0, 4) || s[4] != '-' || !ascii_digits(s, 5, 2) || s[7] != '-' ||
      !ascii_digits(s, 8, 2))
    return std::nullopt;
  const int y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
  if (y < 1000 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  const int64_t day = days_from_civil(y, mo, d);
  if (s.size() == 10) return local_to_utc(day * 86400) * 1000;
  // ascii_digits proves 13 characters and the size test 16, so s[13] is read only when it exists.
  if ((s[10] != 'T' && s[10] != ' ') || !ascii_digits(s, 11, 2) || s.size() < 16 || s[13] != ':' ||
      !ascii_digits(s, 14, 2))
    return std::nullopt;
  const int h = number(s, 11, 2), mi = number(s, 14, 2);
  int sec = 0, ms = 0;
  size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    if (!ascii_digits(s, at + 1, 2)) return std::nullopt;
    sec = number(s, at + 1, 2);
    at += 3;
    if (at < s.size() && s[at] == '.') {
      size_t n = 0;
      while (ascii_digits(s, at + 1 + n, 1)) ++n;
      if (n == 0) return std::nullopt;
      // Exactly three places are taken: ".5" gives 500, and ".1239" is cut to 123, not rounded.
      for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < n ? s[at + 1 + i] - '0' : 0);
      at += 1 + n;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const int64_t wall = day * 86400 + h * 3600 + mi * 60 + sec;
  // Passing this line means s[at] exists for the tests below.
  if (at == s.size()) return local_to_utc(wall) * 1000 + ms;
  if (s[at] == 'Z' && at + 1 == s.size()) return wall * 1000 + ms;
  if (s[at] != '+' && s[at] != '-') return std::nullopt;
  const int sign = s[at] == '-' ? -1 : 1;
  if (!ascii_digits(s, at + 1, 2)) return std::nullopt;
  const int oh = number(s, at + 1, 2);
  size_t m_at = at + 3;
  if (m_at < s.size() && s[m_at] == ':') ++m_at;
  // The minutes must end the text, so "+05" alone and anything after the offset are refused.
  if (m_at + 2 != s.size() || !ascii_digits(s, m_at, 2)) return std::nullopt;
  const int om = number(s, m_at, 2);
  if (oh > 23 || om > 59) return std::nullopt;
  // A zone east of UTC is ahead of it, so its offset is subtracted: 00:00 at +02:00 is 22:00 UTC
  // the day before.
  return (wall - sign * (oh * 3600 + om * 60)) * 1000 + ms;
}

int register_text_functions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  // Each later registration runs only while rc is SQLITE_OK, so the first failure's code is
  // returned and the functions added before it stay.
  int rc = sqlite3_create_function_v2(db, "text_fold", 1, flags, nullptr, &text_function<fold_text>, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "name_key", 1, flags, nullptr, &text_function<name_key>, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "town_of", 1, flags, nullptr, &text_function<town_of>, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "state_of", 1, flags, nullptr, &text_function<state_of>, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "local_ms", 1, flags, nullptr, &local_ms_function, nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace tolv::bridges
