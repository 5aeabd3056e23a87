/*
 * Builds the error texts for the readers in args.h. A rejected value is first described by kind
 * and content, then joined with what was expected, and arg_error finally wraps that detail with
 * the command and key.
 */
#include "shell/args.h"

#include <cmath>
#include <cstdio>

namespace tolv::shell {

namespace {
std::string format_float(double d) {
  // Whole numbers below 1e16 keep one decimal, so 5.0 reads "5.0" and can't be mistaken for an
  // integer; others get the shortest exact form, such as "2.5".
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}
}  // namespace

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // Kept apart from the signed case because values above the int64_t maximum would print wrongly
    // there.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    // dump adds the quotes and escapes; the replace handler keeps invalid UTF-8 from throwing.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return Error{"invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected)};
}

// For the right kind but out of range: 70000 read as uint16_t gives "invalid value: integer
// `70000`, expected u16".
Error invalid_value(const Json& v, std::string_view expected) {
  return Error{"invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected)};
}

std::string_view integer_name(bool is_signed, int bits) {
  switch (bits) {
    case 8: return is_signed ? "i8" : "u8";
    case 16: return is_signed ? "i16" : "u16";
    case 32: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

}  // namespace tolv::shell
