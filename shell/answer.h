// Answering a call: a body's outcome written as JSON (records keep their declared field order) and
// delivered once through the call's responder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/result.h"

namespace tolv::shell {

using JsonOut = nlohmann::ordered_json;

// A result record provides `JsonOut to_json_value(const Record&)` in its own namespace.
template <class T>
JsonOut to_answer_value(const T& v);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_opt : std::false_type {};
template <class T>
struct is_opt<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
JsonOut to_answer_value(const T& v) {
  if constexpr (std::is_same_v<T, JsonOut>) {
    return v;
  } else if constexpr (std::is_same_v<T, Json>) {
    return JsonOut::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace));
  } else if constexpr (std::is_same_v<T, Unit> || std::is_same_v<T, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return JsonOut(v);
  } else if constexpr (detail::is_opt<T>::value) {
    if (!v) return nullptr;
    return to_answer_value(*v);
  } else if constexpr (detail::is_vector<T>::value) {
    JsonOut arr = JsonOut::array();
    for (const auto& e : v) arr.push_back(to_answer_value(e));
    return arr;
  } else {
    return to_json_value(v);
  }
}

// JSON text of an answer value. Text that is not valid UTF-8 is written with replacement characters.
template <class T>
std::string write_json(const T& v) {
  return to_answer_value(v).dump(-1, ' ', false, JsonOut::error_handler_t::replace);
}

// Delivers a body's outcome: a value (null for nothing), or its error sentence unchanged with its kind.
template <class T>
void answer_command(Responder& r, Result<T>&& outcome) {
  if (!outcome) {
    r.reject(outcome.failure());
    return;
  }
  r.resolve_json(write_json(outcome.value()));
}
inline void answer_command(Responder& r, Result<void>&& outcome) {
  if (!outcome) {
    r.reject(outcome.failure());
    return;
  }
  r.resolve_json("null");
}
// Bodies that cannot fail.
template <class T>
void answer_value(Responder& r, const T& value) {
  r.resolve_json(write_json(value));
}

}  // namespace tolv::shell
