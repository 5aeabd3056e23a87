// Reading command arguments: typed values out of JSON with the bridge's fixed error texts.
//
// Scalars, lists and optionals read with the JSON reader's texts ("invalid type: string \"x\", expected u16").
// A record declares its fields once:
//
//   struct SmtpConfig {
//     std::string host;
//     uint16_t port = 0;
//     static constexpr std::string_view kRecord = "SmtpConfig";
//     static auto fields() { return std::make_tuple(tolv::shell::field("host", &SmtpConfig::host),
//                                                   tolv::shell::field("port", &SmtpConfig::port)); }
//   };
//
// and is then read from an object holding its fields (unknown members ignored; std::optional members may be
// absent or null; field_or_default members may be absent) or from an array of its fields in declared order
// (where trailing field_or_default members may be cut off).
#pragma once
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "shell/command.h"
#include "shell/result.h"

namespace tolv::shell {

std::string describe_unexpected(const Json& v);  // string "x", integer `5`, floating point `2.5`, boolean `true`, null, sequence, map
Error invalid_type(const Json& v, std::string_view expected);
Error invalid_value(const Json& v, std::string_view expected);

template <class T, class = void>
struct Reader;

template <class T>
Result<T> read_json(const Json& v) {
  return Reader<T>::read(v);
}

template <>
struct Reader<std::string> {
  static constexpr std::string_view expected = "a string";
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return invalid_type(v, expected);
    return v.get<std::string>();
  }
};

template <>
struct Reader<bool> {
  static constexpr std::string_view expected = "a boolean";
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, expected);
    return v.get<bool>();
  }
};

template <>
struct Reader<Json> {
  static constexpr std::string_view expected = "any valid JSON value";
  static Result<Json> read(const Json& v) { return v; }
};

template <>
struct Reader<double> {
  static constexpr std::string_view expected = "f64";
  static Result<double> read(const Json& v) {
    if (!v.is_number()) return invalid_type(v, expected);
    return v.get<double>();
  }
};

template <>
struct Reader<float> {
  static constexpr std::string_view expected = "f32";
  static Result<float> read(const Json& v) {
    if (!v.is_number()) return invalid_type(v, expected);
    return static_cast<float>(v.get<double>());
  }
};

std::string_view integer_name(bool is_signed, int bits);

template <class T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view expected() { return integer_name(std::is_signed_v<T>, sizeof(T) * 8); }
  static Result<T> read(const Json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, expected());
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return invalid_value(v, expected());
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return invalid_value(v, expected());
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return invalid_value(v, expected());
      }
      return static_cast<T>(i);
    }
    return invalid_type(v, expected());
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(v);
    if (!r) return r.failure();
    return std::optional<T>(std::move(r).value());
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, expected);
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Reader<T>::read(e);
      if (!r) return r.failure();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

// ---- records ----

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  bool has_default;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, false};
}
// Absent means the member keeps its default value (null is still an error unless M is optional).
template <class T, class M>
constexpr Field<T, M> field_or_default(std::string_view key, M T::*member) {
  return {key, member, true};
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(T::kRecord), decltype(T::fields())>> : std::true_type {};

template <class T>
struct Reader<T, std::enable_if_t<is_record<T>::value>> {
  static std::string expected() { return "struct " + std::string(T::kRecord); }

  static Result<T> read(const Json& v) {
    T out{};
    std::string err;
    auto fields = T::fields();
    constexpr size_t n = std::tuple_size_v<decltype(fields)>;
    if (v.is_object()) {
      std::apply([&](auto&... f) { (read_member(v, f, out, err) && ...); }, fields);
    } else if (v.is_array()) {
      if (v.size() > n) return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
      size_t i = 0;
      std::apply([&](auto&... f) { (read_element(v, i++, n, f, out, err) && ...); }, fields);
    } else {
      return invalid_type(v, expected());
    }
    if (!err.empty()) return fail(err);
    return out;
  }

 private:
  template <class F>
  static bool read_member(const Json& obj, const F& f, T& out, std::string& err) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    auto it = obj.find(std::string(f.key));
    if (it == obj.end()) {
      if (is_optional<M>::value || f.has_default) return true;
      err = "missing field `" + std::string(f.key) + "`";
      return false;
    }
    auto r = Reader<M>::read(*it);
    if (!r) {
      err = r.error();
      return false;
    }
    out.*(f.member) = std::move(r).value();
    return true;
  }

  template <class F>
  static bool read_element(const Json& arr, size_t i, size_t n, const F& f, T& out, std::string& err) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    if (i >= arr.size()) {
      if (f.has_default) return true;  // trailing defaulted fields may be cut off
      err = "invalid length " + std::to_string(arr.size()) + ", expected struct " + std::string(T::kRecord) +
            " with " + std::to_string(n) + " element" + (n == 1 ? "" : "s");
      return false;
    }
    auto r = Reader<M>::read(arr[i]);
    if (!r) {
      err = r.error();
      return false;
    }
    out.*(f.member) = std::move(r).value();
    return true;
  }
};

// ---- command arguments ----

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail);

// Reads one argument of a call: absent or null is fine for std::optional<T>, else an error with the
// bridge's texts ("invalid args `key` for command `cmd`: command cmd missing required key key").
template <class T>
Result<T> read_command_arg(const CommandCall& call, std::string_view key) {
  if (call.args.is_binary())
    return fail(arg_error(call.name, key,
                          "command " + call.name + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload"));
  auto it = call.args.is_object() ? call.args.find(std::string(key)) : call.args.end();
  if (!call.args.is_object() || it == call.args.end()) {
    if constexpr (is_optional<T>::value) return T{};
    return fail(arg_error(call.name, key, "command " + call.name + " missing required key " + std::string(key)));
  }
  auto r = Reader<T>::read(*it);
  if (!r) return fail(arg_error(call.name, key, r.error()));
  return r;
}

}  // namespace tolv::shell
